// The whole shop's day close printed from the central journal, beside a private PostgreSQL 15
// started by tests/with-postgres.sh.
#include "core/code_pages.h"
#include "core/testing/fixed_clock.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"
#include "devices/day_reports.h"
#include "devices/tests/pdf_tools.h"
#include "storage/tests/known_day.h"
#include "storage/tests/known_shop_day.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nobrel::devices {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Stands in for the desktop printer and drops what it is given, so the tests judge only the text
// file, the PDF and the dialogs.
class NoSystemPrinter final : public SystemPrinter {
public:
    void print(const std::string&, const std::string&, const PrintLayout&) override {}
};

/// A till at the end of the shop's known day, printing into a file, its PDFs under "bin".
class ShopEndOfDay : public ::testing::Test {
protected:
    // The shop's day is written once for the suite and shared by the tests, while the output
    // folder below is new for each test. A test that changed the stored day would change it for
    // the next one too.
    static void SetUpTestSuite()
    {
        tills = std::make_unique<testing::TempFolder>();
        storage::write_shop_day(tills->path());
    }
    static void TearDownTestSuite() { tills.reset(); }

    // The printer name is a file name, so the printout lands in the test's own folder, where it
    // can be read back.
    ShopEndOfDay()
    {
        settings.tiskarna = "vystup.txt";
        settings.sirkaradku = 40;
    }
    // The tests vary just the server connection and the day, which is passed as text the way it is
    // typed, such as "1.9.2025". The result tells whether the report was printed.
    bool print(const std::string& connection, const std::string& day)
    {
        return print_shop_day_close(printer, settings, dialogs, clock, folder / "bin", connection, "1500", day);
    }

    static inline std::unique_ptr<testing::TempFolder> tills;
    testing::TempFolder folder;
    testing::RecordingPage page;
    testing::RecordingDialogs dialogs;
    testing::FixedClock clock{testing::local_time(2025, 9, 1, 20, 0, 0)};
    NoSystemPrinter system_printer;
    int exchanges = 0;
    // Members are built in the order they are declared: the folder, page, dialogs, clock and
    // system printer stand above because this initialiser uses them. The first callback counts its
    // calls in exchanges, which lets a test prove that none was made.
    ReceiptPrinter printer{{page, dialogs, clock, system_printer, [this] { ++exchanges; }, [](auto) {}},
                           {folder.path(), folder / "bin"}};
    config::Settings settings;
};

TEST_F(ShopEndOfDay, PrintedAndSavedAsPdf)
{
    ASSERT_TRUE(print(storage::till_connection(), "1.9.2025"));
    const std::string report = storage::known_shop_day_close_report();
    // The text file holds the report in the default code page with four line feeds after it,
    // whereas the PDF below is compared with the report's own text.
    EXPECT_EQ(folder.read("vystup.txt"), to_default_code_page(report) + "\n\n\n\n");
    // The day typed as 1.9.2025 appears in the file name as 2025-09-01.
    const fs::path pdf = shop_day_close_pdf_path(folder / "bin", "2025-09-01");
    EXPECT_EQ(pdf, folder / "bin" / "uctenky" / "uzaverka-obchod-2025-09-01.pdf");
    EXPECT_EQ(test_support::pdf_text(pdf), test_support::with_line_feeds(report));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    // A report, not a receipt: the page and EET are left alone.
    EXPECT_THAT(page.scripts, IsEmpty());
    EXPECT_EQ(exchanges, 0);
}

// Each refusal must return false, show exactly one message naming its cause, and leave neither a
// text file nor a PDF folder behind.
TEST_F(ShopEndOfDay, RefusedServerOrDayPrintsAndWritesNothing)
{
    struct Case {
        const char* name;
        std::string connection;
        bool server_stopped;
        std::string day;
        std::string told;
    };
    // The first two expected texts end at the opening bracket, so the detail that follows it is
    // not compared. The last case has a working connection, which leaves the two-digit year as the
    // only reason to refuse.
    const Case cases[] = {
        {"wrong password", storage::configured("pokladna", " password=nespravne-heslo connect_timeout=5"), false,
         "1.9.2025", "Centrální deník obchodu odmítl přihlášení pokladny ("},
        {"server stopped", storage::till_connection(), true, "1.9.2025", "Centrální deník obchodu není dostupný ("},
        {"no such day", storage::till_connection(), false, "1.9.25", "Zkontrolujte správnost datumu"},
    };
    for (const Case& c : cases) {
        // The fixture lives through the whole loop, so boxes from the case before would spoil the
        // count of one.
        dialogs.boxes.clear();
        if (c.server_stopped) storage::control("stop");
        const bool printed = print(c.connection, c.day);
        // Started again before the checks, because a failed ASSERT leaves the test at once and
        // would leave the server stopped for whatever runs next.
        if (c.server_stopped) storage::control("start");
        EXPECT_FALSE(printed) << c.name;
        // An ASSERT, since the lines below read the first box and there must be one.
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.name;
        EXPECT_THAT(dialogs.boxes[0].text, HasSubstr(c.told)) << c.name;
        // The message may carry neither the password that was tried nor the real one.
        EXPECT_THAT(dialogs.boxes[0].text, Not(HasSubstr("nespravne-heslo"))) << c.name;
        EXPECT_THAT(dialogs.boxes[0].text, Not(HasSubstr(storage::password()))) << c.name;
        EXPECT_FALSE(fs::exists(folder / "vystup.txt")) << c.name;
        EXPECT_FALSE(fs::exists(folder / "bin" / "uctenky")) << c.name;
    }
}

}  // namespace
}  // namespace nobrel::devices
