#include "receipts/receipt_reading.h"

#include "core/testing/recording_page.h"
#include "receipts/tests/receipt_samples.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace nobrel::testing {
namespace {

using receipts::uctenka;

std::string saved_source(const std::string& name)
{
    std::ifstream in(std::string(NOBREL_RECEIPTS_TESTDATA) + "/" + name + ".html", std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uctenka read_saved(const std::string& name, uctenka receipt = {})
{
    RecordingPage page;
    page.source = saved_source(name);
    receipts::read_page_receipt(page, receipt);
    return receipt;
}

class SavedSources : public ::testing::TestWithParam<ReceiptSample> {};

TEST_P(SavedSources, GiveTheReceiptTextEveryValueAndEveryFragment)
{
    expect_reading(read_saved(GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(RealPage, SavedSources, ::testing::ValuesIn(receipt_samples()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiptReading, EveryOutputIsEmptiedBeforeEachReading)
{
    uctenka receipt = read_saved("sent");
    ASSERT_EQ(receipt.dph10, "1.73");
    ASSERT_FALSE(receipt.bkp_line.empty());

    // A receipt with only a 21 % line and no codes leaves nothing of the one before.
    receipt = read_saved("return", receipt);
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
        const std::string source = std::string("<td><!--nekoukej--><pre id=\"ucet\" contenteditable=\"true\">") +
                                   c.preview + "</pre><!--nekoukej2--></td>";
        EXPECT_EQ(receipts::receipt_text_from_source(source), c.text) << c.what;
    }
}

TEST(ReceiptReading, ASourceWithoutBothMarkersOrTagsHasNoReceipt)
{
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
    EXPECT_EQ(receipt.polozky, "A --------------- B        1    21     10");

    // A number with characters the number may not hold stops before them.
    receipts::read_receipt_text("Číslo účtenky: A-1.b_2/3\r\n", receipt);
    EXPECT_EQ(receipt.cislo_uctenky, "A-1.b_2");
}

}  // namespace
}  // namespace nobrel::testing
