// The cash register's operations as kalmora wires them, on a real journal file.
#include "app/register_operations.h"

#include "app/tests/register_wiring.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"

#include <gmock/gmock.h>

namespace nobrel::testing {
namespace {

TEST(RegisterOperations, TakingsSumTheJournalIntoTheCashStateBox)
{
    TempFolder folder;
    RecordingPage page;
    RegisterWiring wiring;
    auto& dialogs = wiring.dialogs;
    app::Host& host = wiring.host;
    host.page = &page;
    host.journal = std::make_unique<storage::Journal>(folder / "data.sqlite", dialogs);

    int number = 0;
    for (const char* total : {"126.00", "35.50", "-20.00"}) {
        receipts::uctenka u;
        u.cislo_uctenky = std::to_string(++number);
        u.datum_trzby = "2024-03-05T10:00:00+01:00";
        u.cenacelkem = total;
        ASSERT_TRUE(host.journal->zapisuctenku(u));
    }
    wiring.operations.takings("1000", "5.3.2024");
    EXPECT_THAT(page.scripts, ::testing::ElementsAre("$(\"#vkasemabyt\").text(\"1141.50\");"));
    EXPECT_THAT(dialogs.boxes, ::testing::IsEmpty());
}

TEST(RegisterOperations, ShopDayCloseWithoutAUsableCentralJournalIsToldAndPrintsNothing)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "Uzávěrka obchodu potřebuje centrální deník (centralni_denik v konfigurace.ini)."},
        {"centralni_denik = \"host=127.0.0.1 dbname=obchod user=kasa password=tajne\";\n", "nesmí být v konfigurace.ini"},
    };
    for (const auto& [lines, told] : cases) {
        TempFolder folder;
        folder.write("konfigurace.ini", std::string("Nastaveni\ntiskarna = \"vystup.txt\";\n") + lines);
        RecordingPage page;
        RegisterWiring wiring(folder.path());
        auto& dialogs = wiring.dialogs;
        wiring.host.page = &page;
        wiring.host.settings.tiskarna = "vystup.txt";

        wiring.operations.shop_day_close("1500", "1.9.2025");
        ASSERT_EQ(dialogs.boxes.size(), 1u) << lines;
        EXPECT_THAT(dialogs.boxes[0].text, ::testing::HasSubstr(told));
        EXPECT_THAT(dialogs.boxes[0].text, ::testing::Not(::testing::HasSubstr("tajne")));
        EXPECT_THAT(page.scripts, ::testing::IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(folder / "vystup.txt"));
    }
}

}  // namespace
}  // namespace nobrel::testing
