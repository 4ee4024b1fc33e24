#include "update/console_text.h"

#include <cerrno>
#include <iconv.h>
#include <optional>

namespace nobrel::update {
namespace {

bool is_utf8(const std::string& charset)
{
    std::string lower;
    for (char c : charset) {
        if (c != '-' && c != '_') lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return lower == "utf8";
}

/// Length of the well-formed UTF-8 sequence at the start of the text, 0 when there is none.
size_t sequence_length(std::string_view text)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned c = byte(0);
    size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if (length == 3 && ((c == 0xE0 && byte(1) < 0xA0) || (c == 0xED && byte(1) >= 0xA0))) return 0;
    if (length == 4 && ((c == 0xF0 && byte(1) < 0x90) || (c == 0xF4 && byte(1) >= 0x90))) return 0;
    return length;
}

bool is_control(std::string_view sequence)
{
    auto c = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return (c < 0x20 && c != '\n') || c == 0x7F;
    // C1 controls U+0080..U+009F.
    return sequence.size() == 2 && c == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

/// An iconv conversion from UTF-8; not open when the character set is unknown.
class Converter {
public:
    explicit Converter(const std::string& charset) : handle_(iconv_open(charset.c_str(), "UTF-8")) {}
    ~Converter()
    {
        if (is_open()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool is_open() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    /// The one character converted; empty when the set lacks it.
    std::string convert(std::string_view sequence)
    {
        char out[16];
        char* in_at = const_cast<char*>(sequence.data());
        size_t in_left = sequence.size();
        char* out_at = out;
        size_t out_left = sizeof out;
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(handle_, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1) || in_left != 0) return {};
        return std::string(out, static_cast<size_t>(out_at - out));
    }

private:
    iconv_t handle_;
};

}  // namespace

std::string console_text(std::string_view utf8, const std::string& charset)
{
    bool unicode = is_utf8(charset);
    std::optional<Converter> converter;
    if (!unicode) converter.emplace(charset);
    std::string shown;
    while (!utf8.empty()) {
        size_t length = sequence_length(utf8);
        std::string_view sequence = utf8.substr(0, length ? length : 1);
        utf8.remove_prefix(sequence.size());
        if (length == 0 || is_control(sequence)) {
            shown += '_';
        } else if (unicode || length == 1) {
            shown += sequence;  // every character set here keeps ASCII as it is
        } else {
            // An unknown character set shows ASCII only.
            std::string converted = converter->is_open() ? converter->convert(sequence) : std::string();
            shown += converted.empty() ? std::string("_") : converted;
        }
    }
    return shown;
}

int column_after(int column, std::string_view utf8)
{
    for (char c : utf8) {
        if (c == '\n') {
            column = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return column;
}

}  // namespace nobrel::update
