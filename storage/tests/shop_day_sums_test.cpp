// The whole shop's day close as the server sums it, against the till's own reading of every row.
// Runs beside a private PostgreSQL 15 started by tests/with-postgres.sh, alone on its server: its
// rows bring a rate (12 %) the other tests' tables do not have.
#include "core/money.h"
#include "storage/central_report_journal.h"
#include "storage/day_close.h"
#include "storage/shop_day_close.h"
#include "storage/tests/postgres_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace nobrel::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::SizeIs;

const std::string fik = "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff";

/// A receipt row as a till sends it; an amount nullopt is NULL, "" an empty text.
struct Row {
    std::string till;
    std::string number;
    std::string sold;
    std::optional<std::string> total;
    std::optional<std::string> base21;
    std::optional<std::string> vat21;
    std::optional<std::string> base12 = std::string();
    std::optional<std::string> vat12 = std::string();
    std::optional<std::string> base0 = std::string();
    std::optional<std::string> fik_kod = fik;
};

/// Stores the rows under their tills (local ids counted per till from `first_id`), as the
/// tills' replication does.
void store(const std::vector<Row>& rows, long long first_id)
{
    CentralJournal central(till_connection());
    std::map<std::string, long long> next_id;
    for (const Row& row : rows) {
        long long& id = next_id.try_emplace(row.till, first_id).first->second;
        JournalRows sent{{"id", "cislo_uctenky", "datum_uctenky", "datum_trzby", "cenacelkem", "dph21zaklad", "dph21",
                          "dph12zaklad", "dph12", "dph0zaklad", "fik_kod", "bkp"},
                         {{std::to_string(id++), row.number, row.sold, row.sold, row.total, row.base21, row.vat21,
                           row.base12, row.vat12, row.base0, row.fik_kod, "BKP-" + row.till + "-" + row.number}}};
        ASSERT_THAT(central.store({"CZ00000019", "11", row.till}, "uctenky", sent), SizeIs(0));
    }
}

/// The server's sums beside the till's own: every row read on the till and counted there, as
/// the day close did before the server summed.
struct BothWays {
    explicit BothWays(const std::string& day)
    {
        CentralJournal central(till_connection());
        const CentralReportJournal journal(central);
        server = shop_day_close(journal, day);
        till = day_close(journal, day);
    }
    ShopDayClose server;
    DayClose till;
};

void expect_same(const DayClose& server, const DayClose& till)
{
    EXPECT_EQ(server.count, till.count);
    EXPECT_EQ(server.total, till.total);
    EXPECT_EQ(server.first_number, till.first_number);
    EXPECT_EQ(server.last_number, till.last_number);
    ASSERT_EQ(server.rates.size(), till.rates.size());
    for (const auto& [rate, amounts] : till.rates) {
        EXPECT_EQ(server.rates.at(rate).zaklad, amounts.zaklad) << rate;
        EXPECT_EQ(server.rates.at(rate).dph, amounts.dph) << rate;
    }
    ASSERT_EQ(server.without_fik.size(), till.without_fik.size());
    for (std::size_t i = 0; i < till.without_fik.size(); ++i) {
        EXPECT_EQ(server.without_fik[i].cislo_uctenky, till.without_fik[i].cislo_uctenky);
        EXPECT_EQ(server.without_fik[i].reason, till.without_fik[i].reason);
    }
}

TEST(ShopDaySums, EveryStoredAmountIsReadAsTheTillReadsIt)
{
    // Each text on a day of its own, as total, base and VAT of 21 %.
    const struct {
        std::optional<std::string> stored;
        long long halere;
    } cases[] = {
        {"121.00", 12100},
        {"12.345", 1235},           // half a haléř away from zero
        {"-12.345", -1235},         // a return rounds like its sale
        {"12.3449", 1234},
        {"0.005", 1},
        {"-0.005", -1},
        {"0.0049", 0},
        {"-24.2", -2420},
        {"+7", 700},
        {" \t\n7.5", 750},          // white space before the number
        {"5.", 500},
        {".5", 50},
        {"-.5", -50},
        {"12,50", 1200},            // a comma ends the number
        {"10 Kč", 1000},
        {"1e3", 100},
        {"Kč 10", 0},
        {"-", 0},
        {".", 0},
        {"", 0},
        {std::nullopt, 0},
        {"000000000000000000000012.50", 1250},       // leading zeros are no digits
        {"123456789012345678", 0},                   // 18 digits, beyond a till's amounts
        {"999999999999.99", 99999999999999},
        {"-999999999999.99", -99999999999999},
        {"9999999999999.99", 0},                     // beyond the largest amount
        {"9000000000000.00", 900000000000000},       // the largest amount
        {"9000000000000.01", 0},
        {"1234567890123456789", 0},                  // 19 digits
        {"1.000000000000000000", 0},                 // 19 digits, counted as the till counts them
        {"0.0000000000000000001", 0},
    };
    std::vector<Row> rows;
    int day = 1;
    for (const auto& known : cases) {
        const std::string sold = "2025-10-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T10:00:00+02:00";
        rows.push_back({"P1", std::to_string(day), sold, known.stored, known.stored, known.stored});
        ++day;
    }
    store(rows, 1);
    day = 1;
    for (const auto& known : cases) {
        const std::string text = known.stored ? "\"" + *known.stored + "\"" : "NULL";
        EXPECT_EQ(money::leading_halere(known.stored.value_or("")), known.halere) << text;
        const std::string iso_day = "2025-10-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        const BothWays sums(iso_day);
        const DayClose& shop = sums.server.shop;
        EXPECT_EQ(shop.count, 1u) << text;
        EXPECT_EQ(shop.total, known.halere) << text;
        // A rate is listed when the receipt has its base or VAT written, even as no number.
        if (known.stored && !known.stored->empty()) {
            ASSERT_THAT(shop.rates, SizeIs(1)) << text;
            EXPECT_EQ(shop.rates.at(21).zaklad, known.halere) << text;
            EXPECT_EQ(shop.rates.at(21).dph, known.halere) << text;
        } else {
            EXPECT_THAT(shop.rates, SizeIs(0)) << text;
        }
        expect_same(shop, sums.till);
        ++day;
    }
}

