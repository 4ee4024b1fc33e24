#include "receipts/receipt_reading.h"

#include "core/utf8.h"
#include "receipts/posix_regex.h"

#include <cctype>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace nobrel::receipts {
namespace {

/// The text a character reference stands for, or nullopt when "&…;" is not one.
std::optional<std::string> decode_reference(std::string_view name)
{
    if (name.empty()) return std::nullopt;
    if (name[0] == '#') {
        std::string_view digits = name.substr(1);
        int base = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        if (digits.empty() || digits.size() > 7) return std::nullopt;
        std::uint32_t code = 0;
        for (char c : digits) {
            int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                        ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                        : -1;
            if (d < 0) return std::nullopt;
            code = code * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
        }
        if (code == 0xA0) return " ";
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
        std::string out;
        append_utf8(out, code);
        return out;
    }
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
    if (name == "amp") return "&";
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "quot") return "\"";
    // Any other named entity, the no-break space included, stands for one space.
    return " ";
}

/// Entities in a run of serialised text, decoded in one pass, so that a typed "&amp;lt;"
/// stays the four characters "&lt;"; a raw no-break space becomes a plain space.
std::string decode_text(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            std::size_t semicolon = text.find(';', i + 1);
            if (semicolon != std::string_view::npos && semicolon - i <= 33) {
                if (auto decoded = decode_reference(text.substr(i + 1, semicolon - i - 1))) {
                    out += *decoded;
                    i = semicolon + 1;
                    continue;
                }
            }
        } else if (text.compare(i, 2, "\xC2\xA0") == 0) {
            out += ' ';
            i += 2;
            continue;
        }
        out += text[i++];
    }
    return out;
}

std::string lower_tag_name(std::string_view tag)
{
    std::size_t i = tag.starts_with('/') ? 1 : 0;
    std::string name;
    while (i < tag.size() && std::isalnum(static_cast<unsigned char>(tag[i])))
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(tag[i++])));
    return name;
}

/// The preview's content as the page's own summing reads it: a line-break element is a line
/// break (but for one that ends the preview), a block element (WebKit's own Enter, pasted
/// paragraphs) stands on lines of its own, other markup adds nothing.
std::string text_of_markup(std::string_view markup)
{
    std::string out;
    bool pending_break = false;
    auto at_line_start = [&] { return out.empty() || out.back() == '\n'; };
    auto emit = [&](const std::string& text) {
        if (text.empty()) return;
        if (pending_break && !at_line_start()) out += "\r\n";
        pending_break = false;
        out += text;
    };
    std::size_t i = 0;
    while (i < markup.size()) {
        if (markup[i] != '<') {
            std::size_t next = markup.find('<', i);
            if (next == std::string_view::npos) next = markup.size();
            emit(decode_text(markup.substr(i, next - i)));
            i = next;
            continue;
        }
        std::size_t close = markup.find('>', i);
        if (close == std::string_view::npos) {
            emit(decode_text(markup.substr(i)));
            break;
        }
        std::string_view tag = markup.substr(i + 1, close - i - 1);
        std::string name = lower_tag_name(tag);
        if (name == "br") {
            // A last <br> only holds the caret on the empty line that Enter opened: the engine
            // shows no line for it, and the paper must not get one.
            if (close + 1 < markup.size()) emit("\r\n");
        } else if (name == "div" || name == "p") {
            if (tag.starts_with('/') || !at_line_start()) pending_break = true;
        }
        i = close + 1;
    }
    return out;
}

