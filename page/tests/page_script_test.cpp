// Keying and summing receipts in the page, checked in the real web engine.
#include "page/tests/cash_register_page.h"

#include <gmock/gmock.h>

#include <array>

namespace nobrel::testing {
namespace {

using ::testing::HasSubstr;

// Drives the page as a cashier does and compares the whole preview with expected lines. A receipt
// goes through a sequence: the new-receipt button writes the heading and takes a number, lines are
// keyed and added with OK, the sum button appends totals and VAT recapitulation, and the host then
// appends its codes. The steps share script globals such as uctenka_odeslano and nepridavat, which
// some tests set or read directly. started() gives the expected text of an open receipt and
// summed() that of a finished one, compared with preview() and receipt(). Tables of cases cover
// line layout and summing.
class Receipt : public CashRegisterPage {};

TEST_F(Receipt, NewReceiptShowsHeaderAndColumnHeading)
{
    click(keypad, "Nová účtenka");
    EXPECT_EQ(preview(), started({}));
    EXPECT_EQ(js("$('#cislouctenky').val()"), "1");
}

TEST_F(Receipt, NumberGoesUpOnlyAfterTheReceiptWasSent)
{
    run("$('#cislouctenky').val('57');");  // as the host continues from sjetina.txt
    click(keypad, "Nová účtenka");
    // The field holds the last number used, so 57 leads to 58.
    EXPECT_EQ(js("$('#cislouctenky').val()"), "58");

    // Never sent: the next receipt reuses the number.
    click(keypad, "Nová účtenka");
    EXPECT_EQ(js("$('#cislouctenky').val()"), "58");

    // Only this flag lets the number move on. Starting the next receipt clears it again, so each
    // new number needs a sending of its own.
    run("uctenka_odeslano = 1;");
    click(keypad, "Nová účtenka");
    EXPECT_EQ(js("$('#cislouctenky').val()"), "59");
    EXPECT_EQ(js("uctenka_cislo"), "59");
    EXPECT_EQ(js("uctenka_odeslano"), "0");

    // An emptied field leaves the count to the page.
    run("uctenka_odeslano = 1; $('#cislouctenky').val('');");
    click(keypad, "Nová účtenka");
    // With the field empty, the page counts on from its own uctenka_cislo: 59 + 1.
    EXPECT_EQ(js("$('#cislouctenky').val()"), "60");
}

struct LineCase {
    const char* name;
    const char* host;  // statements the host ran before
    // Item text, quantity, VAT rate and price, as keyed.
    std::array<const char*, 4> fields;
    // The lines under the column heading; started() adds what stands above them.
    std::vector<std::string> expected;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class LineLayout : public CashRegisterPage, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineLayout, LineIsLaidOutInColumns)
{
    const auto& c = GetParam();
    // The settings have to be in place before the line is keyed, since platce_dph decides which
    // VAT rate is printed on it.
    run(c.host);
    click(keypad, "Nová účtenka");
    add_line(c.fields[0], c.fields[1], c.fields[2], c.fields[3]);
    EXPECT_EQ(preview(), started(c.expected));
    // The fields are emptied for the next line.
    EXPECT_EQ(js("$('.polozka').val() + $('.pocet').val() + $('.dph').val() + $('.castka').val()"), "");
}

// At 40 columns the text has 26, the quantity starts in column 27, the VAT rate ends in 33 and the
// amount in 40. A text of 27 to 38 characters keeps its line and pushes the numbers down; a longer
// one is cut after 38, even inside a number, as "5" and "00 g" show. A five-character quantity
// leaves no gap before the VAT, so VAT and amount move down; 0.125 × 3.50 is 0.4375, printed as
// 0.44.
INSTANTIATE_TEST_SUITE_P(
    Receipt, LineLayout,
    ::testing::Values(
        LineCase{"Columns", "", {"Rohlík", "2", "15", "3.5"}, {"Rohlík                    2    15   7.00"}},
        LineCase{"CommaInPrice", "", {"Rohlík", "2", "15", "3,5"}, {"Rohlík                    2    15   7.00"}},
        LineCase{"LongTextBreaksAfterLineWidthLessTwo",
                 "",
                 {"Vánoční cukroví s ořechy a čokoládou 500 g", "1", "15", "89"},
                 {"Vánoční cukroví s ořechy a čokoládou 5", "00 g                      1    15  89.00"}},
        LineCase{"TextJustOverTheColumnMovesTheNumbersDown",
                 "",
                 {"Vánočka s rozinkami a mandlemi", "1", "15", "89"},
                 {"Vánočka s rozinkami a mandlemi", "                          1    15  89.00"}},
        LineCase{"FiveCharacterQuantityMovesVatAndAmountDown",
                 "",
                 {"Rohlík", "0.125", "15", "3.5"},
                 {"Rohlík                    0.125", "     15   0.44"}},
        LineCase{"NonPayerShowsZeroVat", "platce_dph = 0;", {"Rohlík", "2", "15", "3.5"},
                 {"Rohlík                    2     0   7.00"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Receipt, ItemTextNeverBecomesMarkup)
{
    click(keypad, "Nová účtenka");
    add_line("<b>Víno & sýr</b>", "1", "21", "120");
    EXPECT_EQ(preview(), started({"<b>Víno & sýr</b>         1    21 120.00"}));
    // No child element means that the engine took the tags as text. The 17 characters are padded
    // by 9 spaces to the usual 26, so tags count towards the column like other characters.
    EXPECT_EQ(js("$('#ucet').children().length"), "0");
    EXPECT_THAT(window().page().live_source(), HasSubstr("&lt;b&gt;Víno &amp; sýr&lt;/b&gt;"));
}

TEST_F(Receipt, OkAddsOnMousePressAndNeedsAPrice)
{
    click(keypad, "Nová účtenka");
    fill("Rohlík", "2", "15", "3.5");
    // click() sends no mouse press, and OK reacts to the press alone, so the filled fields must
    // not reach the receipt here.
    click(keypad, "OK");
    EXPECT_EQ(preview(), started({})) << "a click alone does not add";

    fill("Rohlík", "2", "15", "");
    // This is the event OK does react to, so what stops the line now is the empty price.
    press(keypad, "OK");
    EXPECT_EQ(preview(), started({}));
    EXPECT_EQ(js("$('.polozka').val()"), "Rohlík") << "fields stay when nothing was added";

    fill("Rohlík", "2", "15", "3.5");
    press(keypad, "OK");
    EXPECT_EQ(preview(), started({"Rohlík                    2    15   7.00"}));
}

TEST_F(Receipt, DiscountAddsALinePerItemUntilTheNextReceipt)
{
    click(keypad, "Nová účtenka");
    // The discount button is hidden at load and has to be shown before it can be used.
    run("$('#sleva').show();");
    click(keypad, "Slevy");
    ASSERT_EQ(js("$('#slevy').is(':visible')"), "true");
    click("#slevy", "Sleva 5%");
    EXPECT_EQ(js("$('#slevy').is(':visible')"), "false");

    add_line("Pivo", "2", "21", "25");
    // The order of rounding shows here: 3 × 0.18 is 0.54, whereas 5 % of the whole line of 10.50
    // would be 0.525, printed as 0.53.
    add_line("Rohlík", "3", "15", "3.5");
    // The discount per piece is rounded first, half away from zero: 5 % of 3.50 is 0.175, rounded 0.18.
    EXPECT_EQ(preview(), started({
                             "Pivo                      2    21  50.00",
                             "Sleva Kč 5 %              2    21  -2.50",
                             "Rohlík                    3    15  10.50",
                             "Sleva Kč 5 %              3    15  -0.54",
                         }));

    // Starting a receipt drops the discount, so the same item now gets no second line.
    click(keypad, "Nová účtenka");
    add_line("Pivo", "2", "21", "25");
    EXPECT_EQ(preview(), started({"Pivo                      2    21  50.00"}));
}

struct SumCase {
    const char* name;
    const char* host;  // statements the host runs after the receipt was started
    // Cash rounding is on at load; false makes the test switch it off through its button.
    bool rounding;
    std::vector<std::array<const char*, 4>> lines;
    std::vector<std::string> expected;
    // The text the script keeps in trzba after the sum: the total after cash rounding, not the sum
    // of the lines.
    const char* total;
};

// Gives failure messages the case name instead of the raw bytes of the struct.
void PrintTo(const SumCase& c, std::ostream* out) { *out << c.name; }

class Summing : public CashRegisterPage, public ::testing::WithParamInterface<SumCase> {};

TEST_P(Summing, TotalsAndVatRecapitulation)
{
    const auto& c = GetParam();
    click(keypad, "Nová účtenka");
    run(c.host);
    if (!c.rounding) {
        click(keypad, "Zaokr. zapnuto");
        // The label has to change with the state. Stopping here keeps a failed toggle from showing
        // up as wrong totals.
        ASSERT_EQ(js("$('#tlaczaokr').val()"), "Zaokr. vypnuto");
    }
    for (const auto& l : c.lines) add_line(l[0], l[1], l[2], l[3]);
    click(keypad, "Součet");
    EXPECT_EQ(receipt(), summed(c.expected));
    EXPECT_EQ(js("trzba"), c.total);
}

INSTANTIATE_TEST_SUITE_P(
    Receipt, Summing,
    ::testing::Values(
        SumCase{"TwoRates",
                "",
                true,
                {{"Chléb", "1", "21", "100"}, {"Sýr", "1", "10", "55"}},
                {
                    "Chléb                     1    21 100.00",
                    "Sýr                       1    10  55.00",
                    "                         ---------------",
                    "Součet Kč                         155.00",
                    "Zaokrouhlení                        0.00",
                    "Celkem Kč                         155.00",
                    "",
                    "DPH rekapitulace",
                    "          Brutto     DPH                ",
                    "DPH 10%   50.00      5.00               ",
                    "DPH 21%   82.64      17.36              ",
                },
                "155.00"},
        SumCase{"HalfCrownGoesUpIntoTheZeroRate",
                "",
                true,
                {{"Pivo", "1", "21", "99.5"}},
                {
                    "Pivo                      1    21  99.50",
                    "                         ---------------",
                    "Součet Kč                          99.50",
                    "Zaokrouhlení                        0.50",
                    "Celkem Kč                         100.00",
                    "",
                    "DPH rekapitulace",
                    "          Brutto     DPH                ",
                    "DPH 0%    0.50       0.00               ",
                    "DPH 21%   82.23      17.27              ",
                },
                "100.00"},
        SumCase{"NegativeTotal",
                "",
                true,
                {{"Záloha lahve", "1", "0", "-2.5"}},
                {
                    "Záloha lahve              1     0  -2.50",
                    "                         ---------------",
                    "Součet Kč                          -2.50",
                    "Zaokrouhlení                       -0.50",  // half away from zero, as a sale of 2.50
                    "Celkem Kč                          -3.00",
                    "",
                    "DPH rekapitulace",
                    "          Brutto     DPH                ",
                    "DPH 0%    -3.00      0.00               ",
                },
                "-3.00"},
        SumCase{"RoundingOff",
                "",
                false,
                {{"Káva", "1", "15", "12.5"}},
                {
                    "Káva                      1    15  12.50",
                    "                         ---------------",
                    "Součet Kč                          12.50",
                    "Celkem Kč                          12.50",
                    "",
                    "DPH rekapitulace",
                    "          Brutto     DPH                ",
                    "DPH 15%   10.87      1.63               ",  // floored, it was 10.86 + 1.64
                },
                "12.50"},
        SumCase{"VatInWholeCrowns",
                "zaokr_dph_cel = 1;",
                true,
                {{"Chléb", "1", "21", "100"}},
                {
                    "Chléb                     1    21 100.00",
                    "                         ---------------",
                    "Součet Kč                         100.00",
                    "Zaokrouhlení                        0.00",
                    "Celkem Kč                         100.00",
                    "",
                    "DPH rekapitulace",
                    "          Brutto     DPH                ",
                    "DPH 21%   83.00      17.00              ",
                },
                "100.00"},
        SumCase{"ImportedVatReplacesTheComputedOne",
                "csvdph21 = 17.40; csvdphzakl21 = 82.60;",
                true,
                {{"Chléb", "1", "21", "100"}},
                {
                    "Chléb                     1    21 100.00",
                    "                         ---------------",
                    "Součet Kč                         100.00",
                    "Zaokrouhlení                        0.00",
                    "Celkem Kč                         100.00",
                    "",
                    "DPH rekapitulace",
                    "          Brutto     DPH                ",
                    "DPH 21%   82.60      17.40              ",
                },
                "100.00"},
        SumCase{"NonPayerGetsNoRecapitulation",
                "platce_dph = 0;",
                true,
                {{"Chléb", "1", "21", "100"}},
                {
                    "Chléb                     1     0 100.00",
                    "                         ---------------",
                    "Součet Kč                         100.00",
                    "Zaokrouhlení                        0.00",
                    "Celkem Kč                         100.00",
                },
                "100.00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Receipt, ImportedVatIsUsedOnce)
{
    click(keypad, "Nová účtenka");
    add_line("Chléb", "1", "21", "100");
    run("csvdph21 = 17.40; csvdphzakl21 = 82.60;");
    click(keypad, "Součet");
    // The sum resets both values; left in place, they would also replace the computed VAT of the
    // next receipt at 21 %.
    EXPECT_EQ(js("csvdph21 + '|' + csvdphzakl21"), "0|0");
}

TEST_F(Receipt, TodaysRatesAreSummedAndARateNoLongerOfferedStopsTheSum)
{
    // The list sets the keypad's rate buttons and decides which rates OK and the sum accept, so it
    // comes before any keying.
    run("nastavsazby([21, 12, 0]);");
    // The keypad's rate buttons follow: 21 % and 12 %, the second reduced rate's button is empty.
    EXPECT_EQ(js("$('#sazbadph1').val() + '|' + $('#sazbadph2').val() + '|' + $('#sazbadph3').css('visibility')"),
              "21%|12%|hidden");
    click(keypad, "Nová účtenka");
    // The button's new label is also the rate it writes into the field.
    click(keypad, "12%");
    EXPECT_EQ(js("$('.dph').val()"), "12");
    add_line("Chléb", "1", "21", "100");
    add_line("Mléko", "1", "12", "20");
    add_line("Známka", "1", "0", "5");
    click(keypad, "Součet");
    // Three rates are split on their own: 20 ÷ 1.12 is 17.857, so 17.86 + 2.14, and 100 ÷ 1.21 is
    // 82.645, so 82.64 + 17.36. The 5.00 at rate 0 is all base. Rows run from the lowest rate to
    // the highest, whatever the order of the items.
    EXPECT_EQ(receipt(), summed({
                             "Chléb                     1    21 100.00",
                             "Mléko                     1    12  20.00",
                             "Známka                    1     0   5.00",
                             "                         ---------------",
                             "Součet Kč                         125.00",
                             "Zaokrouhlení                        0.00",
                             "Celkem Kč                         125.00",
                             "",
                             "DPH rekapitulace",
                             "          Brutto     DPH                ",
                             "DPH 0%    5.00       0.00               ",
                             "DPH 12%   17.86      2.14               ",  // floored, it was 17.85 + 2.15
                             "DPH 21%   82.64      17.36              ",
                         }));

    // A rate no longer offered never reaches the receipt: OK says why and keeps the fields.
    run("uctenka_odeslano = 1;");
    click(keypad, "Nová účtenka");
    add_line("Rohlík", "2", "15", "3.5");
    // Refused at OK, the line never gets as far as the sum. The test that types a line straight
    // into the preview covers the check made there.
    EXPECT_EQ(preview(), started({}));
    EXPECT_EQ(js("$('#hlaseni').text()"), "DPH „15“ není nabízená sazba (21, 12, 0 %).");
    EXPECT_EQ(js("$('#hlaseni').is(':visible') + '|' + $('.dph').val()"), "true|15");
}

// Built on PageFixture instead of CashRegisterPage, so it sees the rates the script starts with.
// The other tests in this file key lines at 10 and 15 %, which that list would refuse.
class FreshPage : public PageFixture {};

TEST_F(FreshPage, WithoutTheHostsRatesThePageOffersTodays)
{
    EXPECT_EQ(js("sazbydph.join(',')"), "21,12,0");
    // Hiding through visibility keeps the third button's place in the row, so its neighbours do
    // not move.
    EXPECT_EQ(js("$('#sazbadph1').val() + '|' + $('#sazbadph2').val() + '|' + $('#sazbadph3').css('visibility')"),
              "21%|12%|hidden");
}

TEST_F(Receipt, UnknownVatRateStopsTheSum)
{
    click(keypad, "Nová účtenka");
    add_line("Chléb", "1", "21", "100");
    // Typed into the preview itself, where no check of OK stands in the way.
    run("pripis('\\r\\nMléko                      1    12  20.00');");
    // The sum reads the lines back from the preview text and so meets the 12 %, which is not among
    // the rates set for this page.
    click(keypad, "Součet");
    // The separator is already written when the error follows, and neither a sum nor a
    // recapitulation appears, although the first line alone was valid.
    std::string expected = started({
        "Chléb                     1    21 100.00",
        "Mléko                      1    12  20.00",  // as typed
        "                         ---------------",
        "Chyba na účtence.",
        "Vytvořte účtenku znovu.",
        "",
    });
    EXPECT_EQ(preview(), expected);
    // The script records the failure in this flag as well as in the text.
    EXPECT_EQ(js("nepokracovat"), "1");

    // The receipt stays summed: neither a second sum nor a new line changes it.
    click(keypad, "Součet");
    add_line("Rohlík", "2", "15", "3.5");
    EXPECT_EQ(preview(), expected);
}

TEST_F(Receipt, SumIsWrittenOnceAndLinesStopAfterIt)
{
    click(keypad, "Nová účtenka");
    add_line("Chléb", "1", "21", "100");
    click(keypad, "Součet");
    // Kept as the reference: the second sum and the new line must leave the text identical to
    // this, with no second block of totals.
    std::string once = preview();
    click(keypad, "Součet");
    add_line("Rohlík", "2", "15", "3.5");
    EXPECT_EQ(preview(), once);
    // Both flags are 1 after a successful sum.
    EXPECT_EQ(js("nepridavat + '|' + uctenka_secteno"), "1|1");
}

TEST_F(Receipt, SumPrintsTheCurrentNumberAndTheClock)
{
    run("$('#cislouctenky').val('41');");
    click(keypad, "Nová účtenka");
    add_line("Chléb", "1", "0", "100");
    // The receipt prints whole seconds. Without cutting the milliseconds, a start at 7.4 s would
    // lie after a printed time of 7 s and the comparison below would fail.
    run("window.pred = Math.floor(new Date().getTime() / 1000) * 1000;");
    click(keypad, "Součet");
    EXPECT_THAT(preview(), HasSubstr("\r\nČíslo účtenky: 42\r\n"));
    // receipt() has "D" where the date stands, which keeps the clock out of text comparisons. The
    // check below therefore parses the raw text of #ucet, taking 1 from the month because
    // JavaScript counts months from 0.
    EXPECT_THAT(receipt(), HasSubstr("\r\nDatum: D\r\n")) << "day, month, hour without leading zeros";
    // The printed moment lies between the clicks.
    EXPECT_EQ(js("(function () {"
                 " var m = /Datum: (\\d+)\\.(\\d+)\\.(\\d+) (\\d+):(\\d+):(\\d+)/.exec($('#ucet').text());"
                 " var t = new Date(m[3], m[2] - 1, m[1], m[4], m[5], m[6]).getTime();"
                 " return pred <= t && t <= new Date().getTime(); })()"),
              "true");
}

TEST_F(Receipt, HeaderLinesAreNotSummedWhateverTheHostCounted)
{
    // The header's second line looks like an item at 12 %: summing starts after the column
    // heading, so a header line count too small or too large changes nothing.
    for (const char* count : {"0", "2", "3", "9"}) {
        // Each round starts its own receipt on the same page, so the wrong count of one round
        // meets a fresh heading in the next.
        click(keypad, "Nová účtenka");
        add_line("Chléb", "1", "21", "100");
        add_line("Sýr", "1", "10", "55");
        // Set after the lines and just before the sum, so that nothing the page did when starting
        // the receipt can correct the value.
        run(std::string("hlavickadelka = \"") + count + "\";");
        click(keypad, "Součet");
        // Were the count trusted, 0 could take in the header line and 9 could skip items; 100 + 55
        // = 155 must come out each time. The spaces are matched with "+" because padding fills the
        // line.
        EXPECT_THAT(preview(), ::testing::ContainsRegex("Celkem Kč +155\\.00\r\n")) << count;
    }
}

TEST_F(Receipt, EetResultsAreAppended)
{
    // These values are not passed to any call below; the script takes them from here when it
    // writes the lines for establishment and till.
    run("oznaceni_provozovny = '11'; oznaceni_pokladny = 'Q-126-R';");
    click(keypad, "Nová účtenka");
    add_line("Chléb", "1", "0", "100");
    click(keypad, "Součet");
    // As the send command calls them, line breaks written as the JavaScript escape.
    run("vymenitdatum(\"03.02.2020 10:05:07\");");
    // The doubled backslashes reach the script as the escapes \r\n. A real line break inside a
    // quoted JavaScript string would be a syntax error. The code arrives already cut into pieces.
    run("pridejfik(\"\\r\\nfik: b3a09b52-7c87-4014-a496-\\r\\n4c7a53cf9125-ff\");");
    run("pridejbkp(\"bkp: 01234567-89abcdef-0123\\r\\n4567-89abcdef\\r\\n\");");
    // Unlike the fik and bkp texts, this one carries no label; the page writes the "pkp:" line
    // itself.
    run("pridejpkp(\"ABCDEFGHIJ\\r\\nKLMN\\r\\n\");");
    // The date passed in has replaced the one printed by the sum, and the codes stand in the order
    // of the calls. The lines for establishment, till and regime come between bkp and pkp.
    EXPECT_EQ(preview(), crlf({
                             "Obchod U Lípy",
                             "Tel. 12 345678",
                             "",
                             "Položka                 počet DPH     Kč",
                             "Chléb                     1     0 100.00",
                             "                         ---------------",
                             "Součet Kč                         100.00",
                             "Zaokrouhlení                        0.00",
                             "Celkem Kč                         100.00",
                             "",
                             "DPH rekapitulace",
                             "          Brutto     DPH                ",
                             "DPH 0%    100.00     0.00               ",
                             "",
                             "Číslo účtenky: 1",
                             "Datum: 03.02.2020 10:05:07",
                             "Děkujeme za nákup",
                             "fik: b3a09b52-7c87-4014-a496-",
                             "4c7a53cf9125-ff",
                             "bkp: 01234567-89abcdef-0123",
                             "4567-89abcdef",
                             "Provozovna: 11",
                             "Pokladna: Q-126-R",
                             "Režim tržby: běžný",
                             "pkp:",
                             "ABCDEFGHIJ",
                             "KLMN",
                             "",
                         }));
}

TEST_F(Receipt, DateReplacementTouchesOnlyDateLines)
{
    // The middle line starts with the same word but has no colon right after it, so it must stay.
    // The other two show that each matching line is replaced, not just the first.
    run("$('#ucet').text('Datum: 1.2.2020 9:05:07\\r\\nDatum dodani: 5.2.2020\\r\\nDatum: 28.12.2019 23:59:59');");
    run("vymenitdatum('01.02.2020 09:05:08');");
    EXPECT_EQ(preview(), crlf({"Datum: 01.02.2020 09:05:08", "Datum dodani: 5.2.2020", "Datum: 01.02.2020 09:05:08"}));
}

// What C does depends on the state: without a receipt it empties the number, with something in a
// field it clears the fields, and with empty fields it removes the last line. The steps below go
// through these in turn.
TEST_F(Receipt, ClearKey)
{
    // Nothing keyed yet: C empties the receipt number field.
    run("$('#cislouctenky').val('57');");
    click(keypad, "C");
    EXPECT_EQ(js("$('#cislouctenky').val()"), "");

    click(keypad, "Nová účtenka");
    add_line("Chléb", "1", "21", "100");
    add_line("Rohlík", "2", "15", "3.5");

    // A field filled: only the fields are cleared, and the VAT button is reset.
    fill("Máslo", "", "", "");
    // Sets the state that adding VAT leaves behind, the flag and the label together, so that the
    // reset of both can be seen.
    run("odecitatdph = 1; $('#tlacdph').val('Odečíst DPH');");
    click(keypad, "C");
    EXPECT_EQ(js("$('.polozka').val()"), "");
    EXPECT_EQ(js("$('#tlacdph').val() + '|' + odecitatdph"), "Přičíst DPH|0");
    // Both lines are still there: while a field held text, C did not touch the receipt.
    EXPECT_EQ(preview(), started({"Chléb                     1    21 100.00", "Rohlík                    2    15   7.00"}));

    // All fields empty: the last line goes.
    click(keypad, "C");
    EXPECT_EQ(preview(), started({"Chléb                     1    21 100.00"}));
}

TEST_F(Receipt, InvoicePaymentTakesDigitsUntilTheFirstOk)
{
    click(keypad, "Nová účtenka");
    // The trailing space matters: digits are appended directly, giving "Platba faktury 123".
    fill("Platba faktury ", "1", "0", "");
    // For this item text the digits extend the invoice number. With an ordinary item text they
    // would go to the price.
    for (const char* digit : {"1", "2", "3"}) click(keypad, digit);
    EXPECT_EQ(js("$('.polozka').val()"), "Platba faktury 123");

    // The first OK ends the number and sets cislofa to 0; nothing is added, as there is no price
    // yet.
    press(keypad, "OK");
    EXPECT_EQ(preview(), started({})) << "the first OK only ends the number";
    EXPECT_EQ(js("cislofa"), "0");

    // With the number ended, the same keys now fill the price, and the second OK adds the line.
    for (const char* digit : {"5", "0", "0"}) click(keypad, digit);
    EXPECT_EQ(js("$('.castka').val()"), "500");
    press(keypad, "OK");
    EXPECT_EQ(preview(), started({"Platba faktury 123        1     0 500.00"}));
}

TEST_F(Receipt, KeypadDigitsGoWhereTheReceiptNeedsThem)
{
    // No receipt yet: the digits are its number.
    click(keypad, "4");
    click(keypad, "2");
    EXPECT_EQ(js("$('#cislouctenky').val()"), "42");

    click(keypad, "Nová účtenka");
    click(keypad, "3");
    EXPECT_EQ(js("$('.pocet').val()"), "3") << "without an item text the digit is a quantity";
    run("$('.polozka').val('Rohlík');");
    click(keypad, "7");
    EXPECT_EQ(js("$('.castka').val()"), "7") << "with an item text it is a price";
    // The 7 went to the price alone; the quantity keyed before stays as it was.
    EXPECT_EQ(js("$('.pocet').val()"), "3");
}

TEST_F(Receipt, FieldButtons)
{
    click(keypad, "Nová účtenka");
    fill("Rohlík", "2", "", "100");
    // Each click replaces the field's content, so the rates do not pile up as keypad digits would.
    for (auto [label, vat] : {std::pair{"10%", "10"}, {"15%", "15"}, {"21%", "21"}, {"0%", "0"}}) {
        click(keypad, label);
        EXPECT_EQ(js("$('.dph').val()"), vat) << label;
    }

    click(keypad, "Plus/Minus");
    EXPECT_EQ(js("$('.castka').val()"), "-100");
    click(keypad, "Plus/Minus");
    EXPECT_EQ(js("$('.castka').val()"), "100");

    // The quantity was filled with 2, so + gives 3 and two clicks on - give 1. The cursor then
    // stands in the price field.
    click(keypad, "+");
    EXPECT_EQ(js("$('.pocet').val()"), "3");
    click(keypad, "-");
    click(keypad, "-");
    EXPECT_EQ(js("$('.pocet').val()"), "1");
    EXPECT_EQ(js("document.activeElement.className"), "castka");

    // 100.50 × 1.10 is 110.55, and dividing by 1.10 gives 100.50 back. A comma is accepted on
    // input, but the result is written with a point and two decimals.
    run("$('.castka').val('100,5'); $('.dph').val('10');");
    click(keypad, "Přičíst DPH");
    EXPECT_EQ(js("$('.castka').val() + '|' + $('#tlacdph').val() + '|' + odecitatdph"), "110.55|Odečíst DPH|1");
    // After adding VAT the same button carries the opposite label, so it has to be looked up under
    // the new one.
    click(keypad, "Odečíst DPH");
    EXPECT_EQ(js("$('.castka').val() + '|' + $('#tlacdph').val() + '|' + odecitatdph"), "100.50|Přičíst DPH|0");

    click(keypad, "Zaokr. zapnuto");
    EXPECT_EQ(js("zaokrouhlovat"), "0");
    // The button is found by its label, so this click succeeds only if the first one changed the
    // text.
    click(keypad, "Zaokr. vypnuto");
    EXPECT_EQ(js("zaokrouhlovat + '|' + $('#tlaczaokr').val()"), "1|Zaokr. zapnuto");
}

TEST_F(Receipt, AddingALineResetsTheVatButton)
{
    click(keypad, "Nová účtenka");
    fill("Chléb", "1", "21", "100");
    click(keypad, "Přičíst DPH");
    press(keypad, "OK");
    EXPECT_EQ(js("$('#tlacdph').val() + '|' + odecitatdph"), "Přičíst DPH|0");
    // 100 × 1.21 is 121.00: the line takes the price with VAT added. Resetting the button makes
    // the next item start from adding again.
    EXPECT_EQ(preview(), started({"Chléb                     1    21 121.00"}));
}

TEST_F(Receipt, MarkupLeftByEditingIsSummedAsLines)
{
    // What the engine leaves behind when the trader edits the preview by hand: line elements,
    // block elements and no-break spaces. Summing reads each of them as the trader saw it.
    click(keypad, "Nová účtenka");
    add_line("Chléb", "1", "21", "100");
    // Covers a block with no-break spaces, an empty block, bare text, and a line started by a br
    // element.
    run("$('#ucet').append('<div>Obal&nbsp;21&nbsp;5</div><div><br></div>Taška 21 4<br>Karta 0 1');");
    run("entrovano = 1;");
    click(keypad, "Součet");
    EXPECT_EQ(js("$('#ucet').children().length"), "0");
    // The last two numbers of a typed line are its rate and amount, so 5 and 4 join the 21 % row
    // and 1 the 0 % row. 109 ÷ 1.21 is 90.08, leaving 18.92 as VAT. The empty block stays as an
    // empty line and adds nothing.
    EXPECT_EQ(receipt(), summed({
                             "Chléb                     1    21 100.00",
                             "Obal 21 5",
                             "",
                             "Taška 21 4",
                             "Karta 0 1",
                             "                         ---------------",
                             "Součet Kč                         110.00",
                             "Zaokrouhlení                        0.00",
                             "Celkem Kč                         110.00",
                             "",
                             "DPH rekapitulace",
                             "          Brutto     DPH                ",
                             "DPH 0%    1.00       0.00               ",
                             "DPH 21%   90.08      18.92              ",
                         }));
}

TEST_F(Receipt, FontShrinksUntilTheReceiptFits)
{
    // Starts from a size too large for the line, so that the shrinking can be observed.
    run("$('#ucet').css('font-size', '20px');");
    click(keypad, "Nová účtenka");
    EXPECT_EQ(js("$('#ucet').css('font-size')"), "14px") << "a 40-character line fits at 14 px";

    // Paper as wide as the header's line: the line stays whole and the preview shrinks to it.
    run("odsazeni = 120; hlavicka = new Array(121).join('x');");
    // Joining an array of 121 empty entries gives 120 characters, the same as the paper's width,
    // so the header is not broken. Starting a new receipt fits the font again, from 14px down to
    // 10px.
    click(keypad, "Nová účtenka");
    EXPECT_EQ(js("$('#ucet').css('font-size')"), "10px");
}

}  // namespace
}  // namespace nobrel::testing
