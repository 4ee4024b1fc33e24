/*
 * Compares append_utf8 and utf8_of_wide with exact byte strings, from one-byte to four-byte
 * characters, and expects U+FFFD for values that have no UTF-8 form.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace nobrel {
namespace {

TEST(Utf8, EveryCharacterTakesItsSequenceAndNonCharactersTheReplacement)
{
    const std::pair<char32_t, std::string> cases[] = {
        {U'a', "a"},
        {0xE1, "\xC3\xA1"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1D11E, "\xF0\x9D\x84\x9E"},
        {0xD800, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& [code, bytes] : cases) {
        // Starting from "x" proves that the bytes are appended and the earlier content stays.
        std::string out = "x";
        append_utf8(out, code);
        EXPECT_EQ(out, "x" + bytes) << static_cast<unsigned>(code);
    }
}

TEST(Utf8, WideTextAsHidapiHandsItOver)
{
    EXPECT_EQ(utf8_of_wide(L"ctecka_usb Čtečka € \U0001D11E"), "ctecka_usb Čtečka € \xF0\x9D\x84\x9E");
    EXPECT_EQ(utf8_of_wide(L""), "");
}

}  // namespace
}  // namespace nobrel
