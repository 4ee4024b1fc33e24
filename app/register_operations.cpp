#include "app/register_operations.h"

#include "app/dispatcher.h"
#include "app/import_folder.h"
#include "receipts/csv_import.h"
#include "devices/pdf_copy.h"
#include "eet/exchange.h"
#include "eet/request.h"
#include "eet/send_command.h"
#include "devices/printer_detection.h"
#include "receipts/daily_takings.h"
#include "app/day_operations.h"
#include "config/receipt_texts.h"

#include <wx/utils.h>

#include <map>

namespace nobrel::app {

RegisterOperations::RegisterOperations(Host& host, UserDialogs& dialogs, std::filesystem::path working_folder)
    : host_(host), folder_(std::move(working_folder)), display_(devices::SerialPortNames{folder_}, dialogs)
{
}

devices::ReceiptPrinter& RegisterOperations::printer()
{
    if (!printer_) {
        // A receipt printed before it was registered gets its exchange now, at most once.
        auto late_exchange = [this] {
            if (host_.eet) (void)eet::odeslanieet(*host_.eet, host_.uctenka);
        };
        devices::PrintServices services{*host_.page, host_.dialogs, clock_, system_printer_, late_exchange};
        services.note_unregistered = [this](const receipts::uctenka& receipt) {
            return !host_.journal || host_.journal->note_unregistered_print(receipt.cislo_uctenky, host_.settings.id_pokl,
                                                                            receipt.cenacelkem,
                                                                            eet::casovaeet(clock_.now()));
        };
        printer_ = std::make_unique<devices::ReceiptPrinter>(
            services, devices::PrintPlaces{folder_, devices::pdf_base_folder(folder_)});
    }
    return *printer_;
}

void RegisterOperations::print()
{
    if (!host_.page) return;
    const bool printed = printer().vytiskniuctenku(host_.settings, host_.flags, host_.uctenka);
    // The paper carries the registration's BKP (its first piece): from now on a crash must not
    // make start-up ask for this receipt to be printed.
    const std::string bkp_prefix = "bkp: ";
    const std::string& bkp_line = host_.uctenka.bkp_line;
    if (printed && host_.journal && bkp_line.starts_with(bkp_prefix))
        host_.journal->mark_printed(host_.uctenka.cislo_uctenky, host_.settings.id_pokl,
                                    bkp_line.substr(bkp_prefix.size()));
}

void RegisterOperations::display_line(const std::string& text, int line)
{
    display_.zobrazdisplej(host_.settings.displejport, text, line);
}

void RegisterOperations::find_serial_printer()
{
    devices::najditiskarnu(host_.settings.detected_printer, devices::SerialPortNames{folder_});
}

void RegisterOperations::takings(const std::string& starting_cash, const std::string& day)
{
    if (!host_.page || !host_.journal) return;
    receipts::denni_trzba(*host_.journal, *host_.page, host_.dialogs, starting_cash, day);
    if (host_.central) host_.central->show_shop_takings(*host_.page, day);
}

namespace {

/// The import's view of the cash register: the page, pauses, silent sending and printing.
class ImportIntoRegister final : public receipts::CsvImportTarget {
public:
    ImportIntoRegister(Host& host, Operations& operations, std::set<std::string>& sent_keys)
        : host_(host), operations_(operations), sent_keys_(sent_keys)
    {
    }
    void run_script(const std::string& statement) override { host_.page->run_script(statement); }
    // The import blocks the window for its whole run, like any long command.
    void wait(int milliseconds) override { wxMilliSleep(static_cast<unsigned long>(milliseconds)); }
    receipts::ImportedState imported(const std::string& key) override
    {
        if (!host_.journal) return receipts::ImportedState::fresh;
        const storage::ImportLookup lookup = host_.journal->imported_receipt(key);
        // A journal that cannot be read now must not stop the sales: only this run's own are known.
        if (!lookup.read)
            return sent_keys_.contains(key) ? receipts::ImportedState::printed : receipts::ImportedState::fresh;
        if (!lookup.journalled) return receipts::ImportedState::fresh;
        if (!lookup.journalled->printed) unprinted_[key] = lookup.journalled->cislo_uctenky;
        return lookup.journalled->printed ? receipts::ImportedState::printed : receipts::ImportedState::unprinted;
    }
    receipts::SilentSend send_silently(const std::string& key) override
    {
        host_.flags.tichyrezim = true;
        host_.flags.repeated_number = false;
        if (host_.eet) host_.eet->import_key = key;
        sent_keys_.insert(key);
        const bool registered = operations_.send(false);
        const bool repeated = host_.flags.repeated_number;
        host_.flags.repeated_number = false;
        if (repeated) return receipts::SilentSend::repeated;
        return registered ? receipts::SilentSend::sent : receipts::SilentSend::not_registered;
    }
    void print() override { operations_.print(); }
    void print_journalled(const std::string& key) override
    {
        // The number came with the look-up that found the receipt unprinted: no second query.
        const auto found = unprinted_.find(key);
        if (found != unprinted_.end()) operations_.receipt_copy(found->second);
    }
    void report(const std::string& message) override { host_.dialogs.message("Message", message); }

private:
    Host& host_;
    Operations& operations_;
    std::set<std::string>& sent_keys_;
    std::map<std::string, std::string> unprinted_;  ///< key → receipt number, of this file's unprinted receipts
};

}  // namespace

void RegisterOperations::import_csv(const std::string& path)
{
    if (!host_.page) return;
    ImportIntoRegister target(host_, *this, imported_keys_);
    // A file leaves the folder once each of its receipts is dealt with; one a kill cut short
    // stays, and its next import resumes by key.
    if (!receipts::import_csv_file(path, target, host_.settings.sazby_dph)) return;
    if (const auto failure = consume_import_file(path)) host_.dialogs.message("Message", *failure);
}

bool RegisterOperations::send(bool resend_only)
{
    if (!host_.eet) return true;
    if (resend_only) host_.flags.jenfronta = true;
    // The CSV import types a whole receipt within one page event, so the receipt's par. 90
    // title message still waits behind it; the receipt must be checked with its own amounts.
    if (!resend_only && host_.page) take_rezim90_title(*host_.page, host_.settings);
    return eet::odeslatuctenku(*host_.eet) == eet::SendEnd::done;
}

void RegisterOperations::store_goods_record(const std::array<std::string, 6>& fields)
{
    if (host_.catalogue) host_.catalogue->ulozzbozi(host_.poslednikod, fields);
}

void RegisterOperations::day_close(const std::string& starting_cash, const std::string& day)
{
    if (!host_.page) return;
    const devices::ReportOutcome outcome = devices::print_day_close(printer(), host_.settings, host_.dialogs, clock_,
                                                                    report_places(folder_), starting_cash, day);
    if (!outcome) return;
    host_.page->run_script(confirmation_call("uzaverka", report_confirmation("Uzávěrka", outcome)));
    tell_backup(backups().back_up(clock_.now()));
}

void RegisterOperations::shop_day_close(const std::string& starting_cash, const std::string& day)
{
    if (!host_.page) return;
    std::string problem;
    const auto connection = shop_connection(folder_, "Uzávěrka obchodu", problem);
    if (!connection) return host_.dialogs.message("Message", problem);
    // Read apart: a slow server must not hold the sales meanwhile.
    devices::RunApart apart;
    if (host_.central) apart = [central = host_.central.get()](auto work) { central->run_apart(std::move(work)); };
    auto confirm = [this](const devices::ReportOutcome& outcome) {
        if (host_.page)
            host_.page->run_script(confirmation_call("uzaverka", report_confirmation("Uzávěrka obchodu", outcome)));
    };
    devices::print_shop_day_close(printer(), host_.settings, host_.dialogs, clock_, devices::pdf_base_folder(folder_),
                                  *connection, starting_cash, day, apart, confirm);
}

void RegisterOperations::receipt_copy(const std::string& cislo_uctenky)
{
    if (!host_.page) return;
    // A copy on paper stands for a receipt that a crash kept from printing.
    auto mark = [this](const storage::JournalReceipt& row) {
        if (host_.journal) host_.journal->mark_printed(row.cislo_uctenky, row.id_pokl, row.bkp);
    };
    // The copy shows the shop's header and footer as the page prints them.
    const config::HeaderText header = config::build_header_text(folder_ / "hlavicka.txt");
    const storage::ShopTexts shop{header.text, header.has_vat_number, config::build_footer_text(folder_ / "paticka.txt")};
    const devices::ReportOutcome outcome = devices::print_receipt_copy(
        printer(), host_.settings, host_.dialogs, clock_, report_places(folder_), shop, cislo_uctenky, mark);
    if (outcome)
        host_.page->run_script(
            confirmation_call("kopieuctenky", report_confirmation("Kopie účtenky " + cislo_uctenky, outcome)));
}

void RegisterOperations::export_receipts(const std::string& first_day, const std::string& last_day)
{
    // Failures keep their box; what was written is told in the export's own box.
    const TraderAnswer answer = export_for_trader(folder_, first_day, last_day);
    if (answer.done && host_.page)
        host_.page->run_script(confirmation_call("exportucetni", answer.text));
    else
        host_.dialogs.message("Message", answer.text);
}

storage::Backups& RegisterOperations::backups()
{
    if (!backups_) backups_ = make_backups(folder_);
    return *backups_;
}

void RegisterOperations::tell_backup(const std::optional<std::string>& failure)
{
    if (failure) host_.dialogs.message("Message", *failure);
}

void RegisterOperations::tell_unprinted_at_start()
{
    if (!host_.journal) return;
    if (const auto text = storage::unprinted_message(host_.journal->unprinted_receipts()))
        host_.dialogs.message("Message", *text);
}

void RegisterOperations::start_background_work(std::function<void(const std::string& text)> tell)
{
    // Without a journal there is nothing to back up.
    if (first_backup_.joinable() || !host_.journal) return;
    storage::Backups& made = backups();
    first_backup_ = std::thread([&made, at = clock_.now(), tell = std::move(tell)] {
        if (const auto failure = made.back_up_first_of_day(at)) tell(*failure);
    });
}

void RegisterOperations::stop_background_work()
{
    if (!first_backup_.joinable()) return;
    backups().stop();
    first_backup_.join();
}

}  // namespace nobrel::app
