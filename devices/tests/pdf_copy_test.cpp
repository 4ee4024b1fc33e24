/*
 * Checks the PDF copy saved beside a printed receipt: its name and folder, its permissions, text,
 * font, margins and page breaks. Most tests go through print_with_copy(), which puts a text into a
 * page, prints it to a file with the copy switched on and leaves the folder and the dialogs for
 * inspection. The finished PDF is then examined with outside tools such as pdffonts instead of by
 * the code that wrote it. A fixed printing time makes the file name known in advance.
 */
#include "devices/pdf_copy.h"
#include "devices/receipt_printing.h"
#include "devices/tests/pdf_tools.h"

#include "core/testing/fixed_clock.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

namespace nobrel::devices {
namespace {

namespace fs = std::filesystem;
using test_support::run_command;
using test_support::monospace_text;
using test_support::pdf_info;
using test_support::pdf_text;
using test_support::quoted;
using testing::TempFolder;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

/// 5 March 2021, 14:07:09 local time.
std::chrono::system_clock::time_point printed_at()
{
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 121 and 2 stand for March 2021.
    local.tm_year = 2021 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 14;
    local.tm_min = 7;
    local.tm_sec = 9;
    // A negative value lets mktime() find out whether summer time applies, so the hour stays 14 in
    // whatever time zone the tests run.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

const std::string& receipt = test_support::czech_receipt;

// Counts its calls so that a test can show the system printer was left out when the target is a
// file.
class NoSystemPrinter final : public SystemPrinter {
public:
    void print(const std::string&, const std::string&, const PrintLayout&) override { ++prints; }
    int prints = 0;
};

// What has to outlive a print so that a test can look at it; the page, the clock and the printer
// itself last only for one call.
struct Printed {
    TempFolder folder;
    testing::RecordingDialogs dialogs;
    NoSystemPrinter system_printer;
};

/// Prints the receipt to a file with the PDF copy on; the executable's folder is "bin".
void print_with_copy(Printed& p, const std::string& text, config::Settings settings = {})
{
    testing::RecordingPage page;
    std::string escaped;
    // The text becomes part of an HTML source. Going character by character escapes each one once:
    // the "&" of an inserted "&lt;" is not escaped again.
    for (char c : text) escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    page.source = "<!--nekoukej--><pre id=\"ucet\">" + escaped + "</pre><!--nekoukej2-->";
    testing::FixedClock clock(printed_at());
    // The last callback, which is given a time span, does nothing, so no real time is spent in it.
    ReceiptPrinter printer({page, p.dialogs, clock, p.system_printer, {}, [](std::chrono::milliseconds) {}},
                           {p.folder.path(), p.folder / "bin"});
    // Set after the caller's settings have come in, so these two hold for every test whatever it
    // passed; the caller's own object is a copy and stays unchanged.
    settings.tiskarna = "vystup.txt";
    settings.tiskpdf = true;
    eet::Flags flags;
    receipts::uctenka record;
    // A summed receipt carries no codes here: the trader says to print it all the same.
    p.dialogs.answers = {true};
    // The question about a receipt without codes is recorded like any other box. It is removed
    // afterwards when it came first, so a test sees only the boxes that concern the copy.
    printer.vytiskniuctenku(settings, flags, record);
    if (!p.dialogs.boxes.empty() && p.dialogs.boxes.front().caption == "Nezaevidovaná účtenka")
        p.dialogs.boxes.erase(p.dialogs.boxes.begin());
}

TEST(PdfCopy, NamedAfterTheReceiptAndTheTimeOfPrinting)
{
    EXPECT_TRUE(fs::exists(executable_folder() / "devices_tests"));
    // The time is written with underscores: 14:07:09 becomes 14_07_09. Without a receipt number,
    // as in the next check, the name simply begins with the dash.
    EXPECT_EQ(pdf_copy_path("/opt/nobrel", "125", printed_at()), fs::path("/opt/nobrel/uctenky/125-05.03.2021 14_07_09.pdf"));
    EXPECT_EQ(pdf_copy_path("/opt/nobrel", "", printed_at()), fs::path("/opt/nobrel/uctenky/-05.03.2021 14_07_09.pdf"));
}

TEST(PdfCopy, APackageInstalledProgramKeepsItsCopiesInTheWorkingFolder)
{
    // The tests run from the build tree, a folder of their own: the copies go beside the program.
    EXPECT_EQ(pdf_base_folder("/home/obchodnik/Nobrel"), executable_folder());
    testing::TempFolder program;
    EXPECT_EQ(pdf_base_folder("/home/obchodnik/Nobrel", program.path()), program.path());
    // An empty file is enough, as its presence alone decides; from here on the same program folder
    // gives the working folder instead.
    program.write(package_marker, "");
    EXPECT_EQ(pdf_base_folder("/home/obchodnik/Nobrel", program.path()), "/home/obchodnik/Nobrel");
    // Only a file marks the folder; a folder of that name is no marker.
    testing::TempFolder other;
    fs::create_directory(other / package_marker);
    EXPECT_FALSE(installed_by_package(other.path()));
    // An empty path, where no program folder is known, counts as not installed by a package.
    EXPECT_FALSE(installed_by_package({}));
}

TEST(PdfCopy, HoldsTheReceiptOnceWithItsTitleAndSubject)
{
    Printed p;
    config::Settings settings;
    settings.vedlesebe = true;     // for the system printer only
    settings.tiskvelikost = 11;    // likewise
    print_with_copy(p, receipt, settings);

    // The 125 is taken from the receipt's text: the record handed to the printer is empty, and a
    // text without a number gives a name without one.
    const fs::path pdf = p.folder / "bin" / "uctenky" / "125-05.03.2021 14_07_09.pdf";
    ASSERT_TRUE(fs::exists(pdf));
    // The trader's alone, whatever the umask.
    EXPECT_EQ(fs::status(pdf).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(pdf.parent_path()).permissions(), fs::perms::owner_all);
    // Comparing the whole text shows that the receipt is there once: vedlesebe, switched on above,
    // must not put a second one beside it.
    EXPECT_EQ(monospace_text(pdf), receipt + "\n");
    EXPECT_EQ(pdf_info(pdf, "Title"), "EET účtenka");
    EXPECT_EQ(pdf_info(pdf, "Subject"), "EET účtenka, vystavená přes program Nobrel");
    EXPECT_EQ(pdf_info(pdf, "Author"), "");
    EXPECT_EQ(pdf_info(pdf, "Keywords"), "");
    EXPECT_EQ(pdf_info(pdf, "Pages"), "1");
    EXPECT_EQ(pdf_info(pdf, "Page size"), "595.276 x 841.89 pts (A4)");
    // The fixed-width font travels with the document.
    EXPECT_THAT(run_command("pdffonts " + quoted(pdf)), ::testing::ContainsRegex("DejaVuSansMono +(CID )?TrueType.* yes "));
    EXPECT_THAT(p.dialogs.boxes, IsEmpty());
    EXPECT_EQ(p.system_printer.prints, 0);
}

TEST(PdfCopy, FontSizeEightMarginsAndOrientationAsPrinted)
{
    struct Case { const char* what; bool okrtisk; bool nasirku; const char* size; double left; };
    // 10 mm are 10 / 25.4 * 72 = 28.35 points, and landscape swaps the width and height of A4.
    const Case cases[] = {
        {"no margins, upright", false, false, "595.276 x 841.89 pts (A4)", 0},
        {"10 mm margins, landscape", true, true, "841.89 x 595.276 pts (A4)", 28.35},
    };
    for (const auto& c : cases) {
        Printed p;
        config::Settings settings;
        settings.okrtisk = c.okrtisk;
        settings.nasirku = c.nasirku;
        settings.tiskvelikost = 20;  // never applied to the copy
        print_with_copy(p, "Rohlík", settings);
        const fs::path unnamed = p.folder / "bin" / "uctenky" / "-05.03.2021 14_07_09.pdf";
        ASSERT_TRUE(fs::exists(unnamed)) << c.what;
        EXPECT_EQ(pdf_info(unnamed, "Page size"), c.size) << c.what;
        // The word starts at the margin; its box is DejaVu's line box at 8 points.
        const auto words = test_support::word_boxes(unnamed);
        // One word in, one box out; ASSERT because the box is indexed below.
        ASSERT_EQ(words.size(), 1u) << c.what;
        EXPECT_NEAR(words[0].x_min, c.left, 0.5) << c.what;
        // The top margin equals the left one, so the same figure serves for both.
        EXPECT_NEAR(words[0].y_min, c.left, 0.5) << c.what;
        // 8 * 1.164 is about 9.3 points. Had the size of 20 from the settings been applied, the
        // box would be about 23.3 high.
        EXPECT_NEAR(words[0].y_max - words[0].y_min, 8 * 1.164, 0.1) << c.what;
    }
}

TEST(PdfCopy, AnExistingCopyIsReplacedAndAFailureIsTold)
{
    Printed p;
    fs::create_directories(p.folder / "bin" / "uctenky");
    // The fixed time gives the new copy exactly this name, so the old content must be gone
    // afterwards.
    p.folder.write("bin/uctenky/125-05.03.2021 14_07_09.pdf", "old");
    print_with_copy(p, receipt);
    EXPECT_EQ(monospace_text(p.folder / "bin" / "uctenky" / "125-05.03.2021 14_07_09.pdf"), receipt + "\n");

    Printed blocked;
    // A file stands where the folder should be, so bin/uctenky cannot be created and the copy
    // fails.
    blocked.folder.write("bin", "a file where the folder should be");
    print_with_copy(blocked, receipt);
    ASSERT_EQ(blocked.dialogs.boxes.size(), 1u);
    // The message names the file that could not be saved, so the trader can tell which receipt
    // lacks its copy.
    EXPECT_THAT(blocked.dialogs.boxes[0].text, HasSubstr("125-05.03.2021 14_07_09.pdf"));
}

TEST(PdfCopy, ManyLinesRunOntoFurtherPages)
{
    TempFolder folder;
    std::string text;
    for (int i = 1; i <= 150; ++i) text += "Řádek " + std::to_string(i) + "\n";
    ASSERT_TRUE(write_pdf_copy(folder / "long.pdf", text, {8, 10, false}));
    // At about 9.3 points a line, 150 lines need some 1397 points: more than one A4 page of 842,
    // less than two.
    EXPECT_EQ(pdf_info(folder / "long.pdf", "Pages"), "2");
    const std::string read = pdf_text(folder / "long.pdf");
    EXPECT_THAT(read, HasSubstr("Řádek 1\n"));
    EXPECT_THAT(read, HasSubstr("Řádek 150\n"));
}

}  // namespace
}  // namespace nobrel::devices
