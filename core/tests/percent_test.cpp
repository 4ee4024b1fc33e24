#include "core/percent.h"

#include <gtest/gtest.h>

namespace nobrel {
namespace {

TEST(PercentDecode, DecodesEscapesAndKeepsEverythingElse)
{
    struct Case { const char* in; std::string out; };
    const Case cases[] = {
        {"tiskUSB%20kabel", "tiskUSB kabel"},
        {"Rohl%C3%ADk", "Rohl\xC3\xADk"},
        {"%c3%ad", "\xC3\xAD"},
        {"50%", "50%"},              // a lone percent sign stays
        {"50%2", "50%2"},            // one digit is no escape
        {"%zz%41", "%zzA"},          // non-hex digits are no escape
        {"a%00b", std::string("a\0b", 3)},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Utf8, AcceptsWellFormedAndRejectsMalformed)
{
    EXPECT_TRUE(is_valid_utf8("Rohl\xC3\xADk \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_TRUE(is_valid_utf8(""));
    const char* bad[] = {
        "\xED",              // cut short
        "\xC3(",             // bad continuation
        "\xC0\xAF",          // overlong
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xFF",
        "Rohl\xEDk",         // windows-1250 text
    };
    for (const char* b : bad) EXPECT_FALSE(is_valid_utf8(b)) << b;
}

}  // namespace
}  // namespace nobrel
