#pragma once
#include "config/settings.h"
#include "core/clock.h"
#include "core/user_dialogs.h"
#include "devices/receipt_printing.h"
#include "storage/journal_reading.h"
#include "storage/receipt_copy.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace nobrel::devices {

/// Where the day's reports read and write.
struct ReportPlaces {
    std::filesystem::path journal;            ///< data.sqlite
    std::filesystem::path pdf_base;  ///< the PDFs go into its folder "uctenky", beside the receipt copies
};

/// What became of a report: made and handed to the printer (true), taken by it, saved as a PDF.
struct ReportOutcome {
    bool made = false;
    bool printed = false;                      ///< the printer took it
    std::optional<std::filesystem::path> pdf;  ///< where its PDF was saved
    explicit operator bool() const { return made; }
};

/// The PDF of a day close: "uctenky/uzaverka-2026-12-15.pdf" in the executable's folder; a
/// later close of the same day replaces it.
std::filesystem::path day_close_pdf_path(const std::filesystem::path& pdf_base, const std::string& iso_day);

/// The day close (uzávěrka) of the day written as the cash state takes it ("15.12.2026"): the
/// report from the journal printed on the chosen printer like a receipt and saved as a PDF; its
/// receipts without FIK include those of earlier days that still wait.
/// starting_cash is what the trader entered as the cash at the start of the day. A day in
/// another form, a journal that cannot be read and a PDF that cannot be written are told to
/// the trader. The close takes the day's running number from the journal (see
/// storage::JournalReader::day_close_number) and carries the till's DIČ, premises and till from
/// the settings. True when the report was made and handed to the printer.
ReportOutcome print_day_close(ReceiptPrinter& printer, const config::Settings& settings, UserDialogs& dialogs, const Clock& clock,
                     const ReportPlaces& places, const std::string& starting_cash, const std::string& day);

/// The PDF of the whole shop's day close: "uctenky/uzaverka-obchod-2026-12-15.pdf" beside the
/// till's own.
std::filesystem::path shop_day_close_pdf_path(const std::filesystem::path& pdf_base, const std::string& iso_day);

/// Runs the first task on another thread and the task it returns back on the caller's (main) thread.
using RunApart = std::function<void(std::function<std::function<void()>()>)>;

/// The whole shop's day close of the day (written as for the till's day close), read from the
/// central journal through `connection` (a libpq connection string; every statement is bounded),
/// printed like the till's and saved as a PDF. With `apart` the server is read on another thread
/// and the report printed when it has answered; without it the caller's thread waits. A server
/// that cannot be reached, refuses the login or does not answer in time is told to the trader and
/// nothing is printed or written. True when the report was printed (with `apart`: when the day
/// was valid and the reading started). `done` hears what became of a report that was made.
bool print_shop_day_close(ReceiptPrinter& printer, const config::Settings& settings, UserDialogs& dialogs,
                          const Clock& clock, const std::filesystem::path& pdf_base,
                          const std::string& connection, const std::string& starting_cash, const std::string& day,
                          const RunApart& apart = {}, const std::function<void(const ReportOutcome&)>& done = {});

/// A copy of the journalled receipt with that number (its last row), printed as the receipt was
/// (the shop's header and footer as `shop` gives them, see storage::receipt_copy_text), with a
/// PDF copy when `tiskpdf` is on. Nothing is sent to EET. An unknown number is told to the
/// trader. True when handed to the printer; `on_printed` gets the row once the printer took the
/// copy.
ReportOutcome print_receipt_copy(ReceiptPrinter& printer, const config::Settings& settings, UserDialogs& dialogs,
                                 const Clock& clock, const ReportPlaces& places, const storage::ShopTexts& shop,
                                 const std::string& cislo_uctenky,
                        const std::function<void(const storage::JournalReceipt&)>& on_printed = {});

}  // namespace nobrel::devices
