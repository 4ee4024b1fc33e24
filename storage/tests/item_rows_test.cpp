/*
 * Checks how the items text of a receipt, lines of columns padded with spaces, is cut into rows
 * for the items table. Each row repeats the receipt's number and sale time and adds text,
 * quantity, VAT rate and amount. One test takes the text from a saved page through
 * read_page_receipt, the others write it by hand to reach single rules of the walk. The apostrophe
 * rule also holds for the items text that is stored whole.
 */
#include "storage/item_rows.h"

#include "core/testing/recording_page.h"
#include "receipts/receipt_reading.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace nobrel::receipts {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// radekuctenky. The brackets make stray spaces around the text visible in a failure.
void PrintTo(const radekuctenky& r, std::ostream* out)
{
    *out << "{" << r.cislo_uctenky << ", " << r.datum_trzby << ", [" << r.text << "], " << r.pocet << ", " << r.dph
         << ", " << r.cena << "}";
}
}  // namespace nobrel::receipts

namespace nobrel::testing {
namespace {

using receipts::radekuctenky;
using receipts::uctenka;

uctenka receipt_with_items(const std::string& polozky)
{
    uctenka receipt;
    receipt.cislo_uctenky = "15";
    receipt.datum_trzby = "2024-03-05T10:15:00+01:00";
    receipt.polozky = polozky;
    return receipt;
}

// Number and time must equal those in receipt_with_items, because each row copies them from its
// receipt.
radekuctenky row(const std::string& text, const std::string& pocet, const std::string& dph, const std::string& cena)
{
    return {"15", "2024-03-05T10:15:00+01:00", text, pocet, dph, cena};
}

TEST(ItemRows, AReceiptFromThePageGivesOneRowPerItemAndDiscount)
{
    std::ifstream in(std::string(NOBREL_RECEIPTS_TESTDATA) + "/number_discount_zero_vat.html", std::ios::binary);
    RecordingPage page;
    page.source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    uctenka receipt;
    receipts::read_page_receipt(page, receipt);
    receipt.cislo_uctenky = "15";
    receipt.datum_trzby = "2024-03-05T10:15:00+01:00";

    // The wrapped name comes back whole, without a space at the break.
    EXPECT_EQ(storage::item_rows(receipt), (std::vector<radekuctenky>{
                                               row("Poštovní známka", "1", "0", "20.00"),
                                               row("Sleva Kč 5 %", "1", "0", "-1.00"),
                                               row("Dárková krabička s mašlí, přáním a stuhou", "1", "21", "50.00"),
                                               row("Sleva Kč 5 %", "1", "21", "-2.50"),
                                           }));
}

struct Walk {
    const char* what;
    const char* polozky;
    std::vector<radekuctenky> rows;
};

TEST(ItemRows, TheWalkJoinsLinesUntilTheyEndInThreeNumbers)
{
    // Lines are joined until the text ends in quantity, rate and amount. "Pivo 0.125" ends in one
    // number, so the next line is added and "21 5" completes the row. "Pivo 12 0.5 l 3 1 21 30"
    // gives up its last three numbers only. "Obal 21 5" has two numbers and no line after it, so
    // it yields no row.
    const Walk cases[] = {
        {"apostrophes become double quotes", "O'Brien's                  1    21    100",
         {row("O\"Brien\"s", "1", "21", "100")}},
        {"a long quantity puts rate and amount on the next line",
         "Pivo                       0.125\r\n          21      5", {row("Pivo", "0.125", "21", "5")}},
        {"the item text keeps its own numbers", "Pivo 12 0.5 l 3            1    21     30\r\n",
         {row("Pivo 12 0.5 l 3", "1", "21", "30")}},
        {"empty lines are skipped", "\r\n\r\nA                          1    21     10\n\nB   2 15 4",
         {row("A", "1", "21", "10"), row("B", "2", "15", "4")}},
        {"text left over at the end is dropped", "A                          1    21     10\r\nObal 21 5",
         {row("A", "1", "21", "10")}},
        {"a return", "Vratka lahví               -1   21  -35.5", {row("Vratka lahví", "-1", "21", "-35.5")}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(storage::item_rows(receipt_with_items(c.polozky)), c.rows) << c.what;
}

TEST(ItemRows, TheJournalsItemsTextHasNoApostrophe)
{
    // Line breaks, double quotes and backticks stay; the apostrophe is the one character replaced.
    EXPECT_EQ(storage::journal_items_text("O'Brien 'x'\r\n\"y\" `z`"), "O\"Brien \"x\"\r\n\"y\" `z`");
}

}  // namespace
}  // namespace nobrel::testing