TEST(ShopDaySums, TillsRatesReturnsAndEachTillsOwnDay)
{
    // Tills in several zones: a sale belongs to the day of its till's own clock, whatever the
    // server's zone or the time in UTC.
    admin("ALTER ROLE pokladna SET timezone = 'Pacific/Kiritimati'");
    const std::string day = "2025-11-05";
    store({
              {"P2", "40", "2025-11-04T23:59:59+01:00", "50.00", "41.32", "8.68"},  // the evening before
              {"P10", "7", "2025-11-05T00:00:00+14:00", "121.00", "100.00", "21.00"},  // 4.11. 10:00 in UTC
              {"P2", "41", "2025-11-05T08:00:00+01:00", "112.00", "", "", "100.00", "12.00", ""},
              {"P1", "900", "2025-11-05T09:15:00-05:00", "233.00", "100.00", "21.00", "100.00", "12.00", "",
               std::string()},
              {"P2", "42", "2025-11-05T10:00:00+01:00", "-24.20", "-20.00", "-4.20", "", "", "", "Neplatny podpis"},
              {"P1", "901", "2025-11-05T12:30:00-05:00", "35.50", "", "", "", "", "35.50"},
              {"P10", "8", "2025-11-05T23:59:59+05:30", "-11.20", "", "", "-10.00", "-1.20", "", std::nullopt},
              {"P1", "902", "2025-11-05T23:59:59-05:00", "18.15", "15.00", "3.15", "", "", ""},  // 6.11. in UTC
              {"P1", "903", "2025-11-06T00:00:00-05:00", "7.00", "5.79", "1.21"},  // the next day
          },
          100);
    const BothWays sums(day);
    admin("ALTER ROLE pokladna RESET timezone");
    const ShopDayClose& figures = sums.server;
    EXPECT_EQ(figures.shop.count, 7u);
    EXPECT_EQ(figures.shop.total, 12100 + 11200 + 23300 - 2420 + 3550 - 1120 + 1815);
    std::map<int, std::pair<long long, long long>> rates;
    for (const auto& [rate, amounts] : figures.shop.rates) rates[rate] = {amounts.zaklad, amounts.dph};
    EXPECT_THAT(rates, ElementsAre(Pair(0, Pair(3550, 0)), Pair(12, Pair(10000 + 10000 - 1000, 1200 + 1200 - 120)),
                                   Pair(21, Pair(10000 + 10000 - 2000 + 1500, 2100 + 2100 - 420 + 315))));
    // In the order sold, by the text of the time of sale as the tills wrote it.
    EXPECT_EQ(figures.shop.first_number, "P10/7");
    EXPECT_EQ(figures.shop.last_number, "P1/902");  // "+05:30" sorts before "-05:00"
    ASSERT_THAT(figures.tills, SizeIs(3));
    const auto till = [&](std::size_t i) {
        const TillDayClose& t = figures.tills[i];
        return std::make_tuple(t.till.id_pokl, t.count, t.first_number, t.last_number, t.total);
    };
    EXPECT_EQ(till(0), std::make_tuple(std::string("P1"), std::size_t{3}, std::string("900"), std::string("902"),
                                       23300LL + 3550 + 1815));
    EXPECT_EQ(till(1), std::make_tuple(std::string("P2"), std::size_t{2}, std::string("41"), std::string("42"),
                                       11200LL - 2420));
    EXPECT_EQ(till(2), std::make_tuple(std::string("P10"), std::size_t{2}, std::string("7"), std::string("8"),
                                       12100LL - 1120));
    ASSERT_THAT(figures.shop.without_fik, SizeIs(3));
    EXPECT_EQ(figures.shop.without_fik[0].cislo_uctenky, "P1/900");
    EXPECT_EQ(figures.shop.without_fik[0].reason, "čeká na odeslání");
    EXPECT_EQ(figures.shop.without_fik[1].cislo_uctenky, "P2/42");
    EXPECT_EQ(figures.shop.without_fik[1].reason, "odmítnuto: Neplatny podpis");
    EXPECT_EQ(figures.shop.without_fik[2].cislo_uctenky, "P10/8");
    EXPECT_EQ(figures.shop.without_fik[2].reason, "čeká na odeslání");
    expect_same(figures.shop, sums.till);
}

TEST(ShopDaySums, ADayWithoutSalesHasNoTillsAndNothingToSum)
{
    const BothWays sums("2025-12-24");
    EXPECT_EQ(sums.server.shop.count, 0u);
    EXPECT_EQ(sums.server.shop.total, 0);
    EXPECT_THAT(sums.server.shop.rates, SizeIs(0));
    EXPECT_THAT(sums.server.tills, SizeIs(0));
    EXPECT_EQ(sums.server.shop.first_number, "");
    expect_same(sums.server.shop, sums.till);
}

}  // namespace
}  // namespace nobrel::storage
