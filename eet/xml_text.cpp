/*
 * Prepares text for the attributes of the request's Data element. xml_attribute_text escapes one
 * plain value, while data_attributes takes a setting that already is a list of attributes, scans
 * it once from left to right, and copies it while checking syntax and names. It corrects only a
 * bare ampersand or "<" inside a value; any other fault refuses the whole setting with nullopt,
 * which differs from the empty text returned for an empty setting.
 */
#include "eet/xml_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace nobrel::eet {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes from 0x80 up, the parts of multi-byte UTF-8 characters, are accepted without decoding. The
// cast is needed because char may be signed, and such bytes would then compare as negative.
bool is_name_start(char c) { return is_ascii_letter(c) || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80; }

bool is_name_char(char c)
{
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

/// The length of the reference at the start of text ("&amp;", "&#38;", "&#x26;"), 0 when there
/// is none. Only the five predefined entities exist in a request without a DTD.
size_t reference_length(std::string_view text)
{
    for (std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
        if (text.starts_with(entity)) return entity.size();
    if (!text.starts_with("&#")) return 0;
    const bool hex = text.size() > 2 && text[2] == 'x';
    size_t at = hex ? 3 : 2;
    const size_t first_digit = at;
    while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) ||
                                (hex && std::isxdigit(static_cast<unsigned char>(text[at])))))
        ++at;
    // Needs at least one digit and the closing semicolon. For "&#38;" the scan stops at index 4
    // and gives 5; "&#;" and "&#38" give 0.
    return at > first_digit && at < text.size() && text[at] == ';' ? at + 1 : 0;
}

/// The attributes of Data that the request fills itself.
constexpr std::array<std::string_view, 17> own_attributes = {
    "celk_trzba", "zakl_nepodl_dph", "zakl_dan1", "dan1", "zakl_dan2", "dan2", "zakl_dan3", "dan3",
    "pouzit_zboz1", "pouzit_zboz2", "pouzit_zboz3", "dat_trzby", "dic_popl", "id_pokl", "id_provoz",
    "porad_cis", "rezim"};

}  // namespace

std::string xml_attribute_text(std::string_view value)
{
    std::string text;
    text.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '"': text += "&quot;"; break;
        // A parser would turn these three characters into spaces if they stood in the attribute
        // literally; as references they survive.
        case '\t': text += "&#9;"; break;
        case '\n': text += "&#10;"; break;
        case '\r': text += "&#13;"; break;
        default: text += c;
        }
    }
    return text;
}

std::optional<std::string> data_attributes(std::string_view jinapolozka)
{
    std::string text;
    std::vector<std::string_view> names;
    size_t at = 0;
    const size_t end = jinapolozka.size();
    while (at < end) {
        // Each attribute stands after white space, as the template puts the setting right after a quote.
        const size_t space_start = at;
        while (at < end && is_space(jinapolozka[at])) ++at;
        text.append(jinapolozka.substr(space_start, at - space_start));
        // White space at the end is allowed and has already been copied.
        if (at == end) break;
        // In a="1"b="2" the second round starts directly at b, with no space passed, and is
        // refused here.
        if (at == space_start || !is_name_start(jinapolozka[at])) return std::nullopt;

        const size_t name_start = at;
        while (at < end && is_name_char(jinapolozka[at])) ++at;
        const std::string_view name = jinapolozka.substr(name_start, at - name_start);
        // An attribute named twice makes an element ill-formed, and so would a repeat of one that
        // the request writes itself.
        if (std::find(names.begin(), names.end(), name) != names.end() ||
            std::find(own_attributes.begin(), own_attributes.end(), name) != own_attributes.end())
            return std::nullopt;
        names.push_back(name);

        while (at < end && is_space(jinapolozka[at])) ++at;
        if (at == end || jinapolozka[at] != '=') return std::nullopt;
        ++at;
        while (at < end && is_space(jinapolozka[at])) ++at;
        if (at == end || (jinapolozka[at] != '"' && jinapolozka[at] != '\'')) return std::nullopt;
        const char quote = jinapolozka[at++];
        // Copies the name, the equals sign with any space around it and the opening quote in one
        // piece, exactly as typed.
        text.append(jinapolozka.substr(name_start, at - name_start));

        // Only the same kind of quote closes the value, so the other kind may appear inside it.
        const size_t close = jinapolozka.find(quote, at);
        if (close == std::string_view::npos) return std::nullopt;
        for (size_t i = at; i < close; ++i) {
            const char c = jinapolozka[i];
            if (c == '<') {
                text += "&lt;";
            } else if (c == '&') {
                // The view ends at the closing quote, so a reference cannot reach beyond the
                // value.
                const size_t length = reference_length(jinapolozka.substr(i, close - i));
                if (length == 0) {
                    text += "&amp;";
                } else {
                    text.append(jinapolozka.substr(i, length));
                    // The loop's own increment adds the last step: "&amp;" at index 10 moves i to
                    // 14, and the next round starts at 15.
                    i += length - 1;
                }
            } else {
                text += c;
            }
        }
        text += quote;
        at = close + 1;
    }
    return text;
}

}  // namespace nobrel::eet
