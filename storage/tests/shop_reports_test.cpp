// Runs beside a private PostgreSQL 15 started by tests/with-postgres.sh, alone on its server so
// that the rates of the central tables are the tills' own.
#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "storage/central_report_journal.h"
#include "storage/day_close.h"
#include "storage/journal.h"
#include "storage/replication.h"
#include "storage/shop_day_close.h"
#include "storage/tests/known_day.h"
#include "storage/tests/known_shop_day.h"
#include "storage/tests/postgres_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nobrel::storage {
namespace {

using ::testing::SizeIs;

/// A till's working folder whose journal holds the sales, replicated to the central journal.
struct Till {
    Till(const std::string& id_pokl, const std::vector<ShopSale>& sales)
    {
        // The premises number is fixed, so tills made here differ only by id_pokl and belong to
        // one shop.
        write_replicated_till(folder / "data.sqlite", "11", id_pokl, sales);
    }

    // Read from the till's own file and not from the server, which gives the tests a second source
    // to compare the shop's figures with.
    DayClose day(const std::string& iso_day) const { return own_day_close(folder / "data.sqlite", iso_day); }

    // Initialised before the constructor's body runs, which already writes the journal into it.
    testing::TempFolder folder;
};

const std::string fik_a1 = "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff";
const std::string fik_b1 = "0e6c2a9d-5f1b-4c3e-9a7d-2b8f4e1c6a50-1f";

// Two tills of one premises, with sales in July and one on 1 August that a July report has to
// leave out. The tests only read these rows, so they can share them in any order.
class ShopReports : public ::testing::Test {
protected:
    // Once for the suite: a till's identity belongs to the first journal that wrote for it.
    static void SetUpTestSuite()
    {
        // Both tills number from 1: the shop's reports tell the receipts apart by till.
        pokladna1 = std::make_unique<Till>(
            "P1", std::vector<ShopSale>{
                      {"P1", "1", "2025-07-01T09:15:00+02:00", "121.00", "100.00", "21.00", "Chléb žitný 1 21 121.00\n", fik_a1},
                      {"P1", "2", "2025-07-02T10:00:00+02:00", "50.00", "41.32", "8.68", "Mléko 2 21 50.00\n", ""},
                      {"P1", "3", "2025-08-01T08:00:00+02:00", "99.00", "81.82", "17.18", "Sýr 1 21 99.00\n", fik_a1}});
        // Sold between P1's two July receipts, so a list in the order sold has to switch tills:
        // P1/1, P2/1, P1/2.
        pokladna2 = std::make_unique<Till>(
            "P2", std::vector<ShopSale>{
                      {"P2", "1", "2025-07-01T11:30:00+02:00", "242.00", "200.00", "42.00", "Víno 1 21 242.00\n", fik_b1}});
    }
    static void TearDownTestSuite()
    {
        // Static members would otherwise keep the tills and their folders until the program exits.
        pokladna1.reset();
        pokladna2.reset();
    }

