/*
 * Edits single settings by replacing whole lines and writing the file back. Both public edits go
 * through one helper and differ in the line test, the new text and what is appended when no line
 * matched. A toggle is turned off by commenting its line out, because the mere presence of the
 * line turns it on when the settings are read.
 */
#include "setting_rewrite.h"

#include "config/config_line.h"
#include "core/atomic_file.h"
#include "core/text_file.h"

#include <algorithm>
#include <functional>

namespace nobrel::config {
namespace {

// The new text of a matching line, given whether that line is the file's first line.
using NewText = std::function<std::string(bool first_line)>;

bool rewrite(const std::filesystem::path& file, const std::function<bool(std::string_view)>& matches,
             const NewText& new_text, const std::string& appended_when_no_match)
{
    TextFile content = read_text_file(file);
    if (content.state == TextFileState::unreadable) return false;

    bool matched = false;
    for (size_t i = 0; i < content.lines.size(); ++i) {
        auto& line = content.lines[i];
        // The loop goes on after a match: a duplicate left behind would still take effect at the
        // next reading.
        if (!matches(trim_right(line.text))) continue;
        line.text = new_text(i == 0);
        matched = true;
    }
    std::string text = join_lines(content.lines);
    // With nothing to append, a file without a match is still written back, its lines' text
    // unchanged.
    if (!matched) text += appended_when_no_match;
    return write_file_atomically(file, text);
}

bool is_toggle(const std::string& key) { return key == "nasirku" || key == "tiskpdf" || key == "okrtisk"; }

std::string toggle_on_text(const std::string& key)
{
    if (key == "nasirku")
        return "nasirku = \"1\"; //zapnete-li, program bude na běžné stolní tiskárnu tisknou našířku. "
               "Účtenku je možné následně ustřihnout a papír znovu použít.";
    if (key == "tiskpdf")
        return "tiskpdf = \"1\"; //zapnete-li, program bude vytvářet kopii účtenky v PDF formátu. "
               "Najdete ji v adresáři uctenky.";
    return "okrtisk = \"1\"; //Tisk okrajů.";
}

}  // namespace

bool fits_setting_line(std::string_view value)
{
    // The cast matters where char is signed: bytes of accented UTF-8 letters would be negative and
    // count as control characters.
    return std::none_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool rewrite_printer_line(const std::filesystem::path& file, const std::string& printer)
{
    if (!fits_setting_line(printer)) return false;
    const std::string text = "tiskarna = \"" + printer + "\" //Tiskarna, kam se ma tisknout.";
    return rewrite(
        file, [](std::string_view line) { return line.starts_with("tiskarna"); },
        [&](bool) { return text; }, "");
}

bool rewrite_toggle_line(const std::filesystem::path& file, const std::string& key, bool on)
{
    // Must come first, because toggle_on_text gives the okrtisk text for any key it does not know.
    if (!is_toggle(key)) return false;
    const std::string on_text = toggle_on_text(key);
    if (!on) {
        // A line already starting with "#" does not match, so turning off twice does not pile up
        // "#" signs.
        return rewrite(
            file, [&](std::string_view line) { return line.starts_with(key); },
            [&](bool) { return "#" + on_text; }, "");
    }
    // Matching the commented form too lets off followed by on restore the same line instead of
    // appending another.
    return rewrite(
        file,
        [&](std::string_view line) {
            return line.starts_with(key) || (line.starts_with("#") && line.substr(1).starts_with(key));
        },
        [&](bool first_line) {
            return key == "okrtisk" && first_line ? on_text.substr(0, on_text.size() - 1) : on_text;
        },
        "\r\n" + key + " = \"1\"");
}

}  // namespace nobrel::config
