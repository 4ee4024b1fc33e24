/*
 * Checks the reports read back from a till's SQLite journal (the day close, receipt copies, CSV
 * exports) and the backups of the folder that holds it. Sales go in through storage::Journal or
 * plain SQL, and JournalReader opens the same file to compute figures, which are compared with
 * whole expected texts or with sums in hundredths of a crown. The KnownDay tests share one
 * prepared set of receipts, while the others build their own journal in a temporary folder. Tests
 * that change the journal do so before they read it again, and connections used for writing are
 * mostly scoped so that they close first. The backup tests query the copied database itself, so a
 * copy counts only if it opens and holds the expected rows.
 */
#include "storage/backup.h"
#include "storage/day_close.h"
#include "storage/journal_export.h"
#include "storage/receipt_copy.h"

#include "core/testing/recording_page.h"
#include "core/utf8.h"
#include "core/testing/temp_folder.h"
#include "receipts/daily_takings.h"
#include "storage/tests/known_day.h"
#include "storage/tests/sqlite_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;
using storage::JournalReader;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so every test starts from a freshly written
// journal and may alter or empty it without touching the next one.
class KnownDay : public ::testing::Test {
protected:
    KnownDay() { write_known_journal(file()); }
    fs::path file() const { return folder / "data.sqlite"; }
    // Opens a new connection on each call, so a test that has just changed the file or its columns
    // sees the change by calling it again. It throws on failure because the ASSERT macros work
    // only in functions returning void; GoogleTest reports the exception as a failed test.
    JournalReader reader() const
    {
        std::string error;
        auto journal = JournalReader::open(file(), error);
        if (!journal) throw std::runtime_error(error);
        // The dereferenced result is not a local variable's name, so without the explicit move the
        // return would ask for a copy.
        return std::move(*journal);
    }

    // Members are constructed before the constructor body runs, so file() already has its folder
    // when the known journal is written.
    TempFolder folder;
};

TEST_F(KnownDay, RatesComeFromTheJournalsColumns)
{
    EXPECT_THAT(reader().rates(), ElementsAre(21, 15, 10, 0));
    // A journal given a rate of its own by a later version of the till.
    query_file(file(), "ALTER TABLE uctenky ADD COLUMN dph12zaklad VARCHAR(100)");
    // A rate shows up in the journal as a pair of columns, dph12zaklad for the base and dph12 for
    // the VAT; the reader is expected to find 12 from these names alone.
    query_file(file(), "ALTER TABLE uctenky ADD COLUMN dph12 VARCHAR(100)");
    query_file(file(), "UPDATE uctenky SET dph12zaklad = '50.00', dph12 = '6.00' WHERE cislo_uctenky = '101'");
    // Opened only after the columns exist. The new rate takes its place in descending order,
    // between 15 and 10, and not at the end where its columns were added.
    const JournalReader journal = reader();
    EXPECT_THAT(journal.rates(), ElementsAre(21, 15, 12, 10, 0));
    const auto figures = storage::day_close(journal, "2026-12-15");
    // Amounts are text in the journal and whole hundredths in the figures: '50.00' becomes 5000
    // and '6.00' becomes 600. The rows other than 101 hold NULL in the added columns and add
    // nothing.
    EXPECT_EQ(figures.rates.at(12).zaklad, 5000);
    EXPECT_EQ(figures.rates.at(12).dph, 600);
}

/// A receipt of one rate above 0 %, journalled as the till read it from its page.
receipts::uctenka sale(const std::string& number, const std::string& time, int rate, const std::string& base,
                       const std::string& vat, const std::string& total)
{
    receipts::uctenka receipt;
    receipt.cislo_uctenky = number;
    receipt.datum_uctenky = receipt.datum_trzby = time;
    receipt.cenacelkem = total;
    receipt.fik_kod = "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff";
    // One item line as the journal keeps it: name, quantity 1, rate and the whole total, so the
    // receipt and its single item agree.
    receipt.polozky = "Zboží                      1    " + std::to_string(rate) + "  " + total;
    // Puts base and VAT into the fields belonging to this rate; the amounts are passed in ready,
    // so the caller must see that they add up to the total, as 86.96 + 13.04 = 100.00.
    receipts::set_vat_amounts(receipt, rate, {base, vat});
    return receipt;
}

