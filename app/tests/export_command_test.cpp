// kalmora --export run as a technician's script runs it: in the working folder, with no display.
#include "core/testing/child_process.h"
#include "core/testing/temp_folder.h"
#include "storage/pending_writes.h"
#include "storage/tests/known_day.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nobrel::testing {
namespace {

// Checks the export by its printed text, its exit status and the files it leaves behind. Each test
// prepares its own temporary folder, and run_kalmora then returns the program's output, errors
// included, with a last line such as "status 0", so one string comparison covers both.
std::string run_kalmora(const TempFolder& folder, const std::string& period)
{
    // Single quotes keep spaces in the folder's path or the period from splitting the command; a
    // single quote inside either would end the quoting early.
    return run_command("cd '" + folder.path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" KALMORA_PATH
                       "' --export '" + period + "' 2>&1; echo \"status $?\"");
}

TEST(ExportCommand, MonthWrittenWithoutADisplay)
{
    TempFolder folder;
    write_known_journal(folder / "data.sqlite");
    EXPECT_EQ(run_kalmora(folder, "2026-12"), "export/uctenky-2026-12.csv, export/polozky-2026-12.csv\nstatus 0\n");
    EXPECT_EQ(folder.read("export/uctenky-2026-12.csv"), expected_receipts_csv);
    EXPECT_EQ(folder.read("export/polozky-2026-12.csv"), expected_items_csv);
}

TEST(ExportCommand, ASaleKeptBesideTheJournalIsExported)
{
    TempFolder folder;
    write_known_journal(folder / "data.sqlite");
    // A sale the till kept while another program held the journal, as the till left it.
    storage::PendingWrite kept;
    kept.receipt.cislo_uctenky = "9917";
    kept.receipt.datum_trzby = "2026-12-15T18:00:00+01:00";
    kept.receipt.cenacelkem = "55.00";
    kept.receipt.dph21zaklad = "45.45";
    kept.receipt.dph21 = "9.55";
    kept.receipt.polozky = "Chleba 1 21 55.00";
    // The parts add up to the total: 45.45 + 9.55 = 55.00.
    ASSERT_TRUE(storage::PendingWrites(folder / "data.sqlite-nezapsane").keep(kept));

    EXPECT_EQ(run_kalmora(folder, "2026-12"), "export/uctenky-2026-12.csv, export/polozky-2026-12.csv\nstatus 0\n");
    const std::string receipts = folder.read("export/uctenky-2026-12.csv");
    // The line break before the number ties it to the start of a row, so 9917 inside another field
    // does not match.
    EXPECT_THAT(receipts, ::testing::HasSubstr("\r\n9917;"));
    const std::string known = expected_receipts_csv;
    // One more line than the known month: a sale exported twice would give two more.
    EXPECT_EQ(std::count(receipts.begin(), receipts.end(), '\n'), std::count(known.begin(), known.end(), '\n') + 1)
        << "the known month and the kept sale, once";
    EXPECT_FALSE(std::filesystem::exists(folder / "data.sqlite-nezapsane" / "0000000001.txt"));
}

TEST(ExportCommand, UnknownPeriodAndMissingJournal)
{
    TempFolder folder;
    // A malformed period and a missing journal end with different statuses, 2 and 1, so a script
    // can tell them apart.
    EXPECT_THAT(run_kalmora(folder, "prosinec"), ::testing::EndsWith("status 2\n"));
    EXPECT_THAT(run_kalmora(folder, "2026-12"), ::testing::EndsWith("status 1\n"));
    EXPECT_FALSE(std::filesystem::exists(folder / "export"));
    // SQLite by default creates a database it is asked to open, so a failed export could otherwise
    // leave an empty journal.
    EXPECT_FALSE(std::filesystem::exists(folder / "data.sqlite"));
}

}  // namespace
}  // namespace nobrel::testing
