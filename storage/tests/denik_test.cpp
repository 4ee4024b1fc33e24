/*
 * Runs the journal against real files in a temporary folder and compares sjetina.txt byte for byte
 * after each receipt. The expected layout is the latest receipt number on the first line, then for
 * each receipt a date line and its item lines. Early tests make a new Denik for each file; later
 * ones keep one Denik over several sales, so what it remembers between calls is exercised too.
 * RecordingDialogs collects the message boxes, which shows that success is silent and a failure is
 * told once.
 */
#include "storage/denik.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nobrel::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

// The items are joined by CRLF with no break after the last one, so the final CRLF in the expected
// texts has to come from the journal. The same item text is repeated in `appended` and
// journalled(); change all three together.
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
    // What must stand between the new number line and the appended receipt; the number line itself
    // is left out because its ending varies.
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
        // A null `before` leaves the file absent, which is a different case from writing an empty
        // one.
        if (c.before) folder.write("sjetina.txt", c.before);
        RecordingDialogs dialogs;
        EXPECT_TRUE(storage::Denik(folder / "sjetina.txt").zapisdenik(receipt("15"), "05.03.2024 10:15:00", dialogs))
            << c.what;
        // The new number takes over the line ending of the old one: "14\n" becomes "15\n", while a
        // missing or empty file gets CRLF. The appended receipt uses CRLF in every case, so the LF
        // journal ends up with mixed endings.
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
    // "D" is not a full date text and gives no month, so the old content stays in this file
    // instead of moving to an archive.
    ASSERT_TRUE(storage::Denik(folder / "sjetina.txt").zapisdenik(receipt("15"), "D", dialogs));
    EXPECT_THAT(folder.read("sjetina.txt"), ::testing::StartsWith("15\r\nKáva\r\nD\r\nChléb"));
}

TEST(Denik, AJournalThatCannotBeWrittenIsToldAndLeftAlone)
{
    TempFolder folder;
    // A directory under the journal's name exists but cannot be read as a file, which brings up
    // the message with a reason.
    std::filesystem::create_directory(folder / "sjetina.txt");
    RecordingDialogs dialogs;
    EXPECT_FALSE(storage::Denik(folder / "sjetina.txt").zapisdenik(receipt("15"), "D", dialogs));
    // Must be an ASSERT: boxes[0] below would be out of range if no box had been recorded.
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_EQ(dialogs.boxes[0].text, "Účtenku 15 se nepodařilo zapsat do deníku sjetina.txt: soubor nejde přečíst.");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "sjetina.txt"));

    // A folder that is gone: nothing can be written.
    dialogs.boxes.clear();
    // A missing file alone counts as a new journal, so here it is the write that fails and the
    // message carries no reason about reading.
    EXPECT_FALSE(storage::Denik(folder / "gone" / "sjetina.txt").zapisdenik(receipt("16"), "D", dialogs));
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_EQ(dialogs.boxes[0].text, "Účtenku 16 se nepodařilo zapsat do deníku sjetina.txt.");
}

/// What the journal holds after a receipt: its date line and its items.
std::string journalled(const std::string& date_text)
{
    return date_text + "\r\nChléb                      1    21    100\r\nRohlík                     2    15      7\r\n";
}

/// What another program does to sjetina.txt before a sale.
enum class Outside { nothing, number_saved, line_added };

struct Sale {
    const char* number;
    const char* date_text;
    Outside before;
};

TEST(Denik, ReceiptsOfOneRunReadAsIfTheFileWereRewrittenEachTime)
{
    // Appended in place while the file is as the journal left it; read again when anything else
    // wrote it (simple mode's number, an editor) or the number changes its width.
    const Sale sales[] = {
        {"8", "01.12.2026 08:00:00", Outside::nothing},
        {"9", "01.12.2026 08:05:00", Outside::nothing},
        {"10", "01.12.2026 08:10:00", Outside::nothing},
        {"11", "02.12.2026 09:00:00", Outside::nothing},
        {"13", "02.12.2026 09:30:00", Outside::number_saved},
        {"14", "03.12.2026 10:00:00", Outside::line_added},
        {"7", "03.12.2026 10:05:00", Outside::nothing},  // the trader started a new series
    };
    TempFolder folder;
    storage::Denik denik(folder / "sjetina.txt");
    RecordingDialogs dialogs;
    std::string number = "";
    std::string body;
    for (const auto& sale : sales) {
        // 12 is as wide as the 11 it replaces, so this outside write leaves the length of the file
        // unchanged.
        if (sale.before == Outside::number_saved) folder.write("sjetina.txt", "12\r\n" + body);
        if (sale.before == Outside::line_added) {
            folder.write("sjetina.txt", number + "\r\n" + body + "poznámka");  // no line break after it
            // The break is added only to the expected text, after the file was written without it:
            // the journal has to finish that line before appending the date.
            body += "poznámka\r\n";
        }
        // Stops at the first failure, since each later expectation builds on the body gathered so
        // far.
        ASSERT_TRUE(denik.zapisdenik(receipt(sale.number), sale.date_text, dialogs)) << sale.number;
        number = sale.number;
        body += journalled(sale.date_text);
        EXPECT_EQ(folder.read("sjetina.txt"), number + "\r\n" + body) << sale.number;
    }
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    // Every sale falls in December 2026, so the turn of a month never comes up and nothing may be
    // archived.
    EXPECT_FALSE(std::filesystem::exists(denik.archive_of("2026-11")));
}

