/*
 * Exercises the atomic file writer on real files in a fresh folder: the content, inode, mode and
 * link after a write, what a failure leaves behind, and which left-over temporaries are cleared
 * away. Folder listings show that no temporary file stays. The last test forks a second process,
 * and two pipes hold it in the middle of a write while the parent runs the clean-up.
 */
#include "core/atomic_file.h"

#include "core/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nobrel {
namespace {

namespace fs = std::filesystem;
using nobrel::testing::TempFolder;

// Sorted, because a directory iterator promises no order and the tests compare whole lists.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, CreatesAndReplacesWholeFiles)
{
    TempFolder folder;
    using namespace std::string_literals;
    // The s suffix takes the length from the literal; as a plain C string the text would end at
    // the zero byte.
    const std::string bytes = "prvn\xC3\xAD\r\n\0druh\xC3\xA1"s;
    ASSERT_TRUE(write_file_atomically(folder / "konfigurace.ini", bytes));
    EXPECT_EQ(folder.read("konfigurace.ini"), bytes);

    // A text shorter than the old one shows that no tail of the old content remains.
    ASSERT_TRUE(write_file_atomically(folder / "konfigurace.ini", "kratsi"));
    EXPECT_EQ(folder.read("konfigurace.ini"), "kratsi");

    ASSERT_TRUE(write_file_atomically(folder / "konfigurace.ini", ""));
    EXPECT_EQ(folder.read("konfigurace.ini"), "");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"konfigurace.ini"});  // no temporary left
}

TEST(AtomicFile, AWorkFileHoldingTheSameBytesIsNotReplaced)
{
    TempFolder folder;
    const fs::path file = folder / "certifikat.pem";
    // A file replaced by rename gets another inode, so an unchanged number shows that the file was
    // left alone. A failed stat gives 0.
    auto inode = [&] {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 ? status.st_ino : ino_t{0};
    };
    ASSERT_TRUE(write_file_whole_if_changed(file, "-----BEGIN CERTIFICATE-----\nAAAA\n"));
    const ino_t first = inode();
    ASSERT_TRUE(write_file_whole_if_changed(file, "-----BEGIN CERTIFICATE-----\nAAAA\n"));
    EXPECT_EQ(inode(), first) << "the same bytes were written again";

    struct Case { const char* name; std::string bytes; };
    // Each case differs from what the case before it left in the file. The first keeps the length,
    // so comparing sizes alone would miss the change.
    for (const Case& change : {Case{"same length", "-----BEGIN CERTIFICATE-----\nBBBB\n"},
                               Case{"longer", "-----BEGIN CERTIFICATE-----\nBBBBCCCC\n"}, Case{"empty", ""}}) {
        SCOPED_TRACE(change.name);
        const ino_t before = inode();
        ASSERT_TRUE(write_file_whole_if_changed(file, change.bytes));
        EXPECT_EQ(folder.read("certifikat.pem"), change.bytes);
        EXPECT_NE(inode(), before);
    }
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"certifikat.pem"});
}

TEST(AtomicFile, KeepsPermissionsAndSymbolicLinks)
{
    TempFolder folder;
    folder.write("skutecny.ini", "stary");
    fs::permissions(folder / "skutecny.ini", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The link's target is relative, so it is resolved against the folder that holds the link.
    fs::create_symlink("skutecny.ini", folder / "konfigurace.ini");

    ASSERT_TRUE(write_file_atomically(folder / "konfigurace.ini", "novy"));
    // A rename onto the link's own name would turn it into a plain file and leave the old text in
    // the target.
    EXPECT_TRUE(fs::is_symlink(folder / "konfigurace.ini"));
    EXPECT_EQ(folder.read("skutecny.ini"), "novy");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "skutecny.ini").c_str(), &info), 0);
    // 0640 is the owner's read and write plus the group's read, as set above; the mask 07777 drops
    // the file type bits from st_mode.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(AtomicFile, AGivenModeHoldsFromCreationOverAWiderOldFile)
{
    TempFolder folder;
    folder.write("klic.pem", "stary");
    fs::permissions(folder / "klic.pem", fs::perms::all);
    // The umask belongs to the whole process, so it is put back before the first assertion, which
    // could leave the test early.
    const mode_t mask = ::umask(0);  // nothing narrows the mode but the call itself
    const bool written = write_file_atomically(folder / "klic.pem", "novy", 0600);
    ::umask(mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(folder.read("klic.pem"), "novy");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "klic.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(AtomicFile, FailureLeavesTheOldStateAndNoTemporaryFile)
{
    TempFolder folder;
    // The target is a folder: the rename fails after the temporary file has been written.
    fs::create_directory(folder / "konfigurace.ini");
    // With a file inside, a folder deleted to make room for the new file would be noticed.
    folder.write("konfigurace.ini/uvnitr.txt", "obsah");
    EXPECT_FALSE(write_file_atomically(folder / "konfigurace.ini", "novy obsah"));
    EXPECT_TRUE(fs::is_directory(folder / "konfigurace.ini"));
    EXPECT_EQ(folder.read("konfigurace.ini/uvnitr.txt"), "obsah");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"konfigurace.ini"});

    // No folder to write into.
    EXPECT_FALSE(write_file_atomically(folder / "chybi" / "konfigurace.ini", "x"));
    EXPECT_FALSE(fs::exists(folder / "chybi"));
}

