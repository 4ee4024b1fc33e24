// Starts the real kalmora program on the test's display in a temporary working folder.
#include "core/testing/child_process.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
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

}  // namespace
