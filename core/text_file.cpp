/*
 * Turns a file's raw bytes into UTF-8 lines. read_text_file collects the bytes, decode_text picks
 * one decoder by the byte-order mark or by UTF-8 validity, and split_lines cuts the decoded text.
 * Malformed input does not fail the read; only opening or reading the file can. Since each line
 * keeps its own break, join_lines gives back exactly the text that split_lines was given.
 */
#include "text_file.h"

#include "percent.h"
#include "utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace nobrel {
namespace {

constexpr char32_t replacement = 0xFFFD;

// The cast keeps bytes from 0x80 up positive. Where char is signed they would otherwise
// sign-extend and spoil the comparisons and shifts in the decoders.
unsigned byte_at(std::string_view bytes, size_t i) { return static_cast<unsigned char>(bytes[i]); }

// UTF-8 after a byte-order mark: keep well-formed sequences, replace each stray byte.
std::string repair_utf8(std::string_view bytes)
{
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned c = byte_at(bytes, i);
        // The lead byte tells the length: 0xE2 starts a sequence of 3. A byte that cannot start
        // one, such as 0x82, gives 0 and goes to the replacement branch.
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // The size test keeps a sequence cut off by the end of the bytes from being judged on a
        // shortened piece.
        if (length > 0 && i + length <= bytes.size() && is_valid_utf8(bytes.substr(i, length))) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            append_utf8(out, replacement);
            // Moves on by a single byte, so a good character right behind a stray byte is kept.
            ++i;
        }
    }
    return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian)
{
    std::string out;
    // Reads the bytes at i and i + 1; the conditions on i around each call make sure both exist.
    auto unit = [&](size_t i) {
        unsigned a = byte_at(bytes, i), b = byte_at(bytes, i + 1);
        return static_cast<char32_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
    };
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E =
                // 0x1D11E.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                // Skips the low half; the loop's own step then skips the high one.
                i += 2;
                continue;
            }
        }
        append_utf8(out, u);  // a lone surrogate turns into U+FFFD there
    }
    // An odd byte at the end cannot form a unit and becomes one U+FFFD.
    if (i < bytes.size()) append_utf8(out, replacement);
    return out;
}

std::string decode_utf32(std::string_view bytes, bool big_endian)
{
    std::string out;
    size_t i = 0;
    for (; i + 3 < bytes.size(); i += 4) {
        char32_t cp = 0;
        for (size_t k = 0; k < 4; ++k) {
            // Takes the most significant byte first in either order: for little endian k = 0 reads
            // the byte at i + 3.
            unsigned b = byte_at(bytes, big_endian ? i + k : i + 3 - k);
            cp = cp << 8 | b;
        }
        append_utf8(out, cp);
    }
    // One to three bytes left over give a single U+FFFD.
    if (i < bytes.size()) append_utf8(out, replacement);
    return out;
}

std::string decode_latin1(std::string_view bytes)
{
    std::string out;
    // A Latin-1 character takes at most two bytes in UTF-8, so the string need not grow again.
    out.reserve(bytes.size() * 2);
    for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

bool starts_with(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

// Owns one file descriptor and closes it on every return path. It cannot be copied, since two
// owners would close the same descriptor twice; a negative value from a failed open is left alone.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string decode_text(std::string_view bytes)
{
    using namespace std::string_view_literals;
    // UTF-32 LE first: its mark begins with the UTF-16 LE mark.
    if (starts_with(bytes, "\xFF\xFE\0\0"sv)) return decode_utf32(bytes.substr(4), false);
    if (starts_with(bytes, "\0\0\xFE\xFF"sv)) return decode_utf32(bytes.substr(4), true);
    // Text with this mark stays UTF-8 even when damaged, and only its bad bytes are replaced.
    // Without the mark, one bad byte makes the whole text Latin-1.
    if (starts_with(bytes, "\xEF\xBB\xBF"sv)) return repair_utf8(bytes.substr(3));
    if (starts_with(bytes, "\xFF\xFE"sv)) return decode_utf16(bytes.substr(2), false);
    if (starts_with(bytes, "\xFE\xFF"sv)) return decode_utf16(bytes.substr(2), true);
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return decode_latin1(bytes);
}

std::vector<TextLine> split_lines(std::string_view text)
{
    std::vector<TextLine> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        // CR LF counts as one break: "a\r\n\nb" gives "a" with "\r\n", an empty line with "\n",
        // and "b" without an ending.
        size_t length = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        lines.push_back({std::string(text.substr(start, i - start)), std::string(text.substr(i, length))});
        // Leaves i on the last byte of the break; the loop's ++i then steps to the next line's
        // start.
        i += length - 1;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back({std::string(text.substr(start)), ""});
    return lines;
}

std::string join_lines(const std::vector<TextLine>& lines)
{
    std::string text;
    for (const auto& line : lines) text += line.text + line.ending;
    return text;
}

TextFile read_text_file(const std::filesystem::path& path)
{
    std::string bytes;
    return read_text_file(path, bytes);
}

TextFile read_text_file(const std::filesystem::path& path, std::string& bytes)
{
    // Cleared before the open, so a missing file leaves no old content. A read that fails midway
    // leaves the bytes that had arrived.
    bytes.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // ENOTDIR means that a part of the path is not a folder, so the file cannot exist either.
        bool missing = errno == ENOENT || errno == ENOTDIR;
        return {missing ? TextFileState::missing : TextFileState::unreadable, {}};
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before it gave anything; it is simply tried again.
            if (errno == EINTR) continue;
            return {TextFileState::unreadable, {}};  // a folder gives EISDIR here
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return {TextFileState::read, split_lines(decode_text(bytes))};
}

}  // namespace nobrel
