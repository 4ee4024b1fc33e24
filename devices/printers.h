#pragma once
#include <optional>
#include <string>
#include <vector>

namespace nobrel::devices {

/// The choice texts that stand for the non-system printer targets.
inline constexpr const char* tisk_do_souboru = "Tisk do souboru";
inline constexpr const char* usb_kabel = "USB kabel";
inline constexpr const char* com_port = "COM port, Bluetooth";

/// The system's printers by name.
class PrinterSystem {
public:
    virtual ~PrinterSystem() = default;
    /// Every printer in the system's order; nullopt when the system cannot report them.
    virtual std::optional<std::vector<std::string>> printers() = 0;
};

/// CUPS destinations. A machine without a running CUPS has no printers; only an error
/// from a running CUPS counts as "cannot report".
class CupsPrinters final : public PrinterSystem {
public:
    std::optional<std::vector<std::string>> printers() override;
};

/// The list the page's printer selector offers: the system printers, then the three fixed
/// choices; empty when the system cannot report its printers.
std::vector<std::string> printer_choice_list(PrinterSystem& system);

}  // namespace nobrel::devices
