/*
 * Checks how text files are read: the bytes are decoded to UTF-8 by their byte order mark or
 * content, then split into lines that keep their endings. The two helpers build encoded input
 * without a mark, and the cases put one in front. Encoding cases run both on bytes in memory and
 * through a file, where the joined lines must give the same text, so splitting loses nothing.
 */
#include "core/text_file.h"

#include "core/testing/temp_folder.h"

#include <gtest/gtest.h>

namespace nobrel {
namespace {

using namespace std::string_literals;
using nobrel::testing::TempFolder;

// The high byte goes first in big-endian order: "č", U+010D, becomes 01 0D, or 0D 01 in
// little-endian. An emoji is already two units in a u"" literal and needs no extra step.
std::string utf16(std::u16string_view text, bool big_endian)
{
    std::string bytes;
    for (char16_t unit : text) {
        char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    }
    return bytes;
}

std::string utf32(std::u32string_view text, bool big_endian)
{
    std::string bytes;
    for (char32_t cp : text) {
        for (int k = 0; k < 4; ++k) {
            // Big-endian shifts run 24, 16, 8, 0 and little-endian ones 0, 8, 16, 24.
            int shift = big_endian ? 24 - 8 * k : 8 * k;
            bytes += static_cast<char>((cp >> shift) & 0xFF);
        }
    }
    return bytes;
}

TEST(TextFile, DetectsTheEncodingOfEveryKindOfFile)
{
    struct Case { const char* name; std::string bytes; std::string text; };
    // The UTF-32 LE mark FF FE 00 00 begins with the UTF-16 LE mark FF FE, so the longer one has
    // to be recognised first. Without a mark, bytes that are not valid UTF-8 become the characters
    // of the same number: EC turns into U+00EC. After a mark, a broken piece costs one U+FFFD and
    // the text goes on.
    const Case cases[] = {
        {"UTF-8 with BOM", "\xEF\xBB\xBFRohl\xC3\xADk", "Rohlík"},
        {"UTF-16 LE", "\xFF\xFE"s + utf16(u"Rohlík Kč 😀", false), "Rohlík Kč 😀"},
        {"UTF-16 BE", "\xFE\xFF"s + utf16(u"Rohlík Kč 😀", true), "Rohlík Kč 😀"},
        {"UTF-32 LE", "\xFF\xFE\0\0"s + utf32(U"Rohlík Kč 😀", false), "Rohlík Kč 😀"},
        {"UTF-32 BE", "\0\0\xFE\xFF"s + utf32(U"Rohlík Kč 😀", true), "Rohlík Kč 😀"},
        {"valid UTF-8 without BOM", "Rohl\xC3\xADk K\xC4\x8D", "Rohlík Kč"},
        {"windows-1250 bytes read as ISO-8859-1", "D\xECkujeme, K\xE8", "D\xC3\xACkujeme, K\xC3\xA8"},
        {"plain ASCII", "abc", "abc"},
        {"empty", "", ""},
        {"only a BOM", "\xEF\xBB\xBF", ""},
        {"UTF-16 lone surrogate", "\xFF\xFE"s + utf16(u"a", false) + "\x00\xD8"s + utf16(u"b", false), "a\uFFFDb"},
        {"UTF-16 odd last byte", "\xFF\xFE"s + "a\0b"s, "a\uFFFD"},
        {"UTF-32 value past Unicode", "\0\0\xFE\xFF"s + "\0\x11\0\0"s, "\uFFFD"},
        {"UTF-8 BOM with a stray byte", "\xEF\xBB\xBF" "a\xFF" "b", "a\uFFFDb"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text(c.bytes), c.text) << c.name;
        folder.write("soubor.txt", c.bytes);
        TextFile file = read_text_file(folder / "soubor.txt");
        ASSERT_EQ(file.state, TextFileState::read) << c.name;
        EXPECT_EQ(join_lines(file.lines), c.text) << c.name;
    }
}

TEST(TextFile, KeepsEachLineWithItsOwnEnding)
{
    struct Case { std::string bytes; std::vector<TextLine> lines; };
    // CR LF counts as one ending, but LF CR as two, so "\r\r\n\n\r" makes four lines. A final
    // ending opens no further line, and an empty file has none.
    const Case cases[] = {
        {"a\r\nb\nc\rd", {{"a", "\r\n"}, {"b", "\n"}, {"c", "\r"}, {"d", ""}}},
        {"a\n", {{"a", "\n"}}},
        {"\n", {{"", "\n"}}},
        {"", {}},
        {"a\n\n", {{"a", "\n"}, {"", "\n"}}},
        {"\r\r\n\n\r", {{"", "\r"}, {"", "\r\n"}, {"", "\n"}, {"", "\r"}}},
        {"\n\r", {{"", "\n"}, {"", "\r"}}},
        {"\xFF\xFE"s + utf16(u"Kč\r\nx\r", false), {{"Kč", "\r\n"}, {"x", "\r"}}},
        {"\xEF\xBB\xBFprvn\xC3\xAD\r\n", {{"první", "\r\n"}}},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        folder.write("radky.txt", c.bytes);
        TextFile file = read_text_file(folder / "radky.txt");
        EXPECT_EQ(file.state, TextFileState::read);
        // PrintToString shows control bytes as escapes, so a failing case can be told from the
        // message.
        EXPECT_EQ(file.lines, c.lines) << ::testing::PrintToString(c.bytes);
    }
}

TEST(TextFile, TellsMissingFromUnreadable)
{
    TempFolder folder;
    EXPECT_EQ(read_text_file(folder / "nic.txt").state, TextFileState::missing);
    // A missing folder on the way counts as a missing file, not as an unreadable one.
    EXPECT_EQ(read_text_file(folder / "nic" / "nic.txt").state, TextFileState::missing);

    // Running as root defeats permission bits; a folder is a real thing that exists and cannot be read.
    std::filesystem::create_directory(folder / "slozka.txt");
    TextFile folder_file = read_text_file(folder / "slozka.txt");
    EXPECT_EQ(folder_file.state, TextFileState::unreadable);
    EXPECT_TRUE(folder_file.lines.empty());

    // An empty file has no lines either, so only the state tells it from one that could not be
    // read.
    folder.write("prazdny.txt", "");
    TextFile empty = read_text_file(folder / "prazdny.txt");
    EXPECT_EQ(empty.state, TextFileState::read);
    EXPECT_TRUE(empty.lines.empty());
}

}  // namespace
}  // namespace nobrel
