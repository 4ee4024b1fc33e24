// A sale keyed in the real window: "Součet, EET, tisk" sums the receipt, registers it with the
// gateway simulator and prints it to a file, as kalmora wires it.
#include "app/tests/simulated_till.h"

#include <gmock/gmock.h>

namespace nobrel::testing {
namespace {

using ::testing::HasSubstr;

TEST(SaleWindow, SumRegisterAndPrintFromTheKeypad)
{
    SimulatedTill till;
    ASSERT_TRUE(till.started);
    const auto& folder = till.folder;
    auto& dialogs = till.wiring.dialogs;
    auto& page = till.page();

    page.run_script("novauctenka(); $('.polozka').val('Rohlík'); $('.pocet').val('2'); $('.dph').val('12'); "
                    "$('.castka').val('3.50'); pridej();");
    EXPECT_EQ(page.evaluate("$('#cislouctenky').val()"), "1");
    page.run_script("$('input[value=\"Součet, EET, tisk\"]').click();");
    ASSERT_TRUE(pump_until([&] { return read_file(folder / "vystup.txt").find("fik: ") != std::string::npos; }, 60))
        << page.evaluate("$('#ucet').text()").value_or("");

    std::string printed = read_file(folder / "vystup.txt");
    EXPECT_THAT(printed, ::testing::ContainsRegex("Rohl.k +2 +12 +7\\.00\r\n"));
    EXPECT_THAT(printed, ::testing::ContainsRegex("Celkem K. +7\\.00\r\n"));
    EXPECT_THAT(printed, HasSubstr("bkp: "));
    EXPECT_THAT(printed, HasSubstr("Provozovna: 273\r\nPokladna: /5546/RO24\r\n"));
    EXPECT_THAT(printed, ::testing::EndsWith("\n\n\n\n"));
    EXPECT_THAT(dialogs.boxes, ::testing::IsEmpty());

    page.run_script("novauctenka();");
    EXPECT_EQ(page.evaluate("$('#cislouctenky').val()"), "2");
}

}  // namespace
}  // namespace nobrel::testing