TEST(ReportsOverOldAndNewRates, EachRateKeepsItsOwnSums)
{
    TempFolder folder;
    const fs::path file = folder / "data.sqlite";
    RecordingDialogs dialogs;
    {
        // The till of 2023, at 15 and 10 %.
        storage::Journal old_till(file, dialogs);
        // The block around the old till closes its connection before the file is opened again with
        // other rates.
        ASSERT_TRUE(old_till.zapisuctenku(sale("1", "2023-12-31T10:00:00+01:00", 15, "86.96", "13.04", "100.00")));
        ASSERT_TRUE(old_till.zapisuctenku(sale("2", "2023-12-31T11:00:00+01:00", 10, "45.45", "4.55", "50.00")));
    }
    // The same journal under today's rates: 12 % gets its columns, the old rows stay.
    storage::Journal till(file, dialogs, VatRates{});
    ASSERT_TRUE(till.zapisuctenku(sale("3", "2024-01-02T09:00:00+01:00", 12, "89.29", "10.71", "100.00")));
    ASSERT_TRUE(till.zapisuctenku(sale("4", "2024-01-02T09:30:00+01:00", 21, "15.00", "3.15", "18.15")));
    // The return of receipt 3 with every amount negated, so the sums at 12 % must cancel to
    // exactly zero.
    ASSERT_TRUE(till.zapisuctenku(sale("5", "2024-01-02T10:00:00+01:00", 12, "-89.29", "-10.71", "-100.00")));
    // Opening an old journal under new rates and adding to it must not raise a message to the
    // cashier.
    ASSERT_THAT(dialogs.boxes, IsEmpty());

    std::string error;
    auto journal = JournalReader::open(file, error);
    ASSERT_TRUE(journal) << error;
    // The union of both times: 15 and 10 from the old till, 12 from the new one, with 21 and 0
    // common to the known rates.
    EXPECT_THAT(journal->rates(), ElementsAre(21, 15, 12, 10, 0));

    const auto old_day = storage::day_close(*journal, "2023-12-31");
    // 100.00 + 50.00 from receipts 1 and 2, in hundredths.
    EXPECT_EQ(old_day.total, 15000);
    EXPECT_EQ(old_day.rates.at(15).zaklad, 8696);
    EXPECT_EQ(old_day.rates.at(15).dph, 1304);
    EXPECT_EQ(old_day.rates.at(10).zaklad, 4545);
    // A rate without amounts on the day has no entry at all, so at() would throw here; count() is
    // the way to ask.
    EXPECT_EQ(old_day.rates.count(12), 0u);

    const auto new_day = storage::day_close(*journal, "2024-01-02");
    // 100.00 + 18.15 − 100.00 leaves 18.15.
    EXPECT_EQ(new_day.total, 1815);
    // Unlike an unused rate, 12 % keeps its entry though the sums are zero, because receipts of
    // the day did carry it: 89.29 − 89.29 and 10.71 − 10.71.
    EXPECT_EQ(new_day.rates.at(12).zaklad, 0) << "a return is the sale's exact negative";
    EXPECT_EQ(new_day.rates.at(12).dph, 0);
    EXPECT_EQ(new_day.rates.at(21).zaklad + new_day.rates.at(21).dph, 1815);
    EXPECT_EQ(new_day.rates.count(15), 0u);

    const auto period = storage::parse_export_period("2023-12-31:2024-01-02");
    ASSERT_TRUE(period);
    const auto files = storage::export_files(*journal, *period);
    // The columns follow rates(), highest first, base before VAT. In the rows below, an unused
    // rate leaves its fields empty instead of 0,00: receipt 1 skips the two fields of 21 % before
    // 86,96, and receipt 3 skips four, for 21 % and 15 %, before 89,29. Amounts get a decimal
    // comma.
    EXPECT_THAT(files.receipts, HasSubstr("Celkem Kč;Základ DPH 21 %;DPH 21 %;Základ DPH 15 %;DPH 15 %;Základ DPH 12 %;"
                                          "DPH 12 %;Základ DPH 10 %;DPH 10 %;Základ DPH 0 %;"));
    EXPECT_THAT(files.receipts, HasSubstr("\r\n1;31.12.2023 10:00:00;100,00;;;86,96;13,04;;;;;;"));
    EXPECT_THAT(files.receipts, HasSubstr("\r\n3;02.01.2024 09:00:00;100,00;;;;;89,29;10,71;;;;"));

    // The cash state counts both days by the time of sale, as the close does.
    RecordingPage page;
    // The opening cash may hold a space between thousands and the day may lack leading zeros. 1000
    // + 150.00 gives 1150.00 for the old day, 1000 + 18.15 gives 1018.15 for the new one.
    receipts::denni_trzba(till, page, dialogs, "1 000", "31.12.2023");
    receipts::denni_trzba(till, page, dialogs, "1 000", "2.1.2024");
    EXPECT_THAT(page.scripts, ElementsAre("$(\"#vkasemabyt\").text(\"1150.00\");", "$(\"#vkasemabyt\").text(\"1018.15\");"));
}

// The last pair is the close's number and which printing of it this is; {1, 1} is a first
// printing, so no reprint line is due.
const storage::DayCloseHeading kasa1{"CZ00000019", "11", "Kasa1", {1, 1}};

TEST_F(KnownDay, DayCloseReport)
{
    // The arguments are the opening cash and the cash expected at the end, which the report prints
    // with two decimals although the test passes the opening state as "1000".
    const std::string expected = known_day_close_report("1000.00", "1273.30");
    EXPECT_EQ(storage::day_close_text(storage::day_close(reader(), "2026-12-15"), kasa1, 40, "1000",
                                      local_time(2026, 12, 15, 20, 0, 0)),
              expected);
}

TEST_F(KnownDay, DayWithoutReceiptsAndNarrowPaper)
{
    // A day without sales still gives a full report, with zeros and no lines for VAT rates. Each
    // line pads the gap between label and value to exactly 32 characters; the till's name fits
    // with two spaces to spare: 8 + 2 + 22.
    const std::string expected =
        "UZÁVĚRKA DNE 24.12.2026\r\n"
        "Uzávěrka č.                    7\r\n"
        "Opakovaný tisk                2.\r\n"
        "DIČ                   CZ00000019\r\n"
        "Provozovna                    11\r\n"
        "Pokladna  /5546/RO24/pokladna-12\r\n"
        "Vytištěno: 24.12.2026 12:00:00\r\n"
        "--------------------------------\r\n"
        "Počet účtenek                  0\r\n"
        "--------------------------------\r\n"
        "Prodej Kč                   0.00\r\n"
        "Vratky Kč                   0.00\r\n"
        "Vrácené položky                0\r\n"
        "--------------------------------\r\n"
        "Celkem Kč                   0.00\r\n"
        "--------------------------------\r\n"
        "Účtenky bez FIK                0\r\n"
        "--------------------------------\r\n"
        "Počáteční stav v kase     500.50\r\n"
        "Tržba dne                   0.00\r\n"
        "V kase má být             500.50\r\n";
    // Close number 7 printed for the second time, which is what brings in the line "Opakovaný tisk
    // 2.".
    const storage::DayCloseHeading reprint{"CZ00000019", "11", "/5546/RO24/pokladna-12", {7, 2}};
    EXPECT_EQ(storage::day_close_text(storage::day_close(reader(), "2026-12-24"), reprint, 32, "500.5",
                                      local_time(2026, 12, 24, 12, 0, 0)),
              expected);
}

