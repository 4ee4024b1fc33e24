// The page's money rules in the real web engine: every amount below a thousand crowns against
// the law's formula, worked out here without the page's arithmetic; and keyed lines that are no
// numbers never reach the receipt.
#include "page/tests/cash_register_page.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <sstream>

namespace nobrel::testing {
namespace {

using ::testing::HasSubstr;

// Checks the page's money arithmetic against integer arithmetic done here. The sweeps run a penize
// function in the engine for every gross amount from 1 up to this limit, return one comma-joined
// string, and numbers() turns it into integers for the comparison. Amounts are whole haléře on
// both sides, so 1230 is 12.30 Kč. The other tests key lines as a cashier would and compare the
// receipt's text, or the message and untouched fields when a line is refused. Where the offered
// rates matter, nastavsazby() runs before the first line, because a line at any other rate is
// refused.
constexpr long long largest = 99'999;  // 999.99 Kč

// Empty text gives an empty vector. A piece that does not start with a number makes std::stoll
// throw, which fails the test.
std::vector<long long> numbers(const std::string& joined)
{
    std::vector<long long> out;
    std::istringstream in(joined);
    for (std::string piece; std::getline(in, piece, ',');) out.push_back(std::stoll(piece));
    return out;
}

/// The law's base: b × (100 + rate) within half a haléř of gross × 100, a tie away from zero.
bool is_laws_base(long long gross, int rate, long long base)
{
    // Multiplying out avoids any division. For 100.00 Kč at 12 %, base 8929 gives 1000000 - 8929 ×
    // 112 = -48.
    const long long scaled = gross * 100;
    // Doubling lets half a haléř be compared in integers: 2 × 48 = 96 is below 112, so 8929
    // passes, while 8928 gives 128 and does not.
    const long long twice_error = 2 * (scaled - base * (100 + rate));
    if (std::llabs(twice_error) < 100 + rate) return true;
    // A tie needs an even divisor, so it occurs at 12 % but not at 21 %. Gross 14 gives 1400 ÷ 112
    // = 12.5: base 13 passes because 1456 exceeds 1400, and base 12 fails with 1344.
    return std::llabs(twice_error) == 100 + rate && std::llabs(base * (100 + rate)) > std::llabs(scaled);
}

class PageMoney : public CashRegisterPage {
protected:
    /// What the page's function gives for every gross amount from 0.01 to 999.99 Kč, joined by ",".
    std::string sweep(const std::string& per_amount)
    {
        // The loop runs inside the page, so a sweep costs one call instead of 99,999. The
        // expression passed in must use the loop variable g, and the result at index i belongs to
        // gross amount i + 1.
        return js("(function () { var out = []; for (var g = 1; g <= " + std::to_string(largest) +
                  "; g++) { out.push(" + per_amount + "); } return out.join(','); })()");
    }
};

TEST_F(PageMoney, VatSplitOfEveryAmountBelowAThousandFollowsTheLaw)
{
    for (int rate : {21, 12, 0}) {
        SCOPED_TRACE(std::to_string(rate) + " %");
        const std::string r = std::to_string(rate);
        const auto bases = numbers(sweep("penize.dph(g, " + r + ").zaklad"));
        const auto vats = numbers(sweep("penize.dph(g, " + r + ").dan"));
        const auto return_bases = numbers(sweep("penize.dph(-g, " + r + ").zaklad"));
        const auto return_vats = numbers(sweep("penize.dph(-g, " + r + ").dan"));
        // A short result has to stop the test here, before the loop below indexes the vectors up
        // to largest - 1.
        ASSERT_EQ(bases.size(), static_cast<std::size_t>(largest));
        ASSERT_EQ(return_vats.size(), static_cast<std::size_t>(largest));
        // Differences are counted and checked once after the loop; an expectation per amount could
        // print up to 99,999 failures for a single wrong rule.
        int differences = 0;
        int not_adding_up = 0;
        int returns_differing = 0;
        for (long long gross = 1; gross <= largest; ++gross) {
            const std::size_t i = static_cast<std::size_t>(gross - 1);
            if (!is_laws_base(gross, rate, bases[i])) ++differences;
            if (bases[i] + vats[i] != gross) ++not_adding_up;
            // A return must mirror the sale exactly, which also requires ties to round away from
            // zero on both sides.
            if (return_bases[i] != -bases[i] || return_vats[i] != -vats[i]) ++returns_differing;
        }
        EXPECT_EQ(differences, 0);
        EXPECT_EQ(not_adding_up, 0);
        EXPECT_EQ(returns_differing, 0);
    }
}

TEST_F(PageMoney, VatInWholeCrownsAddsUp)
{
    for (int rate : {21, 12}) {
        SCOPED_TRACE(std::to_string(rate) + " %");
        const std::string r = std::to_string(rate);
        const auto bases = numbers(sweep("penize.dph(g, " + r + ", true).zaklad"));
        const auto vats = numbers(sweep("penize.dph(g, " + r + ", true).dan"));
        int wrong = 0;
        for (long long gross = 1; gross <= largest; ++gross) {
            const std::size_t i = static_cast<std::size_t>(gross - 1);
            // For 100.00 Kč at 21 % the exact VAT is 17.36. With 1700 the test below gets 2 × 4300
            // = 8600, within 12100; with 1800 it gets 15600 and fails.
            const bool whole = vats[i] % 100 == 0;
            // The nearest whole crown to gross × rate ÷ (100 + rate).
            const bool nearest = std::llabs(2 * (gross * rate - vats[i] * (100 + rate))) <= 100LL * (100 + rate);
            if (!whole || !nearest || bases[i] + vats[i] != gross) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
    }
}

// The strict !== demands numbers, not text that merely looks equal. The loop runs through negative
// amounts and zero, and a line of quantity 1 must give the same haléře as reading the price alone.
TEST_F(PageMoney, AmountsAreReadAndWrittenToTheHaler)
{
    // Every amount's text read back and written again gives the same text.
    EXPECT_EQ(js("(function () { var bad = 0; for (var g = -" + std::to_string(largest) + "; g <= " +
                 std::to_string(largest) + "; g++) { var t = penize.text(g);"
                 " if (penize.halere(t) !== g || penize.radek('1', t) !== g) bad++; } return bad; })()"),
              "0");
    EXPECT_EQ(js("penize.text(5) + '|' + penize.text(-1230) + '|' + penize.text(0)"), "0.05|-12.30|0.00");
    // 3 × 3.30 is 9.899999999999999 in doubles; 3 × 0.175 is 0.525, rounded once, away from zero.
    EXPECT_EQ(js("[penize.radek('3', '3.3'), penize.radek('3', '0.175'), penize.radek('-3', '0.175'),"
                 " penize.radek('0,5', '24'), penize.radek('0.125', '3.5')].join('|')"),
              "990|53|-53|1200|44");
    // A space is accepted between thousands, and a comma as the decimal sign. The last three
    // inputs yield no number; join() writes null or undefined as nothing, which leaves the bare
    // separators at the end.
    EXPECT_EQ(js("[penize.halere('1 500'), penize.halere('1000,50'), penize.halere('2O'), penize.halere(''),"
                 " penize.halere('15 00')].join('|')"),
              "150000|100050|||");
    // Ties go away from zero, so -250 becomes -300, while 1249 lies below the half and goes down
    // to 1200.
    EXPECT_EQ(js("[penize.nakoruny(9950), penize.nakoruny(-250), penize.nakoruny(1249)].join('|')"), "10000|-300|1200");
}

struct LawCase {
    const char* name;
    bool rounding;
    // Item text, quantity, VAT rate and price, as keyed into the four fields.
    std::vector<std::array<const char*, 4>> lines;
    std::vector<std::string> summary;  // from the sum line to the end of the recapitulation
};

// Without this, GoogleTest would print the bytes of the struct. It is found by argument-dependent
// lookup, so it has to stay in the namespace of LawCase.
void PrintTo(const LawCase& c, std::ostream* out) { *out << c.name; }

class ReceiptsOfTheLaw : public CashRegisterPage, public ::testing::WithParamInterface<LawCase> {};

TEST_P(ReceiptsOfTheLaw, RecapitulationAddsUpToTheTotal)
{
    const LawCase& c = GetParam();
    run("nastavsazby([21, 12, 0]);");
    // The button's label shows the current state, so finding "Zaokr. zapnuto" also confirms that
    // rounding was on before the click.
    if (!c.rounding) click(keypad, "Zaokr. zapnuto");
    click(keypad, "Nová účtenka");
    for (const auto& l : c.lines) add_line(l[0], l[1], l[2], l[3]);
    click(keypad, "Součet");
    std::string expected;
    // The lines become one block, so an extra line between the sum and the recapitulation fails
    // the case as surely as a wrong amount.
    for (const auto& line : c.summary) expected += line + "\r\n";
    EXPECT_THAT(receipt(), HasSubstr(expected));
}

// The rounding difference is booked at 0 %: 18.71 becomes 19.00, and 0.29 + 0.50 + 0.06 + 15.00 +
// 3.15 gives 19.00 again. With rounding off, that row disappears. The case names become test
// names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Page, ReceiptsOfTheLaw,
    ::testing::Values(
        LawCase{"HundredCrownsAtTwelve",
                true,
                {{"Chléb", "1", "12", "100"}},
                {"Celkem Kč                         100.00", "", "DPH rekapitulace",
                 "          Brutto     DPH                ", "DPH 12%   89.29      10.71              "}},
        LawCase{"HamAndSweetWithCashRounding",
                true,
                {{"Šunka", "1", "21", "18.15"}, {"Bonbon", "1", "12", "0.56"}},
                {"Součet Kč                          18.71", "Zaokrouhlení                        0.29",
                 "Celkem Kč                          19.00", "", "DPH rekapitulace",
                 "          Brutto     DPH                ", "DPH 0%    0.29       0.00               ",
                 "DPH 12%   0.50       0.06               ", "DPH 21%   15.00      3.15               "}},
        LawCase{"HamAndSweetWithoutCashRounding",
                false,
                {{"Šunka", "1", "21", "18.15"}, {"Bonbon", "1", "12", "0.56"}},
                {"Součet Kč                          18.71", "Celkem Kč                          18.71", "",
                 "DPH rekapitulace", "          Brutto     DPH                ",
                 "DPH 12%   0.50       0.06               ", "DPH 21%   15.00      3.15               "}},
        LawCase{"PricesThatWereFloatNoise",
                false,
                {{"Sýr", "3", "21", "3.3"}, {"Víno", "1", "21", "145.20"}},
                {"Součet Kč                         155.10", "Celkem Kč                         155.10", "",
                 "DPH rekapitulace", "          Brutto     DPH                ",
                 "DPH 21%   128.18     26.92              "}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageMoney, WholeCrownVatNeverSplitsTheSum)
{
    // The exact VAT of 72 at 21 % is 12.496, so whole-crown VAT is 12 and the base is what
    // remains, 60.
    run("nastavsazby([21, 12, 0]); zaokr_dph_cel = 1;");
    click(keypad, "Nová účtenka");
    add_line("Chléb", "1", "21", "72");
    click(keypad, "Součet");
    // Rounded alone, base and VAT were 60.00 + 13.00 of 72; the VAT is 12.50 less a haléř.
    EXPECT_THAT(receipt(), HasSubstr("DPH 21%   60.00      12.00              \r\n"));
}

struct KeyedCase {
    const char* name;
    std::array<const char*, 4> fields;
    const char* message;
};

void PrintTo(const KeyedCase& c, std::ostream* out) { *out << c.name; }

class KeyedLine : public CashRegisterPage, public ::testing::WithParamInterface<KeyedCase> {};

TEST_P(KeyedLine, ALineThatIsNoNumberIsRefusedNamingItsField)
{
    const KeyedCase& c = GetParam();
    run("nastavsazby([21, 12, 0]);");
    click(keypad, "Nová účtenka");
    add_line(c.fields[0], c.fields[1], c.fields[2], c.fields[3]);
    EXPECT_EQ(preview(), started({})) << "nothing added";
    EXPECT_EQ(js("$('#hlaseni').text()"), c.message);
    EXPECT_EQ(js("$('#hlaseni').is(':visible')"), "true");
    // A refusal must leave the typed text exactly as it was, including the single space of the
    // last case.
    EXPECT_EQ(js("[$('.polozka').val(), $('.pocet').val(), $('.dph').val(), $('.castka').val()].join('|')"),
              std::string(c.fields[0]) + "|" + c.fields[1] + "|" + c.fields[2] + "|" + c.fields[3])
        << "the fields stay for the correction";
}

// The message quotes what was typed. In EmptyVat the rate landed in the quantity field; 21 is a
// valid quantity, so the complaint is about the empty VAT. In NoText a lone space counts as no
// text.
INSTANTIATE_TEST_SUITE_P(
    Page, KeyedLine,
    ::testing::Values(KeyedCase{"LetterInThePrice", {"Pivo", "1", "21", "2O"}, "Cena „2O“ není číslo (např. 24 nebo 24,50)."},
                      KeyedCase{"EmptyPrice", {"Pivo", "1", "21", ""}, "Cena „“ není číslo (např. 24 nebo 24,50)."},
                      KeyedCase{"LetterInTheQuantity", {"Pivo", "l", "21", "24"}, "Počet „l“ není číslo (např. 2 nebo 0,5)."},
                      KeyedCase{"EmptyVat", {"Pivo", "21", "", "10"}, "DPH „“ není nabízená sazba (21, 12, 0 %)."},
                      KeyedCase{"AbolishedRate", {"Pivo", "1", "15", "10"}, "DPH „15“ není nabízená sazba (21, 12, 0 %)."},
                      KeyedCase{"NoText", {" ", "1", "21", "10"}, "Vyplňte položku (název zboží)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageMoney, DecimalCommasAreSummedRight)
{
    run("nastavsazby([21, 12, 0]);");
    click(keypad, "Nová účtenka");
    add_line("Pivo", "1", "21", "24");
    // The comma is read as a decimal sign but printed as a point: 0.5 × 292 is 146.00, and 24.00 +
    // 146.00 + 25.00 makes 195.00.
    add_line("Sýr", "0,5", "12", "292");
    add_line("Víno", "2", "21", "12,50");
    click(keypad, "Součet");
    EXPECT_THAT(receipt(), HasSubstr(crlf({"Pivo                      1    21  24.00",
                                          "Sýr                       0.5  12 146.00",
                                          "Víno                      2    21  25.00",
                                          "                         ---------------",
                                          "Součet Kč                         195.00"})));
}

TEST_F(PageMoney, AnItemKeyedBeforeAnyReceiptStartsOne)
{
    run("$('#cislouctenky').val('41');");
    // Adding the line does what the new-receipt button would have done: it writes the heading,
    // takes 41 + 1 as the number and leaves the receipt marked as not sent.
    add_line("Pivo", "1", "21", "24");
    EXPECT_EQ(preview(), started({"Pivo                      1    21  24.00"}));
    EXPECT_EQ(js("uctenka_cislo + '|' + uctenka_odeslano"), "42|0");
}

TEST_F(PageMoney, ARefusedImportLineStopsTheReceiptInsteadOfLeavingItOut)
{
    run("nastavsazby([21, 12, 0]);");
    click(keypad, "Nová účtenka");
    fill("Pivo", "1", "21", "24");
    run("pridej(1);");
    fill("Rum", "1", "21", "2O");
    run("pridej(1);");
    fill("Poznámka bez ceny", "", "", "");
    run("pridej(1);");
    click(keypad, "Součet");
    // Neither the refused line nor the note after it is printed, and no sum is written, so a
    // receipt lacking one of its items cannot pass as complete.
    EXPECT_EQ(preview(), started({"Pivo                      1    21  24.00", "                         ---------------",
                                  // The reason in lines of the paper's width.
                                  "Chyba na účtence.", "Cena „2O“ není číslo (např. 24 nebo", "24,50).",
                                  "Vytvořte účtenku znovu.", ""}));
}

}  // namespace
}  // namespace nobrel::testing
