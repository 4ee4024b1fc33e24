#pragma once
#include "config/settings.h"
#include "core/clock.h"
#include "core/page_bridge.h"
#include "core/user_dialogs.h"
#include "devices/pause.h"
#include "devices/system_printer.h"
#include "eet/flags.h"
#include "receipts/uctenka.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace nobrel::devices {

/// Where printing finds its files and devices.
struct PrintPlaces {
    std::filesystem::path working_folder;     ///< sjetina.txt, relative targets, "comn" links; print command runs here
    std::filesystem::path pdf_base;  ///< the PDF copies go into its folder "uctenky" (pdf_base_folder)
    std::filesystem::path usb_folder = "/dev/usb";   ///< usblp devices
    std::string serial_prefix = "/dev/ttyS";         ///< COMn without a link: this + (n - 1)
    std::string parallel_prefix = "/dev/lp";         ///< LPTn: this + (n - 1)
};

/// What printing works with besides the settings and the receipt.
struct PrintServices {
    PageBridge& page;
    UserDialogs& dialogs;
    const Clock& clock;
    SystemPrinter& system_printer;
    /// The late exchange of a receipt whose codes are not on the page yet (`odeslanieet` with
    /// an empty name); nothing when empty.
    std::function<void()> late_exchange;
    Pause pause = sleep_pause;
    /// Notes a receipt the trader chose to print without registration, before it is printed;
    /// false when that could not be written (then it is not printed). Empty: nothing to note.
    std::function<bool(const receipts::uctenka&)> note_unregistered = {};
};

/// Makes the receipt number the first line of sjetina.txt (simple mode), ending it with CR LF
/// and keeping every other line with its own ending; a missing file is created. The file is
/// replaced whole or not at all; false when it could not be read or written.
bool save_receipt_number(const std::filesystem::path& sjetina, const std::string& cislo_uctenky);

/// A text printed like a receipt.
struct PrintedText {
    std::string text;      ///< as printed, which is what its PDF copy shows
    bool printed = false;  ///< false when the printer could not be written
};

/// Receipt printing. One object lives for the run: it remembers that the trader has been told
/// about an unknown `kodovani`, so that it is said once.
class ReceiptPrinter {
public:
    ReceiptPrinter(PrintServices services, PrintPlaces places)
        : services_(std::move(services)), places_(std::move(places)) {}

    /// vytiskniuctenku: prints the receipt the page shows on the printer `tiskarna` names, then
    /// the PDF copy, the print command and the page's after-print calls. Printer failures pass
    /// silently, but for a file (tisk do souboru) that cannot be written: the trader is told. Reads the page into `receipt`; may run the late exchange once.
    /// A receipt with an amount but without codes (never registered) is printed only when the
    /// trader confirms it, and is noted first (note_unregistered).
    /// True when the receipt reached the printer (handed to the system's printing counts).
    bool vytiskniuctenku(const config::Settings& settings, eet::Flags& flags, receipts::uctenka& receipt);

    /// Prints a text of the register's own (a day close, a receipt copy) like a receipt: on the
    /// printer `tiskarna` names, recoded into `kodovani`. Nothing is sent to EET and the page is
    /// not touched.
    PrintedText print_text(const config::Settings& settings, const std::string& text);

private:
    /// Asks whether a receipt without codes is to be printed unregistered, and notes it.
    bool print_unregistered(const receipts::uctenka& receipt);
    /// The receipt's bytes for the raw printers and the text the print page and PDF copy show.
    struct Output {
        std::string bytes;
        std::string text;
    };
    Output recode(const std::string& receipt_text, int kodovani);
    enum class Printed {
        yes,
        no,           ///< an absent or failing printer: silent, as always
        not_in_file,  ///< a file printer whose folder refused the file: the trader is told
    };
    Printed print_on_printer(const config::Settings& settings, const Output& output);

    PrintServices services_;
    PrintPlaces places_;
    bool told_unknown_code_page_ = false;
};

}  // namespace nobrel::devices
