/*
 * Turns the header and footer files into one text each through the same joining step; the header
 * is then also searched for a VAT number and counted.
 */
#include "receipt_texts.h"

#include "config/config_line.h"
#include "core/text_file.h"

namespace nobrel::config {
namespace {

// First line always (centring spaces kept), further lines only when not blank.
std::string join_receipt_lines(const std::vector<TextLine>& lines)
{
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = trim_right(lines[i].text);
        // The first line is taken even when blank, so the text can begin with a line break.
        if (i == 0) {
            joined = line;
        } else if (!line.empty()) {
            joined += "\r\n";
            joined += line;
        }
    }
    return joined;
}

bool has_cz_digit(std::string_view text)
{
    // Adding to i instead of subtracting from size() keeps texts under three characters from
    // wrapping around.
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        if ((text[i] == 'C' || text[i] == 'c') && (text[i + 1] == 'Z' || text[i + 1] == 'z') && text[i + 2] >= '0' &&
            text[i + 2] <= '9')
            return true;
    }
    return false;
}

}  // namespace

HeaderText build_header_text(const std::filesystem::path& file)
{
    TextFile content = read_text_file(file);
    HeaderText header;
    header.text = join_receipt_lines(content.lines);
    header.has_vat_number = has_cz_digit(header.text);
    // Counts the file's lines, not the joined ones: three lines, one of them blank, without a VAT
    // number give 1 + 3 + 1 = 5.
    header.line_count = 1 + static_cast<int>(content.lines.size()) + (header.has_vat_number ? 0 : 1);
    return header;
}

std::string build_footer_text(const std::filesystem::path& file)
{
    return join_receipt_lines(read_text_file(file).lines);
}

}  // namespace nobrel::config