TEST_F(KnownDay, EachDaysCloseKeepsItsNumberAcrossReprintsAndRuns)
{
    const std::string at = "2026-12-15T20:00:00";
    {
        const JournalReader journal = reader();
        // Numbers follow the order in which days are first closed, not the calendar: the 14th,
        // closed last, gets 3 after the 16th got 2. Closing a day again keeps its number and only
        // raises the printing.
        struct Taken {
            const char* day;
            long long number;
            int printing;
        };
        // The 15th closed, closed again after more sales, then the 16th, then the 14th forgotten.
        for (const Taken& c : {Taken{"2026-12-15", 1, 1}, Taken{"2026-12-15", 1, 2}, Taken{"2026-12-16", 2, 1},
                               Taken{"2026-12-14", 3, 1}}) {
            // Not a plain lookup: each call records a printing in the journal, so calling it once
            // too often would shift the results that follow.
            const auto taken = journal.day_close_number(c.day, at);
            EXPECT_EQ(taken.number, c.number) << c.day;
            EXPECT_EQ(taken.printing, c.printing) << c.day;
        }
    }
    // Kept in the journal itself: another connection (the next run) goes on from there.
    const auto later = reader().day_close_number("2026-12-15", at);
    // The third request for the 15th, after two in the block above, keeps number 1 and counts
    // printing 3.
    EXPECT_EQ(later.number, 1);
    EXPECT_EQ(later.printing, 3);
    // A day not closed before takes the next number after the highest one given, 3, though its
    // connection has given none itself.
    EXPECT_EQ(reader().day_close_number("2026-12-17", at).number, 4);
    // One row per day, holding the number, the day and the count of printings; a reprint updates
    // the row and adds none.
    EXPECT_EQ(query_file(file(), "SELECT cislo || '=' || den || '/' || tisku FROM uzaverky ORDER BY cislo"),
              (Rows{{"1=2026-12-15/3"}, {"2=2026-12-16/1"}, {"3=2026-12-14/1"}, {"4=2026-12-17/1"}}));
}

TEST_F(KnownDay, ANumberTheJournalRefusesIsAnErrorNotAGuess)
{
    const JournalReader journal = reader();
    // Another program holds the journal's write lock past the reader's wait.
    {
        // SQLite allows one writer at a time, and BEGIN IMMEDIATE takes that place at once without
        // changing anything. The number cannot be recorded while this session holds it, so the
        // call must throw and not hand out a number that was never stored.
        soci::session other(*soci::factory_sqlite3(), "db=\"" + file().string() + "\"");
        other << "BEGIN IMMEDIATE";
        EXPECT_THROW(journal.day_close_number("2026-12-15", "2026-12-15T20:00:00"), std::runtime_error);
        other << "ROLLBACK";
    }
    // With the lock released the same request succeeds and gets 1, which shows that the refused
    // attempt left no row and used up no number.
    EXPECT_EQ(journal.day_close_number("2026-12-15", "2026-12-15T20:00:00").number, 1) << "nothing was taken";
}

TEST(DayCloseReturns, ANegativeLineIsAReturnButADiscountIsPartOfItsSale)
{
    // A negative amount is needed for a return but is not enough: the line "Sleva Kč 5 %" is a
    // discount and stays in its sale. The word "Sleva" alone does not make a discount either, so
    // "Sleva na zboží" at -10.00 counts as a return.
    struct Case {
        const char* text;
        const char* amount;
        bool is_return;
    };
    for (const Case& c : {Case{"Vratka lahve", "-24.2", true}, Case{"Chléb", "100.00", false},
                          Case{"Sleva Kč 5 %", "-0.18", false}, Case{"Nic", "0.00", false},
                          Case{"Sleva na zboží", "-10.00", true}}) {
        EXPECT_EQ(storage::is_return({"1", "2026-12-15T10:00:00+01:00", c.text, "1", "21", c.amount}), c.is_return)
            << c.text;
    }
}

TEST_F(KnownDay, CloseListsEveryReceiptStillWaitingUpToItsDay)
{
    // 100 of the 14th waits too; 102 of the 15th waits, 103 of the 15th was refused.
    query_file(file(), "UPDATE uctenky SET fik_kod = '' WHERE cislo_uctenky = '100'");
    struct Case {
        const char* day;
        std::vector<std::string> listed;  // as the report lines name them
    };
    // A receipt of the closed day is listed by number alone, one from an earlier day with its
    // date. Later receipts are absent, so the 13th lists nothing. Waiting receipts are carried
    // into each later close, also past the end of the year, while the refused 103 appears only on
    // its own day.
    const std::vector<Case> cases = {
        {"2026-12-13", {}},
        {"2026-12-14", {"č. 100 čeká na odeslání"}},
        {"2026-12-15", {"č. 100 z 14.12.2026 čeká na odeslání", "č. 102 čeká na odeslání",
                        "č. 103 odmítnuto: Neplatny podpis SOAP zpravy"}},
        {"2026-12-16", {"č. 100 z 14.12.2026 čeká na odeslání", "č. 102 z 15.12.2026 čeká na odeslání"}},
        {"2027-01-01", {"č. 100 z 14.12.2026 čeká na odeslání", "č. 102 z 15.12.2026 čeká na odeslání"}},
    };
    for (const Case& c : cases) {
        storage::DayClose figures = storage::day_close(reader(), c.day);
        // day_close knows only the receipts of its own day; the earlier ones still waiting come
        // from a separate query and are merged in ahead of them. Without this step the close of
        // the 16th would list nothing.
        storage::add_earlier_waiting(figures, storage::receipts_waiting_before(file(), c.day));
        // The count in the heading line covers both kinds, for example 3 on the 15th. The width of
        // 200 keeps every line whole, so wrapping cannot disturb the comparison.
        std::string expected = storage::report_line("Účtenky bez FIK", std::to_string(c.listed.size()), 200);
        for (const std::string& line : c.listed) expected += line + "\r\n";
        EXPECT_EQ(storage::without_fik_lines(figures, 200), expected) << c.day;
    }

    // Registered at last: no longer listed.
    query_file(file(), "UPDATE uctenky SET fik_kod = '" + fik_101 + "' WHERE cislo_uctenky IN ('100', '102')");
    // 103 still holds its error text instead of a FIK, yet it is not returned: refused is not the
    // same as waiting.
    EXPECT_THAT(storage::receipts_waiting_before(file(), "2026-12-16"), IsEmpty());
}

