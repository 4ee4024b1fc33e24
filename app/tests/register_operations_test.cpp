// The cash register's operations as kalmora wires them, on a real journal file.
#include "app/register_operations.h"

#include "app/tests/register_wiring.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"
#include "storage/tests/known_day.h"

#include <gmock/gmock.h>

#include <fstream>
#include <iterator>

namespace nobrel::testing {
namespace {

TEST(RegisterOperations, TakingsSumTheJournalIntoTheCashStateBox)
{
    // The folder and the page are declared before the wiring and so destroyed after it: the host's
    // journal closes while its folder object still exists, and the host's page pointer stays
    // valid.
    TempFolder folder;
    RecordingPage page;
    RegisterWiring wiring;
    auto& dialogs = wiring.dialogs;
    app::Host& host = wiring.host;
    host.page = &page;
    host.journal = std::make_unique<storage::Journal>(folder / "data.sqlite", dialogs);

    int number = 0;
    // The three receipts come to 126.00 + 35.50 - 20.00 = 141.50; the negative total has to lower
    // the sum, not be skipped or added.
    for (const char* total : {"126.00", "35.50", "-20.00"}) {
        receipts::uctenka u;
        u.cislo_uctenky = std::to_string(++number);
        u.datum_trzby = "2024-03-05T10:00:00+01:00";
        u.cenacelkem = total;
        ASSERT_TRUE(host.journal->zapisuctenku(u));
    }
    // The day is typed the Czech way but must match the journal's 2024-03-05. The cash of 1000
    // plus 141.50 gives the 1141.50 expected in the page, and success opens no dialog.
    wiring.operations.takings("1000", "5.3.2024");
    EXPECT_THAT(page.scripts, ::testing::ElementsAre("$(\"#vkasemabyt\").text(\"1141.50\");"));
    EXPECT_THAT(dialogs.boxes, ::testing::IsEmpty());
}

/// A journal row of till Kasa1 with a FIK and the sample receipt's BKP.
receipts::uctenka registered_row(const std::string& number, const std::string& datum_trzby)
{
    // The row starts without these codes and gets them one by one below; callers that mark it
    // printed pass the same BKP again.
    receipts::uctenka row = nobrel::testing::journalled(number, datum_trzby, "126.00", "");
    row.fik_kod = "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff";
    row.bkp = "01234567-89ABCDEF-01234567-89ABCDEF-01234567";
    row.pkp = "cGtw";
    return row;
}

TEST(RegisterOperations, AReceiptOrCopyThatReachedThePrinterMarksItsRegisteredRowPrinted)
{
    struct Case {
        bool copy;            ///< the Kasa menu's receipt copy rather than the sale's print
        bool printer_works;   ///< false: the file printer's target is a folder, so the print fails
    };
    // Both ways to paper are tried with a working and a failing printer, since a row may lose its
    // unprinted state only when the print succeeded.
    for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
        const std::string name = std::string(c.copy ? "copy" : "print") + (c.printer_works ? "" : " failing");
        TempFolder folder;
        RecordingPage page;
        // The page's source is the sample receipt, read in binary so that its bytes and line ends
        // reach the print unchanged.
        std::ifstream sample(std::string(NOBREL_RECEIPTS_TESTDATA) + "/sent.html", std::ios::binary);
        page.source.assign(std::istreambuf_iterator<char>(sample), std::istreambuf_iterator<char>());
        RegisterWiring wiring(folder.path());
        app::Host& host = wiring.host;
        host.page = &page;
        // A plain file name as the printer makes the output land in the working folder given to
        // the wiring, where the checks below look for it.
        host.settings.tiskarna = "vystup.txt";
        host.settings.id_pokl = "Kasa1";
        // A folder that already has the output file's name cannot be opened for writing, which
        // makes the print fail without any special printer double.
        if (!c.printer_works) std::filesystem::create_directory(folder / "vystup.txt");
        host.journal = std::make_unique<storage::Journal>(folder / "data.sqlite", wiring.dialogs);
        // The row the sample receipt was printed from: its BKP is cut on the paper after "89ABCDE".
        ASSERT_TRUE(host.journal->zapisuctenku(registered_row("1", "2024-03-05T10:15:00+01:00"))) << name;
        // The row has to be listed as unprinted beforehand, or an empty list at the end would
        // prove nothing.
        ASSERT_EQ(host.journal->unprinted_receipts().size(), 1u) << name;

        // The copy is asked for by the journalled number, while the sale's print is given no
        // number and has to find its row from the receipt itself.
        if (c.copy)
            wiring.operations.receipt_copy("1");
        else
            wiring.operations.print();

        // In the failing cases the path does exist, but as a folder, so the check asks for a
        // regular file and not just for existence.
        EXPECT_EQ(std::filesystem::is_regular_file(folder / "vystup.txt"), c.printer_works) << name;
        // Works both ways: a successful print empties the list, and a failed one must leave the
        // receipt there so that it can still be told.
        EXPECT_EQ(host.journal->unprinted_receipts().empty(), c.printer_works) << name;
    }
}

TEST(RegisterOperations, StartUpTellsTheRegisteredReceiptsThatNeverReachedPaper)
{
    // The same row is tried unprinted and printed, so the only thing that can silence the message
    // is the printed mark.
    for (const bool printed : {false, true}) {
        TempFolder folder;
        RegisterWiring wiring(folder.path());
        wiring.host.journal = std::make_unique<storage::Journal>(folder / "data.sqlite", wiring.dialogs);
        const receipts::uctenka row = registered_row("27", "2026-12-15T09:30:00+01:00");
        ASSERT_TRUE(wiring.host.journal->zapisuctenku(row));
        if (printed) {
            // The mark is given the number, the till and the BKP of the row just written, and must
            // report that it took effect.
            ASSERT_TRUE(wiring.host.journal->mark_printed("27", "Kasa1", row.bkp));
        }

        wiring.operations.tell_unprinted_at_start();
        if (printed) {
            EXPECT_THAT(wiring.dialogs.boxes, ::testing::IsEmpty());
            continue;
        }
        ASSERT_EQ(wiring.dialogs.boxes.size(), 1u);
        EXPECT_EQ(wiring.dialogs.boxes[0].caption, "Message");
        // The journal's 2026-12-15T09:30:00+01:00 is shown to the trader as 15.12.2026 09:30:00.
        EXPECT_THAT(wiring.dialogs.boxes[0].text, ::testing::StartsWith("Účtenka č. 27 z 15.12.2026 09:30:00 je "
                                                                          "zaevidovaná v EET, ale nevytiskla se"));
        // The message also has to name the menu entry that prints the missing receipt.
        EXPECT_THAT(wiring.dialogs.boxes[0].text, ::testing::HasSubstr("Kasa → „Kopie účtenky“"));
    }
}

TEST(RegisterOperations, TheExportTellsItsFilesInItsBoxAndAFailureInAMessage)
{
    TempFolder folder;
    RecordingPage page;
    RegisterWiring wiring(folder.path());
    wiring.host.page = &page;
    // The host itself is given no journal here; opening this one puts data.sqlite into the working
    // folder.
    const storage::Journal journal(folder / "data.sqlite", wiring.dialogs);  // the export reads an empty journal

    wiring.operations.export_receipts("1.12.2026", "15.12.2026");
    ASSERT_EQ(page.scripts.size(), 1u);
    // Success is reported by a script for the page's own export box, so no dialog has to be
    // answered before selling goes on.
    EXPECT_THAT(page.scripts[0], ::testing::StartsWith("potvrzeni(\"exportucetni\", \"Export je uložen v souborech "));
    EXPECT_THAT(wiring.dialogs.boxes, ::testing::IsEmpty()) << "no box holds the next sale";

    // Cleared so that the check after the second export sees only what that export did.
    page.scripts.clear();
    // The first day lies after the last one, so the range is refused with a message and the page
    // is told nothing.
    wiring.operations.export_receipts("15.12.2026", "1.12.2026");
    EXPECT_THAT(page.scripts, ::testing::IsEmpty());
    ASSERT_EQ(wiring.dialogs.boxes.size(), 1u);
    EXPECT_THAT(wiring.dialogs.boxes[0].text, ::testing::StartsWith("Zkontrolujte data exportu"));
}

TEST(RegisterOperations, ShopDayCloseWithoutAUsableCentralJournalIsToldAndPrintsNothing)
{
    // Each pair holds extra configuration lines and the text the trader must then read: no central
    // journal configured at all, and one whose connection text carries a password, which that file
    // may not contain.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Uzávěrka obchodu potřebuje centrální deník (centralni_denik v konfigurace.ini)."},
        {"centralni_denik = \"host=127.0.0.1 dbname=obchod user=kasa password=tajne\";\n", "nesmí být v konfigurace.ini"},
    };
    for (const auto& [lines, told] : cases) {
        TempFolder folder;
        // The extra lines are written only to the configuration file, as the host's settings below
        // get nothing but the printer.
        folder.write("konfigurace.ini", std::string("Nastaveni\ntiskarna = \"vystup.txt\";\n") + lines);
        RecordingPage page;
        RegisterWiring wiring(folder.path());
        auto& dialogs = wiring.dialogs;
        wiring.host.page = &page;
        wiring.host.settings.tiskarna = "vystup.txt";

        wiring.operations.shop_day_close("1500", "1.9.2025");
        ASSERT_EQ(dialogs.boxes.size(), 1u) << lines;
        EXPECT_THAT(dialogs.boxes[0].text, ::testing::HasSubstr(told));
        // The refusal may name the file but must not repeat the password, since the box is in
        // plain view at the till.
        EXPECT_THAT(dialogs.boxes[0].text, ::testing::Not(::testing::HasSubstr("tajne")));
        EXPECT_THAT(page.scripts, ::testing::IsEmpty());
        // The printer is a file in this folder, so its absence shows that no report was printed.
        EXPECT_FALSE(std::filesystem::exists(folder / "vystup.txt"));
    }
}

}  // namespace
}  // namespace nobrel::testing