/// Every line break as CR LF.
std::string crlf_lines(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string trim_right(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

/// The receipt's value searches; "." in the words stands for a Czech letter or the per-cent sign.
struct Searches {
    PosixRegex total{"Celkem K.[[:space:]]+(-?[0-9\\.]+)[[:space:]]*"};
    PosixRegex vat0{"DPH 0.[[:space:]]*(-?[0-9\\.]+)[[:space:]]*0[[:space:]]*"};
    PosixRegex number{"..slo ..tenky:[[:space:]]+([A-Za-z0-9\\._-]+)[[:space:]]*"};
    PosixRegex items{"(Polo.ka[[:space:]]+po.et[[:space:]]+DPH[[:space:]]+K.[[:space:]]+)(.+)(---------------)"};
    PosixRegex bkp{"bkp: [A-Za-z0-9_-]+"};
};

const Searches& searches()
{
    static const Searches s;
    return s;
}

/// The search of a rate's recapitulation line ("DPH 21%" and its base and VAT); rates are whole
/// numbers 1 to 99, so a search is made once per rate for the whole run.
const PosixRegex& rate_search(int rate)
{
    static std::mutex guard;
    static std::map<int, std::unique_ptr<PosixRegex>> made;
    std::lock_guard lock(guard);
    auto& search = made[rate];
    if (!search)
        search = std::make_unique<PosixRegex>("DPH " + std::to_string(rate) +
                                              ".[[:space:]]*(-?[0-9\\.]+)[[:space:]]*(-?[0-9\\.]+)[[:space:]]*");
    return *search;
}

}  // namespace

std::string receipt_text_from_source(std::string_view source)
{
    static const PosixRegex markers("<!--nekoukej-->(.*)<!--nekoukej2-->");
    auto found = markers.search(source);
    if (!found) return {};
    std::string_view element = (*found)[1];

    // Drop the closing tag (before the last "<"), then the opening tag (up to the first ">").
    std::size_t last_open = element.rfind('<');
    if (last_open == std::string_view::npos) return {};
    element = element.substr(0, last_open);
    std::size_t first_close = element.find('>');
    if (first_close == std::string_view::npos) return {};
    element.remove_prefix(first_close + 1);

    return crlf_lines(text_of_markup(element));
}

void read_receipt_text(const std::string& receipt_text, uctenka& receipt, const VatRates& rates)
{
    receipt.receipt_text = receipt_text;
    for (std::string* field :
         {&receipt.cislo_uctenky, &receipt.cenacelkem, &receipt.dph0zaklad, &receipt.dph10zaklad, &receipt.dph10,
          &receipt.dph15zaklad, &receipt.dph15, &receipt.dph21zaklad, &receipt.dph21, &receipt.fragment_dph0,
          &receipt.fragment_dph10, &receipt.fragment_dph15, &receipt.fragment_dph21, &receipt.polozky,
          &receipt.bkp_line})
        field->clear();
    receipt.dph_dalsi.clear();

    const Searches& s = searches();
    if (auto m = s.total.search(receipt_text)) receipt.cenacelkem = (*m)[1];
    if (auto m = s.vat0.search(receipt_text)) {
        receipt.dph0zaklad = (*m)[1];
        receipt.fragment_dph0 = " zakl_nepodl_dph=\"" + receipt.dph0zaklad + "\"";
    }
    // The basic rate is zakl_dan1/dan1, the first reduced zakl_dan2/dan2, the second zakl_dan3/dan3.
    const std::pair<std::optional<int>, std::string*> roles[] = {
        {rates.basic, &receipt.fragment_dph21},
        {rates.first_reduced, &receipt.fragment_dph15},
        {rates.second_reduced, &receipt.fragment_dph10},
    };
    for (std::size_t role = 0; role < std::size(roles); ++role) {
        const auto& [rate, fragment] = roles[role];
        if (!rate) continue;
        auto m = rate_search(*rate).search(receipt_text);
        if (!m) continue;
        VatAmounts amounts{std::string((*m)[1]), std::string((*m)[2])};
        const std::string n = std::to_string(role + 1);
        *fragment = " zakl_dan" + n + "=\"" + amounts.zaklad + "\" dan" + n + "=\"" + amounts.dan + "\"";
        set_vat_amounts(receipt, *rate, std::move(amounts));
    }
    if (auto m = s.number.search(receipt_text)) receipt.cislo_uctenky = (*m)[1];
    if (auto m = s.items.search(receipt_text)) receipt.polozky = trim_right((*m)[2]);
    if (auto m = s.bkp.search(receipt_text)) receipt.bkp_line = (*m)[0];
}

void read_page_receipt(PageBridge& page, uctenka& receipt, const VatRates& rates)
{
    read_receipt_text(receipt_text_from_source(page.live_source()), receipt, rates);
}

}  // namespace nobrel::receipts
