/*
 * Checks the JavaScript literal writer against a table of texts and the exact literals expected,
 * outer quotes included. Each row becomes a test of its own.
 */
#include "core/js_string.h"

#include <gtest/gtest.h>

namespace nobrel {
namespace {

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct LiteralCase {
    const char* name;
    std::string text;
    std::string literal;
};

// googletest finds this overload through the argument's namespace and prints the name instead of
// the struct's bytes.
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.name; }

class JsStringLiteral : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(JsStringLiteral, EscapesWhatCouldEndTheLiteralOrTheScript)
{
    EXPECT_EQ(js_string_literal(GetParam().text), GetParam().literal);
}

using namespace std::string_literals;

// Expected literals are escaped twice: "\\r" here is a backslash and an r in the script.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsStringLiteral,
    ::testing::Values(
        LiteralCase{"Empty", "", "\"\""},
        LiteralCase{"PlainAndCzech", "fik: 0a1b-\xC4\x8D\xC5\x99", "\"fik: 0a1b-\xC4\x8D\xC5\x99\""},
        LiteralCase{"LineBreaksBecomeTheEscape", "\r\nbkp: AB\r\n", "\"\\r\\nbkp: AB\\r\\n\""},
        LiteralCase{"QuotesAndBackslash", "a\"b\\c'd", "\"a\\\"b\\\\c'd\""},
        LiteralCase{"ClosingTag", "x</script><script>alert(1)</script>",
                    "\"x<\\/script><script>alert(1)<\\/script>\""},
        LiteralCase{"LessThanAloneStays", "a < b <!-- c", "\"a < b <!-- c\""},
        LiteralCase{"LineAndParagraphSeparators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80\x93",
                    "\"a\\u2028b\\u2029c\xE2\x80\x93\""},
        LiteralCase{"OtherControls", "a\tb\0c\x1F\x7F"s, "\"a\\tb\\u0000c\\u001F\\u007F\""},
        LiteralCase{"BreakOutAttempt", "\");alert(1);//", "\"\\\");alert(1);//\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nobrel
