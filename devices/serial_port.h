#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nobrel::devices {

/// Where the serial port named "COMn" is found: the link (or device) "comn" in the working
/// folder when there is one, else the system's n-th serial device.
struct SerialPortNames {
    std::filesystem::path working_folder;
    std::string fallback_prefix = "/dev/ttyS";          ///< COMn is this + (n - 1)
    std::filesystem::path tty_class = "/sys/class/tty";  ///< the kernel's description of its terminals

    /// The device of a port name "COM" followed by a number from 1; nullopt for other names and
    /// for a system serial device without a UART behind it.
    std::optional<std::filesystem::path> device_of(std::string_view name) const;
};

enum class SerialAccess { write_only, read_write };

/// Time-outs in milliseconds;
/// a zero leaves that limit out (with all read limits zero a read waits for every byte asked).
struct SerialTimeouts {
    int between_bytes = 0;   ///< a read ends when no further byte comes for this long
    int read_per_byte = 0;   ///< a read ends after read_per_byte × bytes asked + read_constant
    int read_constant = 0;
    int write_per_byte = 0;  ///< a write fails when not done after write_per_byte × length + write_constant
    int write_constant = 0;
};

/// The port settings of one serial use.
struct SerialSettings {
    SerialAccess access;
    bool set_9600_8n1;  ///< 9600 bit/s, 8 data bits, no parity, 1 stop bit; else the line stays as it is
    SerialTimeouts timeouts;
};

/// The customer display.
inline constexpr SerialSettings customer_display_serial{SerialAccess::read_write, true, {50, 10, 50, 10, 50}};
/// The serial printer detection.
inline constexpr SerialSettings printer_detection_serial{SerialAccess::write_only, false, {0, 0, 0, 10, 100}};
/// The serial receipt printer.
inline constexpr SerialSettings receipt_printer_serial{SerialAccess::write_only, false, {0, 0, 0, 10, 100}};
/// The serial barcode reader.
inline constexpr SerialSettings barcode_reader_serial{SerialAccess::read_write, true, {50, 10, 50, 10, 50}};

/// The first step of setting a port up that failed.
enum class SerialSetup { done, cannot_read_line, cannot_set_line, cannot_set_timeouts };

/// One open serial port, held exclusively: a second open of the same device, from this or
/// another process, fails until this one is closed (on destruction).
class SerialPort {
public:
    /// Opens an existing device; nullopt when it is missing, in use or not allowed.
    static std::optional<SerialPort> open(const std::filesystem::path& device, SerialAccess access);

    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    /// Applies a use's line settings and time-outs. Bytes always pass unchanged (no line-end
    /// translation, no echo). Every step is tried; the result names the first that failed.
    SerialSetup set_up(const SerialSettings& settings);

    /// Writes all bytes within the write time-out; false when they could not all be written.
    bool write(std::string_view bytes);

    /// Reads up to `max` bytes; returns what came when the read time-outs end the read.
    std::string read(std::size_t max);

private:
    SerialPort(int fd, bool exclusive) : fd_(fd), exclusive_(exclusive) {}
    void close() noexcept;

    int fd_ = -1;
    bool exclusive_ = false;
    SerialTimeouts timeouts_;
};

/// Opens the port of that name for a use and sets it up, leaving failures of the setup aside
/// (the printers and the barcode reader do not look at them).
std::optional<SerialPort> open_serial_port(const SerialPortNames& names, std::string_view name,
                                           const SerialSettings& settings);

}  // namespace nobrel::devices
