// The whole shop's day close from the menu of the real window, beside a private PostgreSQL 15
// started by tests/with-postgres.sh: three other tills' journals are on the server.
#include "app/tests/simulated_till.h"
#include "core/code_pages.h"
#include "core/testing/temp_folder.h"
#include "devices/day_reports.h"
#include "devices/pdf_copy.h"
#include "devices/tests/pdf_tools.h"
#include "storage/tests/known_shop_day.h"

#include <gmock/gmock.h>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string printed(const fs::path& path) { return from_default_code_page(read_file(path)); }

/// The box of the whole shop's day close among those the till showed, empty when none.
std::string shop_close_box(const RecordingDialogs& dialogs)
{
    for (const auto& box : dialogs.boxes)
        if (box.text.find("Uzávěrka obchodu") != std::string::npos) return box.text;
    return {};
}

void close_day_from_menu(app::PageView& page, const std::string& entry, const std::string& day)
{
    page.run_script("hornimenu(); $('#pocatecnikc').val('1500'); $('#hornimenu a').filter(function () { return "
                    "$(this).text() == '" + entry + "'; }).click();");
    page.run_script("$('#uzaverkaden').val('" + day + "'); $('#uzaverka input[type=button]').first().click();");
}

TEST(ShopDayWindow, MenuPrintsTheShopsDayCloseAndTellsAStoppedServer)
{
    TempFolder tills;
    storage::write_shop_day(tills.path());
    const fs::path folder = fs::current_path();
    SimulatedTill till({}, "centralni_denik = \"" + storage::configured() + "\";\r\n"
                           "centralni_denik_heslo_soubor = \"" + storage::env("NOBREL_PG_PASSWORD_FILE") + "\";\r\n");
    ASSERT_TRUE(till.started);
    auto& page = till.page();
    // Offered to a till linked to the central journal.
    ASSERT_TRUE(pump_until([&] { return page.evaluate("$('#menu_uzaverkaobchodu').css('display')") != "none"; }, 10));

    close_day_from_menu(page, "Uzávěrka obchodu", "1.9.2025");
    ASSERT_TRUE(pump_until([&] { return printed(folder / "vystup.txt").find("UZÁVĚRKA OBCHODU") != std::string::npos; }, 30));
    const std::string report = printed(folder / "vystup.txt");
    // The moment printed is the clock's; the rest is the known report.
    const std::string label = "Vytištěno: ";
    const std::string printed_at = report.substr(report.find(label) + label.size(), 19);
    EXPECT_EQ(report, storage::known_shop_day_close_report(printed_at) + "\n\n\n\n");
    const fs::path pdf = devices::shop_day_close_pdf_path(devices::executable_folder(), "2025-09-01");
    EXPECT_EQ(devices::test_support::pdf_text(pdf), devices::test_support::with_line_feeds(storage::known_shop_day_close_report(printed_at)));
    // Told in the box once the server has answered and the report is out.
    EXPECT_TRUE(pump_until([&] { return page.evaluate("$('#uzaverka .potvrzeni:visible').text()") ==
                                        "Uzávěrka obchodu vytištěna a uložena: " + pdf.lexically_normal().string(); }, 10))
        << *page.evaluate("$('#uzaverka .potvrzeni').text()");
    fs::remove(pdf);
    EXPECT_EQ(shop_close_box(till.wiring.dialogs), "");

    // The server stopped: the trader is told, nothing is printed or saved, the till goes on.
    storage::control("stop");
    fs::remove(folder / "vystup.txt");
    close_day_from_menu(page, "Uzávěrka obchodu", "2.9.2025");
    ASSERT_TRUE(pump_until([&] { return !shop_close_box(till.wiring.dialogs).empty(); }, 30));
    EXPECT_THAT(shop_close_box(till.wiring.dialogs), HasSubstr("Centrální deník obchodu není dostupný"));
    EXPECT_THAT(shop_close_box(till.wiring.dialogs), ::testing::Not(HasSubstr(storage::password())));
    EXPECT_FALSE(fs::exists(folder / "vystup.txt"));
    EXPECT_FALSE(fs::exists(devices::shop_day_close_pdf_path(devices::executable_folder(), "2025-09-02")));
    EXPECT_EQ(page.evaluate("$('#uzaverka .potvrzeni').is(':visible')"), "false") << "no confirmation of a close not made";

    close_day_from_menu(page, "Uzávěrka dne", "2.9.2025");
    ASSERT_TRUE(pump_until([&] { return printed(folder / "vystup.txt").find("UZÁVĚRKA DNE 02.09.2025") != std::string::npos; }, 30));
    fs::remove(devices::day_close_pdf_path(devices::executable_folder(), "2025-09-02"));
    storage::control("start");
}

}  // namespace
}  // namespace nobrel::testing
