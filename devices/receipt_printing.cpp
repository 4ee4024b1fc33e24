#include "devices/receipt_printing.h"

#include "core/atomic_file.h"
#include "core/text_file.h"
#include "core/code_pages.h"
#include "core/money.h"
#include "devices/pdf_copy.h"
#include "devices/print_command.h"
#include "devices/print_page.h"
#include "devices/printer_targets.h"
#include "receipts/receipt_reading.h"

namespace nobrel::devices {

bool save_receipt_number(const std::filesystem::path& sjetina, const std::string& cislo_uctenky)
{
    TextFile file = read_text_file(sjetina);
    if (file.state == TextFileState::unreadable) return false;
    const TextLine first{cislo_uctenky, "\r\n"};
    if (file.lines.empty())
        file.lines.push_back(first);
    else
        file.lines.front() = first;
    return write_file_atomically(sjetina, join_lines(file.lines));
}

ReceiptPrinter::Output ReceiptPrinter::recode(const std::string& receipt_text, int kodovani)
{
    if (kodovani > 0) {
        // The bytes are those of code page `kodovani`; what the pages show is those bytes read
        // as the default code page, as the printer sees them.
        if (auto bytes = encode_in_code_page(receipt_text, kodovani)) return {*bytes, from_default_code_page(*bytes)};
        // An unknown code page must not blank the receipt: print it as it is and say so once.
        if (!told_unknown_code_page_) {
            told_unknown_code_page_ = true;
            services_.dialogs.message("Message", "Kódová stránka " + std::to_string(kodovani)
                                                     + " (nastavení kodovani) v systému není. Účtenky se "
                                                       "tisknou bez převodu.");
        }
    }
    return {to_default_code_page(receipt_text), receipt_text};
}

namespace {

bool is_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
}

}  // namespace

ReceiptPrinter::Printed ReceiptPrinter::print_on_printer(const config::Settings& settings, const Output& output)
{
    const std::string target = printer_target(settings);
    switch (printer_kind(target, places_.usb_folder)) {
    case PrinterKind::usb:
        return write_usb_printer(places_.working_folder / target, target.ends_with("}"), output.bytes + "\n\n\n\n",
                                 usb_tail(settings.usbtisk))
                   ? Printed::yes
                   : Printed::no;
    case PrinterKind::file: {
        const FileTarget file = file_target(target, places_.working_folder, places_.parallel_prefix);
        if (write_file_target(file, output.bytes + "\n\n\n\n")) return Printed::yes;
        if (file.parallel_port) return Printed::no;
        // A target in a folder that does not exist stays silent, as every absent printer does;
        // a folder that is there but refuses the file (a full or read-only disk) is told.
        const auto folder = file.path.parent_path();
        return is_folder(folder.empty() ? std::filesystem::path(".") : folder) ? Printed::not_in_file : Printed::no;
    }
    case PrinterKind::serial:
        return write_serial_printer({places_.working_folder, places_.serial_prefix}, target, output.bytes + "\n\n\n",
                                    services_.pause)
                   ? Printed::yes
                   : Printed::no;
    case PrinterKind::system:
        // The system's printing says nothing of failures: handed over counts as printed.
        services_.system_printer.print(target, print_page(output.text, settings.vedlesebe), printer_layout(settings));
        return Printed::yes;
    }
    return Printed::no;
}

PrintedText ReceiptPrinter::print_text(const config::Settings& settings, const std::string& text)
{
    const Output output = recode(text, settings.kodovani);
    const bool printed = print_on_printer(settings, output) == Printed::yes;
    // The command carries every print on (a file printer's text to the shop's device), copies too.
    if (printed && !settings.prikaz_tisk.empty()) start_detached_command(settings.prikaz_tisk, places_.working_folder);
    return {output.text, printed};
}

bool ReceiptPrinter::print_unregistered(const receipts::uctenka& receipt)
{
    if (!services_.dialogs.ask("Nezaevidovaná účtenka",
                               "Účtenka " + receipt.cislo_uctenky + " není zaevidována v EET: nemá FIK ani kódy PKP "
                               "a BKP. Zaevidujte ji tlačítkem EET nebo „Součet, EET, tisk“. Opravdu ji vytisknout "
                               "nezaevidovanou? Uzávěrka dne ji uvede mezi nezaevidovanými."))
        return false;
    if (!services_.note_unregistered || services_.note_unregistered(receipt)) return true;
    services_.dialogs.message("Message", "Účtenka " + receipt.cislo_uctenky + " nebyla vytištěna: do databáze účtenek "
                                         "nešlo zapsat, že se tiskne nezaevidovaná. Zaevidujte ji tlačítkem EET, "
                                         "nebo uvolněte databázi (místo na disku, jiný program) a tiskněte znovu.");
    return false;
}

bool ReceiptPrinter::vytiskniuctenku(const config::Settings& settings, eet::Flags& flags, receipts::uctenka& receipt)
{
    using namespace std::chrono_literals;
    PageBridge& page = services_.page;

    receipts::read_page_receipt(page, receipt, settings.sazby_dph);
    if (flags.novaodeslana) {
        flags.novaodeslana = false;
        // The fresh exchange has not put its codes on the page yet: give it its late turn.
        if (receipt.bkp_line.empty()) {
            services_.pause(300ms);
            if (services_.late_exchange) services_.late_exchange();
            services_.pause(300ms);
            receipts::read_page_receipt(page, receipt, settings.sazby_dph);
        }
    }

    // A receipt the trader declined (its pane emptied) leaves nothing to print: no blank paper.
    if (receipt.receipt_text.empty()) return false;
    // A receipt of nothing is never registered (an item that never reached it, a slip of the
    // keys): it reaches paper only when the trader says so.
    if (receipt.bkp_line.empty() && money::halere_of(receipt.cenacelkem) == 0 &&
        !services_.dialogs.ask("Účtenka za 0.00 Kč",
                               "Účtenka má celkem 0.00 Kč a do EET se neposílá. Opravdu ji vytisknout?"))
        return false;
    // A summed receipt of an amount that carries no codes was never registered.
    const auto total = money::halere_of(receipt.cenacelkem);
    if (receipt.bkp_line.empty() && total && *total != 0 && !print_unregistered(receipt)) return false;
    const Output output = recode(receipt.receipt_text, settings.kodovani);
    const Printed printed = print_on_printer(settings, output);
    if (printed == Printed::not_in_file)
        services_.dialogs.message("Message", "Účtenku " + receipt.cislo_uctenky + " se nepodařilo vytisknout do souboru "
                                                 + printer_target(settings) + ". Zkontrolujte volné místo na disku "
                                                 "a zápis do složky, potom účtenku vytiskněte znovu.");

    if (settings.tiskpdf) {
        const auto path = pdf_copy_path(places_.pdf_base, receipt.cislo_uctenky, services_.clock.now());
        if (!write_pdf_copy(path, output.text, pdf_layout(settings)))
            services_.dialogs.message("Message", "Kopii účtenky se nepodařilo uložit do souboru " + path.string() + ".");
    }
    if (!settings.prikaz_tisk.empty()) start_detached_command(settings.prikaz_tisk, places_.working_folder);

    page.run_script("uctenka_odeslano = 1;");
    if (settings.jednoduchy_rezim && !save_receipt_number(places_.working_folder / "sjetina.txt", receipt.cislo_uctenky))
        services_.dialogs.message("Message", "Číslo účtenky " + receipt.cislo_uctenky
                                                 + " se nepodařilo zapsat do souboru sjetina.txt.");
    page.run_script("kolikvratit();");
    return printed == Printed::yes;
}

}  // namespace nobrel::devices
