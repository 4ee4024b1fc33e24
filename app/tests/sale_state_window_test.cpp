// What the trader sees of each sale in the real window, against the gateway simulator steered
// through its control file: the status line, a till that a silent gateway never holds, and
// receipts printed only as registered (or after the trader said so).
#include "app/tests/simulated_till.h"
#include "core/code_pages.h"
#include "core/local_time.h"
#include "eet/work_files.h"

#include <gmock/gmock.h>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

const char* const sum_register_print = "$('input[value=\"Součet, EET, tisk\"]').click();";

class SaleState {
public:
    // Every print is appended to tisky.txt by the print command, so that prints can be counted.
    explicit SaleState(const std::string& behaviour)
        : till({"--control", (fs::current_path() / "rizeni.txt").string(), "--received",
                (fs::current_path() / "prijato").string()},
               "prikaz_tisk = \"cat vystup.txt >> tisky.txt\";\r\n")
    {
        steer(behaviour);
    }

    void steer(const std::string& behaviour) { std::ofstream(till.folder / "rizeni.txt") << behaviour << "\n"; }

    void key_receipt(const std::string& item)
    {
        till.page().run_script("novauctenka(); $('.polozka').val('" + item + "'); $('.pocet').val('1'); "
                               "$('.dph').val('21'); $('.castka').val('10'); pridej();");
    }
    std::string number() { return till.page().evaluate("$('#cislouctenky').val()").value_or(""); }
    std::string state_class() { return till.page().evaluate("$('#stav').attr('class')").value_or(""); }
    std::string state_text() { return till.page().evaluate("$('#stav').text()").value_or(""); }

    std::size_t prints() const
    {
        const std::string all = read_file(till.folder / "tisky.txt");
        std::size_t count = 0;
        for (auto at = all.find("Celkem"); at != std::string::npos; at = all.find("Celkem", at + 1)) ++count;
        return count;
    }
    std::size_t requests_received() const
    {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(till.folder / "prijato", error))
            count += entry.path().extension() == ".xml";
        return count;
    }
    std::optional<storage::RegisteredReceipt> journalled(const std::string& number)
    {
        return till.wiring.host.journal->registered_receipt(number, "/5546/RO24").registered;
    }
    bool printed_count_reaches(std::size_t count, int seconds)
    {
        return pump_until([&] { return prints() >= count; }, seconds);
    }

    SimulatedTill till;
};

TEST(SaleStateWindow, TheStatusLineTellsRegisteredQueuedAndRefusedSales)
{
    SaleState sale("answer");
    ASSERT_TRUE(sale.till.started);
    auto& page = sale.till.page();

    sale.key_receipt("Chleba");
    page.run_script(sum_register_print);
    // Until the host is done the page says it is sending.
    EXPECT_EQ(sale.state_text(), "Odesílám…");
    ASSERT_TRUE(sale.printed_count_reaches(1, 60));
    const auto first = sale.journalled("1");
    ASSERT_TRUE(first && !first->fik_kod.empty());
    EXPECT_EQ(sale.state_class(), "ok");
    EXPECT_EQ(sale.state_text(), "Zaevidováno (FIK " + first->fik_kod + ")");
    // The codes at the receipt's end are in view.
    EXPECT_EQ(page.evaluate("ucetprvek().scrollTop + ucetprvek().clientHeight >= ucetprvek().scrollHeight - 1"),
              "true");

    sale.steer("error 4");
    sale.key_receipt("Mléko");
    page.run_script(sum_register_print);
    ASSERT_TRUE(sale.printed_count_reaches(2, 60));
    EXPECT_EQ(sale.state_class(), "chyba");
    EXPECT_THAT(sale.state_text(), StartsWith("Nezaevidováno: EET účtenku odmítla: "));
    EXPECT_THAT(sale.state_text(), Not(HasSubstr("ve frontě")));

    sale.steer("silent");
    sale.key_receipt("Máslo");
    page.run_script(sum_register_print);
    ASSERT_TRUE(sale.printed_count_reaches(3, 60));
    EXPECT_EQ(sale.state_class(), "fronta");
    EXPECT_EQ(sale.state_text(), "Čeká na odeslání — ve frontě 1");

    // With the gateway back, the next sale registers and the queue goes out behind it.
    sale.steer("answer");
    sale.key_receipt("Sýr");
    page.run_script(sum_register_print);
    ASSERT_TRUE(sale.printed_count_reaches(4, 60));
    ASSERT_TRUE(pump_until([&] { return eet::queue_files(sale.till.folder).empty(); }, 60));
    ASSERT_TRUE(pump_until([&] { return sale.state_text().find("ve frontě") == std::string::npos; }, 30));
    const auto fourth = sale.journalled("4");
    ASSERT_TRUE(fourth && !fourth->fik_kod.empty());
    EXPECT_EQ(sale.state_text(), "Zaevidováno (FIK " + fourth->fik_kod + ")");
    const auto third = sale.journalled("3");
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->fik_kod.empty()) << "the queued sale was registered in the background";
    EXPECT_THAT(sale.till.wiring.dialogs.boxes, ::testing::IsEmpty());
}

