/*
 * Checks how a receipt is read out of page source, with no browser running. Saved pages go through
 * a RecordingPage into read_page_receipt and are compared with the shared samples by
 * expect_reading. Short hand-written inputs go straight to receipt_text_from_source, which cuts
 * out and cleans the preview, or to read_receipt_text, which finds the values in such a text.
 * Several tests read into a receipt that already holds values, because a reading has to replace
 * what an earlier one left.
 */
#include "receipts/receipt_reading.h"

#include "core/testing/recording_page.h"
#include "receipts/tests/receipt_samples.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

namespace nobrel::testing {
namespace {

using receipts::uctenka;

// A file that does not open fails the test with its name and yields an empty string. The check is
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
std::string saved_source(const std::string& name)
{
    // Binary mode hands the reader the saved bytes unchanged; text mode would turn CR LF into LF
    // on Windows.
    std::ifstream in(std::string(NOBREL_RECEIPTS_TESTDATA) + "/" + name + ".html", std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The saved pages are receipts of 2023, at the rates of the time.
uctenka read_saved(const std::string& name, uctenka receipt = {})
{
    // The receipt is a parameter taken by value, so a caller can pass in one that is already
    // filled and get back the result of reading over it.
    RecordingPage page;
    page.source = saved_source(name);
    receipts::read_page_receipt(page, receipt, rates_before_2024);
    return receipt;
}

class SavedSources : public ::testing::TestWithParam<ReceiptSample> {};

TEST_P(SavedSources, GiveTheReceiptTextEveryValueAndEveryFragment)
{
    expect_reading(read_saved(GetParam().name), GetParam().expected);
}

// The sample's name becomes the test's name, so a failure points at the saved file of that name.
INSTANTIATE_TEST_SUITE_P(RealPage, SavedSources, ::testing::ValuesIn(receipt_samples()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiptReading, EveryOutputIsEmptiedBeforeEachReading)
{
    // The sent receipt fills the 10 % and bkp fields first. The two ASSERTs make sure of it: had
    // they been empty already, finding them empty later would prove nothing.
    uctenka receipt = read_saved("sent");
    ASSERT_EQ(receipt.dph10, "1.73");
    ASSERT_FALSE(receipt.bkp_line.empty());

    // A receipt with only a 21 % line and no codes leaves nothing of the one before.
    receipt = read_saved("return", receipt);
    // These are string concatenations, so one comparison covers all the joined fields: a leftover
    // 1.73 in any of them would show.
    EXPECT_EQ(receipt.dph10zaklad + receipt.dph10 + receipt.dph15zaklad + receipt.dph15, "");
    EXPECT_EQ(receipt.fragment_dph10 + receipt.fragment_dph15 + receipt.fragment_dph0, "");
    EXPECT_EQ(receipt.bkp_line, "");
    EXPECT_EQ(receipt.dph21, "-6.16");

    // The page before the cash register is loaded has no markers: every output is empty.
    receipt = read_saved("blank", receipt);
    expect_reading(receipt, {});
}

struct Cleaning {
    const char* what;
    const char* preview;  // the serialised preview's content
    const char* text;
};

TEST(ReceiptReading, CleaningGivesTheTextThePageShows)
{
    // Two cases worth tracing: "&amp;lt;" must be decoded once, to "&lt;", as a second pass would
    // make it "<". In "a<div><br></div>b" the block starts a new line, its line break only holds
    // that line open, and b starts another, which gives three lines with the middle one empty.
    const Cleaning cases[] = {
        {"ampersand", "Sýr &amp; víno", "Sýr & víno"},
        {"a typed entity stays as typed", "&amp;lt; &amp;nbsp;", "&lt; &nbsp;"},
        {"no-break space", "100&nbsp;g", "100 g"},
        {"angle brackets and quotes", "&lt;Brie&gt; &quot;x&quot;", "<Brie> \"x\""},
        {"another named entity is a space", "a&hellip;b", "a b"},
        {"numeric references", "a&#160;b&#x10D;", "a bč"},
        {"not an entity", "a & b; R&D", "a & b; R&D"},
        {"line-break element", "a<br>b", "a\r\nb"},
        {"upper-case line-break element", "a<BR class=\"x\">b", "a\r\nb"},
        {"block", "a<div>b</div>c", "a\r\nb\r\nc"},
        {"empty block line", "a<div><br></div>b", "a\r\n\r\nb"},
        {"a last line-break element only holds the caret", "a\r\n<br>", "a\r\n"},
        {"one after text ends no line", "a<br>", "a"},
        {"other markup adds nothing", "Roh<span style=\"color: red;\">lík</span>", "Rohlík"},
        {"every line break is CR LF", "a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"},
    };
    for (const auto& c : cases) {
        // The reader wants both marker comments and the pre tags, so each case's content is
        // wrapped in them.
        const std::string source = std::string("<td><!--nekoukej--><pre id=\"ucet\" contenteditable=\"true\">") +
                                   c.preview + "</pre><!--nekoukej2--></td>";
        EXPECT_EQ(receipts::receipt_text_from_source(source), c.text) << c.what;
    }
}

TEST(ReceiptReading, ASourceWithoutBothMarkersOrTagsHasNoReceipt)
{
    // In order: no opening marker, no closing marker, the two markers swapped, and both markers in
    // place but no pre tags between them.
    for (const char* source : {
             "<pre id=\"ucet\">Celkem Kč 10.00</pre><!--nekoukej2-->",
             "<!--nekoukej--><pre id=\"ucet\">Celkem Kč 10.00</pre>",
             "<!--nekoukej2--><pre id=\"ucet\">Celkem Kč 10.00</pre><!--nekoukej-->",
             "<!--nekoukej-->Celkem Kč 10.00<!--nekoukej2-->",
         })
        EXPECT_EQ(receipts::receipt_text_from_source(source), "") << source;
}

TEST(ReceiptReading, EdgeCasesOfTheValueSearches)
{
    uctenka receipt;
    receipts::read_receipt_text("Celkem Kč      10.00\r\nCelkem Kč      20.00\r\n", receipt);
    EXPECT_EQ(receipt.cenacelkem, "10.00") << "the first total counts";

    // The items block runs to the last line of 15 hyphens.
    receipts::read_receipt_text(
        "Položka                  počet DPH     Kč\r\nA --------------- B        1    21     10\r\n"
        "                          ---------------\r\nCelkem Kč  10.00",
        receipt);
    // The first item itself holds 15 hyphens, so stopping at the first such run would cut it after
    // "A ". The column heading and the CR LF before the closing hyphens are not part of the block
    // either.
    EXPECT_EQ(receipt.polozky, "A --------------- B        1    21     10");

    // A number with characters the number may not hold stops before them.
    receipts::read_receipt_text("Číslo účtenky: A-1.b_2/3\r\n", receipt);
    EXPECT_EQ(receipt.cislo_uctenky, "A-1.b_2");
}

}  // namespace
}  // namespace nobrel::testing

namespace nobrel::testing {
namespace {

/// A summed receipt's recapitulation with the rates 21, 12 and 0 %.
const std::string todays_receipt =
    "Položka                   počet DPH     Kč\r\n"
    "Káva                       1    21     45\r\n"
    "Rohlík                     4    12     14\r\n"
    "                        ---------------\r\n"
    "Celkem Kč                          59.00\r\n"
    "\r\nDPH rekapitulace\r\n"
    "          Brutto     DPH                 \r\n"
    "DPH 12%   12.50      1.50                \r\n"
    "DPH 21%   37.19      7.81                \r\n";

TEST(ReceiptReadingWithTodaysRates, EachRateGoesToTheFieldsOfItsRole)
{
    // Here rates is the setting's text, further the expected dph_dalsi, and the fragments are
    // listed by role: basic, first reduced, second reduced.
    struct Case {
        const char* rates;
        std::map<int, receipts::VatAmounts> further;
        std::string fragment_dph21, fragment_dph15, fragment_dph10;
    };
    const Case cases[] = {
        // Basic rate 21 % (zakl_dan1), first reduced 12 % (zakl_dan2), no second reduced rate.
        {"21;12;0", {{12, {"12.50", "1.50"}}}, " zakl_dan1=\"37.19\" dan1=\"7.81\"", " zakl_dan2=\"12.50\" dan2=\"1.50\"", ""},
        // With 15 % as the first reduced rate and 12 % the second.
        {"21;15;12", {{12, {"12.50", "1.50"}}}, " zakl_dan1=\"37.19\" dan1=\"7.81\"", "", " zakl_dan3=\"12.50\" dan3=\"1.50\""},
        // Without the setting today's rates apply: 12 % is the first reduced rate.
        {"", {{12, {"12.50", "1.50"}}}, " zakl_dan1=\"37.19\" dan1=\"7.81\"", " zakl_dan2=\"12.50\" dan2=\"1.50\"", ""},
        // At the rates before 2024 a 12 % line is no rate of the register's.
        {"21;15;10", {}, " zakl_dan1=\"37.19\" dan1=\"7.81\"", "", ""},
    };
    for (const Case& c : cases) {
        // When parsing yields no rates, a default VatRates stands in.
        const VatRates rates = parse_vat_rates(c.rates).rates.value_or(VatRates{});
        uctenka receipt;
        // No case expects an entry for 5 %, so this one fails the dph_dalsi comparison unless the
        // reading clears the map.
        receipt.dph_dalsi[5] = {"1", "2"};  // from an earlier receipt
        receipts::read_receipt_text(todays_receipt, receipt, rates);
        EXPECT_EQ(receipt.cenacelkem, "59.00");
        EXPECT_EQ(receipt.dph21zaklad + "|" + receipt.dph21, "37.19|7.81") << c.rates;
        EXPECT_EQ(receipt.dph_dalsi, c.further) << c.rates;
        // A rate of 12 has no named field, so vat_amounts looks in dph_dalsi and gives empty
        // amounts when the rate is absent. The check for an empty map comes first because at(12)
        // would throw on it.
        EXPECT_EQ(receipts::vat_amounts(receipt, 12), c.further.empty() ? receipts::VatAmounts{} : c.further.at(12));
        EXPECT_EQ(receipt.fragment_dph21, c.fragment_dph21) << c.rates;
        EXPECT_EQ(receipt.fragment_dph15, c.fragment_dph15) << c.rates;
        EXPECT_EQ(receipt.fragment_dph10, c.fragment_dph10) << c.rates;
        // Amounts are filed by the rate's number, fragments by its role: under 21;15;12 the 12 %
        // line fills fragment_dph10 while dph10zaklad and dph10 stay empty.
        EXPECT_EQ(receipt.dph15zaklad + receipt.dph15 + receipt.dph10zaklad + receipt.dph10, "") << c.rates;
    }
}

}  // namespace
}  // namespace nobrel::testing
