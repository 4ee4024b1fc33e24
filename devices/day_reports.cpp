#include "devices/day_reports.h"

#include "devices/pdf_copy.h"
#include "devices/print_page.h"
#include "receipts/daily_takings.h"
#include "storage/day_close.h"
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

}  // namespace

std::filesystem::path day_close_pdf_path(const std::filesystem::path& executable_folder, const std::string& iso_day)
{
    return executable_folder / "uctenky" / ("uzaverka-" + iso_day + ".pdf");
}

bool print_day_close(ReceiptPrinter& printer, const config::Settings& settings, UserDialogs& dialogs, const Clock& clock,
                     const ReportPlaces& places, const std::string& starting_cash, const std::string& day)
{
    // The same day forms as the cash state box takes.
    std::string pattern = receipts::day_pattern(day);
    if (pattern.size() != 11) {
        dialogs.message("chyba", "Zkontrolujte správnost datumu");
        return false;
    }
    pattern.pop_back();
    auto journal = open_journal(places, dialogs);
    if (!journal) return false;
    std::string text;
    try {
        text = storage::day_close_text(storage::day_close(*journal, pattern), settings.sirkaradku, starting_cash, clock.now());
    } catch (const std::exception& error) {
        dialogs.message("Message", "Uzávěrku se nepodařilo sestavit z databáze účtenek (" + std::string(error.what()) + ").");
        return false;
    }
    const std::string printed = printer.print_text(settings, text);
    const auto pdf = day_close_pdf_path(places.executable_folder, pattern);
    if (!write_pdf_copy(pdf, printed, pdf_layout(settings)))
        dialogs.message("Message", "Uzávěrku se nepodařilo uložit do souboru " + pdf.string() + ".");
    return true;
}

bool print_receipt_copy(ReceiptPrinter& printer, const config::Settings& settings, UserDialogs& dialogs,
                        const Clock& clock, const ReportPlaces& places, const std::string& cislo_uctenky)
{
    if (cislo_uctenky.empty()) {
        dialogs.message("Message", "Zadejte číslo účtenky.");
        return false;
    }
    auto journal = open_journal(places, dialogs);
    if (!journal) return false;
    std::optional<storage::JournalReceipt> receipt;
    try {
        receipt = journal->receipt_numbered(cislo_uctenky);
    } catch (const std::exception& error) {
        dialogs.message("Message", "Účtenku se nepodařilo najít v databázi účtenek (" + std::string(error.what()) + ").");
        return false;
    }
    if (!receipt) {
        dialogs.message("Message", "Účtenka číslo " + cislo_uctenky + " v databázi účtenek není.");
        return false;
    }
    const auto now = clock.now();
    const std::string printed = printer.print_text(settings, storage::receipt_copy_text(*receipt, settings.sirkaradku, now));
    if (settings.tiskpdf) {
        const auto pdf = pdf_copy_path(places.executable_folder, cislo_uctenky + "-kopie", now);
        if (!write_pdf_copy(pdf, printed, pdf_layout(settings)))
            dialogs.message("Message", "Kopii účtenky se nepodařilo uložit do souboru " + pdf.string() + ".");
    }
    return true;
}

}  // namespace nobrel::devices
