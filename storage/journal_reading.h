#pragma once
#include "receipts/uctenka.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace nobrel::storage {

/// Keeps, of the rows of `uctenky` with one receipt number, till (id_pokl) and day of sale, only
/// the last: earlier versions journalled a repeated number twice, and every report counts a
/// number once. A condition on the unaliased table `uctenky`.
inline constexpr const char* last_row_of_number =
    "NOT EXISTS (SELECT 1 FROM uctenky AS later WHERE later.cislo_uctenky = uctenky.cislo_uctenky "
    "AND later.id_pokl IS uctenky.id_pokl AND substr(later.datum_trzby, 1, 10) = substr(uctenky.datum_trzby, 1, 10) "
    "AND later.id > uctenky.id)";

/// The index that serves last_row_of_number and the send command's look-up of a number.
inline constexpr const char* create_number_index =
    "CREATE INDEX IF NOT EXISTS uctenky_cislo_pokl ON uctenky (cislo_uctenky, id_pokl)";

/// One VAT rate's amounts of a journalled receipt, as stored (text, may be empty).
struct RateAmounts {
    std::string zaklad;  ///< the base, dph<N>zaklad
    std::string dph;     ///< the VAT, dph<N>; the 0 % rate has none
};

/// A receipt row of the journal, in UTF-8.
struct JournalReceipt {
    long long id = 0;
    std::string cislo_uctenky;
    std::string datum_uctenky;
    std::string datum_trzby;
    std::string cenacelkem;
    std::map<int, RateAmounts> rates;  ///< by rate in per cent
    std::string fik_kod;
    std::string bkp;
    std::string pkp;
    std::string polozky;
    std::string id_provoz;
    std::string id_pokl;
    std::string fallback;
    std::string dic_popl;  ///< the trader's VAT number the receipt was registered under
};

/// The running number of a day's close, kept in the journal (table `uzaverky`, one row a day).
struct DayCloseNumber {
    long long number = 0;
    int printing = 1;  ///< 1 for the day's first close, 2 and on when the same day is closed again
};

/// What the day close and the accountant's export read: one till's journal or the whole shop's.
class ReportJournal {
public:
    virtual ~ReportJournal() = default;

    /// The VAT rates, highest first (for example 21, 15, 10, 0).
    virtual const std::vector<int>& rates() const = 0;

    /// The receipts sold on the days from `first_day` to `last_day` (both "YYYY-MM-DD"), in the
    /// order journalled, each number once (last_row_of_number). Throws std::runtime_error when a query fails.
    virtual std::vector<JournalReceipt> receipts_sold(const std::string& first_day, const std::string& last_day) const = 0;

    /// The item rows of the receipts sold on those days, in the order journalled; the items of
    /// a number's earlier rows (last_row_of_number) are left out.
    virtual std::vector<receipts::radekuctenky> items_sold(const std::string& first_day,
                                                           const std::string& last_day) const = 0;
};

/// Reads the receipt journal data.sqlite for reports, on a connection of its own, so that the
/// till's journal goes on working meanwhile. The VAT rates are the journal's own: every column
/// pair dph<N>zaklad/dph<N> of `uctenky` (and dph0zaklad) is a rate, whatever rates the journal
/// has been given. Days are selected by the time of sale (datum_trzby), which a resend leaves
/// as it was; an index on it is added to journals without one.
class JournalReader final : public ReportJournal {
public:
    /// Opens an existing journal; nullopt with `error` set when it cannot be opened or has no
    /// table `uctenky`.
    static std::optional<JournalReader> open(const std::filesystem::path& file, std::string& error);

    JournalReader(JournalReader&&) noexcept;
    JournalReader& operator=(JournalReader&&) noexcept;
    ~JournalReader() override;

    const std::vector<int>& rates() const override { return rates_; }
    std::vector<JournalReceipt> receipts_sold(const std::string& first_day, const std::string& last_day) const override;
    std::vector<receipts::radekuctenky> items_sold(const std::string& first_day,
                                                   const std::string& last_day) const override;

    /// The number of the day's ("YYYY-MM-DD") close: the first close of a day takes the next
    /// number, a later close of the same day (a reprint, or after more sales) keeps the day's
    /// number and counts its print. Kept in the journal, in one transaction, so that it is
    /// backed up and restored with the receipts it counts. Throws std::runtime_error when the
    /// journal refuses the write.
    DayCloseNumber day_close_number(const std::string& day, const std::string& printed_at) const;

    /// The numbers of the receipts printed without registration on that day ("YYYY-MM-DD"),
    /// each once, in the order printed.
    std::vector<std::string> unregistered_prints(const std::string& day) const;

    /// The last journalled row of the receipt with that number, nullopt when there is none.
    std::optional<JournalReceipt> receipt_numbered(const std::string& cislo_uctenky) const;

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    explicit JournalReader(std::unique_ptr<sqlite3, Closer> db);
    std::vector<JournalReceipt> receipts_where(const std::string& condition, const std::vector<std::string>& values) const;

    std::unique_ptr<sqlite3, Closer> db_;
    std::vector<int> rates_;
};

/// The VAT rates that the columns of a receipts table give: every dph<N>zaklad is one
/// ("dph0zaklad" included), highest first.
std::vector<int> rates_of_columns(const std::vector<std::string>& columns);

/// Whether a fik_kod holds a FIK (the gateway's code, 8-4-4-4-12-2 hexadecimal digits) rather
/// than an error text or nothing.
bool is_fik(const std::string& fik_kod);

/// An amount stored as text in hundredths of a crown, read like the takings read it (the
/// number at the start, full stop as decimal point; anything else counts as 0).
long long hundredths(const std::string& amount);

/// Hundredths of a crown as "-12.30" with the given decimal mark.
std::string amount_text(long long hundredths, char decimal_mark = '.');

}  // namespace nobrel::storage
