#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nobrel::config {

/// One line of konfigurace.ini cut into its parts.
struct ConfigLine {
    std::string key;     ///< text before the first "=", trimmed at both ends
    std::string value;   ///< text between the first and the last double quote, unchanged
    std::string extra1;  ///< between the first and second ";" after the value, unchanged
    std::string extra2;  ///< between the second and third ";", unchanged
    std::string extra3;  ///< between the third and fourth ";" (or the end), trailing white space removed

    bool operator==(const ConfigLine&) const = default;
};

/// Cuts a setting line into key, value and extra fields.
ConfigLine cut_config_line(std::string_view line);

/// Reads a value the way atoi does: white space, a sign, digits up to the first other
/// character; 0 without digits. Values beyond the range of int saturate.
int number_value(std::string_view value);

/// The setting lines of konfigurace.ini from line 2 on, cut; line 1 is a title and never a
/// setting. nullopt when the file is missing, unreadable or holds no line at all.
std::optional<std::vector<ConfigLine>> read_config_lines(const std::filesystem::path& file);

/// White space as the configuration files know it (ASCII space, tab, CR, LF, VT, FF).
bool is_white(char c);
/// The text without trailing white space.
std::string_view trim_right(std::string_view text);
/// The text without white space at either end.
std::string_view trim(std::string_view text);

}  // namespace nobrel::config
