#pragma once
#include "devices/reader_link.h"
#include "devices/serial_port.h"

#include <chrono>
#include <string>
#include <string_view>

namespace nobrel::devices {

/// The pause before each read of the serial reader: whatever arrived meanwhile is one code.
inline constexpr std::chrono::milliseconds serial_reader_round{1000};
/// The most bytes one read of the serial reader takes.
inline constexpr std::size_t serial_reader_bytes = 32;

/// The message of a serial reader whose port cannot be opened.
std::string serial_reader_unavailable(int port);

/// The code text of what one read gave: the bytes up to the first zero byte, in windows-1250.
std::string serial_code_of(std::string_view bytes);

/// The serial barcode reader on the port COM n: its thread opens the port and reads it for the
/// rest of the run.
class cteckavlakno {
public:
    cteckavlakno(int port, SerialPortNames names) : port_(port), names_(std::move(names)) {}

    /// The thread's work: opens the port (told through the link when it cannot), then every
    /// round reads what came and posts it as one code. Returns only after a failed open or once
    /// the link has closed.
    void run(ReaderLink& link) const;

private:
    int port_;
    SerialPortNames names_;
};

}  // namespace nobrel::devices
