// Receipts printed through the toolkit's HTML printout and GTK printing onto the PDF queues of a
// private CUPS; runs under Xvfb with the toolkit started (see main below).
#include "devices/receipt_printing.h"
#include "devices/tests/pdf_tools.h"
#include "devices/tests/private_cups.h"
#include "devices/wx_system_printer.h"

#include "core/testing/fixed_clock.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"

#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <memory>

namespace nobrel::devices {
namespace {

namespace fs = std::filesystem;
using test_support::monospace_text;
using test_support::pdf_text;
using test_support::PrivateCups;
using testing::TempFolder;
using ::testing::IsEmpty;

const std::string& receipt = test_support::czech_receipt;

int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

/// Jobs the queue has taken so far, finished ones included.
int jobs_of(const std::string& queue)
{
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    cupsFreeJobs(count, jobs);
    return count;
}

/// One private CUPS for the whole suite, with two PDF queues; "Kancelar" is its default.
class SystemPrinting : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        cups = std::make_unique<PrivateCups>();
        cups->add_pdf_printer("Kasa");
        cups->add_pdf_printer("Kancelar");
        cups->set_default("Kancelar");
    }
    static void TearDownTestSuite() { cups.reset(); }

    void SetUp() override
    {
        for (const auto& pdf : cups->pdf_files()) fs::remove(pdf);
    }

    /// Prints the receipt as the page shows it, with these settings.
    void print(const config::Settings& settings)
    {
        testing::RecordingPage page;
        std::string escaped;
        for (char c : receipt) escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
        page.source = "<!--nekoukej--><pre id=\"ucet\">" + escaped + "</pre><!--nekoukej2-->";
        testing::FixedClock clock(std::chrono::system_clock::now());
        WxSystemPrinter system_printer;
        ReceiptPrinter printer({page, dialogs, clock, system_printer, {}, [](std::chrono::milliseconds) {}},
                               {folder.path(), folder / "bin"});
        eet::Flags flags;
        receipts::uctenka record;
        // The receipt carries no codes: the trader says to print it all the same.
        dialogs.answers = {true};
        printer.vytiskniuctenku(settings, flags, record);
        if (!dialogs.boxes.empty() && dialogs.boxes.front().caption == "Nezaevidovaná účtenka")
            dialogs.boxes.erase(dialogs.boxes.begin());
        ASSERT_TRUE(cups->wait_until_idle(std::chrono::seconds(90))) << cups->error_log();
    }

    /// The one PDF the queues wrote.
    fs::path printed_pdf()
    {
        const auto pdfs = cups->pdf_files();
        EXPECT_EQ(pdfs.size(), 1u) << cups->error_log();
        return pdfs.empty() ? fs::path() : pdfs.front();
    }

    static std::unique_ptr<PrivateCups> cups;
    TempFolder folder;
    testing::RecordingDialogs dialogs;
};

std::unique_ptr<PrivateCups> SystemPrinting::cups;

TEST_F(SystemPrinting, TheNamedPrinterPrintsTheReceiptAsWritten)
{
    const int before = jobs_of("Kasa");
    config::Settings settings;
    settings.tiskarna = "Kasa";
    print(settings);

    EXPECT_EQ(jobs_of("Kasa"), before + 1);
    EXPECT_EQ(monospace_text(printed_pdf()), receipt + "\n");
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(SystemPrinting, AnEmptyPrinterNameMeansTheDefaultPrinter)
{
    const int kasa = jobs_of("Kasa"), kancelar = jobs_of("Kancelar");
    print(config::Settings{});

    EXPECT_EQ(jobs_of("Kancelar"), kancelar + 1);
    EXPECT_EQ(jobs_of("Kasa"), kasa);
    EXPECT_EQ(monospace_text(printed_pdf()), receipt + "\n");
}

TEST_F(SystemPrinting, SideBySideTheSheetShowsTwoCopiesThePdfCopyOne)
{
    config::Settings settings;
    settings.tiskarna = "Kasa";
    settings.vedlesebe = true;
    settings.tiskpdf = true;
    print(settings);

    const std::string sheet = pdf_text(printed_pdf());
    EXPECT_EQ(occurrences(sheet, "Číslo účtenky: 125"), 2) << sheet;
    EXPECT_EQ(occurrences(sheet, "Sýr & víno <Brie>"), 2) << sheet;

    const auto copies = fs::directory_iterator(folder / "bin" / "uctenky");
    const fs::path copy = copies->path();
    EXPECT_THAT(copy.filename().string(), ::testing::StartsWith("125-"));
    EXPECT_EQ(monospace_text(copy), receipt + "\n");
}

/// How the receipt lies on the sheet.
struct Sheet {
    bool rotated = false;  ///< the lines run up the sheet: landscape on upright paper
    double edge = 1e9;     ///< the text's distance from the sheet's left edge, in points
    double thickness = 0;  ///< the height of a line of text across its run, in points
};

Sheet sheet_of(const fs::path& pdf)
{
    Sheet sheet;
    const auto words = test_support::word_boxes(pdf);
    for (const auto& w : words) {
        const double across = w.x_max - w.x_min, along = w.y_max - w.y_min;
        if (test_support::characters(w.text) >= 4 && along > across) sheet.rotated = true;
        sheet.edge = std::min(sheet.edge, w.x_min);
    }
    for (const auto& w : words) sheet.thickness = std::max(sheet.thickness, sheet.rotated ? w.x_max - w.x_min : w.y_max - w.y_min);
    return sheet;
}

TEST_F(SystemPrinting, SizeMarginsAndOrientationReachTheSheet)
{
    config::Settings settings;
    settings.tiskarna = "Kasa";
    print(settings);
    const Sheet plain = sheet_of(printed_pdf());
    EXPECT_FALSE(plain.rotated);
    EXPECT_NEAR(plain.edge, 0, 2);

    for (const auto& pdf : cups->pdf_files()) fs::remove(pdf);
    settings.tiskvelikost = 11;
    settings.okrtisk = true;
    settings.nasirku = true;
    print(settings);
    const Sheet set = sheet_of(printed_pdf());
    EXPECT_TRUE(set.rotated);
    EXPECT_NEAR(set.edge, 10 * 72 / 25.4, 3) << "10 mm";
    EXPECT_NEAR(set.thickness / plain.thickness, 11.0 / 8.0, 0.08);
}

TEST_F(SystemPrinting, AnUnknownPrinterPrintsNothingAndSaysNothing)
{
    config::Settings settings;
    settings.tiskarna = "Neni_Takova";
    print(settings);
    EXPECT_THAT(cups->pdf_files(), IsEmpty());
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

}  // namespace
}  // namespace nobrel::devices
