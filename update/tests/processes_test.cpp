#include "core/testing/temp_folder.h"
#include "update/processes.h"
#include "update/tests/velmor_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace nobrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nobrel::testing::TempFolder;

/// A program name no other process on the machine has, so that the test ends only its own.
std::string unique_name()
{
    std::random_device random;
    return "kalm" + std::to_string(random() % 1000000000);
}

TEST(EndProcesses, EndsTheNamedProgramAndEverythingItStarted)
{
    // Orphaned grandchildren come back to this process, so that their end can be seen.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    TempFolder folder;
    const std::string name = unique_name();
    fs::copy_file("/bin/sh", folder / name);
    fs::copy_file("/bin/sleep", folder / "bystander");
    testing::RunningProgram named(folder / name, {"-c", "sleep 60 & echo $! > child; wait"}, folder.path());
    testing::RunningProgram bystander(folder / "bystander", {"60"}, folder.path());
    ASSERT_TRUE(named.wait_running());
    ASSERT_TRUE(bystander.wait_running());
    pid_t child = 0;
    for (int i = 0; i < 1000 && child == 0; ++i) {
        std::string text = folder.read("child");
        if (!text.empty() && text.back() == '\n') child = static_cast<pid_t>(std::stol(text));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(child, 0);

    end_processes_named(name);

    EXPECT_EQ(named.wait_signal(10s), SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the started sleep is ended too";
    EXPECT_EQ(kill(bystander.pid(), 0), 0) << "another program keeps running";
}

}  // namespace
}  // namespace nobrel::update
