/*
 * Converts text between UTF-8 and numbered code pages through iconv. Each conversion opens its own
 * converter, feeds it the input through a 1024-byte buffer and steps over whatever the converter
 * refuses, so bad input does not end the loop early. Encoding runs with the thread's locale
 * switched for the duration of the call. When no converter can be opened, encode_in_code_page
 * returns nullopt, while the other conversions fall back to empty text or question marks.
 */
#include "core/code_pages.h"

#include "core/utf8.h"

#include <cerrno>
#include <iconv.h>
#include <locale.h>
#include <memory>

namespace nobrel {
namespace {

struct IconvClose {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};
using Iconv = std::unique_ptr<void, IconvClose>;

Iconv open_converter(const std::string& to, const char* from)
{
    iconv_t handle = iconv_open(to.c_str(), from);
    // iconv_open reports failure as -1, not null; turned into an empty pointer, it can be tested
    // with ! and is never passed to iconv_close.
    if (handle == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return Iconv(handle);
}

struct LocaleFree {
    void operator()(locale_t locale) const { freelocale(locale); }
};

/// The converter's transliteration follows the thread's locale; the C locale has none for
/// letters with diacritics, C.UTF-8 (always present) has them.
class TransliteratingLocale {
public:
    TransliteratingLocale()
    {
        // Built once per thread and reused by later conversions, since creating a locale for every
        // call would be wasteful.
        thread_local const std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree> locale(
            newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)));
        // uselocale changes the calling thread only. If the locale could not be created, previous_
        // stays null and the destructor leaves everything alone.
        if (locale) previous_ = uselocale(locale.get());
    }
    ~TransliteratingLocale()
    {
        if (previous_) uselocale(previous_);
    }
    TransliteratingLocale(const TransliteratingLocale&) = delete;
    TransliteratingLocale& operator=(const TransliteratingLocale&) = delete;

private:
    locale_t previous_ = nullptr;
};

std::size_t utf8_sequence_length(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte's top bits give the intended length: 0xC4 gives 2, 0xE2 gives 3. A stray
    // continuation byte counts as 1.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // Counts only continuation bytes really present, so a cut-off 0xE2 0x82 before "A" is 2 long
    // and the "A" survives. The result is at least 1, which keeps the callers' loops moving.
    std::size_t valid = 1;
    while (valid < length && at + valid < text.size()
           && (static_cast<unsigned char>(text[at + valid]) & 0xC0) == 0x80)
        ++valid;
    return valid;
}

/// Converts UTF-8 with the converter; what it cannot convert becomes "?", one character each.
std::string convert_from_utf8(const Iconv& converter, std::string_view input)
{
    TransliteratingLocale locale;
    iconv_t handle = static_cast<iconv_t>(converter.get());
    // Puts the converter back in its initial state, as ascii_best_fit uses one converter for many
    // calls.
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    char buffer[1024];
    std::size_t done = 0;
    while (done < input.size()) {
        char* in = const_cast<char*>(input.data() + done);
        std::size_t in_left = input.size() - done;
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        const std::size_t result = iconv(handle, &in, &in_left, &to, &to_left);
        // Saved at once, because the append below may allocate and change errno.
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        // After a refusal this is the start of the offending character, as iconv leaves in_left
        // counting from there.
        done = input.size() - in_left;
        // E2BIG only means that the buffer is full: what fitted has been appended, and the next
        // round goes on with an empty buffer.
        if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        out += '?';
        done += utf8_sequence_length(input, done);
    }
    // Flush a stateful encoding's shift sequence.
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    iconv(handle, nullptr, nullptr, &to, &to_left);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    return out;
}

}  // namespace

std::string code_page_name(int code_page)
{
    switch (code_page) {
    case 20127: return "ASCII";
    case 65001: return "UTF-8";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 10000: return "MACINTOSH";
    case 10029: return "MAC-CENTRALEUROPE";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    default: break;
    }
    // The ISO pages are numbered in sequence here: 28592 - 28590 gives "ISO-8859-2". Numbers
    // without a rule become "CP" names, and whether such a page exists shows only when the
    // converter is opened.
    if (code_page >= 28591 && code_page <= 28599) return "ISO-8859-" + std::to_string(code_page - 28590);
    return "CP" + std::to_string(code_page);
}

std::optional<std::string> encode_in_code_page(std::string_view utf8, int code_page)
{
    // The //TRANSLIT suffix asks iconv for a similar character before it gives up on one.
    Iconv converter = open_converter(code_page_name(code_page) + "//TRANSLIT", "UTF-8");
    if (!converter) return std::nullopt;
    return convert_from_utf8(converter, utf8);
}

std::string to_default_code_page(std::string_view utf8)
{
    return encode_in_code_page(utf8, default_code_page).value_or(std::string());
}

std::string from_default_code_page(std::string_view bytes)
{
    Iconv converter = open_converter("UTF-8", code_page_name(default_code_page).c_str());
    std::string out;
    if (!converter) return out;
    iconv_t handle = static_cast<iconv_t>(converter.get());
    char buffer[1024];
    std::size_t done = 0;
    while (done < bytes.size()) {
        char* in = const_cast<char*>(bytes.data() + done);
        std::size_t in_left = bytes.size() - done;
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        const std::size_t result = iconv(handle, &in, &in_left, &to, &to_left);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        done = bytes.size() - in_left;
        if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        // The converter stopped at this byte, so its own value goes in as the character number and
        // exactly one byte is skipped.
        append_utf8(out, static_cast<unsigned char>(bytes[done]));
        ++done;
    }
    return out;
}

std::string ascii_best_fit(std::string_view utf8)
{
    Iconv converter = open_converter("ASCII//TRANSLIT", "UTF-8");
    std::string out;
    // Goes character by character so that the output has one byte for each, which keeps columns
    // aligned.
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t length = utf8_sequence_length(utf8, at);
        const std::string_view character = utf8.substr(at, length);
        at += length;
        if (static_cast<unsigned char>(character[0]) < 0x80) {
            out += character[0];
            continue;
        }
        // A character spelt with several letters ("€" → "EUR") would shift the rest of the
        // line, so only one-letter forms count.
        const std::string fit = converter ? convert_from_utf8(converter, character) : std::string("?");
        out += fit.size() == 1 ? fit[0] : '?';
    }
    return out;
}

}  // namespace nobrel
