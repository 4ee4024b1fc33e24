/*
 * Checks the two reports of the till, the day close and the copy of a stored receipt, from the
 * journal database to the printed file and the PDF. The fixture writes a journal of known receipts
 * into a temporary folder and sets a printer that writes into vystup.txt there, so a test reads
 * back exactly the bytes printed. The PDFs are turned into text by pdftotext and compared with the
 * same report. Fixed time and recorded dialogs make file names, dates and messages predictable.
 * The page and the EET exchange are wired in as well, to show that a report leaves them alone.
 */
#include "devices/day_reports.h"

#include "core/code_pages.h"
#include "core/testing/fixed_clock.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"
#include "devices/pdf_copy.h"
#include "devices/tests/pdf_tools.h"
#include "storage/day_close.h"
#include "storage/tests/known_day.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace nobrel::devices {
namespace {

namespace fs = std::filesystem;
using testing::RecordingDialogs;
using testing::RecordingPage;
using testing::TempFolder;
using ::testing::IsEmpty;

// Takes the place of a real printer, so no test can put anything on paper.
class NoSystemPrinter final : public SystemPrinter {
public:
    void print(const std::string&, const std::string&, const PrintLayout&) override { ++prints; }
    int prints = 0;
};

/// The till at the end of the known day: its journal, a printer into a file, a PDF folder.
class EndOfDay : public ::testing::Test {
protected:
    // The printer's target is a file name, and the line width of 40 is the one the expected texts
    // are laid out for. The PDF folder is not made here; the code under test has to create it.
    EndOfDay()
    {
        testing::write_known_journal(folder / "data.sqlite");
        settings.tiskarna = "vystup.txt";
        settings.sirkaradku = 40;
        settings.dic_popl = "CZ00000019";
        settings.id_provoz = "11";
        settings.id_pokl = "Kasa1";
    }
    fs::path pdf_folder() const { return folder / "bin" / "uctenky"; }
    /// The text of a PDF as pdftotext gives it, each line as the report's CR LF line.
    static std::string pdf_text(const fs::path& pdf)
    {
        // Needs the pdftotext program. "-layout" keeps the columns side by side, "-" sends the
        // text to standard output, and the path is quoted because names of PDF copies contain
        // spaces.
        std::string text = test_support::run_command("pdftotext -layout -q " + test_support::quoted(pdf) + " -");
        std::string lines;
        for (char c : text) {
            // pdftotext ends each page with a form feed, which is not part of the report.
            if (c == '\f') continue;
            // Padding at the end of the line is dropped before the CR LF is added. The stripping
            // cannot reach into the line before, since that one already ends in a line feed.
            if (c == '\n') {
                while (!lines.empty() && lines.back() == ' ') lines.pop_back();
                lines += "\r\n";
            } else {
                lines += c;
            }
        }
        while (lines.ends_with("\r\n\r\n")) lines.erase(lines.size() - 2);
        // By now the surplus line ends are gone: "a\r\n\r\n\r\n" has lost one CR LF a round and
        // come down to "a\r\n".
        return lines;
    }

    // Splits at any white space, so two texts compare equal when only their column spacing or line
    // breaks differ.
    static std::vector<std::string> words(const std::string& text)
    {
        std::vector<std::string> found;
        std::istringstream in(text);
        for (std::string word; in >> word;) found.push_back(word);
        return found;
    }

