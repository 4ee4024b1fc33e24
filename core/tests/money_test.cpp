/*
 * Checks money held in haléře, hundredths of a crown: splitting VAT out of a gross amount,
 * multiplying quantity by price, rounding, formatting and reading texts. The split is tested for
 * every gross from 0.01 to 999.99 with whole-number arithmetic, so the check itself cannot round.
 * Tables of worked values cover the rest.
 */
#include "core/money.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nobrel::money {
namespace {

/// The law's base of a gross amount, found without dividing: the base b is right when
/// b × (100 + rate) lies within half a haléř of gross × 100, a tie going away from zero.
bool is_laws_base(long long gross, int rate, long long base)
{
    // For 10000 at 12 %, base 8929 gives 2 × (1000000 - 1000048) = -96, within 112, so it is
    // right; 8928 gives 128 and is not.
    const long long scaled = gross * 100;
    const long long away = 2 * (scaled - base * (100 + rate));  // twice the error, in the same unit
    if (std::llabs(away) < 100 + rate) return true;
    // A tie takes the base larger in size: 14 at 12 % is exactly 12.5, so 13 passes (1456 > 1400)
    // and 12 does not (1344).
    return std::llabs(away) == 100 + rate && std::llabs(base * (100 + rate)) > std::llabs(scaled);
}

TEST(Money, VatSplitOfEveryAmountBelowAThousandFollowsTheLaw)
{
    for (int rate : {21, 12, 0}) {
        // Wrong bases are counted, so a rounding mistake gives one message for each rate rather
        // than thousands.
        int differences = 0;
        for (long long gross = 1; gross <= 99'999; ++gross) {
            const VatSplit sale = split_vat(gross, rate);
            if (!is_laws_base(gross, rate, sale.base)) ++differences;
            EXPECT_EQ(sale.base + sale.vat, gross) << gross << " at " << rate;
            // A return must mirror its sale exactly, or the two would not cancel out.
            EXPECT_EQ(split_vat(-gross, rate), (VatSplit{-sale.base, -sale.vat})) << "return of " << gross;
        }
        EXPECT_EQ(differences, 0) << rate << " %";
    }
}

TEST(Money, VatInWholeCrownsStillAddsUp)
{
    for (int rate : {21, 12}) {
        for (long long gross = 1; gross <= 99'999; ++gross) {
            const VatSplit split = split_vat(gross, rate, true);
            ASSERT_EQ(split.vat % 100, 0) << gross;
            ASSERT_EQ(split.base + split.vat, gross) << gross;
            // Nearest whole crown to gross × rate ÷ (100 + rate): within half a crown.
            const long long error = std::llabs(2 * (gross * rate - split.vat * (100 + rate)));
            // Both sides are doubled and scaled by 100 + rate, so half a crown is 100 × (100 +
            // rate): 7200 at 21 % with VAT 1200 gives 12000, within 12100.
            ASSERT_LE(error, 100LL * (100 + rate)) << gross << " at " << rate;
            ASSERT_EQ(split_vat(-gross, rate, true), (VatSplit{-split.base, -split.vat}));
        }
    }
}

TEST(Money, KnownSplits)
{
    struct Case {
        long long gross;
        int rate;
        bool whole_crowns;
        VatSplit expected;
    };
    // In whole crowns only the VAT is rounded and the base is the remainder: 72.00 at 21 % holds
    // about 12.50 of VAT, just under the half, so 12.00 and 60.00.
    for (const Case& c : {
             Case{10000, 12, false, {8929, 1071}},  // floored, it was 89.28 + 10.72
             Case{1815, 21, false, {1500, 315}},
             Case{56, 12, false, {50, 6}},
             Case{12100, 21, false, {10000, 2100}},
             Case{1000, 21, false, {826, 174}},
             Case{7200, 21, true, {6000, 1200}},  // both rounded alone, it was 60.00 + 13.00
             Case{50, 0, false, {50, 0}},
         })
        EXPECT_EQ(split_vat(c.gross, c.rate, c.whole_crowns), c.expected) << c.gross << " at " << c.rate;
}

TEST(Money, LineAmountIsRoundedOnceHalfAwayFromZero)
{
    struct Case {
        const char* quantity;
        const char* price;
        long long expected;
    };
    for (const Case& c : {
             // Rounding waits for the full product: 0.125 × 3.5 is 43.75 haléře and gives 44,
             // while -3 × 0.175 is -52.5 and goes away from zero to -53.
             Case{"2", "3.5", 700},
             Case{"0.125", "3.5", 44},     // 0.4375
             Case{"3", "0.175", 53},       // 0.525
             Case{"-3", "0.175", -53},
             Case{"1", "18.15", 1815},
             Case{"3", "3.3", 990},        // a double gives 9.899999999999999
             Case{"1.5", "0.01", 2},
         }) {
        const auto quantity = read_decimal(c.quantity);
        const auto price = read_decimal(c.price);
        ASSERT_TRUE(quantity && price);
        EXPECT_EQ(line_amount(*quantity, *price), c.expected) << c.quantity << " × " << c.price;
    }
    // The product is near 10^36, far beyond a long long, and must give no amount rather than a
    // wrapped one.
    EXPECT_EQ(line_amount({999'999'999'999'999'999, 0}, {999'999'999'999'999'999, 0}), std::nullopt);
}

TEST(Money, CashRoundingAndFormatting)
{
    // Halves go away from zero here too: 99.50 becomes 100 crowns and -2.50 becomes -3.
    EXPECT_EQ(round_to_crowns(9950), 10000);
    EXPECT_EQ(round_to_crowns(-250), -300);
    EXPECT_EQ(round_to_crowns(1249), 1200);
    EXPECT_EQ(format(-1230), "-12.30");
    EXPECT_EQ(format(5), "0.05");
    EXPECT_EQ(format(150050, ','), "1500,50");
}

TEST(Money, CzechNumbers)
{
    struct Case {
        const char* text;
        std::optional<long long> halere;
    };
    // A space, plain or no-break, may only part groups of three digits, so "1 500" is read and "15
    // 00" is refused. "0,005" is half a haléř and rounds up to 1.
    for (const Case& c : {
             Case{"1 500", 150000},
             Case{"1000,50", 100050},
             Case{"1000.50", 100050},
             Case{" 12 345 678,9 ", 1234567890},
             Case{"1\xC2\xA0" "500", 150000},
             Case{"-20", -2000},
             Case{"0,005", 1},
             Case{"15 00", std::nullopt},
             Case{"1 5000", std::nullopt},
             Case{"1000,5,0", std::nullopt},
             Case{"1500 Kč", std::nullopt},
             Case{"2O", std::nullopt},
             Case{"", std::nullopt},
             Case{",", std::nullopt},
             Case{"1,000.50", std::nullopt},
         }) {
        const auto number = read_czech_decimal(c.text);
        EXPECT_EQ(number ? halere(*number) : std::nullopt, c.halere) << "„" << c.text << "“";
    }
}

TEST(Money, StoredAmounts)
{
    EXPECT_EQ(halere_of("89.29"), 8929);
    EXPECT_EQ(halere_of("-35.5"), -3550);
    EXPECT_EQ(halere_of("1,5"), std::nullopt) << "the host's texts have a full stop";
    EXPECT_EQ(halere_of(""), std::nullopt);
    EXPECT_EQ(leading_halere("  126.00 Kč"), 12600);
    EXPECT_EQ(leading_halere("1000,50"), 100000) << "a comma ends a stored number";
    EXPECT_EQ(leading_halere("abc"), 0);
    // Reading stops at the "e", which leaves 1 crown; a text with no leading number, as above,
    // gives 0.
    EXPECT_EQ(leading_halere("1e999"), 100);
}

}  // namespace
}  // namespace nobrel::money
