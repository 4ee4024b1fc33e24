/*
 * Cuts setting lines purely by position: the first "=" ends the key, the outermost double quotes
 * bound the value, and semicolons count only behind the last quote. The file reader passes each
 * line after the first to the cutter, and values stay text until a caller asks for a number. No
 * line is rejected; a part that is absent comes out empty.
 */
#include "config_line.h"

#include "core/text_file.h"

#include <climits>

namespace nobrel::config {

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_right(std::string_view text)
{
    while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim(std::string_view text)
{
    text = trim_right(text);
    while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
    return text;
}

// For `tlacitko1 = "A;B";25;21;x ` the key is tlacitko1, the value A;B and the extras 25, 21 and
// x: the semicolon inside the quotes separates nothing.
ConfigLine cut_config_line(std::string_view line)
{
    ConfigLine cut;
    // Without "=", find gives npos and the whole line becomes the key.
    cut.key = trim(line.substr(0, line.find('=')));

    size_t first = line.find('"');
    size_t last = line.rfind('"');
    std::string_view rest;
    if (first != std::string_view::npos) {
        // A lone quote is both first and last, so the value stays empty while the fields behind it
        // are still read.
        if (last > first) cut.value = line.substr(first + 1, last - first - 1);
        rest = line.substr(last + 1);
    }

    // Fields sit between semicolons; the text before the first one is no field.
    std::string_view fields[3];
    size_t semicolon = rest.find(';');
    for (auto& field : fields) {
        if (semicolon == std::string_view::npos) break;
        size_t next = rest.find(';', semicolon + 1);
        field = rest.substr(semicolon + 1, next == std::string_view::npos ? std::string_view::npos : next - semicolon - 1);
        semicolon = next;
    }
    cut.extra1 = fields[0];
    cut.extra2 = fields[1];
    cut.extra3 = trim_right(fields[2]);
    return cut;
}

int number_value(std::string_view value)
{
    size_t i = 0;
    while (i < value.size() && is_white(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    long long number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        number = number * 10 + (value[i] - '0');
        // Capping after each digit keeps the product within long long however many digits follow.
        // The cap is one above INT_MAX so that "-2147483648" still comes out exact.
        if (number > static_cast<long long>(INT_MAX) + 1) number = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) number = -number;
    if (number > INT_MAX) number = INT_MAX;
    return static_cast<int>(number);
}

std::optional<std::vector<ConfigLine>> read_config_lines(const std::filesystem::path& file)
{
    TextFile text = read_text_file(file);
    if (text.state != TextFileState::read || text.lines.empty()) return std::nullopt;
    std::vector<ConfigLine> lines;
    for (size_t i = 1; i < text.lines.size(); ++i) lines.push_back(cut_config_line(text.lines[i].text));
    return lines;
}

}  // namespace nobrel::config
