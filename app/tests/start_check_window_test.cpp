// The checks at start in the real window against the gateway simulator: a certificate that cannot
// be used is told once at start, the program runs on, and a sale attempt leaves no trace (no
// sjetina.txt line, no journal row, no number used, nothing printed) until the file is put right.
#include "app/tests/simulated_till.h"
#include "storage/tests/sqlite_files.h"

#include <gmock/gmock.h>

namespace nobrel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

/// Keys a receipt of 7.00 Kč and presses "EET".
void key_and_send(app::PageView& page)
{
    page.run_script("novauctenka(); $('.polozka').val('Rohlík'); $('.pocet').val('2'); $('.dph').val('12'); "
                    "$('.castka').val('3.50'); pridej(); secti();");
    page.run_script("$('input[value=\"EET\"]').click();");
}

size_t journal_rows(const std::filesystem::path& folder)
{
    return query_file(folder / "data.sqlite", "SELECT cislo_uctenky FROM uctenky").size();
}

TEST(StartCheckWindow, AWrongPasswordIsToldAtStartAndNoSaleLeavesATrace)
{
    RecordingDialogs notices;
    SimulatedTill till({}, "certifikat_heslo = \"spatne\";\r\n", &notices);
    ASSERT_TRUE(till.started);
    const auto& folder = till.folder;
    auto& dialogs = till.wiring.dialogs;
    auto& page = till.page();

    // Told at start, once, as a notice: no box waits for the trader.
    ASSERT_THAT(notices.boxes, SizeIs(1));
    EXPECT_EQ(notices.boxes[0].caption, "Chyba");
    EXPECT_THAT(notices.boxes[0].text, HasSubstr("Nelze otevřít certifikát. Zkontrolujte zadané heslo"));
    EXPECT_THAT(notices.boxes[0].text, HasSubstr("certifikat_heslo"));
    EXPECT_THAT(notices.boxes[0].text, Not(HasSubstr("ukončí")));
    EXPECT_THAT(dialogs.boxes, IsEmpty());

    key_and_send(page);
    ASSERT_TRUE(pump_until([&] { return !dialogs.boxes.empty(); }, 30));
    ASSERT_THAT(dialogs.boxes, SizeIs(1));  // one message for the sale, never a second one
    EXPECT_EQ(dialogs.boxes[0].caption, "Chyba");
    EXPECT_THAT(dialogs.boxes[0].text, HasSubstr("Účtenka 1 nebyla odeslána do EET: Nelze otevřít certifikát."));

    // The program runs on, and the sale left nothing behind.
    EXPECT_TRUE(till.window->IsShown());
    EXPECT_EQ(read_file(folder / "sjetina.txt"), "");
    EXPECT_EQ(journal_rows(folder), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder / "vystup.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "certifikat.pem"));
    EXPECT_THAT(page.evaluate("$('#ucet').text()").value_or(""), Not(HasSubstr("bkp:")));
    // Its number is not used up: the next receipt keeps it.
    page.run_script("novauctenka();");
    EXPECT_EQ(page.evaluate("$('#cislouctenky').val()"), "1");
    EXPECT_THAT(notices.boxes, SizeIs(1));  // the gateway and the printer are there: nothing more
}

TEST(StartCheckWindow, ACertificatePutInPlaceLetsTheNextSaleThrough)
{
    RecordingDialogs notices;
    SimulatedTill till({}, "certifikat_soubor = \"novy.p12\";\r\n", &notices);
    ASSERT_TRUE(till.started);
    const auto& folder = till.folder;
    auto& dialogs = till.wiring.dialogs;

    ASSERT_THAT(notices.boxes, SizeIs(1));
    EXPECT_THAT(notices.boxes[0].text, HasSubstr("Soubor s certifikátem nebyl nalezen."));

    key_and_send(till.page());
    ASSERT_TRUE(pump_until([&] { return !dialogs.boxes.empty(); }, 30));
    EXPECT_THAT(dialogs.boxes[0].text, HasSubstr("Účtenka 1 nebyla odeslána do EET: Soubor s certifikátem nebyl"));
    EXPECT_EQ(journal_rows(folder), 0u);

    // The trader puts the file in place and presses EET again: the same receipt goes through.
    std::filesystem::copy_file(folder / "obchodnik.p12", folder / "novy.p12");
    dialogs.boxes.clear();
    till.page().run_script("$('input[value=\"EET\"]').click();");
    ASSERT_TRUE(pump_until([&] { return journal_rows(folder) == 1; }, 30));
    ASSERT_TRUE(pump_until([&] { return till.page().evaluate("$('#ucet').text()").value_or("").find("fik: ") !=
                                        std::string::npos; }, 30));
    EXPECT_THAT(query_file(folder / "data.sqlite", "SELECT cislo_uctenky, length(fik_kod) > 0 FROM uctenky"),
                ::testing::ElementsAre(std::vector<std::string>{"1", "1"}));
    EXPECT_THAT(read_file(folder / "sjetina.txt"), ::testing::StartsWith("1\r\n"));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

}  // namespace
}  // namespace nobrel::testing
