// kalmora --export run as a technician's script runs it: in the working folder, with no display.
#include "core/testing/child_process.h"
#include "core/testing/temp_folder.h"
#include "storage/tests/known_day.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nobrel::testing {
namespace {

std::string run_kalmora(const TempFolder& folder, const std::string& period)
{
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

TEST(ExportCommand, UnknownPeriodAndMissingJournal)
{
    TempFolder folder;
    EXPECT_THAT(run_kalmora(folder, "prosinec"), ::testing::EndsWith("status 2\n"));
    EXPECT_THAT(run_kalmora(folder, "2026-12"), ::testing::EndsWith("status 1\n"));
    EXPECT_FALSE(std::filesystem::exists(folder / "export"));
    EXPECT_FALSE(std::filesystem::exists(folder / "data.sqlite"));
}

}  // namespace
}  // namespace nobrel::testing