struct Rotation {
    const char* what;
    const char* before;          // sjetina.txt before the first sale of December
    const char* archive_before;  // sjetina-RRRR-MM.txt already there; nullptr: none
    const char* archive;         // the archive that holds `before` afterwards
};

TEST(Denik, TheFirstReceiptOfAMonthMovesTheEarlierOnesIntoTheirMonthsArchive)
{
    // The archive's month comes from the last date line: 03.01.2024 followed by 15.10.2026 gives
    // 2026-10. An archive with identical bytes is reused, while a different one keeps its name and
    // the new copy gets the suffix -2. Any month other than the sale's counts, even a later one.
    const Rotation cases[] = {
        {"November's receipts", "14\r\n30.11.2026 22:00:00\r\nKáva   1 21 45\r\n", nullptr, "sjetina-2026-11.txt"},
        {"an old file of many months goes whole to its last month",
         "14\r\n03.01.2024 09:00:00\r\nČaj\r\n15.10.2026 10:00:00\r\nKáva\r\n", nullptr,
         "sjetina-2026-10.txt"},
        {"bytes as they were, ISO-8859-1 too", "14\r\n30.11.2026 22:00:00\r\nK\xE1va\n", nullptr,
         "sjetina-2026-11.txt"},
        {"a run killed after the copy finds its copy", "14\r\n30.11.2026 22:00:00\r\nKáva\r\n",
         "14\r\n30.11.2026 22:00:00\r\nKáva\r\n", "sjetina-2026-11.txt"},
        {"another archive of that month stays", "14\r\n30.11.2026 22:00:00\r\nKáva\r\n", "jiný\r\n",
         "sjetina-2026-11-2.txt"},
        {"a later month (a clock set back) is archived too", "14\r\n05.01.2027 08:00:00\r\nKáva\r\n", nullptr,
         "sjetina-2027-01.txt"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        folder.write("sjetina.txt", c.before);
        if (c.archive_before) folder.write("sjetina-2026-11.txt", c.archive_before);
        storage::Denik denik(folder / "sjetina.txt");
        RecordingDialogs dialogs;
        ASSERT_TRUE(denik.zapisdenik(receipt("15"), "01.12.2026 00:00:01", dialogs)) << c.what;
        // The copy includes the old number line and is not converted to UTF-8, unlike a journal
        // that is rewritten within its month.
        EXPECT_EQ(folder.read(c.archive), c.before) << c.what;
        // Matters for the "jiný" case, where the archive already there must not be overwritten or
        // extended.
        if (c.archive_before) {
            EXPECT_EQ(folder.read("sjetina-2026-11.txt"), c.archive_before) << c.what;
        }
        EXPECT_EQ(folder.read("sjetina.txt"), "15\r\n" + journalled("01.12.2026 00:00:01")) << c.what;
        EXPECT_THAT(dialogs.boxes, IsEmpty()) << c.what;
    }
}

TEST(Denik, AMonthChangeWithinARunStartsTheFileAnew)
{
    TempFolder folder;
    storage::Denik denik(folder / "sjetina.txt");
    RecordingDialogs dialogs;
    ASSERT_TRUE(denik.zapisdenik(receipt("1"), "31.12.2026 23:59:59", dialogs));
    ASSERT_TRUE(denik.zapisdenik(receipt("2"), "31.12.2026 23:59:59", dialogs));
    ASSERT_TRUE(denik.zapisdenik(receipt("3"), "01.01.2027 00:00:00", dialogs));
    // The archive keeps number 2, the last one written before the change, and both receipts
    // although their date texts are equal.
    EXPECT_EQ(folder.read("sjetina-2026-12.txt"),
              "2\r\n" + journalled("31.12.2026 23:59:59") + journalled("31.12.2026 23:59:59"));
    EXPECT_EQ(folder.read("sjetina.txt"), "3\r\n" + journalled("01.01.2027 00:00:00"));
}

TEST(Denik, DateTextsThatGiveAMonth)
{
    EXPECT_EQ(storage::month_of_date_text("05.03.2024 10:15:00"), "2024-03");
    // The form is strict: a one-digit day or hour, other separators or a trailing space give an
    // empty month.
    for (const char* text : {"", "D", "5.03.2024 10:15:00", "05.03.2024 9:15:00", "05-03-2024 10:15:00",
                             "05.03.2024 10:15:00 ", "2024-03-05T10:15:00"})
        EXPECT_EQ(storage::month_of_date_text(text), "") << text;
}

}  // namespace
}  // namespace nobrel::testing