TEST(SaleStateWindow, ASilentGatewayNeverHoldsTheTill)
{
    SaleState sale("silent");
    ASSERT_TRUE(sale.till.started);
    auto& page = sale.till.page();

    sale.key_receipt("Chleba");
    // Two taps in a row: the page takes only the first.
    const auto tapped = Clock::now();
    page.run_script(sum_register_print + std::string(sum_register_print));
    ASSERT_TRUE(sale.printed_count_reaches(1, 30));
    EXPECT_LT(Clock::now() - tapped, std::chrono::seconds(3)) << "printed within the sale's limit";
    const std::string printed = read_file(sale.till.folder / "vystup.txt");
    EXPECT_THAT(printed, HasSubstr("bkp: "));
    EXPECT_THAT(printed, ::testing::Not(HasSubstr("fik: ")));
    EXPECT_EQ(sale.requests_received(), 1u);

    // The gateway now answers only after 8 s. The EET button sends the queue in the background
    // and the next sales go on meanwhile, each within its own limit.
    sale.steer("delay 8");
    page.run_script("novauctenka(); $('input[value=\"EET\"]').click();");
    ASSERT_TRUE(pump_until([&] { return sale.requests_received() >= 2; }, 30));
    sale.key_receipt("Máslo");
    page.run_script(sum_register_print);
    ASSERT_TRUE(sale.printed_count_reaches(2, 30));
    ASSERT_EQ(sale.requests_received(), 3u);
    sale.key_receipt("Mléko");
    const auto third_tapped = Clock::now();
    page.run_script(sum_register_print);
    ASSERT_TRUE(sale.printed_count_reaches(3, 30));
    EXPECT_LT(Clock::now() - third_tapped, std::chrono::seconds(3)) << "not held by the resend in flight";

    // Everything reaches the gateway once it answers again: the resend in flight gives up, and
    // the sales that came meanwhile have the queue gone through once more.
    sale.steer("answer");
    ASSERT_TRUE(pump_until([&] { return sale.journalled("1") && !sale.journalled("1")->fik_kod.empty(); }, 60));
    page.run_script("novauctenka(); $('input[value=\"EET\"]').click();");
    ASSERT_TRUE(pump_until([&] { return eet::queue_files(sale.till.folder).empty(); }, 60));
    for (const char* number : {"1", "2", "3"}) {
        const auto row = sale.journalled(number);
        ASSERT_TRUE(row) << number;
        EXPECT_FALSE(row->fik_kod.empty()) << number;
    }
    EXPECT_EQ(sale.prints(), 3u) << "the second tap printed nothing";
    EXPECT_THAT(sale.till.wiring.dialogs.boxes, ::testing::IsEmpty());
}

