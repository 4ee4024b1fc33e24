#include "core/code_pages.h"

#include <gtest/gtest.h>

namespace nobrel {
namespace {

TEST(CodePages, NumberedPagesGiveTheirBytes)
{
    struct Case { int code_page; const char* text; std::string bytes; };
    const Case cases[] = {
        {1250, "Účet č. 5 – 10 €", "\xDA\xE8" "et \xE8. 5 \x96 10 \x80"},
        {852, "č Ř ů", "\x9F \xFC \x85"},
        {437, "č", "c"},             // not in the page: its nearest form
        {437, "漢", "?"},            // no form at all
        {20127, "Žluťoučký", "Zlutoucky"},
        {65001, "č", "\xC4\x8D"},
        {28592, "č", "\xE8"},       // ISO-8859-2
    };
    for (const auto& c : cases) {
        auto bytes = encode_in_code_page(c.text, c.code_page);
        ASSERT_TRUE(bytes) << c.code_page;
        EXPECT_EQ(*bytes, c.bytes) << c.code_page << " " << c.text;
    }
}

TEST(CodePages, AnUnknownPageIsReportedNotGuessed)
{
    EXPECT_FALSE(encode_in_code_page("abc", 9999));
    EXPECT_FALSE(encode_in_code_page("abc", 1));
}

TEST(CodePages, DefaultPageBothWays)
{
    EXPECT_EQ(to_default_code_page("Příliš žluťoučký kůň"), "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2");
    EXPECT_EQ(from_default_code_page("P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2"), "Příliš žluťoučký kůň");
    // A byte the page leaves undefined comes back as the control character of its number.
    EXPECT_EQ(from_default_code_page("a\x81" "b"), "a\xC2\x81" "b");
    // Broken UTF-8 costs one "?", not the rest of the text.
    EXPECT_EQ(to_default_code_page("a\xC3" "b"), "a?b");
}

TEST(CodePages, AsciiBestFitKeepsOneByteForEachCharacter)
{
    struct Case { const char* text; std::string ascii; };
    const Case cases[] = {
        {"Rohlík", "Rohlik"},
        {"čČřŘšŠžŽůŮúÚěĚťŤďĎňŇáÁéÉíÍóÓýÝ", "cCrRsSzZuUuUeEtTdDnNaAeEiIoOyY"},
        {"10 € – 漢", "10 ? - ?"},  // "EUR" would shift the line
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_best_fit(c.text), c.ascii) << c.text;
    EXPECT_EQ(ascii_best_fit(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace nobrel