TEST_F(KnownDay, WaitingReceiptsOfAJournalThatCannotBeReadThrow)
{
    // An unreadable journal must throw, since an empty result would read as "nothing is waiting".
    EXPECT_THROW(storage::receipts_waiting_before(folder / "chybi.sqlite", "2026-12-16"), std::runtime_error);
    // SQLite creates a missing database file when it opens one in its default mode; a mere
    // question must not leave an empty journal behind.
    EXPECT_FALSE(fs::exists(folder / "chybi.sqlite"));
}

TEST_F(KnownDay, QueueNamesGiveTheirReceiptNumbers)
{
    const auto numbers =
        storage::numbers_of_queue_names(file(), {"a102_odeslat.xml", "a98_odeslat.xml", "b1_odeslat.xml"}, 1s);
    // The name that gives no receipt number, b1_odeslat.xml, is left out of the map without an
    // error, so callers must expect fewer entries than names.
    EXPECT_EQ(numbers, (std::map<std::string, std::string>{{"a102_odeslat.xml", "102"}, {"a98_odeslat.xml", "98"}}));
    EXPECT_THAT(storage::numbers_of_queue_names(file(), {}, 1s), IsEmpty());
    // A journal that cannot be opened throws, which keeps it apart from names that simply have no
    // number.
    EXPECT_THROW(storage::numbers_of_queue_names(folder / "chybi.sqlite", {"a102_odeslat.xml"}, 1s), std::runtime_error);
}

/// The shop's lines of the copies below: a header without its VAT number, a footer.
const storage::ShopTexts lipa{"Obchod U Lípy\r\nNádražní 1, Brno", false, "Děkujeme za nákup"};

TEST_F(KnownDay, CopyOfAReceiptIsTheReceiptAsPrintedWithItsCodes)
{
    const JournalReader journal = reader();
    // The heading common to all copies at width 38, kept apart so that the refused receipt can be
    // checked against it too. The word KOPIE is centred with the odd star on the right: 16 + 5 +
    // 17 = 38. The line with the VAT number is added because the shop's header is marked as not
    // containing it. Further down, the long codes break after 36 characters, two less than the
    // width: "fik: " and 31 of the code.
    const std::string copied = "****************KOPIE*****************\r\n"
                               "Kopie vytištěna: 20.12.2026 09:15:00\r\n"
                               "Obchod U Lípy\r\n"
                               "Nádražní 1, Brno\r\n"
                               "DIČ: CZ00000019\r\n"
                               "\r\n"
                               "Položka               počet DPH     Kč\r\n";
    // The items laid out anew at the width, whatever layout the row was journalled in.
    EXPECT_EQ(storage::receipt_copy_text(*journal.receipt_numbered("101"), lipa, 38, local_time(2026, 12, 20, 9, 15, 0)),
              copied +
                  "Chléb                   1    21    100\r\n"
                  "Máslo O\"Brien           1    21     21\r\n"
                  "                       ---------------\r\n"
                  "Součet Kč                       121.00\r\n"
                  "Zaokrouhlení                      0.00\r\n"
                  "Celkem Kč                       121.00\r\n"
                  "\r\n"
                  "DPH rekapitulace\r\n"
                  "          Brutto     DPH              \r\n"
                  "DPH 21%   100.00     21.00            \r\n"
                  "\r\n"
                  "Číslo účtenky: 101\r\n"
                  "Datum: 15.12.2026 08:05:00\r\n"
                  "Děkujeme za nákup\r\n"
                  "fik: b3a09b52-7c87-4014-a496-4c7a53c\r\n"
                  "f9125-ff\r\n"
                  "bkp: 01234567-89ABCDEF-01234567-89AB\r\n"
                  "CDEF-01234561\r\n"
                  "Provozovna: 11\r\n"
                  "Pokladna: Kasa1\r\n"
                  "Režim tržby: běžný\r\n");
    // Refused: its error text, its BKP and its PKP, as they were; a total with haléře had no rounding.
    const std::string refused = storage::receipt_copy_text(*journal.receipt_numbered("103"), lipa, 38,
                                                           local_time(2026, 12, 20, 9, 15, 0));
    // The error text stands on an "info:" line where a registered receipt has "fik:", and the PKP
    // follows at the very end, on lines of its own.
    EXPECT_THAT(refused, HasSubstr("Děkujeme za nákup\r\ninfo: Neplatny podpis SOAP zpravy\r\n"
                                   "bkp: 01234567-89ABCDEF-01234567-89AB\r\nCDEF-01234563\r\nProvozovna: 11\r\n"
                                   "Pokladna: Kasa1\r\nRežim tržby: běžný\r\npkp:\r\ncGtwIDEwMw==\r\n"));
    EXPECT_THAT(refused, HasSubstr("DPH 0%    50.00      0.00             \r\n"));
    // Only the receipt's own part may differ; title, time of the copy, shop header and column
    // heads match those of 101.
    EXPECT_TRUE(refused.starts_with(copied));
    const std::string haler = storage::receipt_copy_text(*journal.receipt_numbered("102"), lipa, 38,
                                                         local_time(2026, 12, 20, 9, 15, 0));
    // Finding the sum directly followed by the total proves that no rounding line stands between
    // them.
    EXPECT_THAT(haler, HasSubstr("Součet Kč                       126.50\r\nCelkem Kč"));
    // A header that names its VAT number gets no second one.
    const std::string named = storage::receipt_copy_text(*journal.receipt_numbered("101"),
                                                         {"Obchod U Lípy, DIČ CZ00000019", true, ""}, 38,
                                                         local_time(2026, 12, 20, 9, 15, 0));
    // The blank line follows the header at once, so no separate "DIČ:" line was added.
    EXPECT_THAT(named, HasSubstr("\r\nObchod U Lípy, DIČ CZ00000019\r\n\r\nPoložka"));
    // An unknown number gives an empty result and no exception, so it must be tested before it is
    // dereferenced; the calls above rely on receipts known to be there.
    EXPECT_FALSE(journal.receipt_numbered("999"));
}