    TempFolder folder;
    RecordingPage page;
    RecordingDialogs dialogs;
    testing::FixedClock clock{testing::local_time(2026, 12, 15, 20, 0, 0)};
    NoSystemPrinter system_printer;
    // Raised by the callback handed to the printer below; the reports are expected to leave it at
    // zero.
    int exchanges = 0;
    // Declared after the page, the dialogs, the clock and the system printer because it works with
    // those very objects: a test that sets the clock later changes what this printer prints.
    ReceiptPrinter printer{{page, dialogs, clock, system_printer, [this] { ++exchanges; }, [](auto) {}},
                           {folder.path(), folder / "bin"}};
    // The journal written in the constructor, and the same "bin" folder that the printer has.
    ReportPlaces places{folder / "data.sqlite", folder / "bin"};
    config::Settings settings;
};

// The first figure is the "1500" that the tests pass in, as the report writes it with two
// decimals.
const std::string expected_report = testing::known_day_close_report("1500.00", "1773.30");

TEST_F(EndOfDay, DayClosePrintedAndSavedAsPdf)
{
    ASSERT_TRUE(print_day_close(printer, settings, dialogs, clock, places, "1500", "15.12.2026"));
    // The file holds the text in the default code page, so the expected UTF-8 text is converted
    // before comparing. Four line feeds follow the report.
    EXPECT_EQ(folder.read("vystup.txt"), to_default_code_page(expected_report) + "\n\n\n\n");
    // The day goes in as 15.12.2026, but the file name carries it as 2026-12-15.
    const fs::path pdf = day_close_pdf_path(folder / "bin", "2026-12-15");
    EXPECT_EQ(pdf, pdf_folder() / "uzaverka-2026-12-15.pdf");
    // pdftotext spaces the columns by glyph positions only roughly: the same words in the same order.
    EXPECT_EQ(words(pdf_text(pdf)), words(expected_report));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    // A report, not a receipt: the page and EET are left alone.
    EXPECT_THAT(page.scripts, IsEmpty());
    EXPECT_EQ(exchanges, 0);
}

TEST_F(EndOfDay, DayCloseInTheReceiptsCodePage)
{
    settings.kodovani = 852;
    ASSERT_TRUE(print_day_close(printer, settings, dialogs, clock, places, "1500", "15.12.2026"));
    // The dereference relies on code page 852 having every character of the report; it has the
    // Czech letters.
    EXPECT_EQ(folder.read("vystup.txt"), *encode_in_code_page(expected_report, 852) + "\n\n\n\n");
}

TEST_F(EndOfDay, NextDaysCloseStillListsTheReceiptWaitingSinceTheDayBefore)
{
    clock.set(testing::local_time(2026, 12, 16, 20, 0, 0));
    ASSERT_TRUE(print_day_close(printer, settings, dialogs, clock, places, "0", "16.12.2026"));
    // 102 of the 15th waits; 103 was refused on its own day and 98 got its FIK later.
    const std::string listed = storage::report_line("Účtenky bez FIK", "1", 40) +
                               "č. 102 z 15.12.2026 čeká na odeslání\r\n----";
    // The listed text runs on into the rule of dashes, so it also proves that no other receipt
    // follows 102; the count of 1 agrees.
    EXPECT_THAT(folder.read("vystup.txt"), ::testing::HasSubstr(to_default_code_page(listed)));
    // pdftotext pads lines by glyph positions; the listed line itself is whole.
    EXPECT_THAT(pdf_text(day_close_pdf_path(folder / "bin", "2026-12-16")),
                ::testing::HasSubstr("\r\nč. 102 z 15.12.2026 čeká na odeslání\r\n"));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(EndOfDay, DayInAnotherFormIsRefused)
{
    for (const char* day : {"15.12.26", "prosinec", ""}) {
        // The fixture is shared by the whole loop, so the box of the previous day has to go before
        // the next comparison.
        dialogs.boxes.clear();
        EXPECT_FALSE(print_day_close(printer, settings, dialogs, clock, places, "0", day)) << day;
        EXPECT_EQ(dialogs.boxes, (std::vector<RecordingDialogs::Box>{{"message", "chyba", "Zkontrolujte správnost datumu"}}));
    }
    // Checked once after the loop: a single print by one of the refused days would have left the
    // file behind.
    EXPECT_FALSE(fs::exists(folder / "vystup.txt"));
}

TEST_F(EndOfDay, ASecondCloseOfTheDayKeepsItsNumberAndSaysSo)
{
    ASSERT_TRUE(print_day_close(printer, settings, dialogs, clock, places, "1500", "15.12.2026"));
    ASSERT_TRUE(print_day_close(printer, settings, dialogs, clock, places, "1500", "15.12.2026"));
    // The repeated close keeps number 1 and adds the line saying it is the 2nd print. As the file
    // starts with this text, the second print replaced the first one instead of being appended.
    EXPECT_THAT(from_default_code_page(folder.read("vystup.txt")),
                ::testing::StartsWith("UZÁVĚRKA DNE 15.12.2026\r\n"
                                      "Uzávěrka č.                            1\r\n"
                                      "Opakovaný tisk                        2.\r\n"
                                      "DIČ                           CZ00000019\r\n"));
    ASSERT_TRUE(print_day_close(printer, settings, dialogs, clock, places, "0", "16.12.2026"));
    // The next day gets number 2, not 3: the repeat used no number up. The line about repeated
    // printing is absent, with DIČ following directly.
    EXPECT_THAT(from_default_code_page(folder.read("vystup.txt")),
                ::testing::StartsWith("UZÁVĚRKA DNE 16.12.2026\r\nUzávěrka č.                            2\r\nDIČ"));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(EndOfDay, ACloseTheJournalCannotNumberIsToldAndNotPrinted)
{
    // Another program holds the journal's write lock past the report's wait.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "data.sqlite").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without anything being written, so the
    // close can still read the journal but cannot record its number.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(print_day_close(printer, settings, dialogs, clock, places, "1500", "15.12.2026"));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    // Only the beginning is compared; the reason in the brackets is left open.
    EXPECT_THAT(dialogs.boxes[0].text, ::testing::StartsWith("Uzávěrku se nepodařilo sestavit z databáze účtenek ("));
    EXPECT_FALSE(fs::exists(folder / "vystup.txt"));
}

TEST_F(EndOfDay, CopyOfAReceiptPrintsItsStoredTextWithKopie)
{
    // Without this setting a receipt copy leaves no PDF, unlike a day close.
    settings.tiskpdf = true;
    // Five days after the sale, so the two times can be told apart: the head must show this one,
    // while the receipt's own date further down stays 15.12.2026 09:30:10.
    clock.set(testing::local_time(2026, 12, 20, 9, 15, 0));
    ASSERT_TRUE(print_receipt_copy(printer, settings, dialogs, clock, places,
                                   {"Obchod U Lípy\r\nDIČ CZ00000019", true, "Děkujeme"}, "102"));
    const std::string printed = from_default_code_page(folder.read("vystup.txt"));
    EXPECT_TRUE(printed.starts_with("*****************KOPIE******************\r\n"
                                    "Kopie vytištěna: 20.12.2026 09:15:00\r\n"
                                    "Obchod U Lípy\r\nDIČ CZ00000019\r\n\r\n"))
        << printed;
    // The item lines come from the journal, not from the page, which is empty in this test.
    EXPECT_THAT(printed, ::testing::HasSubstr("Mléko                     1    10     11\r\n"
                                              "Sýr                       1    15  115.5\r\n"));
    EXPECT_THAT(printed, ::testing::HasSubstr("Číslo účtenky: 102\r\nDatum: 15.12.2026 09:30:10\r\nDěkujeme\r\n"
                                              "bkp: 01234567-89ABCDEF-01234567-89ABCD\r\nEF-01234562\r\n"
                                              "Provozovna: 11\r\nPokladna: Kasa1\r\nRežim tržby: běžný\r\n"
                                              "pkp:\r\ncGtwIDEwMg==\r\n"));
    // The clock stands still, so the name worked out here is the one the print used.
    const fs::path pdf = pdf_copy_path(folder / "bin", "102-kopie", clock.now());
    // Its PDF copy holds the same words; pdftotext places the item columns only roughly.
    EXPECT_EQ(words(pdf_text(pdf)), words(printed));
    EXPECT_THAT(page.scripts, IsEmpty());
    EXPECT_EQ(exchanges, 0);
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(EndOfDay, OutcomeTellsWhatReachedThePrinterAndWhereThePdfWent)
{
    struct Case {
        bool copy;
        bool printer_works;  ///< false: the file printer's target is a folder, so the print fails
        bool tiskpdf;
        bool pdf_folder_works;  ///< false: a file stands where the PDF folder goes
        bool printed;
        std::optional<fs::path> pdf;
    };
    const fs::path close_pdf = pdf_folder() / "uzaverka-2026-12-15.pdf";
    const fs::path copy_pdf = pdf_copy_path(folder / "bin", "102-kopie", clock.now());
    // The rows show that a day close writes its PDF even with tiskpdf off, while a copy does so
    // only with it on. Printing and PDF are independent: either can fail and the other is still
    // done and reported.
    const Case cases[] = {
        {false, true, false, true, true, close_pdf},
        {false, false, false, true, false, close_pdf},
        {false, true, false, false, true, std::nullopt},
        {true, true, false, true, true, std::nullopt},
        {true, true, true, true, true, copy_pdf},
        {true, false, true, true, false, copy_pdf},
        {true, true, true, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.copy ? "copy" : "close") + (c.printer_works ? "" : ", printer failing") +
                                 (c.tiskpdf ? ", tiskpdf" : "") + (c.pdf_folder_works ? "" : ", PDF refused");
        fs::remove_all(folder / "vystup.txt");
        // Each case uses the same file names again, so a PDF left from the round before would make
        // the check for an existing file pass wrongly.
        fs::remove_all(folder / "bin");
        dialogs.boxes.clear();
        // A folder cannot be opened for writing as a file, which makes the print fail.
        if (!c.printer_works) fs::create_directory(folder / "vystup.txt");
        // With a plain file called "bin" the folder bin/uctenky cannot be created. The temporary
        // stream is closed at the end of the statement, before the report runs.
        if (!c.pdf_folder_works) std::ofstream(folder / "bin") << "not a folder";
        settings.tiskpdf = c.tiskpdf;
        const ReportOutcome outcome = c.copy ? print_receipt_copy(printer, settings, dialogs, clock, places, {}, "102")
                                             : print_day_close(printer, settings, dialogs, clock, places, "1500", "15.12.2026");
        // "made" says that the report could be put together; it stays true even when the printer
        // or the PDF fails.
        EXPECT_TRUE(outcome.made) << name;
        EXPECT_EQ(outcome.printed, c.printed) << name;
        EXPECT_EQ(outcome.pdf, c.pdf) << name;
        // Where a PDF is expected, the file must really exist; for the other rows both sides are
        // false.
        EXPECT_EQ(c.pdf && fs::is_regular_file(*c.pdf), c.pdf.has_value()) << name;
        // A PDF that could not be written is told as before; a printer's failure passes silently.
        EXPECT_EQ(dialogs.boxes.size(), c.pdf_folder_works ? 0u : 1u) << name;
    }
    fs::remove_all(folder / "bin");
}

TEST_F(EndOfDay, CopyOfAnUnknownNumberIsTold)
{
    // The number is looked up in the journal first, so an unknown one ends in a message before
    // anything is printed.
    EXPECT_FALSE(print_receipt_copy(printer, settings, dialogs, clock, places, {}, "999"));
    EXPECT_EQ(dialogs.boxes,
              (std::vector<RecordingDialogs::Box>{{"message", "Message", "Účtenka číslo 999 v databázi účtenek není."}}));
    EXPECT_FALSE(fs::exists(folder / "vystup.txt"));
}

}  // namespace
}  // namespace nobrel::devices
