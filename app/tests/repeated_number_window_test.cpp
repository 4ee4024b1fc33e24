// A receipt number that is registered already, met again in the real window: at the keypad the
// trader's Yes adds the journalled codes, and a CSV file repeating it is told, never printed.
#include "app/tests/simulated_till.h"
#include "storage/tests/sqlite_files.h"

#include <gmock/gmock.h>

namespace nobrel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

/// How many requests reached the gateway.
int posted(const std::filesystem::path& received)
{
    int n = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(received, error)) n += entry.path().extension() == ".xml";
    return n;
}

TEST(RepeatedNumberWindow, KeypadYesAddsTheCodesAndACsvRepeatIsToldAndNotPrinted)
{
    const auto received = std::filesystem::current_path() / "prijate";
    SimulatedTill till({"--received", received.string()});
    ASSERT_TRUE(till.started);
    const auto& folder = till.folder;
    auto& dialogs = till.wiring.dialogs;
    auto& page = till.page();

    page.run_script("novauctenka(); $('.polozka').val('Rohlík'); $('.pocet').val('2'); $('.dph').val('12'); "
                    "$('.castka').val('3.50'); pridej();");
    page.run_script("$('input[value=\"Součet, EET, tisk\"]').click();");
    ASSERT_TRUE(pump_until([&] { return read_file(folder / "vystup.txt").find("fik: ") != std::string::npos; }, 60));
    ASSERT_EQ(posted(received), 1);
    const Rows first = query_file(folder / "data.sqlite", "SELECT cislo_uctenky, fik_kod FROM uctenky");
    ASSERT_THAT(first, SizeIs(1));
    const std::string fik = first[0][1];
    ASSERT_EQ(fik.size(), 39u);

    // EET again for the same receipt: the question, and Yes puts the journalled FIK on it again.
    dialogs.answers = {true};
    page.run_script("$('input[value=\"EET\"]').click();");
    ASSERT_TRUE(pump_until([&] { return !dialogs.boxes.empty(); }, 60));
    ASSERT_TRUE(pump_until([&] {
        const std::string text = page.evaluate("$('#ucet').text()").value_or("");
        std::size_t n = 0;
        for (auto at = text.find(fik.substr(0, 20)); at != std::string::npos; at = text.find(fik.substr(0, 20), at + 1)) ++n;
        return n >= 2;
    }, 60)) << page.evaluate("$('#ucet').text()").value_or("");
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_EQ(dialogs.boxes[0].caption, "Odeslání účtenky");
    EXPECT_EQ(posted(received), 1);
    EXPECT_EQ(query_file(folder / "data.sqlite", "SELECT cislo_uctenky, fik_kod FROM uctenky"), first);
    dialogs.boxes.clear();

    // A CSV file whose second receipt repeats number 1: 7 is registered and printed, 1 is told.
    std::filesystem::create_directories(folder / "csv");
    std::ofstream(folder / "csv" / "prodej.csv", std::ios::binary) << "7;Chléb;1;12;32.90\r\n1;Káva;1;21;45\r\n";
    till.wiring.operations.import_csv((folder / "csv" / "prodej.csv").string());

    EXPECT_EQ(posted(received), 2);
    const Rows rows = query_file(folder / "data.sqlite", "SELECT cislo_uctenky FROM uctenky ORDER BY id");
    EXPECT_EQ(rows, (Rows{{"1"}, {"7"}}));
    const std::string printed = read_file(folder / "vystup.txt");
    EXPECT_THAT(printed, HasSubstr("Chl"));
    EXPECT_THAT(printed, Not(HasSubstr("K\xc3\xa1va"))) << "the repeat must not replace the printed receipt";
    EXPECT_THAT(printed, Not(HasSubstr("Kava")));
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_THAT(dialogs.boxes[0].text,
                ::testing::StartsWith("Účtenka 1 ze souboru prodej.csv už byla do EET odeslána dříve"));
}

}  // namespace
}  // namespace nobrel::testing
