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

}  // namespace