/// The longest line of a text, in characters.
std::size_t widest_line(const std::string& text)
{
    std::size_t widest = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        // The last line may lack its line end. npos must be replaced before the step below,
        // because npos + 2 wraps round to 1 and the loop would start over without end.
        if (end == std::string::npos) end = text.size();
        // Counts characters and not bytes: "č" takes two bytes in UTF-8 but one place on the
        // paper. For "ab\r\ncde" the result is 3.
        widest = std::max(widest, utf8_characters(std::string_view(text).substr(start, end - start)));
        start = end + 2;
    }
    return widest;
}

TEST_F(KnownDay, CopiesAndClosesKeepWithinTheWidth)
{
    // A receipt with a long item name, a long quantity, an amount wider than its column and a
    // return, by a till whose names are long too.
    {
        // The block closes the writing connection before the reader opens the journal.
        RecordingDialogs dialogs;
        storage::Journal journal(file(), dialogs);
        auto wide = journalled("107", "2026-12-15T19:00:00+01:00", "12345.00",
                               "Velmi dlouhý název zboží, který se na řádek nevejde      1    21 12345.00\r\n"
                               "Hřebíky                0.125    21   0.50\r\nVratka přepravky    -1    21 -50.00");
        wide.id_provoz = "Provozovna u hlavního nádraží 1234";
        // Base and VAT add up to the total, 10202.48 + 2142.52 = 12345.00, so the recapitulation
        // gets wide amounts as well as the items.
        wide.dph21zaklad = "10202.48", wide.dph21 = "2142.52", wide.fik_kod = fik_101;
        ASSERT_TRUE(journal.zapisuctenku(wide));
    }
    const storage::ShopTexts shop{"Obchod U Lípy s.r.o., Nádražní 1234/56, 602 00 Brno-střed", false,
                                  "Děkujeme za nákup a přejeme příjemný den, těšíme se na další návštěvu"};
    // A long shop name, a long till name and a third printing give the close its widest lines, the
    // reprint line included.
    const storage::DayCloseHeading heading{"CZ00000019", "Provozovna u hlavního nádraží 1234", "/5546/RO24/pokladna-12", {12, 3}};
    const JournalReader journal = reader();
    for (int width : {32, 40, 48}) {
        for (const char* number : {"101", "102", "103", "104", "107"}) {
            const std::string copy = storage::receipt_copy_text(*journal.receipt_numbered(number), shop, width,
                                                                local_time(2026, 12, 20, 9, 15, 0));
            // An upper bound, since lines may be shorter; the copy is printed on failure because
            // the number of the widest line alone would not show which one it is.
            EXPECT_LE(widest_line(copy), static_cast<std::size_t>(width)) << number << " at " << width << ":\n" << copy;
        }
        storage::DayClose figures = storage::day_close(journal, "2026-12-15");
        storage::add_earlier_waiting(figures, storage::receipts_waiting_before(file(), "2026-12-15"));
        const std::string close = storage::day_close_text(figures, heading, width, "1000", local_time(2026, 12, 15, 20, 0, 0));
        EXPECT_LE(widest_line(close), static_cast<std::size_t>(width)) << width << ":\n" << close;
    }
    const std::string copy = storage::receipt_copy_text(*journal.receipt_numbered("107"), shop, 32,
                                                        local_time(2026, 12, 20, 9, 15, 0));
    // The name broken after width − 2 characters, the wide amount taking room from the text, the
    // long quantity leaving VAT and amount to the next line.
    EXPECT_THAT(copy, HasSubstr("\r\nVelmi dlouhý název zboží, kter\r\ný se na řádek nevejde\r\n"
                                "                1    21 12345.00\r\nHřebíky           0.125\r\n     21   0.50\r\n"));
    // The header breaks at spaces, unlike the item name above: the first line ends at 30
    // characters, as the next word would bring it to 39. The shop's own line break rules thus keep
    // an address readable.
    EXPECT_THAT(copy, HasSubstr("\r\nObchod U Lípy s.r.o., Nádražní\r\n1234/56, 602 00 Brno-střed\r\nDIČ: CZ00000019\r\n"));
}

TEST_F(KnownDay, MonthExportEqualsTheExpectedFiles)
{
    // The test makes no folder named export, so the export has to create it.
    const auto result = storage::export_journal(file(), folder / "export", *storage::parse_export_period("2026-12"));
    EXPECT_THAT(result.error, IsEmpty());
    EXPECT_THAT(result.written, ElementsAre(folder / "export" / "uctenky-2026-12.csv", folder / "export" / "polozky-2026-12.csv"));
    // Compared as whole files, so column order, separators and line ends are fixed along with the
    // figures.
    EXPECT_EQ(folder.read("export/uctenky-2026-12.csv"), expected_receipts_csv);
    EXPECT_EQ(folder.read("export/polozky-2026-12.csv"), expected_items_csv);
}

TEST_F(KnownDay, ExportOfARangeOfDays)
{
    const auto period = storage::parse_export_period("15.12.2026:16.12.2026");
    ASSERT_TRUE(period);
    const auto files = storage::export_files(reader(), *period);
    const std::string receipts = expected_receipts_csv;
    // The expected file is cut from the month's: its heading, up to the first row, 98, and then
    // everything from row 101, the first of the 15th. This holds only as long as "98;" and "101;"
    // first occur at the start of those rows.
    const std::size_t from = receipts.find("101;");
    EXPECT_EQ(files.receipts, receipts.substr(0, receipts.find("98;")) + receipts.substr(from));
}

