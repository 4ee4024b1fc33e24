#pragma once
#include "core/user_dialogs.h"
#include "devices/serial_port.h"

#include <string>
#include <string_view>
#include <utility>

namespace nobrel::devices {

/// Characters on one line of the customer display.
inline constexpr std::size_t display_width = 16;

/// The text bytes of one display line: the text padded with spaces and cut to 16 characters,
/// in ASCII best fit, ending before a zero character if the text holds one.
std::string display_text_bytes(std::string_view text);

/// The two-line customer display on a serial port. After its first failure it stays silent
/// for the rest of the run (the error latch).
class CustomerDisplay {
public:
    CustomerDisplay(SerialPortNames names, UserDialogs& dialogs) : names_(std::move(names)), dialogs_(dialogs) {}

    /// zobrazdisplej: writes the text on line 1 (the second) or, for any other number, line 0
    /// of the display on the port of that name ("COM" + `displejport`).
    void zobrazdisplej(const std::string& port_name, std::string_view text, int line);

    /// True once a failure has silenced the display.
    bool latched() const { return latched_; }

private:
    void fail(const char* caption, const char* text);

    SerialPortNames names_;
    UserDialogs& dialogs_;
    bool latched_ = false;
};

}  // namespace nobrel::devices
