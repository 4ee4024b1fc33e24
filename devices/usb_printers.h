#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nobrel::devices {

/// Device paths of the USB printers present (usblp devices "lp*" in the folder), in name
/// order; nullopt when the folder exists but cannot be listed.
std::optional<std::vector<std::string>> usb_printer_paths(const std::filesystem::path& folder = "/dev/usb");

/// USB printer detection: the last printer listed, or the previous device when none is
/// present or the list cannot be obtained.
std::string detect_usb_printer(const std::string& previous, const std::filesystem::path& folder = "/dev/usb");

}  // namespace nobrel::devices
