/*
 * Works out the cash that should be in the till on a day, as the starting cash plus the journal's
 * totals for that day, and checks the amount written into the page. The Takings fixture stores
 * receipts in a real journal in a temporary folder, then runs denni_trzba through CountingTotals,
 * which notes each query before passing it on. A refused day or amount shows up as a dialog with
 * no script, and a refused day also as no query.
 */
#include "receipts/daily_takings.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"
#include "storage/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace nobrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The parts between the points are trimmed, padded to two digits and put in reverse order, and
// anything after the third is dropped. Text without points only gets the "%". Nothing is validated
// here: "5.3.24" gives "24-03-05%", so unusable days have to be refused by the caller.
TEST(DayPattern, IsYearMonthDayForTheLikeComparison)
{
    const std::pair<const char*, const char*> cases[] = {
        {"5.3.2024", "2024-03-05%"},
        {"05.03.2024", "2024-03-05%"},
        {" 5 . 3 . 2024 ", "2024-03-05%"},
        {"5.3.2024.17", "2024-03-05%"},
        {"2024-03-05", "2024-03-05%"},
        {"5.3.24", "24-03-05%"},
        {"5/3/2024", "5/3/2024%"},
        {"5.3", "03-05%"},
        {"5.b.2024", "2024-0b-05%"},
    };
    for (const auto& [day, pattern] : cases) EXPECT_EQ(receipts::day_pattern(day), pattern) << day;
}

/// Counts the queries on the way to the journal.
class CountingTotals final : public receipts::DayTotals {
public:
    explicit CountingTotals(receipts::DayTotals& journal) : journal_(journal) {}
    std::optional<std::vector<std::string>> totals_like(const std::string& pattern) override
    {
        // Noted before the call, so a query that fails is counted too.
        patterns.push_back(pattern);
        return journal_.totals_like(pattern);
    }
    std::vector<std::string> patterns;

private:
    receipts::DayTotals& journal_;
};

/// A journal in a temporary folder with the receipts of a few days.
class Takings : public ::testing::Test {
protected:
    // Sale and receipt time are set to the same value. A fallback name is given only for a receipt
    // that is to be completed later through doplnfik.
    void store(const std::string& number, const std::string& casovaeet, const std::string& total,
               const std::string& fallback = "")
    {
        receipts::uctenka receipt;
        receipt.cislo_uctenky = number;
        receipt.datum_uctenky = receipt.datum_trzby = casovaeet;
        receipt.cenacelkem = total;
        receipt.fallback = fallback;
        ASSERT_TRUE(journal.zapisuctenku(receipt));
    }

    /// The takings for the day; the statement written into the page, or "" when none was.
    std::string takings(const std::string& cash, const std::string& day)
    {
        // Without this, a refused call would return the statement of the call before it.
        page.scripts.clear();
        receipts::denni_trzba(counting, page, dialogs, cash, day);
        return page.scripts.empty() ? "" : page.scripts.back();
    }

    static std::string shows(const std::string& amount) { return "$(\"#vkasemabyt\").text(\"" + amount + "\");"; }

    // The order of these members matters: the journal is built from the folder and the dialogs,
    // and counting refers to the journal. Destruction runs the other way round.
    TempFolder folder;
    RecordingDialogs dialogs;
    RecordingPage page;
    storage::Journal journal{folder / "data.sqlite", dialogs};
    CountingTotals counting{journal};
};