    // Static because each test gets a fixture object of its own, while the tills are made once,
    // before the first of them.
    static inline std::unique_ptr<Till> pokladna1;
    static inline std::unique_ptr<Till> pokladna2;
};

TEST_F(ShopReports, ExportOfTheShopHoldsTheReceiptsAndItemsOfEveryTill)
{
    CentralJournal central(till_connection());
    const auto period = parse_export_period("2025-07");
    ASSERT_TRUE(period);
    testing::TempFolder out;
    // The test does not create the "export" subfolder itself; the export has to.
    const ExportResult result = export_shop(central, out / "export", *period);
    ASSERT_EQ(result.error, "");
    // Stops the test here on a wrong count, since the elements are indexed below.
    ASSERT_THAT(result.written, SizeIs(2));
    EXPECT_EQ(result.written[0], out / "export" / "obchod-uctenky-2025-07.csv");
    EXPECT_EQ(result.written[1], out / "export" / "obchod-polozky-2025-07.csv");

    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of the Czech
    // headings.
    const std::string bom = "\xEF\xBB\xBF";
    // Stored decimal points become commas, and rates without an amount stay empty. P1/2 was stored
    // with an empty FIK, so its FIK column is empty and the last column gives the reason.
    EXPECT_EQ(read_file(result.written[0]),
              bom +
                  "Číslo účtenky;Datum a čas;Celkem Kč;Základ DPH 21 %;DPH 21 %;Základ DPH 15 %;DPH 15 %;"
                  "Základ DPH 10 %;DPH 10 %;Základ DPH 0 %;FIK;Bez FIK\r\n"
                  "P1/1;01.07.2025 09:15:00;121,00;100,00;21,00;;;;;;" + fik_a1 + ";\r\n"
                  "P2/1;01.07.2025 11:30:00;242,00;200,00;42,00;;;;;;" + fik_b1 + ";\r\n"
                  "P1/2;02.07.2025 10:00:00;50,00;41,32;8,68;;;;;;;čeká na odeslání\r\n");
    // The item's last three words are count, rate and line total, and what precedes them is the
    // name: "Chléb žitný 1 21 121.00" keeps the space inside its name.
    EXPECT_EQ(read_file(result.written[1]),
              bom +
                  "Číslo účtenky;Datum a čas;Položka;Počet;DPH %;Cena řádku celkem Kč\r\n"
                  "P1/1;01.07.2025 09:15:00;Chléb žitný;1;21;121,00\r\n"
                  "P2/1;01.07.2025 11:30:00;Víno;1;21;242,00\r\n"
                  "P1/2;02.07.2025 10:00:00;Mléko;2;21;50,00\r\n");
}

// The same day is closed once from the central journal and once per till from its own file. The
// fixed numbers beside the comparisons catch an error that both ways share.
TEST_F(ShopReports, DayCloseOfTheShopSumsTheTills)
{
    CentralJournal central(till_connection());
    const DayClose shop = day_close(CentralReportJournal(central), "2025-07-01");
    const DayClose first = pokladna1->day("2025-07-01");
    const DayClose second = pokladna2->day("2025-07-01");
    EXPECT_EQ(shop.count, first.count + second.count);
    EXPECT_EQ(shop.count, 2u);
    EXPECT_EQ(shop.total, first.total + second.total);
    // In haléře: 12100 from P1 and 24200 from P2. The base is 10000 + 20000 and the VAT 2100 +
    // 4200.
    EXPECT_EQ(shop.total, 36300);
    EXPECT_EQ(shop.rates.at(21).zaklad, 30000);
    EXPECT_EQ(shop.rates.at(21).dph, 6300);
    // Both tills have a receipt 1, so the shop's numbers carry the till. First and last go by the
    // time of sale, 09:15 and 11:30.
    EXPECT_EQ(shop.first_number, "P1/1");
    EXPECT_EQ(shop.last_number, "P2/1");
    EXPECT_THAT(shop.without_fik, SizeIs(0));

    // The only sale of this day is the one stored without a FIK.
    const DayClose next = day_close(CentralReportJournal(central), "2025-07-02");
    ASSERT_THAT(next.without_fik, SizeIs(1));
    EXPECT_EQ(next.without_fik[0].cislo_uctenky, "P1/2");
}

/// Three tills of another shop premises whose sales of 1.9.2025 interleave.
class InterleavedTills : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<testing::TempFolder>();
        // These sales share the server with the other suite's but fall in September, so neither
        // suite's days or periods take in the other's rows.
        write_shop_day(folder->path());
    }
    static void TearDownTestSuite() { folder.reset(); }
    static inline std::unique_ptr<testing::TempFolder> folder;
};

TEST_F(InterleavedTills, ShopDayCloseReportsEveryTillAndTheShop)
{
    CentralJournal central(till_connection());
    const ShopDayClose figures = shop_day_close(CentralReportJournal(central), "2025-09-01");
    // The whole text is compared, so a change of wording, order or column width in the report has
    // to be made in the known report too.
    EXPECT_EQ(shop_day_close_text(figures, 40, "1500", testing::local_time(2025, 9, 1, 20, 0, 0)),
              known_shop_day_close_report());
    // Too narrow a receipt still shows every till's name whole, over several lines.
    EXPECT_THAT(shop_day_close_text(figures, 16, "0", testing::local_time(2025, 9, 1, 20, 0, 0)),
                ::testing::HasSubstr("Provozovna 12, p\r\nokladna P3\r\n"));
}

