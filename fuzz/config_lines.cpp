// konfigurace.ini: cutting and the key rules read any line safely, and the printer setting's
// rewrite never adds a line and gives back the value it wrote.
#include "config/config_line.h"
#include "config/key_rules.h"
#include "config/setting_rewrite.h"
#include "config/settings.h"
#include "core/text_file.h"
#include "core/percent.h"
#include "fuzz/script_oracle.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace nobrel;
namespace fs = std::filesystem;

namespace {

const fs::path& work_file()
{
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const fs::path& file = *new fs::path([] {
        char pattern[] = "/tmp/fuzz-config-XXXXXX";
        fs::path folder = ::mkdtemp(pattern);
        std::atexit([] { fs::remove_all(work_file().parent_path()); });
        return folder / "konfigurace.ini";
    }());
    return file;
}

bool has_control_character(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The file's text, then after a zero byte the printer the trader chose.
    auto zero = input.find('\0');
    std::string_view content = input.substr(0, zero);
    std::string printer(zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1));

    config::Settings settings;
    for (const auto& line : split_lines(content)) {
        auto cut = config::cut_config_line(line.text);
        fuzz::require(config::trim(cut.key) == cut.key, "a key with white space at an end", line.text);
        for (auto rule : config::matching_rules(cut.key)) {
            fuzz::require(config::rule_matches(rule, cut.key), "a rule listed for a key it does not match", line.text);
            config::apply_setting(settings, rule, cut);
        }
    }

    const fs::path& file = work_file();
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << content; }
    // Lines as the program reads them: a byte-order mark may make the file UTF-16.
    const size_t lines_before = read_text_file(file).lines.size();
    const bool written = config::fits_setting_line(printer) && config::rewrite_printer_line(file, printer);
    const auto lines_after = read_text_file(file).lines;
    fuzz::require(lines_after.size() == lines_before, "the printer's rewrite changed the number of lines", input);
    // Printer names come from CUPS as UTF-8; other bytes are recoded on their way into the file.
    if (!written || has_control_character(printer) || !is_valid_utf8(printer)) return 0;
    for (const auto& line : lines_after) {
        if (line.text.starts_with("tiskarna"))
            fuzz::require(config::cut_config_line(line.text).value == printer, "the printer read back is not the one written", input);
    }
    return 0;
}
