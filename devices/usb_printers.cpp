/*
 * Lists the entries whose names start with "lp" in a device folder and picks the last as the
 * printer to use. A missing folder gives an empty list and a folder that cannot be opened gives no
 * list, but detection answers both with the previous device.
 */
#include "devices/usb_printers.h"

#include <algorithm>
#include <system_error>

namespace nobrel::devices {

std::optional<std::vector<std::string>> usb_printer_paths(const std::filesystem::path& folder)
{
    std::vector<std::string> paths;
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) return paths;  // no USB printer was ever attached
    std::filesystem::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("lp")) paths.push_back(entry.path().string());
    }
    // Kernel order: lp0, lp1 … lp10 by number, not by text.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        // All paths share the folder, so a shorter path means fewer digits: lp2 comes before lp10,
        // and equal lengths compare as text.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return paths;
}

std::string detect_usb_printer(const std::string& previous, const std::filesystem::path& folder)
{
    auto paths = usb_printer_paths(folder);
    if (!paths || paths->empty()) return previous;
    return paths->back();
}

}  // namespace nobrel::devices