/// A file written some time ago, as a killed run left it.
void write_old(const TempFolder& folder, const std::string& name)
{
    folder.write(name, "pul");
    // The time is set after the write, since writing stamps the file with the present.
    fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST(AbandonedTemporaries, OnlyTheWritersOwnLeftOversGoFromTheFolderAndOneLevelDown)
{
    TempFolder folder;
    fs::create_directories(folder / "data.sqlite-nezapsane");
    fs::create_directories(folder / "zaloha" / "hloubeji");
    write_old(folder, ".sjetina.txt.tmp-0123456789ab");
    write_old(folder, "data.sqlite-nezapsane/.1-zapis.tmp-abcdefabcdef");
    write_old(folder, "zaloha/hloubeji/.data.sqlite.tmp-aaaaaaaaaaaa");  // two levels down
    write_old(folder, ".sjetina.txt.tmp-0123");                          // not a name the writer makes
    write_old(folder, "sjetina.txt.tmp-0123456789ab");
    write_old(folder, "sjetina.txt");
    write_old(folder, "cil.txt");
    // The link's name has the form of a temporary, but it is no file the writer made; both the
    // link and its target must survive.
    fs::create_symlink(folder / "cil.txt", folder / ".odkaz.txt.tmp-bbbbbbbbbbbb");
    // One minute ago lies between the files dated an hour back and the one written next, with room
    // to spare for coarse file times.
    const auto started = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    folder.write(".vystup.xml.tmp-cccccccccccc", "tento beh");  // made since the start

    const std::vector<fs::path> removed = remove_abandoned_temporaries(folder.path(), started);

    EXPECT_EQ(removed.size(), 2u);
    EXPECT_FALSE(fs::exists(folder / ".sjetina.txt.tmp-0123456789ab"));
    EXPECT_FALSE(fs::exists(folder / "data.sqlite-nezapsane/.1-zapis.tmp-abcdefabcdef"));
    for (const char* kept : {"zaloha/hloubeji/.data.sqlite.tmp-aaaaaaaaaaaa", ".sjetina.txt.tmp-0123",
                             "sjetina.txt.tmp-0123456789ab", "sjetina.txt", "cil.txt", ".vystup.xml.tmp-cccccccccccc"})
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(folder / ".odkaz.txt.tmp-bbbbbbbbbbbb"));
    EXPECT_EQ(folder.read("cil.txt"), "pul");
}

/// Waits (up to a generous limit) for one byte on the descriptor.
bool byte_from(int fd)
{
    // Without a byte the wait ends after 10 seconds, so a stuck partner fails the test instead of
    // hanging it.
    pollfd ready{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&ready, 1, 10000) == 1 && ::read(fd, &byte, 1) == 1;
}

TEST(AbandonedTemporaries, AWriteStillUnderWayInAnotherProcessIsLeftAlone)
{
    TempFolder folder;
    int writing[2];
    int go_on[2];
    ASSERT_EQ(::pipe(writing), 0);
    ASSERT_EQ(::pipe(go_on), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const bool written = write_file_atomically(folder / "data.sqlite", [&](const fs::path& temporary) {
            std::ofstream(temporary, std::ios::binary) << "kopie";
            // Tells the test it is in the middle of its write, then waits to be let go on.
            return ::write(writing[1], "w", 1) == 1 && byte_from(go_on[0]);
        });
        ::_exit(written ? 0 : 1);
    }
    ASSERT_TRUE(byte_from(writing[0])) << "the writer did not start";
    // The target does not exist yet, so the single name is the temporary file, whose random part
    // the test cannot know beforehand.
    std::vector<std::string> names = names_in(folder.path());
    ASSERT_EQ(names.size(), 1u);
    // Old enough to be taken for a left-over: only the writer's hold on it keeps it.
    fs::last_write_time(folder / names[0], fs::file_time_type::clock::now() - std::chrono::hours(1));

    // The start time passed is now, an hour past the file's date, so its age does not protect it.
    EXPECT_TRUE(remove_abandoned_temporaries(folder.path(), fs::file_time_type::clock::now()).empty());
    EXPECT_TRUE(fs::exists(folder / names[0]));

    // Once let go, the writer must still be able to finish, which shows that its temporary file
    // was not disturbed.
    ASSERT_EQ(::write(go_on[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not complete";
    EXPECT_EQ(folder.read("data.sqlite"), "kopie");
    for (int fd : {writing[0], writing[1], go_on[0], go_on[1]}) ::close(fd);
}

}  // namespace
}  // namespace nobrel
