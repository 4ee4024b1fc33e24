/*
 * Turns receipt texts into JavaScript calls for the page. A value is first cut to the line width
 * in whole UTF-8 characters, then joined with line breaks and a prefix, and last quoted by
 * page_call, so escapes never count towards the width and are never cut in two.
 */
#include "eet/page_texts.h"

#include "core/local_time.h"

#include "core/js_string.h"

#include <algorithm>
#include <ctime>

namespace nobrel::eet {
namespace {

constexpr std::string_view line_break = "\r\n";

/// The byte length of the UTF-8 character that begins with this byte (1 for a stray byte).
size_t character_length(unsigned char lead)
{
    // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up count as one, so malformed text
    // still moves the cut forward.
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator)
{
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += separator;
        text += pieces[i];
    }
    return text;
}

std::string each_followed_by_break(const std::vector<std::string>& pieces)
{
    std::string text;
    for (const auto& piece : pieces) (text += piece) += line_break;
    return text;
}

}  // namespace

std::vector<std::string> cut_into_pieces(std::string_view text, int length)
{
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    if (length < 1) return {std::string(text)};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        // Counts characters while end moves in bytes: six bytes holding three two-byte letters,
        // cut at length 2, give pieces of 4 and 2 bytes. The min keeps a character truncated at
        // the end of the text inside it.
        for (int n = 0; n < length && end < text.size(); ++n)
            end = std::min(text.size(), end + character_length(static_cast<unsigned char>(text[end])));
        pieces.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}

std::string page_call(std::string_view function, std::string_view argument)
{
    return std::string(function) + "(" + js_string_literal(argument) + ");";
}

std::string receipt_date_text(std::chrono::system_clock::time_point at)
{
    return local_time_text(at, "%d.%m.%Y %H:%M:%S");
}

std::string vymenitdatum_call(const std::string& date_text) { return page_call("vymenitdatum", date_text); }

std::string pridejfik_fik_call(const std::string& fik, int sirkaradku)
{
    // A width of 32 gives pieces of 25 characters; a width of 7 or less gives a length below 1,
    // and the FIK stays whole.
    return page_call("pridejfik",
                     std::string(line_break) + "fik: " + joined(cut_into_pieces(fik, sirkaradku - 7), line_break));
}

std::string pridejfik_info_call(const std::string& error_text, int sirkaradku)
{
    return page_call("pridejfik", std::string(line_break) + "info: " +
                                      joined(cut_into_pieces(error_text, sirkaradku - 6), line_break));
}

std::string pridejbkp_call(const std::string& bkp, int sirkaradku)
{
    return page_call("pridejbkp", "bkp: " + each_followed_by_break(cut_into_pieces(bkp, sirkaradku - 7)));
}

std::string pridejpkp_call(const std::string& pkp, int sirkaradku)
{
    // Breaks already in the PKP would count as characters and make the lines uneven, so they go
    // before the cutting.
    std::string one_line = pkp;
    std::erase(one_line, '\r');
    std::erase(one_line, '\n');
    return page_call("pridejpkp", each_followed_by_break(cut_into_pieces(one_line, sirkaradku)));
}

}  // namespace nobrel::eet
