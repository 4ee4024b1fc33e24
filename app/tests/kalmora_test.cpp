// Starts the real kalmora program on the test's display in a temporary working folder.
#include "core/testing/child_process.h"

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nobrel::testing::Child;
using nobrel::testing::run_command;
using ::testing::HasSubstr;

TEST(Kalmora, ShowsItsWindowWithThePageAndEndsCleanlyWhenAskedToClose)
{
    fs::path folder = fs::temp_directory_path() / ("kalmora-test-" + std::to_string(getpid()));
    fs::create_directories(folder);
    {
        Child kalmora(KALMORA_PATH, folder);
        ASSERT_TRUE(kalmora.read_until("načtena (memory:html.htm)", 60000)) << kalmora.output;

        // Without a window manager the top-level X window is exactly the client area.
        std::string windows = run_command("xwininfo -root -tree");
        EXPECT_THAT(windows, HasSubstr("\"Trelwin Nobrel\""));
        bool sized = false;
        for (size_t at = windows.find("\"Trelwin Nobrel\""); at != std::string::npos;
             at = windows.find("\"Trelwin Nobrel\"", at + 1)) {
            std::string line = windows.substr(at, windows.find('\n', at) - at);
            if (line.find(" 850x530+") != std::string::npos) sized = true;
        }
        EXPECT_TRUE(sized) << windows;

        kalmora.signal(SIGTERM);
        EXPECT_EQ(kalmora.wait_exit(20000), 0);
    }
    fs::remove_all(folder);
}

TEST(Kalmora, RemovesTheHalfWrittenFilesOfAKilledRunAtStart)
{
    fs::path folder = fs::temp_directory_path() / ("kalmora-leftovers-" + std::to_string(getpid()));
    fs::create_directories(folder / "data.sqlite-nezapsane");
    const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {".sjetina.txt.tmp-0123456789ab", "data.sqlite-nezapsane/.1-zapis.tmp-abcdefabcdef",
                             "poznamka.txt"}) {
        std::ofstream(folder / name) << "pul";
        fs::last_write_time(folder / name, an_hour_ago);
    }
    {
        Child kalmora(KALMORA_PATH, folder);
        ASSERT_TRUE(kalmora.read_until("načtena (memory:html.htm)", 60000)) << kalmora.output;
        EXPECT_FALSE(fs::exists(folder / ".sjetina.txt.tmp-0123456789ab"));
        EXPECT_FALSE(fs::exists(folder / "data.sqlite-nezapsane/.1-zapis.tmp-abcdefabcdef"));
        EXPECT_TRUE(fs::exists(folder / "poznamka.txt"));
        kalmora.signal(SIGTERM);
        EXPECT_EQ(kalmora.wait_exit(20000), 0);
    }
    fs::remove_all(folder);
}

TEST(Kalmora, ARegisteredReceiptThatNeverReachedPaperIsToldInABoxOnceTheWindowRuns)
{
    fs::path folder = fs::temp_directory_path() / ("kalmora-unprinted-" + std::to_string(getpid()));
    fs::create_directories(folder);
    {
        // A first run makes the journal; then a sale as a kill between its row and its paper leaves it.
        Child first(KALMORA_PATH, folder);
        ASSERT_TRUE(first.read_until("načtena (memory:html.htm)", 60000)) << first.output;
        first.signal(SIGTERM);
        ASSERT_EQ(first.wait_exit(20000), 0);
    }
    ASSERT_EQ(run_command("sqlite3 '" + (folder / "data.sqlite").string() +
                          "' \"INSERT INTO uctenky (cislo_uctenky, datum_trzby, id_pokl, cenacelkem, fik_kod, bkp, pkp) "
                          "VALUES ('31', '2026-12-15T09:30:00+01:00', '', '55.00', "
                          "'b3a09b52-7c87-4014-a496-4c7a53cf9125-ff', '01234567-89ABCDEF', 'cGtw');\" 2>&1"),
              "");
    {
        Child kalmora(KALMORA_PATH, folder);
        ASSERT_TRUE(kalmora.read_until("načtena (memory:html.htm)", 60000)) << kalmora.output;
        // The box comes after the page, from the running window; its text is checked in app_tests.
        bool told = false;
        for (int tries = 0; tries < 100 && !told; ++tries) {
            // The box is the program's one top-level window without a title (no window manager runs).
            told = run_command("xwininfo -root -tree").find("(has no name): (\"kalmora\" \"Kalmora\")") !=
                   std::string::npos;
            if (!told) poll(nullptr, 0, 200);
        }
        EXPECT_TRUE(told) << run_command("xwininfo -root -tree");
    }
    fs::remove_all(folder);
}

}  // namespace
