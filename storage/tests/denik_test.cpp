#include "storage/denik.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nobrel::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

receipts::uctenka receipt(const std::string& number)
{
    receipts::uctenka r;
    r.cislo_uctenky = number;
    r.polozky = "Chléb                      1    21    100\r\nRohlík                     2    15      7";
    return r;
}

struct Journalling {
    const char* what;
    const char* before;  // nullptr: no file
    const char* after;
};

TEST(Denik, TheNumberGoesFirstAndTheReceiptIsAppended)
{
    const char* appended = "05.03.2024 10:15:00\r\nChléb                      1    21    100\r\n"
                           "Rohlík                     2    15      7\r\n";
    const Journalling cases[] = {
        {"a missing file is created", nullptr, ""},
        {"an empty file", "", ""},
        {"the old number is replaced, the rest kept", "14\r\n04.03.2024 9:00:00\r\nKáva   1 21 45\r\n",
         "04.03.2024 9:00:00\r\nKáva   1 21 45\r\n"},
        {"lines keep their own endings", "14\n04.03.2024 9:00:00\nKáva   1 21 45\n",
         "04.03.2024 9:00:00\nKáva   1 21 45\n"},
        {"a last line without a break gets one", "14\r\nKáva   1 21 45", "Káva   1 21 45\r\n"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        if (c.before) folder.write("sjetina.txt", c.before);
        RecordingDialogs dialogs;
        EXPECT_TRUE(storage::zapisdenik(folder / "sjetina.txt", receipt("15"), "05.03.2024 10:15:00", dialogs))
            << c.what;
        const std::string first_ending = c.before && std::string(c.before).starts_with("14\n") ? "\n" : "\r\n";
        EXPECT_EQ(folder.read("sjetina.txt"), "15" + first_ending + c.after + appended) << c.what;
        EXPECT_THAT(dialogs.boxes, IsEmpty()) << c.what;
    }
}

TEST(Denik, AFileInAnotherEncodingIsRewrittenInUtf8)
{
    TempFolder folder;
    folder.write("sjetina.txt", "14\r\nK\xE1va\r\n");  // ISO-8859-1, as an old editor may leave it
    RecordingDialogs dialogs;
    ASSERT_TRUE(storage::zapisdenik(folder / "sjetina.txt", receipt("15"), "D", dialogs));
    EXPECT_THAT(folder.read("sjetina.txt"), ::testing::StartsWith("15\r\nKáva\r\nD\r\nChléb"));
}

TEST(Denik, AJournalThatCannotBeWrittenIsToldAndLeftAlone)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "sjetina.txt");
    RecordingDialogs dialogs;
    EXPECT_FALSE(storage::zapisdenik(folder / "sjetina.txt", receipt("15"), "D", dialogs));
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_EQ(dialogs.boxes[0].text, "Účtenku 15 se nepodařilo zapsat do deníku sjetina.txt: soubor nejde přečíst.");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "sjetina.txt"));

    // A folder that is gone: nothing can be written.
    dialogs.boxes.clear();
    EXPECT_FALSE(storage::zapisdenik(folder / "gone" / "sjetina.txt", receipt("16"), "D", dialogs));
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_EQ(dialogs.boxes[0].text, "Účtenku 16 se nepodařilo zapsat do deníku sjetina.txt.");
}

}  // namespace
}  // namespace nobrel::testing
