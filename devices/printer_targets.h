#pragma once
#include "config/settings.h"
#include "devices/pause.h"
#include "devices/serial_port.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace nobrel::devices {

/// The four kinds of printer a target can stand for.
enum class PrinterKind {
    usb,     ///< a USB receipt printer: a path ending in "}", or a usblp device
    file,    ///< a file or parallel port: "USB…", "LPT…", or a name ending in ".txt"
    serial,  ///< a serial receipt printer: "COM…"
    system,  ///< a system printer by name; empty: the default printer
};

/// The printer that `tiskarna` names: a fixed choice text stands for the target it chooses
/// (the print-to-file target, or the detected printer device).
std::string printer_target(const config::Settings& settings);

/// The kind of printer a target stands for; the first rule that fits decides, letters compared
/// exactly. Devices "lp…" in `usb_folder` (usblp) are USB receipt printers.
PrinterKind printer_kind(std::string_view target, const std::filesystem::path& usb_folder = "/dev/usb");

/// The bytes sent after a print on a USB receipt printer: each piece of `usbtisk` between
/// spaces gives the low eight bits of the whole number at its start (0 without one), and a line
/// feed follows them; empty when `usbtisk` holds no piece.
std::string usb_tail(std::string_view usbtisk);

/// What a file-or-parallel-port target writes to.
struct FileTarget {
    std::filesystem::path path;
    bool parallel_port = false;  ///< a device: it must exist, it is never created

    bool operator==(const FileTarget&) const = default;
};

/// The file or port of a file-or-parallel-port target: LPTn is the parallel port prefix + (n - 1),
/// any other name a file, relative names in the working folder.
FileTarget file_target(std::string_view target, const std::filesystem::path& working_folder,
                       std::string_view parallel_prefix = "/dev/lp");

/// A USB receipt printer: writes the receipt bytes, then the tail in a write of its own (when
/// not empty). The path is created when missing only if `create` (never a usblp device node).
/// False when it cannot be opened.
bool write_usb_printer(const std::filesystem::path& device, bool create, std::string_view receipt,
                       std::string_view tail);

/// A file or parallel port: a file is replaced whole (written beside it, then renamed), a port
/// or another device is written as it is. False when the bytes are not all in place.
bool write_file_target(const FileTarget& target, std::string_view bytes);

/// A serial receipt printer on the port of that name: writes the bytes within the write
/// time-out, then after 500 ms one zero byte. False when the port cannot be opened.
bool write_serial_printer(const SerialPortNames& names, std::string_view port_name, std::string_view bytes,
                          const Pause& pause);

}  // namespace nobrel::devices
