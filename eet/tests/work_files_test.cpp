#include "eet/work_files.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    vyprazdnisoubor(folder / "slozka.xml", dialogs);
    const Box cannot_open{"message", "Message", "Chyba při vyprázdnění paměti - nešlo otevřít soubor"};
    EXPECT_THAT(dialogs.boxes, ElementsAre(cannot_open, cannot_open));
}

TEST(QueueNames, SecondsSince1970AndUniqueWithinASecond)
{
    TempFolder folder;
    QueueNames names;
    const auto second = std::chrono::system_clock::time_point(1700000000s);
    EXPECT_EQ(names.next(second, folder.path()), "1700000000_odeslat.xml");
    // The first name was only handed out (a refused exchange writes no file): still not reused.
    EXPECT_EQ(names.next(second + 999ms, folder.path()), "1700000000-2_odeslat.xml");
    // Files of an earlier run are never replaced either.
    folder.write("1700000001_odeslat.xml", "stary");
    folder.write("1700000001-2_odeslat.xml", "stary");
    EXPECT_EQ(names.next(second + 1s, folder.path()), "1700000001-3_odeslat.xml");
    EXPECT_EQ(names.next(second + 2s, folder.path()), "1700000002_odeslat.xml");
}

TEST(QueueFiles, OnlyQueueFilesOfTheFolderItselfOldestFirst)
{
    TempFolder folder;
    const auto now = fs::file_time_type::clock::now();
    struct File {
        const char* name;
        std::chrono::seconds age;
    };
    for (const File& f : {File{"1700000300_odeslat.xml", 10s}, File{"1700000100_odeslat.xml", 30s},
                          File{"1700000200_odeslat.xml", 20s}, File{"1700000100_odeslat.xml_vystup.vxml", 40s},
                          File{"1700000100_odeslat.xml_vysledek.vxml", 40s}, File{"vystup.xml", 50s},
                          File{"_odeslat.xml", 5s}}) {
        folder.write(f.name, "x");
        fs::last_write_time(folder / f.name, now - f.age);
    }
    fs::create_directories(folder / "stare" );
    folder.write("stare/1600000000_odeslat.xml", "x");
    fs::create_directory(folder / "1500000000_odeslat.xml");

    EXPECT_THAT(queue_files(folder.path()),
                ElementsAre(folder / "1700000100_odeslat.xml", folder / "1700000200_odeslat.xml",
                            folder / "1700000300_odeslat.xml", folder / "_odeslat.xml"));
    EXPECT_THAT(queue_files(folder / "chybi"), IsEmpty());
}

}  // namespace
}  // namespace nobrel::eet