TEST(SaleStateWindow, OnlyRegisteredReceiptsArePrintedUnlessTheTraderSaysSo)
{
    SaleState sale("answer");
    ASSERT_TRUE(sale.till.started);
    auto& page = sale.till.page();
    auto& dialogs = sale.till.wiring.dialogs;

    // A summed receipt whose total the trader then overtyped does not add up: the trader does not
    // go on, and nothing is printed or journalled.
    sale.key_receipt("Rohlík");
    page.run_script("secti(); $('#ucet').text($('#ucet').text().replace(/(Celkem K. +)10\\.00/, '$111.00'));");
    ASSERT_THAT(page.evaluate("$('#ucet').text()").value_or(""), ::testing::ContainsRegex("Celkem K[^ ]+ +11\\.00"));
    page.run_script(sum_register_print);
    ASSERT_TRUE(pump_until([&] { return page.evaluate("prodejbezi") == "0"; }, 30));
    ASSERT_EQ(sale.state_class(), "chyba") << ::testing::PrintToString(dialogs.boxes);
    EXPECT_THAT(sale.state_text(), StartsWith("Nezaevidováno: chyba na účtence"));
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes[0].caption, "Nesedí součet");
    EXPECT_EQ(sale.prints(), 0u);
    const std::string stopped_number = sale.number();
    EXPECT_FALSE(sale.journalled(stopped_number));
    EXPECT_EQ(sale.requests_received(), 0u);
    // Its number is not used up: the next receipt takes it.
    page.run_script("novauctenka();");
    EXPECT_EQ(sale.number(), stopped_number);

    // "Tisk" before "EET" asks; No prints nothing.
    dialogs.boxes.clear();
    sale.key_receipt("Rohlík");
    page.run_script("secti();");
    const std::string number = sale.number();
    dialogs.answers = {false};
    page.run_script("$('input[value=\"Tisk\"]').click();");
    ASSERT_TRUE(pump_until([&] { return !dialogs.boxes.empty(); }, 30));
    ASSERT_EQ(dialogs.boxes[0].caption, "Nezaevidovaná účtenka") << ::testing::PrintToString(dialogs.boxes);
    EXPECT_THAT(dialogs.boxes[0].text, HasSubstr("není zaevidována v EET"));
    ASSERT_TRUE(pump_until([&] { return page.evaluate("prodejbezi") == "0"; }, 30));
    EXPECT_EQ(sale.prints(), 0u);

    // Yes prints it, and the journal keeps the number for the day close.
    dialogs.answers = {true};
    page.run_script("$('input[value=\"Tisk\"]').click();");
    ASSERT_TRUE(sale.printed_count_reaches(1, 30));
    soci::session db(*soci::factory_sqlite3(), (sale.till.folder / "data.sqlite").string());
    std::string noted;
    db << "SELECT cislo_uctenky FROM nezaevidovane_tisky", soci::into(noted);
    EXPECT_EQ(noted, number);
    EXPECT_EQ(sale.requests_received(), 0u);

    // The day close lists it.
    const std::string today = local_time_text(std::chrono::system_clock::now(), "%d.%m.%Y");
    page.run_script("hornimenu(); ukazuzaverku(); $('#uzaverkaden').val('" + today +
                    "'); $('#uzaverka input[type=button]').first().click();");
    ASSERT_TRUE(pump_until([&] {
        return from_default_code_page(read_file(sale.till.folder / "vystup.txt")).find("UZÁVĚRKA") != std::string::npos;
    }, 30));
    const std::string report = from_default_code_page(read_file(sale.till.folder / "vystup.txt"));
    EXPECT_THAT(report, ::testing::ContainsRegex("Vytištěno bez evidence +1\r\n"));
    EXPECT_THAT(report, HasSubstr("č. " + number + "\r\n"));
}

}  // namespace
}  // namespace nobrel::testing