// Receipts 1 and 4 lie just outside the day at both midnights, and 5 is on the 15th. Each carries
// 999.00, so letting one in would be plain in the result; the right one is 1000 + 126.00 + 35.50 =
// 1161.50.
TEST_F(Takings, StartingCashPlusTheDaysReceipts)
{
    store("1", "2024-03-04T23:59:59+01:00", "999.00");
    store("2", "2024-03-05T00:00:01+01:00", "126.00");
    store("3", "2024-03-05T17:30:00+01:00", "35.50");
    store("4", "2024-03-06T00:00:00+01:00", "999.00");
    store("5", "2024-03-15T10:00:00+01:00", "999.00");

    EXPECT_EQ(takings("1000", "5.3.2024"), shows("1161.50"));
    EXPECT_EQ(takings("1000", "05.03.2024"), shows("1161.50"));
    EXPECT_EQ(takings("1000", "2024-03-05"), shows("1161.50"));
    EXPECT_EQ(takings("1000", "7.3.2024"), shows("1000.00")) << "a day without receipts";
    EXPECT_THAT(counting.patterns, ElementsAre("2024-03-05%", "2024-03-05%", "2024-03-05%", "2024-03-07%"));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

// A day such as "5.3.24" would give a pattern that matches no stored time, and the bare starting
// cash would pass for the day's result. Hence the message, and no query.
TEST_F(Takings, ADayInAnotherFormIsToldAndNotAsked)
{
    store("1", "2024-03-05T10:00:00+01:00", "126.00");
    for (const char* day : {"5.3.24", "5/3/2024", "5. března 2024", "", "5.3"}) {
        dialogs.boxes.clear();
        EXPECT_EQ(takings("1000", day), "") << day;
        ASSERT_THAT(dialogs.boxes, SizeIs(1)) << day;
        EXPECT_EQ(dialogs.boxes[0].caption, "chyba");
        EXPECT_EQ(dialogs.boxes[0].text, "Zkontrolujte správnost datumu");
    }
    EXPECT_THAT(counting.patterns, IsEmpty());
}

// The journal holds only the file name, while doplnfik gets a whole path and the time of the
// resend. That later time must not move the 200.00 to 5 March.
TEST_F(Takings, AResentReceiptCountsOnTheDayItWasSoldAsInTheDayClose)
{
    store("1", "2024-03-04T23:50:00+01:00", "200.00", "1709592600_odeslat.xml");
    ASSERT_TRUE(journal.doplnfik("/kasa/1709592600_odeslat.xml", "2024-03-05T08:00:00+01:00", "fik"));
    EXPECT_EQ(takings("0", "4.3.2024"), shows("200.00"));
    EXPECT_EQ(takings("0", "5.3.2024"), shows("0.00")) << "the resend's day gets nothing of it";
}

// The day's receipts give 126.00 − 35.50 + 0.10 + 0.20 = 90.80, and the total that is not a number
// adds nothing. An empty starting cash counts as 0, and a negative one is allowed: −100 + 90.80 =
// −9.20. A space may group thousands, so "1 500" is read, but "15 00" is refused.
TEST_F(Takings, StartingCashIsReadTheCzechWayAndAnythingElseIsRefused)
{
    store("1", "2024-03-05T10:00:00+01:00", "126.00");
    store("2", "2024-03-05T11:00:00+01:00", "-35.50");  // a return
    store("3", "2024-03-05T12:00:00+01:00", "není číslo");
    store("4", "2024-03-05T13:00:00+01:00", "0.10");
    store("5", "2024-03-05T14:00:00+01:00", "0.20");
    const std::pair<const char*, const char*> cash[] = {
        {"1000", "1090.80"},   {"", "90.80"},         {"1 500", "1590.80"}, {"1000,50", "1091.30"},
        {" 1000.5", "1091.30"}, {"-100", "-9.20"},     {"10 000,00", "10090.80"},
    };
    for (const auto& [starting, result] : cash) EXPECT_EQ(takings(starting, "5.3.2024"), shows(result)) << starting;
    ASSERT_THAT(dialogs.boxes, IsEmpty());

    // Never read as another number: told, and the box keeps what it showed.
    for (const char* starting : {"abc", "1e3", "15 00", "1.000,50", "1500 Kč"}) {
        dialogs.boxes.clear();
        EXPECT_EQ(takings(starting, "5.3.2024"), "") << starting;
        ASSERT_EQ(dialogs.boxes.size(), 1u) << starting;
        EXPECT_EQ(dialogs.boxes[0].text, "Počáteční stav v kase „" + std::string(starting) +
                                             "“ není částka. Zadejte ji číslicemi, např. 1500, 1 500 nebo 1000,50.");
    }
}

// Needs the sqlite3 command-line program. When the query fails, not even the starting cash is
// shown, since it would look like a day without receipts; the database's own message goes into the
// dialog.
TEST_F(Takings, AFailedQueryLeavesThePageAlone)
{
    store("1", "2024-03-05T10:00:00+01:00", "126.00");
    // Another program breaks the journal while it is open.
    ASSERT_EQ(std::system(("sqlite3 '" + (folder / "data.sqlite").string() + "' 'DROP TABLE uctenky;'").c_str()), 0);
    EXPECT_EQ(takings("1000", "5.3.2024"), "");
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_THAT(dialogs.boxes[0].text, ::testing::HasSubstr("no such table: uctenky"));
}

}  // namespace
}  // namespace nobrel::testing