// Checks each till's part of the server's figures against that till's own journal, then the shop's
// totals against the sum of those journals.
TEST_F(InterleavedTills, EveryTillsLinesAgreeWithItsOwnDayClose)
{
    CentralJournal central(till_connection());
    const ShopDayClose figures = shop_day_close(CentralReportJournal(central), "2025-09-01");
    // The loop below indexes both lists by the same i, so their sizes must match and shop_tills
    // must be in the report's order.
    ASSERT_THAT(figures.tills, SizeIs(shop_tills.size()));
    std::size_t count = 0;
    long long total = 0;
    DayClose::Amounts rate21;
    for (std::size_t i = 0; i < shop_tills.size(); ++i) {
        const DayClose own = own_day_close(folder->path() / shop_tills[i] / "data.sqlite", "2025-09-01");
        const TillDayClose& till = figures.tills[i];
        EXPECT_EQ(till.till, (TillIdentity{"CZ00000019", shop_provoz, shop_tills[i]}));
        EXPECT_EQ(till.count, own.count) << shop_tills[i];
        EXPECT_EQ(till.total, own.total) << shop_tills[i];
        EXPECT_EQ(till.first_number, own.first_number) << shop_tills[i];
        EXPECT_EQ(till.last_number, own.last_number) << shop_tills[i];
        count += own.count;
        total += own.total;
        // at() throws for a missing rate, so every till of the known day needs a sale at 21 %.
        rate21.zaklad += own.rates.at(21).zaklad;
        rate21.dph += own.rates.at(21).dph;
    }
    // The sums come from the tills' own files and not from figures.tills, so a sale missing from
    // both server figures would still show.
    EXPECT_EQ(figures.shop.count, count);
    EXPECT_EQ(figures.shop.total, total);
    EXPECT_EQ(figures.shop.rates.at(21).zaklad, rate21.zaklad);
    EXPECT_EQ(figures.shop.rates.at(21).dph, rate21.dph);
}

/// The first field of every line after the heading.
std::vector<std::string> numbers_of(const std::string& csv)
{
    std::vector<std::string> numbers;
    // Skips the heading together with the byte order mark before it. Every line must end with
    // "\r\n", the last one too, because the search for the end is not checked.
    std::size_t start = csv.find("\r\n") + 2;
    while (start < csv.size()) {
        const std::size_t end = csv.find("\r\n", start);
        // Cuts at the first semicolon: "P1/1;01.07.2025 09:15:00;..." gives "P1/1".
        numbers.push_back(csv.substr(start, csv.find(';', start) - start));
        start = end + 2;
    }
    return numbers;
}

TEST_F(InterleavedTills, ExportListsTheShopsSalesInTheOrderSold)
{
    CentralJournal central(till_connection());
    testing::TempFolder out;
    // A period written as two days includes both, so the same day twice means that one day.
    const ExportResult result = export_shop(central, out / "export", *parse_export_period("2025-09-01:2025-09-01"));
    ASSERT_EQ(result.error, "");
    ASSERT_THAT(result.written, SizeIs(2));
    EXPECT_EQ(numbers_of(read_file(result.written[0])), shop_day_numbers);
    // One item per receipt here, so the items follow the receipts.
    EXPECT_EQ(numbers_of(read_file(result.written[1])), shop_day_numbers);
}

TEST(ShopReportsRefused, UnreachableServerIsToldInTheExport)
{
    // The server's tables were never read: a statement on a dropped connection fails.
    CentralJournal central(till_connection());
    // Stopped only after the connection was opened, so it is the export's reading that fails and
    // not the connecting.
    control("stop");
    testing::TempFolder out;
    const ExportResult result = export_shop(central, out / "export", *parse_export_period("2025-07"));
    // Started again before the checks, so that tests run afterwards find the server up whatever
    // the outcome here.
    control("start");
    EXPECT_THAT(result.error, ::testing::HasSubstr("Z centrálního deníku se nepodařilo číst"));
    // The failure is returned as text in the result, and no receipts file may be left that could
    // pass for a complete export.
    EXPECT_THAT(result.written, SizeIs(0));
    EXPECT_FALSE(std::filesystem::exists(out / "export" / "obchod-uctenky-2025-07.csv"));
}

}  // namespace
}  // namespace nobrel::storage