/// A journal as earlier versions left it on 17.12.2026: receipt 7 registered twice a minute
/// apart, 8 refused and then registered under the same number, 7 of another till; and 7 again
/// on the 18th, a new day.
void write_doubled_journal(const fs::path& file)
{
    struct Row {
        const char* number;
        const char* till;
        const char* casovaeet;
        const char* total;
        // Holds either a FIK or the error text of a refusal; the reports tell the two apart by the
        // content of this one column.
        std::string fik_kod;
    };
    const Row rows[] = {
        {"7", "Kasa1", "2026-12-17T10:00:00+01:00", "55.00", fik_101},
        {"7", "Kasa1", "2026-12-17T10:01:00+01:00", "55.00", fik_104},
        {"8", "Kasa1", "2026-12-17T11:00:00+01:00", "20.00", "Neplatny podpis SOAP zpravy"},
        {"8", "Kasa1", "2026-12-17T11:02:00+01:00", "20.00", fik_98},
        {"7", "Kasa2", "2026-12-17T12:00:00+01:00", "10.00", fik_101},
        {"7", "Kasa1", "2026-12-18T09:00:00+01:00", "30.00", fik_101},
    };
    RecordingDialogs dialogs;
    // The rows are added in the order of the table, and that order matters: the later row of a
    // repeated number is the one the reports must use.
    storage::Journal journal(file, dialogs);
    for (const Row& row : rows) {
        auto receipt = journalled(row.number, row.casovaeet, row.total,
                                  std::string("Chléb                      1    21  ") + row.total);
        // The till's name is part of what identifies a receipt, so the 7 of Kasa2 is a receipt of
        // its own and not a repeat.
        receipt.id_pokl = row.till;
        receipt.fik_kod = row.fik_kod;
        ASSERT_TRUE(journal.zapisuctenku(receipt));
    }
    ASSERT_THAT(dialogs.boxes, IsEmpty());
}

/// The lines of an export file after its heading, without their line ends.
std::vector<std::string> data_lines(const std::string& file)
{
    std::vector<std::string> lines;
    std::size_t start = file.find("\r\n");
    // Starts at the line end of the heading, so a file with nothing but a heading gives an empty
    // list. A last line without its line end is still taken: substr cuts the oversized length at
    // the end of the text, and npos then ends the loop.
    while (start != std::string::npos && start + 2 < file.size()) {
        const std::size_t end = file.find("\r\n", start + 2);
        lines.push_back(file.substr(start + 2, end - start - 2));
        start = end;
    }
    return lines;
}

