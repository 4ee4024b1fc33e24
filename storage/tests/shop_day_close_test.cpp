// The whole shop's day-close report as text, from figures given here (no server needed).
#include "storage/shop_day_close.h"
#include "storage/tests/known_day.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nobrel::storage {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The printing time passed to every report here. It is independent of the day reported: the report
// for 07.09. still says it was printed on 01.09.
const auto evening = testing::local_time(2025, 9, 1, 20, 0, 0);

// The same figures are printed twice with one field changed between, so only the differing tax
// number can account for the new headings.
TEST(ShopDayCloseText, TheTradersTaxNumberNamesTheTillsOnlyWhenTheyDiffer)
{
    ShopDayClose figures;
    figures.shop.day = "2025-09-01";
    // Identity, first and last receipt number, count, then the total in haléře: 10000 is 100.00
    // Kč.
    figures.tills = {{{"CZ00000019", "11", "P1"}, "1", "4", 4, 10000}, {{"CZ00000019", "11", "P2"}, "7", "7", 1, 500}};
    const std::string one_trader = shop_day_close_text(figures, 40, "0", evening);
    // The line breaks on both sides pin the whole line, so a tax number in front would fail the
    // match.
    EXPECT_THAT(one_trader, HasSubstr("\r\nProvozovna 11, pokladna P1\r\n"));
    EXPECT_THAT(one_trader, Not(HasSubstr("CZ00000019")));

    // Changing the second till alone must also put the number before the first till's heading.
    figures.tills[1].till.dic_popl = "CZ699001182";
    const std::string two_traders = shop_day_close_text(figures, 40, "0", evening);
    EXPECT_THAT(two_traders, HasSubstr("\r\nCZ00000019, Provozovna 11, pokladna P1\r\n"));
    EXPECT_THAT(two_traders, HasSubstr("\r\nCZ699001182, Provozovna 11, pokladna P2\r\n"));
}

TEST(ShopDayCloseText, ADayWithoutSalesIsReportedAsEmpty)
{
    ShopDayClose figures;
    figures.shop.day = "2025-09-07";
    // Width 0 gives lines of 40 columns, counted in characters and not UTF-8 bytes. The cash
    // expected is the opening cash plus the takings, 250.00 + 0.00.
    EXPECT_EQ(shop_day_close_text(figures, 0, "250", evening),
              "UZÁVĚRKA OBCHODU 07.09.2025\r\n"
              "Vytištěno: 01.09.2025 20:00:00\r\n"
              "----------------------------------------\r\n"
              "Celý obchod\r\n"
              "Počet pokladen                         0\r\n"
              "Počet účtenek                          0\r\n"
              "Celkem Kč                           0.00\r\n"
              "----------------------------------------\r\n"
              "Účtenky bez FIK                        0\r\n"
              "----------------------------------------\r\n"
              "Počáteční stav v kasách           250.00\r\n"
              "Tržba obchodu                       0.00\r\n"
              "V kasách má být                   250.00\r\n");
}

TEST(ShopDayClose, TillsAreListedByTheirNumbers)
{
    // Tax number comes first, then premises, then till, with digits compared as numbers: P2
    // precedes P10, and P010a falls between P10 and P10b because all three hold 10 and the rest
    // decides.
    const std::vector<TillIdentity> sorted = {
        {"CZ1", "2", "P1"},  {"CZ1", "2", "P2"},      {"CZ1", "2", "P10"}, {"CZ1", "2", "P010a"},
        {"CZ1", "2", "P10b"}, {"CZ1", "10", "P1"},    {"CZ1", "10", "kasa"}, {"CZ2", "1", "1"},
    };
    // Each pair is tried both ways and each till against itself, which must give false: sorting
    // needs a strict order.
    for (std::size_t i = 0; i < sorted.size(); ++i)
        for (std::size_t j = 0; j < sorted.size(); ++j)
            EXPECT_EQ(till_before(sorted[i], sorted[j]), i < j) << sorted[i].id_provoz << "/" << sorted[i].id_pokl << " vs "
                                                                << sorted[j].id_provoz << "/" << sorted[j].id_pokl;
}

}  // namespace
}  // namespace nobrel::storage
