// kalmora --obnovit run as a technician runs it after a disk was replaced: no display, in the
// working folder that is to get the backup.
#include "core/testing/child_process.h"
#include "core/testing/temp_folder.h"
#include "storage/backup.h"
#include "storage/tests/known_day.h"
#include "storage/tests/sqlite_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The command's exit status is echoed as the last line and stderr is merged into stdout, so one
// string carries both the messages and the result, for example ending in "status 0". The display
// variables are removed for this command only. The paths stand in single quotes, so they may
// contain spaces but no single quote.
std::string run_restore(const fs::path& working_folder, const fs::path& backup)
{
    return run_command("cd '" + working_folder.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" KALMORA_PATH
                       "' --obnovit '" + backup.string() + "' 2>&1; echo \"status $?\"");
}

/// A till's folder and its backup of 15.12.2026.
class RestoreCommand : public ::testing::Test {
protected:
    RestoreCommand()
    {
        fs::create_directories(folder / "shop");
        write_known_journal(folder / "shop" / "data.sqlite");
        folder.write("shop/konfigurace.ini", "Nastaveni\n");
        folder.write("shop/1765800000_odeslat.xml", "<queued/>");
        // The last list holds name endings, not whole names: "_odeslat.xml" takes in the queued
        // 1765800000_odeslat.xml.
        const storage::BackupContents contents{{"data.sqlite", "zbozi.sqlite"}, {"konfigurace.ini"}, {"_odeslat.xml"}};
        // A true result means failure. It throws because the fatal gtest assertions cannot be used
        // in a constructor. The time given decides the backup's folder name, 2026-12-15, which the
        // backup member relies on.
        if (storage::back_up_folder(folder / "shop", contents, folder / "zaloha", local_time(2026, 12, 15, 20, 0, 0)))
            throw std::runtime_error("no backup");
        fs::create_directories(target);
    }

    // Must stay the first member, as the two paths below are built from it in declaration order.
    TempFolder folder;
    fs::path backup = folder / "zaloha" / "2026-12-15";
    fs::path target = folder / "new-disk";
};

TEST_F(RestoreCommand, ABackupComesBackWithoutADisplay)
{
    const std::string output = run_restore(target, backup);

    EXPECT_THAT(output, HasSubstr("je obnovena"));
    EXPECT_THAT(output, ::testing::EndsWith("status 0\n"));
    // The known journal holds nine receipts, and a count read by query also shows that the
    // restored file opens as a database.
    EXPECT_EQ(query_file(target / "data.sqlite", "SELECT count(*) FROM uctenky")[0][0], "9");
    EXPECT_EQ(folder.read("new-disk/1765800000_odeslat.xml"), "<queued/>");
}

TEST_F(RestoreCommand, NeitherNewerSalesNorARunningTillAreOverwritten)
{
    // The target becomes a till folder with the same content as the backup, so the receipt added
    // next is the only newer thing in it.
    fs::copy(folder / "shop", target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Sold at 21:00, an hour after the backup of 20:00, so restoring would lose it.
    query_file(target / "data.sqlite", "INSERT INTO uctenky (cislo_uctenky, datum_trzby) VALUES ('110', '2026-12-15T21:00:00+01:00')");
    const std::string newer = run_restore(target, backup);
    EXPECT_THAT(newer, HasSubstr("novější účtenky než záloha (poslední je č. 110"));
    EXPECT_THAT(newer, ::testing::EndsWith("status 1\n"));

    // A program named kalmora works in the folder.
    fs::create_directories(folder / "bin");
    // The running till is recognised under the name kalmora, so a copy of sleep with that name is
    // enough to play it.
    fs::copy_file("/bin/sleep", folder / "bin" / "kalmora");
    // It runs with the target as its working folder and sleeps 30 seconds, to be still there when
    // the restore looks.
    Child till((folder / "bin" / "kalmora").string(), target, {"30"});
    const fs::path exe = "/proc/" + std::to_string(till.pid()) + "/exe";
    // Until the child has started the copied program, its exe link names another one. The wait
    // ends after at most 500 rounds of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && fs::read_symlink(exe).filename() != "kalmora"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // With receipt 110 gone, the running program is the only reason left to refuse.
    query_file(target / "data.sqlite", "DELETE FROM uctenky WHERE cislo_uctenky = '110'");
    const std::string running = run_restore(target, backup);
    EXPECT_THAT(running, HasSubstr("v této složce právě běží pokladna (kalmora)"));
    EXPECT_THAT(running, ::testing::EndsWith("status 1\n"));
    for (const auto& entry : fs::directory_iterator(target))
        EXPECT_FALSE(entry.path().filename().string().starts_with("obnova-")) << "a refused restore moves nothing";
}

}  // namespace
}  // namespace nobrel::testing
