#include "core/atomic_file.h"

#include "core/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace nobrel {
namespace {

namespace fs = std::filesystem;
using nobrel::testing::TempFolder;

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
    const std::string bytes = "prvn\xC3\xAD\r\n\0druh\xC3\xA1"s;
    ASSERT_TRUE(write_file_atomically(folder / "konfigurace.ini", bytes));
    EXPECT_EQ(folder.read("konfigurace.ini"), bytes);

    ASSERT_TRUE(write_file_atomically(folder / "konfigurace.ini", "kratsi"));
    EXPECT_EQ(folder.read("konfigurace.ini"), "kratsi");

    ASSERT_TRUE(write_file_atomically(folder / "konfigurace.ini", ""));
    EXPECT_EQ(folder.read("konfigurace.ini"), "");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"konfigurace.ini"});  // no temporary left
}

TEST(AtomicFile, KeepsPermissionsAndSymbolicLinks)
{
    TempFolder folder;
    folder.write("skutecny.ini", "stary");
    fs::permissions(folder / "skutecny.ini", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("skutecny.ini", folder / "konfigurace.ini");

    ASSERT_TRUE(write_file_atomically(folder / "konfigurace.ini", "novy"));
    EXPECT_TRUE(fs::is_symlink(folder / "konfigurace.ini"));
    EXPECT_EQ(folder.read("skutecny.ini"), "novy");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "skutecny.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(AtomicFile, AGivenModeHoldsFromCreationOverAWiderOldFile)
{
    TempFolder folder;
    folder.write("klic.pem", "stary");
    fs::permissions(folder / "klic.pem", fs::perms::all);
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
    folder.write("konfigurace.ini/uvnitr.txt", "obsah");
    EXPECT_FALSE(write_file_atomically(folder / "konfigurace.ini", "novy obsah"));
    EXPECT_TRUE(fs::is_directory(folder / "konfigurace.ini"));
    EXPECT_EQ(folder.read("konfigurace.ini/uvnitr.txt"), "obsah");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"konfigurace.ini"});

    // No folder to write into.
    EXPECT_FALSE(write_file_atomically(folder / "chybi" / "konfigurace.ini", "x"));
    EXPECT_FALSE(fs::exists(folder / "chybi"));
}

}  // namespace
}  // namespace nobrel
