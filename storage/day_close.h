#pragma once
#include "storage/journal_reading.h"
#include "storage/waiting_receipts.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace nobrel::storage {

/// A receipt of the day that has no FIK, or one of an earlier day that still waits.
struct ReceiptWithoutFik {
    std::string cislo_uctenky;
    std::string reason;  ///< "čeká na odeslání", or "odmítnuto: " + the gateway's error text
    std::string day;     ///< "YYYY-MM-DD" of a receipt sold before the closed day; empty for the day's own
};

/// The figures of one day's close (uzávěrka), from the receipts sold that day.
struct DayClose {
    std::string day;  ///< "YYYY-MM-DD"
    std::string first_number;
    std::string last_number;
    std::size_t count = 0;
    struct Amounts {
        long long zaklad = 0;  ///< hundredths of a crown
        long long dph = 0;
    };
    std::map<int, Amounts> rates;  ///< the rates the day's receipts used
    long long total = 0;           ///< hundredths; the sum of the totals (cenacelkem)
    std::vector<ReceiptWithoutFik> without_fik;
    /// Returns: the items with a negative amount (a discount line is part of its sale, not a
    /// return), in hundredths, and how many; they are inside `total`, which stays the net takings.
    long long returns = 0;
    std::size_t returned_items = 0;
    /// Receipts the trader had printed without registration that day.
    std::vector<std::string> printed_unregistered;
};

/// Who closes and which close it is: the till's identity from the settings and the running
/// number the journal gave the day's close.
struct DayCloseHeading {
    std::string dic_popl;
    std::string id_provoz;
    std::string id_pokl;
    DayCloseNumber number;
};

/// The reason a stored fik_kod gives for a receipt without FIK; empty when it holds a FIK.
std::string reason_without_fik(const std::string& fik_kod);

/// Whether an item row is a return: a negative amount on a line that is not the page's discount
/// ("Sleva Kč 5 %").
bool is_return(const receipts::radekuctenky& item);

/// The day's figures: receipts in the order journalled, rates in the journal's order, returns
/// from the day's item rows.
DayClose day_close(const ReportJournal& journal, const std::string& day);

/// Puts the receipts of earlier days that still wait before the day's receipts without FIK: a
/// sale not yet registered stays in every close until it is, whenever it was sold.
void add_earlier_waiting(DayClose& figures, const std::vector<WaitingReceipt>& earlier);

/// Counts one receipt of the day into the figures: the first counted is the first number.
void add_to_day_close(DayClose& figures, const JournalReceipt& receipt);

/// The printed report, `width` characters a line at most (40 when not above 0), every line
/// ending CR LF, like a receipt: the close's number (and which print of the day's close it is),
/// the till's DIČ, premises and till, the counts, the rates and the net total with the returns
/// on lines of their own, the receipts without FIK and the cash. starting_cash is the cash the trader counted into the till at the
/// start of the day (read like the cash state reads it).
std::string day_close_text(const DayClose& figures, const DayCloseHeading& heading, int width,
                           const std::string& starting_cash, std::chrono::system_clock::time_point printed_at);

/// The report's rule line, `width` dashes and CR LF.
std::string report_rule(int width);

/// The lines of base and VAT by rate, highest first, and the total.
std::string rates_and_total_lines(const DayClose& figures, int width);

/// The count of receipts without FIK and a line (or more) for each with its reason; one of an
/// earlier day shows its day ("č. 98 z 10.12.2026 čeká na odeslání").
std::string without_fik_lines(const DayClose& figures, int width);

/// Width of reports when the receipt width is not set.
inline constexpr int default_report_width = 40;

/// A report line: the label at the left, the value at the right end of `width` characters; a
/// value that does not fit goes right-aligned onto a line of its own. Ends CR LF.
std::string report_line(const std::string& label, const std::string& value, int width);

/// "15.12.2026" of "2026-12-15".
std::string czech_date(const std::string& iso_day);

/// "15.12.2026 10:15:00" of a stored time "2026-12-15T10:15:00+01:00"; other texts as they are.
std::string czech_time(const std::string& stored);

/// The lines of a text cut to at most `width` characters (UTF-8 aware).
std::vector<std::string> cut_to_width(const std::string& text, int width);

}  // namespace nobrel::storage
