/*
 * Prints the register's day close, the whole shop's day close and copies of receipts, and saves
 * them as PDF. Each function first checks what the trader typed, then reads a journal, composes
 * the text and only then prints, so a failure on the way shows a box and puts nothing on paper.
 * The two day closes share print_and_save. The shop's close is split into a reading step, which
 * may run on another thread, and a finishing step that uses the printer and the boxes.
 */
#include "devices/day_reports.h"

#include "devices/pdf_copy.h"
#include "devices/print_page.h"
#include "core/local_time.h"
#include "receipts/daily_takings.h"
#include "storage/day_close.h"
#include "storage/shop_day_close.h"
#include "storage/receipt_copy.h"

namespace nobrel::devices {
namespace {

std::optional<storage::JournalReader> open_journal(const ReportPlaces& places, UserDialogs& dialogs)
{
    std::string error;
    auto journal = storage::JournalReader::open(places.journal, error);
    if (!journal)
        dialogs.message("Message", "Databázi účtenek " + places.journal.filename().string() + " nelze otevřít (" + error + ").");
    return journal;
}

/// True when the starting cash is an amount; else the trader is told, and nothing is printed.
bool starting_cash_read(const std::string& starting_cash, UserDialogs& dialogs)
{
    if (receipts::starting_cash_halere(starting_cash)) return true;
    dialogs.message("chyba", receipts::starting_cash_message(starting_cash));
    return false;
}

/// The day as "YYYY-MM-DD", from the forms the cash state box takes; a day in another form is
/// told to the trader.
std::optional<std::string> report_day(const std::string& day, UserDialogs& dialogs)
{
    std::string pattern = receipts::day_pattern(day);
    // An accepted full day comes back as the ten characters of the date and one more, which
    // pop_back drops below. Any other length means the day was not given in full.
    if (pattern.size() != 11) {
        dialogs.message("chyba", "Zkontrolujte správnost datumu");
        return std::nullopt;
    }
    pattern.pop_back();
    return pattern;
}

/// Prints the report and saves what was printed as the PDF; a PDF that cannot be written is told.
ReportOutcome print_and_save(ReceiptPrinter& printer, const config::Settings& settings, UserDialogs& dialogs,
                             const std::string& text, const std::filesystem::path& pdf)
{
    // The PDF is made from the text that print_text hands back, not from the text passed in. It is
    // written whether or not the printing succeeded.
    const PrintedText printed = printer.print_text(settings, text);
    ReportOutcome outcome{true, printed.printed, pdf};
    if (!write_pdf_copy(pdf, printed.text, pdf_layout(settings))) {
        dialogs.message("Message", "Uzávěrku se nepodařilo uložit do souboru " + pdf.string() + ".");
        // Clears the path so that the outcome does not name a file that was not written.
        outcome.pdf.reset();
    }
    return outcome;
}

}  // namespace

std::filesystem::path day_close_pdf_path(const std::filesystem::path& pdf_base, const std::string& iso_day)
{
    return pdf_base / "uctenky" / ("uzaverka-" + iso_day + ".pdf");
}

ReportOutcome print_day_close(ReceiptPrinter& printer, const config::Settings& settings, UserDialogs& dialogs,
                              const Clock& clock, const ReportPlaces& places, const std::string& starting_cash,
                              const std::string& day)
{
    // The typed values are checked before the journal is opened, so a typing mistake is told
    // without touching the database.
    if (!starting_cash_read(starting_cash, dialogs)) return {};
    const auto iso_day = report_day(day, dialogs);
    if (!iso_day) return {};
    auto journal = open_journal(places, dialogs);
    if (!journal) return {};
    std::string text;
    // One handler covers everything from the figures to the finished text. Printing stays outside
    // it, so its message speaks only of composing the close.
    try {
        storage::DayClose figures = storage::day_close(*journal, *iso_day);
        // Receipts still waiting from earlier days are read through the journal's path, not
        // through the reader opened above, and are added to the day's figures.
        storage::add_earlier_waiting(figures, storage::receipts_waiting_before(places.journal, *iso_day));
        figures.printed_unregistered = journal->unregistered_prints(*iso_day);
        // Read once, so the time stored with the close number and the time given to the text are
        // the same.
        const auto now = clock.now();
        // Numbered last: a close that cannot be put together takes no number.
        const storage::DayCloseHeading heading{settings.dic_popl, settings.id_provoz, settings.id_pokl,
                                               journal->day_close_number(*iso_day, local_time_text(now, "%Y-%m-%dT%H:%M:%S"))};
        text = storage::day_close_text(figures, heading, settings.sirkaradku, starting_cash, now);
    } catch (const std::exception& error) {
        dialogs.message("Message", "Uzávěrku se nepodařilo sestavit z databáze účtenek (" + std::string(error.what()) + ").");
        return {};
    }
    return print_and_save(printer, settings, dialogs, text, day_close_pdf_path(places.pdf_base, *iso_day));
}

std::filesystem::path shop_day_close_pdf_path(const std::filesystem::path& pdf_base, const std::string& iso_day)
{
    return pdf_base / "uctenky" / ("uzaverka-obchod-" + iso_day + ".pdf");
}

bool print_shop_day_close(ReceiptPrinter& printer, const config::Settings& settings, UserDialogs& dialogs,
                          const Clock& clock, const std::filesystem::path& pdf_base,
                          const std::string& connection, const std::string& starting_cash, const std::string& day,
                          const RunApart& apart, const std::function<void(const ReportOutcome&)>& done)
{
    // False from these checks means that nothing was started, and done is not called.
    if (!starting_cash_read(starting_cash, dialogs)) return false;
    const auto iso_day = report_day(day, dialogs);
    if (!iso_day) return false;
    // Only copies travel to the other thread; the printer and the boxes stay on this one.
    auto read = [&printer, &settings, &dialogs, pdf_base, connection, width = settings.sirkaradku, starting_cash,
                 iso_day = *iso_day, printed_at = clock.now(), done]() -> std::pair<bool, std::function<void()>> {
        // This body is the reading step. It returns whether the close was composed, together with
        // the step that finishes it. It must not touch the printer, settings or dialogs itself:
        // they are captured by reference only to be handed on, and they must outlive the finishing
        // step.
        std::string text;
        try {
            storage::CentralJournal central(connection);
            const auto figures = storage::shop_day_close(storage::CentralReportJournal(central), iso_day);
            text = storage::shop_day_close_text(figures, width, starting_cash, printed_at);
        } catch (const storage::CentralError& error) {
            // Each kind of failure gets its own advice: a refused login points to the password
            // files, an unreachable journal is only named, and the rest is told as a failure to
            // compose the close.
            const std::string reason =
                error.kind() == storage::CentralError::Kind::authentication
                    ? "Centrální deník obchodu odmítl přihlášení pokladny (" + std::string(error.what()) +
                          "). Zkontrolujte heslo v souboru centralni_denik_heslo_soubor nebo v ~/.pgpass."
                : error.kind() == storage::CentralError::Kind::unreachable
                    ? "Centrální deník obchodu není dostupný (" + std::string(error.what()) + ")."
                    : "Uzávěrku obchodu se nepodařilo sestavit z centrálního deníku (" + std::string(error.what()) + ").";
            // The reason is captured by value, because the caught error no longer exists when the
            // box is shown.
            return {false, [&dialogs, reason] {
                        dialogs.message("Message", reason + " Uzávěrka obchodu se nevytiskla, pokladna prodává dál.");
                    }};
        }
        // Text, path and done are copied into the finishing step, since it runs after this body
        // has returned and its locals are gone.
        return {true, [&printer, &settings, &dialogs, text, pdf = shop_day_close_pdf_path(pdf_base, iso_day), done] {
                    const ReportOutcome outcome = print_and_save(printer, settings, dialogs, text, pdf);
                    // Called after the PDF attempt, so the outcome it gets already tells whether
                    // the file was saved. An empty done is allowed.
                    if (done) done(outcome);
                }};
    };
    if (apart) {
        // The success flag is dropped here, so true tells the caller only that the work was handed
        // over. The result itself arrives through done, or as a box on failure.
        apart([read] { return read().second; });
        return true;
    }
    // Without apart both steps run here one after the other, and the caller is blocked while the
    // central journal is read. True then means that the close was composed, even if the printer
    // failed.
    const auto [printed, finish] = read();
    finish();
    return printed;
}

ReportOutcome print_receipt_copy(ReceiptPrinter& printer, const config::Settings& settings, UserDialogs& dialogs,
                                 const Clock& clock, const ReportPlaces& places, const storage::ShopTexts& shop,
                                 const std::string& cislo_uctenky,
                                 const std::function<void(const storage::JournalReceipt&)>& on_printed)
{
    if (cislo_uctenky.empty()) {
        dialogs.message("Message", "Zadejte číslo účtenky.");
        return {};
    }
    auto journal = open_journal(places, dialogs);
    if (!journal) return {};
    // Stays empty when the journal holds no such number. That case gets its own message, apart
    // from a search that threw.
    std::optional<storage::JournalReceipt> receipt;
    try {
        receipt = journal->receipt_numbered(cislo_uctenky);
    } catch (const std::exception& error) {
        dialogs.message("Message", "Účtenku se nepodařilo najít v databázi účtenek (" + std::string(error.what()) + ").");
        return {};
    }
    if (!receipt) {
        dialogs.message("Message", "Účtenka číslo " + cislo_uctenky + " v databázi účtenek není.");
        return {};
    }
    // One reading of the clock serves both the printed text and the PDF's path.
    const auto now = clock.now();
    const PrintedText printed =
        printer.print_text(settings, storage::receipt_copy_text(*receipt, shop, settings.sirkaradku, now));
    // Told only when the paper came out, and before the PDF is tried, so a file that cannot be
    // written does not hold it back.
    if (printed.printed && on_printed) on_printed(*receipt);
    // The path stays empty until the file has been written.
    ReportOutcome outcome{true, printed.printed, std::nullopt};
    // Unlike the day closes, a copy is saved as PDF only when the setting asks for it. The
    // "-kopie" ending goes into the name in place of the bare receipt number.
    if (settings.tiskpdf) {
        const auto pdf = pdf_copy_path(places.pdf_base, cislo_uctenky + "-kopie", now);
        if (write_pdf_copy(pdf, printed.text, pdf_layout(settings)))
            outcome.pdf = pdf;
        else
            dialogs.message("Message", "Kopii účtenky se nepodařilo uložit do souboru " + pdf.string() + ".");
    }
    return outcome;
}

}  // namespace nobrel::devices
