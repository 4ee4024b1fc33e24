/*
 * Turns the chosen printer into a target name, classifies that name, and writes receipt bytes to
 * USB devices, files, parallel ports or serial ports. printer_target yields the name, printer_kind
 * tells which way of writing fits it, and file_target maps file and LPT names to paths for
 * write_file_target. Descriptors opened here are closed by UniqueFd on every return.
 */
#include "devices/printer_targets.h"

#include "core/atomic_file.h"
#include "devices/printers.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace nobrel::devices {
namespace {

/// Writes everything, resuming after partial writes; false on an error.
bool write_all(int fd, std::string_view bytes)
{
    // One write may take only part of the bytes, so the view shrinks by what was accepted until
    // nothing is left. A signal that interrupts the call just repeats it.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

bool all_digits(std::string_view text)
{
    // Nine digits at most keep the number below 1,000,000,000, so std::stoi cannot overflow an
    // int.
    return !text.empty() && text.size() <= 9
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string printer_target(const config::Settings& settings)
{
    if (settings.tiskarna == tisk_do_souboru) return settings.print_to_file_target;
    if (settings.tiskarna == usb_kabel || settings.tiskarna == com_port) return settings.detected_printer;
    return settings.tiskarna;
}

PrinterKind printer_kind(std::string_view target, const std::filesystem::path& usb_folder)
{
    const std::filesystem::path path(target);
    // Tested before the prefixes below, so a name that starts with "USB" but ends with "}" counts
    // as USB. With the folder /dev/usb, /dev/usb/lp0 does too.
    if (target.ends_with("}")
        || (path.has_parent_path() && path.parent_path() == usb_folder && path.filename().string().starts_with("lp")))
        return PrinterKind::usb;
    if (target.starts_with("USB") || target.starts_with("LPT") || target.ends_with(".txt")) return PrinterKind::file;
    if (target.starts_with("COM")) return PrinterKind::serial;
    return PrinterKind::system;
}

// Turns space-separated decimal numbers into raw bytes followed by a line feed: "27 105" gives the
// bytes 27, 105 and 10. Text without any number gives an empty tail, with no line feed.
std::string usb_tail(std::string_view usbtisk)
{
    std::string tail;
    std::size_t at = 0;
    while (at < usbtisk.size()) {
        at = usbtisk.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        std::size_t end = usbtisk.find(' ', at);
        if (end == std::string_view::npos) end = usbtisk.size();
        std::string_view piece = usbtisk.substr(at, end - at);
        at = end;

        // The number's low eight bits, however long the number is.
        bool negative = false;
        if (!piece.empty() && (piece[0] == '-' || piece[0] == '+')) {
            negative = piece[0] == '-';
            piece.remove_prefix(1);
        }
        unsigned value = 0;
        for (char c : piece) {
            // Reading stops at the first other character: "12x" counts as 12, and a piece without
            // leading digits becomes a zero byte.
            if (c < '0' || c > '9') break;
            // Masking at each step gives the same result as masking the full number and cannot
            // overflow: "300" runs through 3 and 30 to 44.
            value = (value * 10 + static_cast<unsigned>(c - '0')) & 0xFF;
        }
        // Two's complement in eight bits: "-1" becomes 255, and the mask brings "-0" back from 256
        // to 0.
        if (negative) value = (256 - value) & 0xFF;
        tail += static_cast<char>(value);
    }
    if (!tail.empty()) tail += '\n';
    return tail;
}

FileTarget file_target(std::string_view target, const std::filesystem::path& working_folder,
                       std::string_view parallel_prefix)
{
    if (target.starts_with("LPT") && all_digits(target.substr(3))) {
        const int number = std::stoi(std::string(target.substr(3)));
        // Ports are named from one and devices from zero, so "LPT1" gets the prefix plus "0".
        // "LPT0" falls through and is treated as a file name.
        if (number >= 1) return {std::string(parallel_prefix) + std::to_string(number - 1), true};
    }
    // An absolute target replaces the working folder when joined; a relative one lands inside it.
    return {working_folder / target, false};
}

bool write_usb_printer(const std::filesystem::path& device, bool create, std::string_view receipt,
                       std::string_view tail)
{
    // Opened as it is, not emptied: it is a device, or stands for one.
    const UniqueFd fd(::open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0), 0666));
    if (!fd) return false;
    write_all(fd.get(), receipt);
    if (!tail.empty()) write_all(fd.get(), tail);
    return true;
}

bool write_file_target(const FileTarget& target, std::string_view bytes)
{
    std::error_code error;
    // The error_code form does not throw, and a missing file is reported as not_found.
    const auto status = std::filesystem::status(target.path, error);
    // A file is replaced whole: a full disk or a kill must not leave half a receipt in it. A
    // port or another device is written as it is.
    if (!target.parallel_port && (status.type() == std::filesystem::file_type::regular ||
                                  status.type() == std::filesystem::file_type::not_found))
        return write_file_atomically(target.path, bytes);
    // A parallel port that is absent must fail to open; creating it would leave an ordinary file
    // under the device's name.
    const int create = target.parallel_port ? 0 : O_CREAT;
    const UniqueFd fd(::open(target.path.c_str(), O_WRONLY | create | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd) return false;
    return write_all(fd.get(), bytes);
}

bool write_serial_printer(const SerialPortNames& names, std::string_view port_name, std::string_view bytes,
                          const Pause& pause)
{
    using namespace std::chrono_literals;
    auto port = open_serial_port(names, port_name, receipt_printer_serial);
    if (!port) return false;
    port->write(bytes);
    // Gives the port half a second after the receipt before the closing zero byte is sent.
    pause(500ms);
    port->write(std::string_view("\0", 1));
    return true;
}

}  // namespace nobrel::devices
