/*
 * Checks how work files are flushed, how queue files get their names and how the queue is listed,
 * on real files in a temporary folder. A name from QueueNames has to be new both within the run
 * and among the files already in the folder, so the tests make several calls on one object and add
 * files between them. File ages and clock times are set by hand, which keeps the results
 * independent of when the tests run. The one call that might not return runs in a child process
 * with a time limit.
 */
#include "eet/work_files.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nobrel::eet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nobrel::testing::RecordingDialogs;
using nobrel::testing::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Box = RecordingDialogs::Box;

TEST(Vyprazdnisoubor, FlushesAnExistingFileSilentlyAndTellsWhenItCannotOpenOne)
{
    TempFolder folder;
    RecordingDialogs dialogs;
    folder.write("tmp.xml", "<a/>\r\n");
    vyprazdnisoubor(folder / "tmp.xml", dialogs);
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    EXPECT_EQ(folder.read("tmp.xml"), "<a/>\r\n");
    EXPECT_FALSE(fs::exists(folder / "chybi.xml"));

    vyprazdnisoubor(folder / "chybi.xml", dialogs);
    EXPECT_FALSE(fs::exists(folder / "chybi.xml"));  // never created
    fs::create_directory(folder / "slozka.xml");
    // A directory exists but cannot be opened as a file, so it gives the same message as a missing
    // file.
    vyprazdnisoubor(folder / "slozka.xml", dialogs);
    const Box cannot_open{"message", "Message", "Chyba při vyprázdnění paměti - nešlo otevřít soubor"};
    // The list covers the whole test: two failed calls, two boxes, and none from the successful
    // first call.
    EXPECT_THAT(dialogs.boxes, ElementsAre(cannot_open, cannot_open));
}

TEST(QueueNames, SecondsSince1970AndUniqueWithinASecond)
{
    TempFolder folder;
    QueueNames names;
    std::error_code error;
    // A fixed time in place of the clock makes the expected names exact.
    const auto second = std::chrono::system_clock::time_point(1700000000s);
    EXPECT_EQ(names.next(second, folder.path(), error), "1700000000_odeslat.xml");
    // The first name was only handed out (a refused exchange writes no file): still not reused.
    EXPECT_EQ(names.next(second + 999ms, folder.path(), error), "1700000000-2_odeslat.xml");
    // Files of an earlier run are never replaced either.
    folder.write("1700000001_odeslat.xml", "stary");
    folder.write("1700000001-2_odeslat.xml", "stary");
    // Both the plain name and the one with -2 are on disk, though this object handed out neither,
    // so the number goes on to 3.
    EXPECT_EQ(names.next(second + 1s, folder.path(), error), "1700000001-3_odeslat.xml");
    // A new second starts again with the plain name, without a number.
    EXPECT_EQ(names.next(second + 2s, folder.path(), error), "1700000002_odeslat.xml");
    EXPECT_FALSE(error) << error.message();
}

/// What a child process wrote on its pipe before it ended, or nullopt when it did not end in
/// time (it is killed then): a call that never returns fails the test instead of hanging it.
std::optional<std::string> in_child(const std::function<std::string()>& work, std::chrono::seconds limit)
{
    // The result travels through a pipe because the child works on its own copy of memory after
    // fork; nothing it assigns is seen by the parent.
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        // The child leaves through _exit right after this, so it runs no destructors or exit
        // handlers. The parent's temporary folder is therefore not removed by the child.
        const std::string result = work();
        const ssize_t written = ::write(pipe_ends[1], result.data(), result.size());
        ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string output;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{pipe_ends[0], POLLIN, 0};
        // Waits at most 100 ms at a time, so the deadline is checked again even when the child
        // writes nothing.
        if (::poll(&wait, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
        // A read of 0 means that the last write end is closed, which happens when the child ends.
        // This works because the parent closed its own write end above; otherwise the end would
        // not be seen and each call would run to the limit.
        if (n <= 0) {
            ended = true;
            break;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_ends[0]);
    // Must come before waitpid, which would otherwise block on a child that does not end. waitpid
    // then collects the child in both cases, so no zombie is left.
    if (!ended) ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!ended) return std::nullopt;
    return output;
}

TEST(QueueNames, AFolderThatCannotBeLookedAtEndsWithAnErrorInsteadOfLoopingForEver)
{
    TempFolder folder;
    // A link to itself: every look into it fails with ELOOP, for root too.
    fs::create_symlink("smycka", folder / "smycka");
    const auto second = std::chrono::system_clock::time_point(1700000000s);
    const std::optional<std::string> result = in_child(
        [&] {
            // Both calls use one object in one child, so the second shows that a name given out
            // along with an error counts as used: it gets -2.
            QueueNames names;
            std::error_code first_error;
            std::error_code second_error;
            const std::string first = names.next(second, folder / "smycka", first_error);
            const std::string again = names.next(second, folder / "smycka", second_error);
            return first + " " + std::to_string(first_error.value()) + " " + again + " " +
                   std::to_string(second_error.value());
        },
        20s);
    ASSERT_TRUE(result) << "next() did not return";
    // Still a name of its own within the run, so that a journal row can carry it.
    EXPECT_EQ(*result, "1700000000_odeslat.xml " + std::to_string(ELOOP) + " 1700000000-2_odeslat.xml " +
                           std::to_string(ELOOP));
}

TEST(QueueFiles, OnlyQueueFilesOfTheFolderItselfOldestFirst)
{
    TempFolder folder;
    const auto now = fs::file_time_type::clock::now();
    struct File {
        const char* name;
        std::chrono::seconds age;
    };
    // The files to be left out are older (40 s and 50 s) than those expected (30, 20, 10 and 5 s),
    // so one let in by mistake would stand at the front of the list.
    for (const File& f : {File{"1700000300_odeslat.xml", 10s}, File{"1700000100_odeslat.xml", 30s},
                          File{"1700000200_odeslat.xml", 20s}, File{"1700000100_odeslat.xml_vystup.vxml", 40s},
                          File{"1700000100_odeslat.xml_vysledek.vxml", 40s}, File{"vystup.xml", 50s},
                          File{"_odeslat.xml", 5s}}) {
        folder.write(f.name, "x");
        // Set after the write, because writing the file would renew its time.
        fs::last_write_time(folder / f.name, now - f.age);
    }
    fs::create_directories(folder / "stare" );
    folder.write("stare/1600000000_odeslat.xml", "x");
    // Its name fits the pattern, but it is a directory and must not be listed.
    fs::create_directory(folder / "1500000000_odeslat.xml");

    // The suffix alone is enough to count: _odeslat.xml has nothing before it and is listed, as
    // the youngest, at the end.
    EXPECT_THAT(queue_files(folder.path()),
                ElementsAre(folder / "1700000100_odeslat.xml", folder / "1700000200_odeslat.xml",
                            folder / "1700000300_odeslat.xml", folder / "_odeslat.xml"));
    // A missing folder gives an empty list, not an exception.
    EXPECT_THAT(queue_files(folder / "chybi"), IsEmpty());
}

}  // namespace
}  // namespace nobrel::eet