TEST(RepeatedNumberInReports, CountsOnceByItsLastRow)
{
    TempFolder folder;
    const fs::path file = folder / "data.sqlite";
    write_doubled_journal(file);
    struct Case {
        const char* day;        // "YYYY-MM-DD"
        const char* czech_day;  // as the takings take it
        std::size_t count;
        const char* total;
        std::vector<std::string> exported;  // number and FIK of each exported receipt
        std::size_t items;
    };
    // Five rows of the 17th make three receipts: 7 of Kasa1 by its second row, 8 by its registered
    // row and 7 of Kasa2, so 55.00 + 20.00 + 10.00 = 85.00. The 7 of the 18th is a new receipt
    // because the day differs.
    const Case cases[] = {
        {"2026-12-17", "17.12.2026", 3, "85.00", {"7 " + fik_104, "8 " + fik_98, "7 " + fik_101}, 3},
        {"2026-12-18", "18.12.2026", 1, "30.00", {"7 " + fik_101}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        std::string error;
        auto reader = JournalReader::open(file, error);
        ASSERT_TRUE(reader) << error;
        const storage::DayClose close = storage::day_close(*reader, c.day);
        EXPECT_EQ(close.count, c.count);
        EXPECT_EQ(storage::amount_text(close.total), c.total);
        EXPECT_THAT(close.without_fik, IsEmpty()) << "the refused row of 8 is not its last";

        RecordingDialogs dialogs;
        RecordingPage page;
        storage::Journal journal(file, dialogs);
        // With an opening state of 0 the amount written to the page is the day's takings alone,
        // which must agree with the close.
        receipts::denni_trzba(journal, page, dialogs, "0", c.czech_day);
        EXPECT_THAT(page.scripts, ElementsAre("$(\"#vkasemabyt\").text(\"" + std::string(c.total) + "\");"));

        const auto period = storage::parse_export_period(std::string(c.czech_day) + ":" + c.czech_day);
        ASSERT_TRUE(period);
        const storage::ExportFiles files = storage::export_files(*reader, *period);
        std::vector<std::string> exported;
        for (const std::string& line : data_lines(files.receipts)) {
            std::vector<std::string> fields;
            // Splits at each semicolon and keeps empty fields. For "a;b;c" the pieces start at 0,
            // 2 and 4; the third search finds nothing, substr takes the rest and the condition
            // ends the loop before the wrapped value of at is used. Quotes get no special
            // treatment.
            for (std::size_t at = 0, end = 0; end != std::string::npos; at = end + 1)
                fields.push_back(line.substr(at, (end = line.find(';', at)) - at));
            // The FIK is the last column but one, counted from the end so that the number of VAT
            // rates does not matter.
            exported.push_back(fields.front() + " " + fields[fields.size() - 2]);
        }
        EXPECT_EQ(exported, c.exported);
        // The items of a superseded row must go with it: 3 item lines on the 17th, not 5.
        EXPECT_EQ(data_lines(files.items).size(), c.items);
    }
}

TEST(ExportPeriod, Forms)
{
    using storage::ExportPeriod;
    struct Case {
        std::string text;
        std::optional<ExportPeriod> period;
    };
    // A period is first day, last day and the name used in the export's file names. A month ends
    // on its real last day, 29 February in 2028 but 28 in 2027. A range that covers exactly one
    // month takes the month's short name, other ranges join their days with an underscore.
    // Impossible dates, a reversed range, words and empty text give no period.
    const Case cases[] = {
        {"2026-12", ExportPeriod{"2026-12-01", "2026-12-31", "2026-12"}},
        {"2028-02", ExportPeriod{"2028-02-01", "2028-02-29", "2028-02"}},
        {"2.2027", ExportPeriod{"2027-02-01", "2027-02-28", "2027-02"}},
        {"2026-12-15", ExportPeriod{"2026-12-15", "2026-12-15", "2026-12-15"}},
        {"2026-12-01:2026-12-15", ExportPeriod{"2026-12-01", "2026-12-15", "2026-12-01_2026-12-15"}},
        {"1.12.2026:5.12.2026", ExportPeriod{"2026-12-01", "2026-12-05", "2026-12-01_2026-12-05"}},
        {"1.12.2026:31.12.2026", ExportPeriod{"2026-12-01", "2026-12-31", "2026-12"}},
        {"2026-13", std::nullopt},
        {"2026-02-30", std::nullopt},
        {"2026-12-15:2026-12-01", std::nullopt},
        {"prosinec", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(storage::parse_export_period(c.text), c.period) << c.text;
}

TEST(JournalReading, MissingJournalIsAnError)
{
    TempFolder folder;
    std::string error;
    // Failure comes back as an empty result with a text in error, not as an exception, and the
    // missing file must not be created by the attempt.
    EXPECT_FALSE(JournalReader::open(folder / "data.sqlite", error));
    EXPECT_THAT(error, ::testing::Not(IsEmpty()));
    EXPECT_FALSE(fs::exists(folder / "data.sqlite"));
}

// --- backups -----------------------------------------------------------------------------

std::string integrity(const fs::path& file) { return query_file(file, "PRAGMA integrity_check").at(0).at(0); }

/// The journal alone, as a backup of the known day's folder holds it.
const storage::BackupContents journal_only{{"data.sqlite"}, {}, {}};

TEST_F(KnownDay, BackupTakenWhileSalesAreJournalledIsConsistent)
{
    std::atomic<bool> selling{true};
    std::thread till([&] {
        // The selling thread has its own connection and dialogs; only the atomic flag is shared
        // with the test.
        RecordingDialogs dialogs;
        storage::Journal journal(file(), dialogs);
        // Numbers from 1000 up keep these sales apart from the known receipts, so the query on the
        // copy can count them alone.
        for (int n = 1000; selling; ++n) {
            auto receipt = journalled(std::to_string(n), "2026-12-15T19:00:00+01:00", "3.00",
                                      "Rohlík                     1    15      1\r\nHouska                     1    15      2");
            journal.zapisuctenku(receipt);
        }
    });
    // Six different days, so that each round makes a new backup folder. The checks inside are
    // EXPECTs: an ASSERT would leave the test with the thread still joinable, and its destructor
    // would then call std::terminate.
    for (int day = 1; day <= 6; ++day) {
        const auto at = local_time(2026, 12, day, 8, 0, 0);
        EXPECT_EQ(storage::back_up_folder(folder.path(), journal_only, folder / "zaloha", at), std::nullopt);
        const fs::path copy = folder / "zaloha" / storage::backup_name(at) / "data.sqlite";
        EXPECT_EQ(integrity(copy), "ok");
        // Every receipt in the copy came with both of its items: no sale is caught half-way.
        const Rows rows = query_file(copy, "SELECT (SELECT count(*) FROM uctenky WHERE CAST(cislo_uctenky AS INTEGER) >= 1000), "
                                           "(SELECT count(*) FROM polozky WHERE CAST(cislo_uctenky AS INTEGER) >= 1000)");
        // Each sale has two items, so a copy with 5 such receipts must hold 10 items; any other
        // ratio means that a sale was copied in part. The number of receipts itself depends on
        // timing and is not checked.
        EXPECT_EQ(std::stoi(rows[0][1]), 2 * std::stoi(rows[0][0]));
    }
    // Must come before join(), since the thread sells until it sees the flag change.
    selling = false;
    till.join();
    EXPECT_EQ(storage::backups_in(folder / "zaloha").size(), 6u);
}

TEST_F(KnownDay, TheThirtyFirstBackupRemovesTheOldest)
{
    // November has 30 days, so the 31st round takes 30 November and adds 24 hours, which gives 1
    // December.
    for (int day = 1; day <= 31; ++day)
        ASSERT_EQ(storage::back_up_folder(folder.path(), journal_only, folder / "zaloha",
                                          local_time(2026, 11, day <= 30 ? day : 30, 8, 0, 0) +
                                              std::chrono::hours(day == 31 ? 24 : 0)),
                  std::nullopt);
    const auto kept = storage::backups_in(folder / "zaloha");
    ASSERT_EQ(kept.size(), 30u);
    // The list runs from oldest to newest. Of 31 days 30 are kept, so 1 November is the one
    // removed.
    EXPECT_EQ(kept.front().filename(), "2026-11-02");
    EXPECT_EQ(kept.back().filename(), "2026-12-01");
    EXPECT_EQ(query_file(kept.back() / "data.sqlite", "SELECT count(*) FROM uctenky")[0][0], "9");
    // Only the backups: no temporary folder stays behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder / "zaloha")) ++entries;
    EXPECT_EQ(entries, 30u);
}

TEST_F(KnownDay, FirstStartOfADayAndTheSecondFolder)
{
    storage::Backups backups(folder.path(), journal_only, folder / "zaloha", folder / "usb" / "nobrel");
    // Neither target folder exists beforehand, not even the parent of the second one, so the
    // backup has to create the whole path.
    EXPECT_EQ(backups.back_up_first_of_day(local_time(2026, 12, 15, 7, 0, 0)), std::nullopt);
    EXPECT_TRUE(fs::exists(folder / "zaloha" / "2026-12-15" / "data.sqlite"));
    EXPECT_TRUE(fs::exists(folder / "usb" / "nobrel" / "2026-12-15" / "data.sqlite"));
    // A later start of the same day copies nothing again.
    query_file(file(), "DELETE FROM uctenky");
    // The journal is now empty, so the count in the copy shows whether it was copied again: 9
    // means that the morning's backup was left alone.
    EXPECT_EQ(backups.back_up_first_of_day(local_time(2026, 12, 15, 12, 0, 0)), std::nullopt);
    EXPECT_EQ(query_file(folder / "zaloha" / "2026-12-15" / "data.sqlite", "SELECT count(*) FROM uctenky")[0][0], "9");
    // The day close copies again.
    EXPECT_EQ(backups.back_up(local_time(2026, 12, 15, 20, 0, 0)), std::nullopt);
    // back_up() has no such check for the day and replaces the backup of the same date, hence 0
    // rows.
    EXPECT_EQ(query_file(folder / "zaloha" / "2026-12-15" / "data.sqlite", "SELECT count(*) FROM uctenky")[0][0], "0");
}

TEST_F(KnownDay, ABackupStoppedAtTheEndOfTheProgramLeavesNothingAndTellsNothing)
{
    storage::Backups backups(folder.path(), journal_only, folder / "zaloha", folder / "usb");
    backups.stop();
    // A stopped backup returns the same empty result as a successful one, so the caller has
    // nothing to show while the program is closing.
    EXPECT_EQ(backups.back_up_first_of_day(local_time(2026, 12, 15, 7, 0, 0)), std::nullopt);
    EXPECT_EQ(backups.back_up(local_time(2026, 12, 15, 20, 0, 0)), std::nullopt);
    for (const fs::path& place : {folder / "zaloha", folder / "usb"}) {
        EXPECT_TRUE(storage::backups_in(place).empty()) << place;
        // Not even the temporary folder of the copy.
        std::error_code missing;
        // With an error code given, the iterator of a missing folder equals the end iterator, so
        // the distance is 0 both for a folder never created and for an empty one.
        EXPECT_EQ(std::distance(fs::directory_iterator(place, missing), fs::directory_iterator()), 0) << place;
    }
}

TEST_F(KnownDay, TheSecondFolderGetsItsBackupWhenTheFirstHasTheDays)
{
    // The USB disk was plugged in after the first start of the day.
    ASSERT_EQ(storage::back_up_folder(folder.path(), journal_only, folder / "zaloha", local_time(2026, 12, 15, 7, 0, 0)),
              std::nullopt);
    storage::Backups backups(folder.path(), journal_only, folder / "zaloha", folder / "usb");

    // Whether the day is already backed up is decided for each folder separately; the first having
    // it must not keep the second from getting its own.
    EXPECT_EQ(backups.back_up_first_of_day(local_time(2026, 12, 15, 9, 0, 0)), std::nullopt);

    EXPECT_EQ(storage::backups_in(folder / "usb").size(), 1u);
    EXPECT_EQ(storage::check_backup(folder / "usb" / "2026-12-15"), std::nullopt);
}

TEST_F(KnownDay, UnwritableFolderIsToldOnceAndSalesGoOn)
{
    // A regular file where the folder should be stops root too.
    folder.write("zaloha", "not a folder");
    // An empty path as the last argument means that there is no second folder.
    storage::Backups backups(folder.path(), journal_only, folder / "zaloha", {});
    const auto told = backups.back_up(local_time(2026, 12, 15, 7, 0, 0));
    ASSERT_TRUE(told);
    EXPECT_THAT(*told, HasSubstr("Záloha pokladny se nepodařila"));
    RecordingDialogs dialogs;
    {
        storage::Journal journal(file(), dialogs);
        EXPECT_TRUE(journal.zapisuctenku(journalled("107", "2026-12-15T10:00:00+01:00", "1.00", "")));
    }
    // The obstacle is still there, but the same Backups object has already told of the failure, so
    // it stays silent the second time.
    EXPECT_EQ(backups.back_up(local_time(2026, 12, 15, 20, 0, 0)), std::nullopt);
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    EXPECT_EQ(query_file(file(), "SELECT count(*) FROM uctenky WHERE cislo_uctenky = '107'")[0][0], "1");
}

TEST_F(KnownDay, FullFolderKeepsTheLastGoodBackup)
{
    ASSERT_EQ(storage::back_up_folder(folder.path(), journal_only, folder / "zaloha", local_time(2026, 12, 14, 7, 0, 0)),
              std::nullopt);
    // The bytes of the good copy, to be compared after a failed backup of the same date, which
    // would have replaced this very folder.
    const std::string good = folder.read("zaloha/2026-12-14/data.sqlite");
    // The copy runs in a child whose files may not grow beyond 4 KiB: a disk that is full.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error,
        // which the backup code then has to handle as it would a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        storage::Backups backups(folder.path(), journal_only, folder / "zaloha", {});
        const bool first = backups.back_up(local_time(2026, 12, 14, 20, 0, 0)).has_value();
        const bool second = backups.back_up(local_time(2026, 12, 14, 21, 0, 0)).has_value();
        // The child reports through its exit code: 0 only if the first failure was told and the
        // second was not. _exit leaves at once, without unwinding into the fixture's destructors
        // or the remaining tests.
        _exit(first && !second ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal fails here too, since WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "told " << status;
    EXPECT_EQ(folder.read("zaloha/2026-12-14/data.sqlite"), good);
    EXPECT_EQ(storage::check_backup(folder / "zaloha" / "2026-12-14"), std::nullopt);
    EXPECT_EQ(storage::backups_in(folder / "zaloha").size(), 1u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder / "zaloha")) ++entries;
    // The good backup is the only entry, so the failed attempts left no half-written folder beside
    // it.
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace nobrel::testing
