#include "app/import_folder.h"

#include "core/testing/temp_folder.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace nobrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using nobrel::testing::TempFolder;
using Clock = ImportFolderWatch::Clock;

fs::path made(const fs::path& folder)
{
    fs::create_directories(folder);
    return folder;
}

class ImportFolder : public ::testing::Test {
protected:
    /// What the watch has ready at that moment after the start, by file name.
    std::vector<std::string> ready_at(std::chrono::milliseconds after)
    {
        std::vector<std::string> names;
        for (const fs::path& file : watch.poll(start + after)) names.push_back(file.filename().string());
        return names;
    }

    TempFolder folder;
    fs::path csv = made(folder / "csv");
    ImportFolderWatch watch{csv};
    Clock::time_point start = Clock::now();
};

TEST_F(ImportFolder, AFileIsReadyOnceItsWriterClosedItAndItStayedQuiet)
{
    ASSERT_TRUE(watch.watching());
    // Still open: however long it waits, it is not ready.
    const int open_file = ::open((csv / "pomalu.csv").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(open_file, 0);
    ASSERT_EQ(::write(open_file, "1;A;1;21;10\n", 12), 12);
    // Written and closed; moved in whole; a writer's hidden temporary; one deleted at once.
    std::ofstream(csv / "hotovo.csv") << "2;B;1;21;10\n";
    std::ofstream(folder / "venku.part") << "3;C;1;21;10\n";
    fs::rename(folder / "venku.part", csv / "presunuto.csv");
    std::ofstream(csv / ".docasny.csv") << "4;D;1;21;10\n";
    std::ofstream(csv / "smazano.csv") << "5;E;1;21;10\n";
    fs::remove(csv / "smazano.csv");

    // The changes count from the poll that sees them.
    EXPECT_THAT(ready_at(0ms), IsEmpty()) << "the quiet time comes first";
    EXPECT_THAT(ready_at(999ms), IsEmpty());
    EXPECT_THAT(ready_at(1000ms), ElementsAre("hotovo.csv", "presunuto.csv"));
    EXPECT_THAT(ready_at(60s), IsEmpty()) << "each once; the open one never";

    // The slow writer's second write, then its close: ready a quiet time after the close only.
    ASSERT_EQ(::write(open_file, "1;F;1;21;10\n", 12), 12);
    ::close(open_file);
    EXPECT_THAT(ready_at(60s), IsEmpty());
    EXPECT_THAT(ready_at(60s + 500ms), IsEmpty());
    EXPECT_THAT(ready_at(61s), ElementsAre("pomalu.csv"));
}

TEST_F(ImportFolder, AMissingFolderIsNotWatched)
{
    ImportFolderWatch missing(folder / "neni");
    EXPECT_FALSE(missing.watching());
    EXPECT_THAT(missing.poll(), IsEmpty());
}

TEST_F(ImportFolder, ConsumedFilesMoveWholeUnderAFreeNameAndWaitingFilesComeOldestFirst)
{
    const auto old = fs::file_time_type::clock::now() - 1h;
    std::ofstream(csv / "b.csv") << "druhy";
    std::ofstream(csv / "a.csv") << "treti";
    std::ofstream(csv / "c.csv") << "prvni";
    fs::last_write_time(csv / "c.csv", old);
    fs::last_write_time(csv / "b.csv", old + 1min);
    fs::last_write_time(csv / "a.csv", old + 2min);
    std::ofstream(csv / ".x.tmp") << "skryty";
    fs::create_directories(csv / consumed_folder_name);
    std::vector<std::string> waiting;
    for (const fs::path& file : waiting_import_files(csv)) waiting.push_back(file.filename().string());
    EXPECT_THAT(waiting, ElementsAre("c.csv", "b.csv", "a.csv"));

    const fs::path done = csv / consumed_folder_name;
    EXPECT_EQ(consume_import_file(csv / "a.csv"), std::nullopt);
    std::ofstream(csv / "a.csv") << "znovu";
    EXPECT_EQ(consume_import_file(csv / "a.csv"), std::nullopt);
    EXPECT_FALSE(fs::exists(csv / "a.csv"));
    EXPECT_EQ(folder.read("csv/zpracovane/a.csv"), "treti");
    EXPECT_EQ(folder.read("csv/zpracovane/a-2.csv"), "znovu");

    // A folder that cannot take it: the file stays and the trader learns why.
    fs::remove_all(done);
    std::ofstream(done) << "soubor";
    const auto failure = consume_import_file(csv / "b.csv");
    ASSERT_TRUE(failure.has_value());
    EXPECT_THAT(*failure, ::testing::HasSubstr("zůstává ve složce csv"));
    EXPECT_EQ(folder.read("csv/b.csv"), "druhy");
}

}  // namespace
}  // namespace nobrel::app
