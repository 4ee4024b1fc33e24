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

    for (const char* total : {"126.00", "35.50", "-20.00"}) {
        receipts::uctenka u;
        u.cislo_uctenky = "1";
        u.datum_trzby = "2024-03-05T10:00:00+01:00";
        u.cenacelkem = total;
        ASSERT_TRUE(host.journal->zapisuctenku(u));
    }
    wiring.operations.takings("1000", "5.3.2024");
    EXPECT_THAT(page.scripts, ::testing::ElementsAre("$(\"#vkasemabyt\").text(\"1141.50\");"));
    EXPECT_THAT(dialogs.boxes, ::testing::IsEmpty());
}

}  // namespace
}  // namespace nobrel::testing
