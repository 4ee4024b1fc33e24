/*
 * Runs the receipts journal on real SQLite files and watches three places: the database, the
 * folder of kept writes beside it, and the recorded message boxes. zapisuctenku stores a receipt
 * row together with its item rows, and doplnfik or complete_fresh later fills in the answer on the
 * row of that queue file. When the database is held or cannot be opened, a write becomes a
 * numbered file in the folder, and the next use replays these files in order before doing its own
 * work. Much of the code below therefore holds a lock, writes, lets go, and checks that nothing is
 * lost, doubled or reordered.
 */
#include "storage/journal.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"
#include "receipts/receipt_reading.h"
#include "storage/backup.h"
#include "storage/journal_export.h"
#include "storage/journal_reading.h"
#include "storage/tests/sqlite_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace nobrel::testing {
namespace {

using receipts::uctenka;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

/// A receipt read from a page source saved from the real page, completed as an exchange does.
uctenka exchanged(const std::string& sample, const std::string& number, const std::string& casovaeet)
{
    // Binary mode keeps the page's line ends as they were saved; the items text is compared with
    // them further down.
    std::ifstream in(std::string(NOBREL_RECEIPTS_TESTDATA) + "/" + sample + ".html", std::ios::binary);
    RecordingPage page;
    page.source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    uctenka receipt;
    receipts::read_page_receipt(page, receipt);
    receipt.cislo_uctenky = number;
    receipt.datum_uctenky = casovaeet;
    receipt.datum_trzby = casovaeet;
    receipt.prefix_uctenky = "P1";
    receipt.dic_popl = "CZ00000019";
    receipt.platce_dph = "1";
    receipt.id_provoz = "11";
    receipt.id_pokl = "Kasa1";
    // With a FIK and no queue file this is an accepted receipt. Tests that need a waiting one
    // clear fik_kod and set fallback.
    receipt.fik_kod = "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff";
    receipt.bkp = "01234567-89ABCDEF-01234567-89ABCDEF-01234567";
    receipt.pkp = "cGtwIHRleHQ=";
    receipt.jinapolozka = " rezim=\"0\"";
    return receipt;
}

// The journal is built inside each test, because its constructor already opens the file, reports
// failures and writes what was kept.
class JournalTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder / "data.sqlite"; }
    // SELECT * follows the table's order with id at index 0, so tests can address columns by
    // position: 17 is fik_kod, 20 polozky, 21 jinapolozka, 22 fallback.
    Rows receipts_rows() const { return query_file(file(), "SELECT * FROM uctenky ORDER BY id"); }
    Rows item_rows() const
    {
        return query_file(file(), "SELECT cislo_uctenky, datum_trzby, text, pocet, dph, cena FROM polozky ORDER BY id");
    }

    TempFolder folder;
    RecordingDialogs dialogs;
};

TEST_F(JournalTest, ANewDatabaseOpensInTheSqlite3ToolWithTheExpectedColumns)
{
    { storage::Journal journal(file(), dialogs); }
    ASSERT_THAT(dialogs.boxes, IsEmpty());
    // The rows come in table order, so this fixes the sequence of the columns as well as their
    // names and types. The final digit is 1 for the primary key column.
    EXPECT_EQ(sqlite3_cli(file(), "SELECT name || ' ' || type || ' ' || pk FROM pragma_table_info('uctenky');"),
              "id INTEGER 1\ncislo_uctenky VARCHAR(100) 0\ndatum_uctenky VARCHAR(100) 0\ndatum_trzby VARCHAR(100) 0\n"
              "prefix_uctenky VARCHAR(100) 0\ndic_popl VARCHAR(100) 0\nplatce_dph VARCHAR(100) 0\n"
              "id_provoz VARCHAR(100) 0\nid_pokl VARCHAR(100) 0\ncenacelkem VARCHAR(100) 0\n"
              "dph0zaklad VARCHAR(100) 0\ndph10zaklad VARCHAR(100) 0\ndph10 VARCHAR(100) 0\n"
              "dph15zaklad VARCHAR(100) 0\ndph15 VARCHAR(100) 0\ndph21zaklad VARCHAR(100) 0\ndph21 VARCHAR(100) 0\n"
              "fik_kod VARCHAR(100) 0\nbkp VARCHAR(100) 0\npkp VARCHAR(100) 0\npolozky VARCHAR(10000) 0\n"
              "jinapolozka VARCHAR(1000) 0\nfallback VARCHAR(100) 0\nxml VARCHAR(10000) 0\n");
    EXPECT_EQ(sqlite3_cli(file(), "SELECT name || ' ' || type || ' ' || pk FROM pragma_table_info('polozky');"),
              "id INTEGER 1\ncislo_uctenky VARCHAR(100) 0\ndatum_trzby VARCHAR(100) 0\ntext VARCHAR(100) 0\n"
              "pocet VARCHAR(100) 0\ndph VARCHAR(100) 0\ncena VARCHAR(100) 0\n");
    EXPECT_THAT(sqlite3_cli(file(), "SELECT sql FROM sqlite_master WHERE name = 'uctenky';"),
                HasSubstr("id INTEGER PRIMARY KEY AUTOINCREMENT"));
}

TEST_F(JournalTest, AReceiptIsStoredWithItsItemsInWindows1250)
{
    storage::Journal journal(file(), dialogs);
    uctenka receipt = exchanged("number_discount_zero_vat", "15", "2024-03-05T10:15:00+01:00");
    receipt.fallback = "1709630100_odeslat.xml";
    ASSERT_TRUE(journal.zapisuctenku(receipt));
    EXPECT_THAT(dialogs.boxes, IsEmpty());

    const std::string when = "2024-03-05T10:15:00+01:00";
    EXPECT_THAT(item_rows(), ElementsAre(
                                 ElementsAre("15", when, "Poštovní známka", "1", "0", "20.00"),
                                 ElementsAre("15", when, "Sleva Kč 5 %", "1", "0", "-1.00"),
                                 ElementsAre("15", when, "Dárková krabička s mašlí, přáním a stuhou", "1", "21", "50.00"),
                                 ElementsAre("15", when, "Sleva Kč 5 %", "1", "21", "-2.50")));
    // The total 67.00 is 19.50 at zero rate plus 39.26 and 8.24 at 21 %. The item rows add up to
    // 66.50, with 19.00 at zero rate, so these columns come from the receipt and not from a sum
    // over its items. The rates the receipt does not use are stored as empty text.
    EXPECT_THAT(receipts_rows(),
                ElementsAre(ElementsAre("1", "15", when, when, "P1", "CZ00000019", "1", "11", "Kasa1", "67.00", "19.50",
                                        "", "", "", "", "39.26", "8.24", "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff",
                                        "01234567-89ABCDEF-01234567-89ABCDEF-01234567", "cGtwIHRleHQ=", receipt.polozky,
                                        " rezim=\"0\"", "1709630100_odeslat.xml", "")));

    // The bytes on disk are those of the code page the existing journals use.
    EXPECT_EQ(sqlite3_cli(file(), "SELECT hex(text) FROM polozky WHERE id = 1;"), "506F9A746F766EED207A6EE16D6B61\n")
        << "Poštovní známka";
}

TEST_F(JournalTest, ApostrophesBecomeDoubleQuotesInBothTables)
{
    storage::Journal journal(file(), dialogs);
    uctenka receipt = exchanged("summed", "16", "2024-03-05T11:00:00+01:00");
    receipt.polozky = "O'Brien                    1    21    100";
    ASSERT_TRUE(journal.zapisuctenku(receipt));
    // at() throws when a row is absent, which fails the test instead of reading past the end.
    EXPECT_EQ(item_rows().at(0).at(2), "O\"Brien");
    // Column 20 holds the items text whole; its padding between the columns survives the
    // replacement.
    EXPECT_EQ(receipts_rows().at(0).at(20), "O\"Brien                    1    21    100");
}

TEST_F(JournalTest, ANonPayersReceiptHasEmptyVatColumns)
{
    storage::Journal journal(file(), dialogs);
    uctenka receipt = exchanged("non_payer", "17", "2024-03-05T12:00:00+01:00");
    receipt.platce_dph = "0";
    ASSERT_TRUE(journal.zapisuctenku(receipt));
    // In SQL a NULL operand makes the whole || chain NULL, so an empty result proves that all
    // seven columns hold empty text.
    EXPECT_EQ(query_file(file(), "SELECT platce_dph, cenacelkem, dph0zaklad || dph10zaklad || dph10 || dph15zaklad "
                                 "|| dph15 || dph21zaklad || dph21 FROM uctenky"),
              (Rows{{"0", "90.00", ""}}));
    // A receipt without VAT still gets a rate in its item row, and that rate is 0.
    EXPECT_THAT(item_rows(), ElementsAre(ElementsAre("17", "2024-03-05T12:00:00+01:00", "Káva", "2", "0", "90.00")));
}

TEST_F(JournalTest, QuotesOfEveryKindAreStoredAndNeverAlterAStatement)
{
    // Besides quotes the text has a backslash, a statement separator, a comment mark, a named and
    // a positional placeholder, and typographic quotes that windows-1250 can hold. Text pasted
    // into a statement would break at one of these.
    const std::string nasty = "a'b\"c`d\\e; DROP TABLE uctenky; -- ' OR '1'='1 „č“ ‚x‘ :name ?";
    // A queue file's name has no folder separator in it.
    const std::string queue_name = "a'b\"c`d; DROP TABLE uctenky; -- ' OR '1'='1 „č“ ‚x‘_odeslat.xml";
    storage::Journal journal(file(), dialogs);
    uctenka receipt = exchanged("summed", nasty, nasty);
    receipt.fik_kod = nasty;
    receipt.jinapolozka = nasty;
    receipt.fallback = queue_name;
    // The three numbers at the end make the text a complete item, so it reaches the items table
    // too.
    receipt.polozky = nasty + "      1    21    100";
    ASSERT_TRUE(journal.zapisuctenku(receipt));
    // The added ! and ? make the answer differ from what the row already holds, so an update that
    // did nothing would be seen.
    ASSERT_TRUE(journal.doplnfik("/kasa/" + queue_name, nasty + "!", nasty + "?"));
    // totals_like takes a LIKE pattern. The text has no % or _ of its own, so the % added here is
    // the one wildcard.
    auto totals = journal.totals_like(nasty + "%");
    ASSERT_TRUE(totals);
    EXPECT_THAT(*totals, ElementsAre("126.00"));

    // In the items text apostrophes turn into double quotes; the other columns below keep theirs.
    const std::string stored_items = "a\"b\"c`d\\e; DROP TABLE uctenky; -- \" OR \"1\"=\"1 „č“ ‚x‘ :name ?";
    const Rows rows = receipts_rows();
    ASSERT_THAT(rows, SizeIs(1));
    EXPECT_EQ(rows[0][1], nasty);
    EXPECT_EQ(rows[0][2], nasty + "!") << "datum_uctenky, completed by the resend";
    EXPECT_EQ(rows[0][3], nasty);
    EXPECT_EQ(rows[0][17], nasty + "?");
    EXPECT_EQ(rows[0][20], stored_items + "      1    21    100");
    EXPECT_EQ(rows[0][21], nasty);
    EXPECT_EQ(rows[0][22], queue_name);
    EXPECT_THAT(item_rows(), ElementsAre(ElementsAre(nasty, nasty, stored_items, "1", "21", "100")));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(JournalTest, AnAcceptedResendCompletesTheRowNamedByTheQueueFile)
{
    storage::Journal journal(file(), dialogs);
    uctenka queued = exchanged("summed", "20", "2024-03-04T23:50:00+01:00");
    queued.fik_kod = "";
    queued.fallback = "1709592600_odeslat.xml";
    uctenka other = exchanged("summed", "21", "2024-03-04T23:55:00+01:00");
    other.fik_kod = "";
    other.fallback = "1709592900_odeslat.xml";
    ASSERT_TRUE(journal.zapisuctenku(queued));
    ASSERT_TRUE(journal.zapisuctenku(other));
    const Rows items_before = item_rows();

    // The row is found by the last part of the path, so it does not matter from which folder the
    // queue is resent.
    ASSERT_TRUE(journal.doplnfik("/home/kasa/work/1709592600_odeslat.xml", "2024-03-05T08:00:00+01:00", "fik-1"));
    // A backslash separates folders too, whatever platform the test runs on. The answer may be an
    // error text; it goes into the same column as a FIK.
    ASSERT_TRUE(journal.doplnfik("C:\\kasa\\1709592900_odeslat.xml", "2024-03-05T08:00:01+01:00", "Chyba 5"));
    // No row has that queue file: nothing changes, and the caller keeps the queue file.
    EXPECT_FALSE(journal.doplnfik("/somewhere/else_odeslat.xml", "2024-03-05T08:00:02+01:00", "nobody"));

    // datum_uctenky takes the time of the resend, while datum_trzby keeps the time of the sale, so
    // a sale made before midnight stays on its own day, 4 March.
    EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky, datum_uctenky, datum_trzby, fik_kod, fallback FROM uctenky"),
              (Rows{{"20", "2024-03-05T08:00:00+01:00", "2024-03-04T23:50:00+01:00", "fik-1", "1709592600_odeslat.xml"},
                    {"21", "2024-03-05T08:00:01+01:00", "2024-03-04T23:55:00+01:00", "Chyba 5",
                     "1709592900_odeslat.xml"}}));
    EXPECT_EQ(item_rows(), items_before);
}

TEST_F(JournalTest, AReceiptWhoseRowFailsLeavesNoItemRows)
{
    storage::Journal journal(file(), dialogs);
    ASSERT_TRUE(journal.zapisuctenku(exchanged("summed", "1", "2024-03-05T10:00:00+01:00")));
    // The receipt row of receipt 2 is refused after its item rows went in.
    sqlite3_cli(file(), "CREATE TRIGGER refuse BEFORE INSERT ON uctenky WHEN NEW.cislo_uctenky = '2' "
                        "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    // Waiting would not cure this failure, so the result is false. A held or unopenable journal
    // gives true instead, provided the write could be kept on disk.
    EXPECT_FALSE(journal.zapisuctenku(exchanged("summed", "2", "2024-03-05T10:05:00+01:00")));

    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_EQ(dialogs.boxes[0].caption, "Message");
    EXPECT_EQ(dialogs.boxes[0].text, "Účtenku 2 se nepodařilo uložit do databáze účtenek data.sqlite (disk full).");
    // Receipt 1 has its three items and receipt 2 none: its item rows were undone together with
    // the refused receipt row.
    EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky, count(*) FROM polozky GROUP BY cislo_uctenky"),
              (Rows{{"1", "3"}}));
    EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky FROM uctenky"), (Rows{{"1"}}));

    // The journal goes on with the next receipt.
    EXPECT_TRUE(journal.zapisuctenku(exchanged("summed", "3", "2024-03-05T10:10:00+01:00")));
    // Still the one box from receipt 2, so the later success was silent.
    EXPECT_THAT(dialogs.boxes, SizeIs(1));
}

TEST_F(JournalTest, AJournalThatCannotBeOpenedSaysSoAndOpensOnceItCan)
{
    const auto missing_folder = folder / "later" / "data.sqlite";
    storage::Journal journal(missing_folder, dialogs);
    // The constructor does not throw when it cannot open the file. It shows a box and leaves a
    // closed journal that tries again at later uses.
    EXPECT_FALSE(journal.is_open());
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_THAT(dialogs.boxes[0].text, HasSubstr("Databázi účtenek data.sqlite se nepodařilo otevřít"));
    EXPECT_THAT(dialogs.boxes[0].text, HasSubstr("zapíší se do ní samy"));

    // Keeping the write beside the journal makes its folder, so the next use opens it.
    EXPECT_TRUE(journal.zapisuctenku(exchanged("summed", "7", "2024-03-05T10:00:00+01:00")));
    ASSERT_THAT(dialogs.boxes, SizeIs(2));
    // The write is on disk and the call returned true, yet it is told, because a database that
    // cannot be opened needs the trader. Keeping a write while another program merely holds the
    // journal shows no box.
    EXPECT_EQ(dialogs.boxes[1].text,
              "Účtenku 7 se nepodařilo uložit: databázi účtenek data.sqlite nelze otevřít. Zápis čeká ve složce " +
                  journal.pending_folder().string() + " a provede se sám, jakmile databáze půjde otevřít; zavřete "
                  "program, který ji drží, nebo ji obnovte ze zálohy.");
    EXPECT_TRUE(journal.zapisuctenku(exchanged("summed", "8", "2024-03-05T10:00:00+01:00")));
    EXPECT_TRUE(journal.is_open());
    // 7 comes before 8: storing 8 opened the database and wrote the kept receipt before its own.
    EXPECT_EQ(query_file(missing_folder, "SELECT cislo_uctenky FROM uctenky ORDER BY id"), (Rows{{"7"}, {"8"}}));
}

TEST_F(JournalTest, AFileThatIsNoDatabaseIsToldAndLeftAlone)
{
    folder.write("data.sqlite", "not a database, but the trader's file\n");
    storage::Journal journal(file(), dialogs);
    EXPECT_FALSE(journal.is_open());
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    // SQLite looks at the header with the first statement, not when the handle is opened, so a
    // journal counts as open only once its statements have worked.
    EXPECT_THAT(dialogs.boxes[0].text, HasSubstr("file is not a database"));
    EXPECT_EQ(folder.read("data.sqlite"), "not a database, but the trader's file\n");
}

TEST_F(JournalTest, TheDaysQueryUsesTheIndexAlsoOnAnExistingJournal)
{
    // A journal as an existing installation left it: the tables, no index, text in windows-1250.
    sqlite3_cli(file(),
                "CREATE TABLE uctenky (id INTEGER PRIMARY KEY AUTOINCREMENT, cislo_uctenky VARCHAR(100), "
                "datum_uctenky VARCHAR(100), datum_trzby VARCHAR(100), prefix_uctenky VARCHAR(100), "
                "dic_popl VARCHAR(100), platce_dph VARCHAR(100), id_provoz VARCHAR(100), id_pokl VARCHAR(100), "
                "cenacelkem VARCHAR(100), dph0zaklad VARCHAR(100), dph10zaklad VARCHAR(100), dph10 VARCHAR(100), "
                "dph15zaklad VARCHAR(100), dph15 VARCHAR(100), dph21zaklad VARCHAR(100), dph21 VARCHAR(100), "
                "fik_kod VARCHAR(100), bkp VARCHAR(100), pkp VARCHAR(100), polozky VARCHAR(10000), "
                "jinapolozka VARCHAR(1000), fallback VARCHAR(100), xml VARCHAR(10000));"
                "INSERT INTO uctenky (cislo_uctenky, datum_uctenky, datum_trzby, cenacelkem, polozky) "
                "VALUES ('9', '2019-01-02T10:00:00+01:00', '2019-01-02T10:00:00+01:00', '55.00', CAST(X'4368EC62' AS TEXT));");
    // Opening adds the index to the tables already there; the plan below finds it.
    storage::Journal journal(file(), dialogs);
    ASSERT_THAT(dialogs.boxes, IsEmpty());
    // The bytes 43 68 EC 62 are Chěb in windows-1250, where ě is the single byte EC.
    EXPECT_EQ(query_file(file(), "SELECT polozky FROM uctenky"), (Rows{{"Chěb"}})) << "old text reads back unchanged";

    const std::string pattern = "2019-01-02%";
    // A plain session sees nothing but the file, so the plan proves that the index was stored
    // there.
    soci::session db(*soci::factory_sqlite3(), "db=\"" + file().string() + "\"");
    soci::rowset<soci::row> plan = (db.prepare << std::string("EXPLAIN QUERY PLAN ") + storage::day_totals_query,
                                    soci::use(pattern));
    std::string details;
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail; the columns before it are numbers.
    for (const soci::row& step : plan) details += step.get<std::string>(3) + "\n";
    EXPECT_THAT(details, HasSubstr("USING INDEX uctenky_datum_trzby_den")) << details;

    auto totals = journal.totals_like(pattern);
    ASSERT_TRUE(totals);
    EXPECT_THAT(*totals, ElementsAre("55.00"));
}

// Upper case and high half first, like SQL's hex(), so the two results can be compared directly:
// byte 4D gives "4D".
std::string hex(const std::string& bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // The loop variable has to be unsigned. As a signed char a byte above 127 would be negative
    // and its shifted value would index before the table.
    for (unsigned char c : bytes) (text += digits[c >> 4]) += digits[c & 15];
    return text;
}

/// The names of the files in the folder of kept writes; empty when there is no folder.
std::vector<std::string> kept_files(const storage::Journal& journal)
{
    std::vector<std::string> names;
    // With an error code a folder that does not exist ends the loop at once instead of throwing,
    // which gives the empty list promised above.
    std::error_code error;
    for (std::filesystem::directory_iterator it(journal.pending_folder(), error), end; !error && it != end;
         it.increment(error))
        names.push_back(it->path().filename().string());
    // A directory lists its files in no fixed order. The names are padded to ten digits, so
    // sorting by text is also sorting by number, the order in which the writes were kept.
    std::sort(names.begin(), names.end());
    return names;
}

/// Another program that holds the journal for itself until release(): nobody else may read it
/// either, whatever its journal mode.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::filesystem::path& file)
        : db_(std::make_unique<soci::session>(*soci::factory_sqlite3(), "db=\"" + file.string() + "\""))
    {
        *db_ << "PRAGMA locking_mode = EXCLUSIVE";
        *db_ << "BEGIN EXCLUSIVE";
    }
    /// An exclusive locking mode keeps the lock past the transaction: the program ends its connection.
    void release()
    {
        *db_ << "COMMIT";
        db_.reset();
    }

private:
    // Held by pointer so that release() can end the connection while the object itself lives on.
    std::unique_ptr<soci::session> db_;
};

TEST_F(JournalTest, WritesToAJournalThatCannotBeOpenedAreKeptAndWrittenOnceItOpens)
{
    struct Case {
        const char* name;
        std::function<void()> spoil;  ///< before the journal starts
        std::function<void()> mend;    ///< what the trader does
    };
    // The second case creates the lock in its spoil step and ends it in its mend step, so the
    // pointer has to outlive both calls.
    std::unique_ptr<ExclusiveLock> lock;
    const std::vector<Case> cases = {
        {"damaged file", [this] { folder.write("data.sqlite", "not a database\n"); },
         [this] { std::filesystem::remove(file()); }},
        {"exclusive lock at start",
         [&] {
             { storage::Journal created(file(), dialogs); }
             // The journal was created and closed just before, so there is a database with its
             // tables to hold.
             lock = std::make_unique<ExclusiveLock>(file());
         },
         [&] { lock->release(); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Both cases share one folder. A database or kept file left by the first would change the
        // outcome of the second; remove_all accepts that there may be nothing to delete.
        std::filesystem::remove_all(file());
        std::filesystem::remove_all(folder / "data.sqlite-nezapsane");
        dialogs.boxes.clear();
        each.spoil();
        // A timeout of one second keeps the test short; the held case has to wait it out at
        // several of the calls below.
        storage::Journal journal(file(), dialogs, std::chrono::seconds(1));
        EXPECT_FALSE(journal.is_open());
        uctenka queued = exchanged("summed", "90", "2024-03-05T10:00:00+01:00");
        queued.fik_kod = "";
        queued.fallback = "1709629290_odeslat.xml";
        // True means that the write is secured, here in a file, and not that it has reached the
        // database.
        EXPECT_TRUE(journal.zapisuctenku(queued));
        // The answer is kept as the second file, behind its receipt. Replayed the other way round
        // it would find no row to complete.
        EXPECT_TRUE(journal.doplnfik("/kasa/1709629290_odeslat.xml", "2024-03-05T10:05:00+01:00", "fik-90",
                                     queued.bkp, "90"));
        EXPECT_THAT(kept_files(journal), ElementsAre("0000000001.txt", "0000000002.txt"));
        // nullopt says that the totals are not known, which differs from an empty list for a day
        // without sales.
        EXPECT_EQ(journal.totals_like("2024-03-05%"), std::nullopt) << "never short takings";
        EXPECT_FALSE(journal.write_kept()) << "still closed";

        each.mend();
        // The call opens the journal again, replays both files and removes them.
        EXPECT_TRUE(journal.write_kept());
        EXPECT_THAT(kept_files(journal), IsEmpty());
        // One row that already has its FIK shows that the receipt was replayed first and the
        // answer second.
        EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky, fik_kod FROM uctenky"), (Rows{{"90", "fik-90"}}));
        EXPECT_THAT(journal.totals_like("2024-03-05%"), ::testing::Optional(ElementsAre(queued.cenacelkem)));
        lock.reset();
    }
}

TEST_F(JournalTest, AResultCompletesOnlyTheRowOfItsQueueFileAndBkp)
{
    storage::Journal journal(file(), dialogs);
    // Both receipts name the same queue file, so the BKP is all that can tell their rows apart.
    auto queued = [](const std::string& number, const std::string& bkp) {
        uctenka receipt = exchanged("summed", number, "2024-03-05T10:00:00+01:00");
        receipt.fik_kod = "";
        receipt.fallback = "1709629300_odeslat.xml";
        receipt.bkp = bkp;
        return receipt;
    };
    ASSERT_TRUE(journal.zapisuctenku(queued("100", "AAAAAAAA-00000000-00000000-00000000-00000000")));
    ASSERT_TRUE(journal.zapisuctenku(queued("101", "BBBBBBBB-00000000-00000000-00000000-00000000")));
    const std::string fik = "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff";
    struct Case {
        std::string bkp;
        bool completed;
        Rows fiks;
    };
    // The cases run in turn on the same two rows, and each fiks list includes what the earlier
    // cases filled in.
    const std::vector<Case> cases = {
        {"CCCCCCCC-00000000-00000000-00000000-00000000", false, {{"100", ""}, {"101", ""}}},
        {"AAAAAAAA-00000000-00000000-00000000-00000000", true, {{"100", fik}, {"101", ""}}},
        {"", true, {{"100", fik}, {"101", fik}}},  // an earlier version's kept result: the last row of the file
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.bkp);
        // The number, 100 throughout, does not select the row: the last case passes it and still
        // completes receipt 101.
        EXPECT_EQ(journal.doplnfik("/kasa/1709629300_odeslat.xml", "2024-03-05T11:00:00+01:00", fik, each.bkp, "100"),
                  each.completed);
        EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky, fik_kod FROM uctenky ORDER BY id"), each.fiks);
    }
    // The one box belongs to the first case; the two answers that found a row were silent.
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_EQ(dialogs.boxes[0].text,
              "Účtenka 100 (soubor fronty 1709629300_odeslat.xml) je zaevidována v EET s FIK " + fik +
                  ", ale v databázi účtenek data.sqlite pro ni není řádek, takže FIK nešlo zapsat. Soubor fronty "
                  "/kasa/1709629300_odeslat.xml zůstává na místě. Tržba JE zaevidována: účtenku znovu nemarkujte ani "
                  "neposílejte, FIK si poznamenejte k účtence a soubor nemažte.");
}

TEST_F(JournalTest, AResultWithoutARowIsToldOncePerQueueFile)
{
    storage::Journal journal(file(), dialogs);
    // Both calls return false, but the second adds no box for the same queue file.
    for (int resend = 0; resend < 2; ++resend)
        EXPECT_FALSE(journal.doplnfik("/kasa/1709629400_odeslat.xml", "2024-03-05T11:00:00+01:00", "Chyba 5"));
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    // "Chyba 5" is no FIK, so the text speaks of a refusal. With a FIK it would state that the
    // sale is registered and must not be entered again, as in the test above.
    EXPECT_EQ(dialogs.boxes[0].text,
              "Účtenka ze souboru fronty 1709629400_odeslat.xml byla v EET odmítnuta (Chyba 5), ale v databázi "
              "účtenek data.sqlite pro ni není řádek, kam by šlo výsledek zapsat. Soubor fronty "
              "/kasa/1709629400_odeslat.xml zůstává na místě. Soubor nemažte.");
}

TEST_F(JournalTest, AKeptResultThatFindsNoRowStaysBesideTheJournalAndIsTold)
{
    const std::string fik = "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff";
    std::filesystem::path aside;
    {
        storage::Journal journal(file(), dialogs, std::chrono::seconds(1));
        {
            WriteTransaction writer(file());
            // While the journal is held nobody can look for the row, so the answer is kept and the
            // call returns true even though no such row exists.
            EXPECT_TRUE(journal.doplnfik("/kasa/1709629500_odeslat.xml", "2024-03-05T11:00:00+01:00", fik,
                                         "AAAAAAAA-00000000-00000000-00000000-00000000", "55"));
            writer.release();
        }
        // Keeping is silent, and that the row is absent comes out only at the replay.
        EXPECT_THAT(dialogs.boxes, IsEmpty());
        // True although the answer found no row: the file has been set aside and no longer counts
        // as waiting.
        EXPECT_TRUE(journal.write_kept());
        // The new ending takes the file out of the replay, so it cannot block the writes that come
        // after it, and the answer is still there to read.
        EXPECT_THAT(kept_files(journal), ElementsAre("0000000001.txt.bez-radku"));
        aside = journal.pending_folder() / "0000000001.txt.bez-radku";
        ASSERT_THAT(dialogs.boxes, SizeIs(1));
        // The text names the file that was set aside, where a result that was not kept first would
        // name the queue file.
        EXPECT_EQ(dialogs.boxes[0].text,
                  "Účtenka 55 (soubor fronty 1709629500_odeslat.xml) je zaevidována v EET s FIK " + fik +
                      ", ale v databázi účtenek data.sqlite pro ni není řádek, takže FIK nešlo zapsat. Výsledek je "
                      "uložen v souboru " + aside.string() + ". Tržba JE zaevidována: účtenku znovu nemarkujte ani "
                      "neposílejte, FIK si poznamenejte k účtence a soubor nemažte.");
        // It stops no later write, and is not told again in this run.
        EXPECT_TRUE(journal.zapisuctenku(exchanged("summed", "56", "2024-03-05T11:01:00+01:00")));
        EXPECT_TRUE(journal.write_kept());
        EXPECT_THAT(dialogs.boxes, SizeIs(1));
    }
    // What has been told is remembered by the journal object, so a new one tells it again as long
    // as the file lies there.
    storage::Journal next_run(file(), dialogs);
    ASSERT_THAT(dialogs.boxes, SizeIs(2)) << "told again at the next start";
    EXPECT_EQ(dialogs.boxes[1].text, dialogs.boxes[0].text);
    // Telling does not remove the file; it holds the answer until someone deals with it.
    EXPECT_TRUE(std::filesystem::exists(aside));
}

TEST_F(JournalTest, EveryReaderWritesWhatWasKeptBeforeItReads)
{
    struct Case {
        const char* name;
        std::function<std::string()> read;  ///< the receipt numbers the reader found
    };
    // A reader returns the receipt number it found or else its error text, so a failed comparison
    // also shows the reason.
    const std::vector<Case> cases = {
        {"report reader",
         [this] {
             std::string error;
             auto reader = storage::JournalReader::open(file(), error);
             return reader ? reader->receipts_sold("2024-03-05", "2024-03-05").back().cislo_uctenky : error;
         }},
        {"receipt copy",
         [this] {
             std::string error;
             auto reader = storage::JournalReader::open(file(), error);
             auto copy = reader ? reader->receipt_numbered("81") : std::nullopt;
             return copy ? copy->cislo_uctenky : error;
         }},
        {"export",
         [this] {
             const auto result = storage::export_journal(file(), folder / "export", *storage::parse_export_period("2024-03"));
             return result.error.empty() && folder.read("export/uctenky-2024-03.csv").find("81;") != std::string::npos
                        ? std::string("81")
                        : result.error;
         }},
        {"backup",
         [this] {
             // The backup and the folder name below are given the same moment, since the name is
             // derived from it.
             const auto at = std::chrono::system_clock::now();
             if (auto failure = storage::back_up_folder(folder.path(), {{"data.sqlite"}, {}, {}}, folder / "zaloha", at))
                 return *failure;
             return query_file(folder / "zaloha" / storage::backup_name(at) / "data.sqlite",
                               "SELECT max(cislo_uctenky) FROM uctenky")[0][0];
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        std::filesystem::remove_all(file());
        std::filesystem::remove_all(folder / "data.sqlite-nezapsane");
        {
            storage::Journal journal(file(), dialogs, std::chrono::seconds(1));
            // Receipt 80 goes straight into the database, so a reader that ignored the kept file
            // would still find something, namely 80, and the check for 81 would catch it.
            ASSERT_TRUE(journal.zapisuctenku(exchanged("summed", "80", "2024-03-05T10:00:00+01:00")));
            // This holds the write lock, so the next sale waits its one second and is then kept as
            // a file.
            WriteTransaction writer(file());
            ASSERT_TRUE(journal.zapisuctenku(exchanged("summed", "81", "2024-03-05T10:05:00+01:00")));
            ASSERT_THAT(kept_files(journal), SizeIs(1));
            writer.release();
        }
        // The till still runs with the sale kept (its journal object is gone, the file stays).
        ASSERT_TRUE(std::filesystem::exists(folder / "data.sqlite-nezapsane" / "0000000001.txt"));
        EXPECT_EQ(each.read(), "81");
        // The count guards against writing the kept sale twice, which the readers' own answer
        // would not reveal.
        EXPECT_EQ(query_file(file(), "SELECT count(*) FROM uctenky WHERE cislo_uctenky = '81'"), (Rows{{"1"}}));
    }
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(JournalTest, AReaderRefusesWhileKeptWritesCannotBeWritten)
{
    storage::Journal journal(file(), dialogs, std::chrono::seconds(1));
    ASSERT_TRUE(journal.zapisuctenku(exchanged("summed", "80", "2024-03-05T10:00:00+01:00")));
    WriteTransaction writer(file());
    ASSERT_TRUE(journal.zapisuctenku(exchanged("summed", "81", "2024-03-05T10:05:00+01:00")));
    std::string error;
    // The reader itself tries to write the kept sale first. It refuses when it cannot, because
    // receipt 80 alone would look like a complete report.
    EXPECT_FALSE(storage::JournalReader::open(file(), error)) << "a report without sale 81 would be short";
    EXPECT_THAT(error, HasSubstr("účtenky čekají na zápis do databáze účtenek ve složce"));
    writer.release();
    // A refusal leaves nothing behind: with the lock gone the same call writes sale 81 and then
    // opens.
    EXPECT_TRUE(storage::JournalReader::open(file(), error));
    EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky FROM uctenky ORDER BY id"), (Rows{{"80"}, {"81"}}));
}

TEST_F(JournalTest, ASaleIsJournalledAtOnceWhileAnotherProgramReadsTheJournal)
{
    storage::Journal journal(file(), dialogs, std::chrono::seconds(1));
    ASSERT_TRUE(journal.zapisuctenku(exchanged("summed", "30", "2024-03-05T09:00:00+01:00")));
    // In SQLite's rollback mode an open read blocks a commit. Selling beside a reader needs
    // write-ahead logging, where readers and one writer do not hinder each other.
    ReadTransaction reader(file());
    ASSERT_TRUE(journal.zapisuctenku(exchanged("summed", "31", "2024-03-05T10:00:00+01:00")));
    // A kept sale would also have returned true, so the empty folder is what proves that the row
    // went straight in.
    EXPECT_THAT(kept_files(journal), IsEmpty());
    EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky FROM uctenky ORDER BY id"), (Rows{{"30"}, {"31"}}));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    reader.release();
}

TEST_F(JournalTest, AnotherWriterThatLetsGoWithinTheBusyTimeoutIsWaitedFor)
{
    // The default busy timeout applies here; the 800 ms for which the lock is held below have to
    // fit within it.
    storage::Journal journal(file(), dialogs);
    WriteTransaction writer(file());
    // The other writer ends its transaction a moment after the write has started to wait.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        writer.release();
    });
    // The result is stored and not checked at once: an early exit before join() would destroy a
    // running thread, which ends the whole program.
    const bool stored = journal.zapisuctenku(exchanged("summed", "31", "2024-03-05T10:00:00+01:00"));
    release.join();

    EXPECT_TRUE(stored);
    EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky FROM uctenky"), (Rows{{"31"}}));
    EXPECT_THAT(item_rows(), SizeIs(3));
    // The write waited for the lock and went in directly, without a detour through a file.
    EXPECT_THAT(kept_files(journal), IsEmpty());
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(JournalTest, WritesThatFindTheDatabaseHeldAreKeptAndWrittenInOrderAtTheNextUse)
{
    storage::Journal journal(file(), dialogs, std::chrono::seconds(1));
    ASSERT_TRUE(journal.zapisuctenku(exchanged("summed", "40", "2024-03-05T09:00:00+01:00")));
    uctenka queued = exchanged("summed", "41", "2024-03-05T10:00:00+01:00");
    queued.fik_kod = "";
    queued.fallback = "1709629200_odeslat.xml";
    // Quotes, CR LF, a backslash and a letter outside ASCII are what a text file could alter, so
    // the request carries all of them through the kept file.
    queued.xml = "<?xml version=\"1.0\"?>\r\n<pozadavek a=\"1\">\\ \u017e</pozadavek>\r\n";
    {
        WriteTransaction writer(file());
        EXPECT_TRUE(journal.zapisuctenku(queued));
        EXPECT_TRUE(journal.doplnfik("/kasa/1709629200_odeslat.xml", "2024-03-05T10:05:00+01:00", "fik-41"));
        // The other program holds only the write lock, so the database can still be read, and it
        // shows that nothing new has arrived.
        EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky FROM uctenky"), (Rows{{"40"}}));
        EXPECT_THAT(kept_files(journal), ElementsAre("0000000001.txt", "0000000002.txt"));
        // The takings would come out short while rows wait: they are not given.
        EXPECT_EQ(journal.totals_like("2024-03-05%"), std::nullopt);
        // The box comes from totals_like; the two kept writes before it were silent.
        ASSERT_THAT(dialogs.boxes, SizeIs(1));
        EXPECT_EQ(dialogs.boxes[0].text, "Stav pokladny nelze spočítat: účtenky čekají na zápis do databáze účtenek "
                                         "data.sqlite, kterou právě používá jiný program. Zkuste to za chvíli znovu.");
        writer.release();
    }
    // Before its own row this sale writes receipt 41 and then the answer for it.
    ASSERT_TRUE(journal.zapisuctenku(exchanged("summed", "42", "2024-03-05T11:00:00+01:00")));

    // The ids follow the order of the sales although 41 was written late. Its datum_uctenky of
    // 10:05 and its FIK show that the answer was applied to the row and not overwritten by it.
    EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky, datum_uctenky, fik_kod, fallback FROM uctenky ORDER BY id"),
              (Rows{{"40", "2024-03-05T09:00:00+01:00", "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff", ""},
                    {"41", "2024-03-05T10:05:00+01:00", "fik-41", "1709629200_odeslat.xml"},
                    {"42", "2024-03-05T11:00:00+01:00", "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff", ""}}));
    EXPECT_EQ(sqlite3_cli(file(), "SELECT hex(xml) FROM uctenky WHERE cislo_uctenky = '41';"), hex(queued.xml) + "\n")
        << "the request is kept byte for byte";
    // Three items for each receipt: the replay neither lost nor repeated any.
    EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky, count(*) FROM polozky GROUP BY cislo_uctenky"),
              (Rows{{"40", "3"}, {"41", "3"}, {"42", "3"}}));
    EXPECT_THAT(kept_files(journal), IsEmpty());
    EXPECT_THAT(dialogs.boxes, SizeIs(1));
}

TEST_F(JournalTest, ANumberIsRegisteredByAFikOrAWaitingRequestOfItsTill)
{
    storage::Journal journal(file(), dialogs, std::chrono::seconds(1));
    uctenka accepted = exchanged("summed", "40", "2024-03-05T09:00:00+01:00");
    accepted.bkp = "bkp-40";
    uctenka waiting = exchanged("summed", "41", "2024-03-05T10:00:00+01:00");
    waiting.fik_kod = "";
    waiting.fallback = "1709629200_odeslat.xml";
    waiting.pkp = "cGtwIDQx";
    waiting.bkp = "bkp-41";
    uctenka refused = exchanged("summed", "42", "2024-03-05T11:00:00+01:00");
    // An error text fills fik_kod as well, so the column being non-empty is not enough to call a
    // number registered.
    refused.fik_kod = "Neplatny podpis SOAP zpravy";
    refused.fallback = "1709632800_odeslat.xml";
    uctenka refused_then_accepted = exchanged("summed", "43", "2024-03-05T12:00:00+01:00");
    refused_then_accepted.bkp = "bkp-43";
    // The copy shares number, till and BKP with the accepted receipt and differs in its answer
    // alone.
    uctenka refused_later = refused_then_accepted;
    refused_later.fik_kod = refused.fik_kod;
    // The order matters for 43: its refusal is stored after its FIK, so a lookup that trusted the
    // newest row would call it unregistered.
    for (const uctenka& receipt : {accepted, waiting, refused, refused_then_accepted, refused_later})
        ASSERT_TRUE(journal.zapisuctenku(receipt));
    const std::string till = accepted.id_pokl;

    struct Case {
        const char* number;
        std::string till;
        std::optional<std::string> fik;  // nullopt: not registered
        std::string bkp;
    };
    const Case cases[] = {
        {"40", till, accepted.fik_kod, "bkp-40"},
        {"41", till, "", "bkp-41"},                 // waits in the queue: registered once it is resent
        {"42", till, std::nullopt, ""},             // refused: not registered
        {"43", till, accepted.fik_kod, "bkp-43"},  // a later refusal does not undo the FIK
        {"40", till + "x", std::nullopt, ""},       // another till's number
        {"44", till, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // The result answers two questions. read tells whether the journal could be consulted, and
        // registered holds a receipt only if the number is taken.
        const storage::NumberLookup lookup = journal.registered_receipt(c.number, c.till);
        EXPECT_TRUE(lookup.read) << c.number;
        ASSERT_EQ(lookup.registered.has_value(), c.fik.has_value()) << c.number << " " << c.till;
        if (!c.fik) continue;
        EXPECT_EQ(lookup.registered->fik_kod, *c.fik) << c.number;
        EXPECT_EQ(lookup.registered->bkp, c.bkp) << c.number;
    }
    EXPECT_EQ(journal.registered_receipt("41", till).registered->pkp, "cGtwIDQx");

    // A receipt kept beside the journal counts: not known while it waits, found once written.
    {
        WriteTransaction writer(file());
        ASSERT_TRUE(journal.zapisuctenku(exchanged("summed", "45", "2024-03-05T13:00:00+01:00")));
        ASSERT_THAT(kept_files(journal), SizeIs(1));
        // read is false here, so the caller must not conclude that number 45 is still free.
        EXPECT_FALSE(journal.registered_receipt("45", till).read);
        writer.release();
    }
    // The lookup writes the kept receipt first and finds it in the same call.
    const storage::NumberLookup kept = journal.registered_receipt("45", till);
    EXPECT_TRUE(kept.read);
    EXPECT_TRUE(kept.registered.has_value());
    EXPECT_THAT(kept_files(journal), IsEmpty());
}

TEST_F(JournalTest, WritesKeptWhenTheProgramEndedAreWrittenAtTheNextStart)
{
    {
        storage::Journal journal(file(), dialogs, std::chrono::seconds(1));
        WriteTransaction writer(file());
        EXPECT_TRUE(journal.zapisuctenku(exchanged("summed", "50", "2024-03-05T10:00:00+01:00")));
        ASSERT_THAT(kept_files(journal), SizeIs(1));
    }
    // The constructor alone does the writing; no other call on this journal follows.
    storage::Journal journal(file(), dialogs);
    EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky FROM uctenky"), (Rows{{"50"}}));
    EXPECT_THAT(kept_files(journal), IsEmpty());
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(JournalTest, AKeptReceiptMetAgainAfterItsRowsWereCommittedIsJournalledOnce)
{
    // A kill between the commit of a kept write and the removal of its file leaves the file.
    const uctenka sold = exchanged("summed", "60", "2024-03-05T10:00:00+01:00");
    // Number and time are equal and only the total differs. This is a second sale and must not be
    // mistaken for a repeat of the first.
    uctenka same_number_other_total = exchanged("summed", "60", "2024-03-05T10:00:00+01:00");
    same_number_other_total.cenacelkem = "1.00";
    std::vector<std::pair<std::string, std::string>> kept;
    {
        storage::Journal journal(file(), dialogs, std::chrono::seconds(1));
        WriteTransaction writer(file());
        EXPECT_TRUE(journal.zapisuctenku(sold));
        EXPECT_TRUE(journal.zapisuctenku(same_number_other_total));
        // The text of the kept files is copied while they exist, so they can be put back below as
        // if they had not been removed.
        for (const std::string& name : kept_files(journal))
            kept.emplace_back(name, folder.read("data.sqlite-nezapsane/" + name));
        ASSERT_THAT(kept, SizeIs(2));
    }
    // The first start writes both receipts. The second meets the same files again and has to
    // recognise that their rows are already there.
    for (int start = 0; start < 2; ++start) {
        for (const auto& [name, text] : kept) folder.write("data.sqlite-nezapsane/" + name, text);
        storage::Journal journal(file(), dialogs);
        EXPECT_THAT(kept_files(journal), IsEmpty());
    }
    // Two rows: one would mean that the different total was overlooked, four that the second start
    // wrote everything again.
    EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky, cenacelkem FROM uctenky ORDER BY id"),
              (Rows{{"60", sold.cenacelkem}, {"60", "1.00"}}));
    // Two receipts with three items each give 6, so the items were not repeated either.
    EXPECT_EQ(query_file(file(), "SELECT count(*) FROM polozky"), (Rows{{"6"}}));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(JournalTest, AWriteThatCanBeKeptNowhereIsTold)
{
    storage::Journal journal(file(), dialogs, std::chrono::seconds(1));
    // A file stands where the folder of kept writes would be.
    folder.write("data.sqlite-nezapsane", "soubor");
    WriteTransaction writer(file());
    // False, because the write is neither in the database nor on disk. It is not dropped: it waits
    // in the program's memory, hence the request not to close the program.
    EXPECT_FALSE(journal.zapisuctenku(exchanged("summed", "60", "2024-03-05T10:00:00+01:00")));
    EXPECT_FALSE(journal.doplnfik("1709629200_odeslat.xml", "2024-03-05T10:05:00+01:00", "fik"));
    writer.release();

    ASSERT_THAT(dialogs.boxes, SizeIs(2));
    const std::string beside = (folder / "data.sqlite-nezapsane").string();
    EXPECT_EQ(dialogs.boxes[0].text,
              "Účtenku 60 se nepodařilo uložit do databáze účtenek data.sqlite, kterou drží jiný program, ani odložit "
              "do složky " + beside + ". Zavřete program, který databázi používá, a zkontrolujte "
              "místo na disku a zápis do složky; zápis čeká v paměti programu a provede se sám, proto tento "
              "program do té doby nezavírejte.");
    // Both failed writes are listed, in the order in which they were made.
    EXPECT_THAT(journal.held_in_memory(), ElementsAre("účtenka 60 (126.00 Kč)",
                                                      "výsledek odeslání 1709629200_odeslat.xml (fik)"));
    EXPECT_THAT(dialogs.boxes[1].text, ::testing::StartsWith("Výsledek opakovaného odeslání účtenky "
                                                            "1709629200_odeslat.xml se nepodařilo zapsat do databáze"));
    // The lock is gone, but no call has used the journal since, so the writes in memory have not
    // been made yet.
    EXPECT_THAT(receipts_rows(), IsEmpty());
}

TEST_F(JournalTest, RequestsKeptInRowsAreListedUntilTheirRowHasAnAnswer)
{
    storage::Journal journal(file(), dialogs, std::chrono::seconds(1));
    // A row with a queue file and no FIK. The xml decides whether the row itself still carries the
    // request.
    auto row = [](const std::string& number, const std::string& fallback, const std::string& xml) {
        uctenka receipt = exchanged("summed", number, "2024-03-05T10:00:00+01:00");
        receipt.fik_kod = "";
        receipt.fallback = fallback;
        receipt.xml = xml;
        return receipt;
    };
    ASSERT_TRUE(journal.zapisuctenku(exchanged("summed", "70", "2024-03-05T09:00:00+01:00")));
    ASSERT_TRUE(journal.zapisuctenku(row("71", "1709629201_odeslat.xml", "<a>71</a>")));
    ASSERT_TRUE(journal.zapisuctenku(row("72", "1709629202_odeslat.xml", "")));  // its queue file was written
    ASSERT_TRUE(journal.zapisuctenku(row("73", "1709629203_odeslat.xml", "<a>73</a>")));
    auto listed = [&] {
        std::vector<std::string> found;
        for (const auto& kept : journal.kept_requests()) found.push_back(kept.fallback + " " + kept.xml);
        return found;
    };
    // 70 has its FIK, and the empty xml of 72 means that its queue file holds the request. That
    // leaves 71 and 73, in the order of their rows.
    EXPECT_THAT(listed(), ElementsAre("1709629201_odeslat.xml <a>71</a>", "1709629203_odeslat.xml <a>73</a>"));

    {
        // A result that waits beside the journal already answers its row.
        WriteTransaction writer(file());
        ASSERT_TRUE(journal.doplnfik("/kasa/1709629201_odeslat.xml", "2024-03-05T11:00:00+01:00", "fik-71"));
        // In the database row 71 still has no FIK at this moment, so the list must take the
        // waiting files into account. Otherwise an answered request would be sent again.
        EXPECT_THAT(listed(), ElementsAre("1709629203_odeslat.xml <a>73</a>"));
        writer.release();
    }
    // A refusal is an answer as well and takes the request off the list.
    ASSERT_TRUE(journal.doplnfik("/kasa/1709629203_odeslat.xml", "2024-03-05T11:00:01+01:00", "Chyba 5"));
    EXPECT_THAT(listed(), IsEmpty());
    // The call for 73 also wrote the answer for 71, which had been waiting since the lock was
    // held.
    EXPECT_EQ(query_file(file(), "SELECT fik_kod FROM uctenky WHERE cislo_uctenky IN ('71', '73') ORDER BY id"),
              (Rows{{"fik-71"}, {"Chyba 5"}}));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

}  // namespace
}  // namespace nobrel::testing

namespace nobrel::testing {
namespace {

class JournalWithTodaysRates : public JournalTest {
protected:
    // The standard rate is 21 and the reduced one 12, with no third rate. Of these, 12 has no
    // columns in the basic table, so a journal opened with it needs new ones.
    const VatRates today{21, 12, std::nullopt};

    uctenka todays_receipt(const std::string& number)
    {
        uctenka receipt = exchanged("summed", number, "2026-12-15T10:00:00+01:00");
        // The amounts agree with each other: 20.10 at zero rate, 37.19 + 7.81 at 21 % and 41.87 +
        // 5.03 at 12 % make 112.00. The items text is still that of the sample and does not match
        // them.
        receipt.cenacelkem = "112.00";
        receipt.dph0zaklad = "20.10";
        receipt.dph10zaklad = receipt.dph10 = receipt.dph15zaklad = receipt.dph15 = "";
        receipt.dph21zaklad = "37.19";
        receipt.dph21 = "7.81";
        // Rates without fields of their own go into a map keyed by the rate, with the base first
        // and the tax second.
        receipt.dph_dalsi[12] = {"41.87", "5.03"};
        return receipt;
    }
    std::string columns() const
    {
        return sqlite3_cli(file(), "SELECT group_concat(name, ' ') FROM pragma_table_info('uctenky');");
    }
};

TEST_F(JournalWithTodaysRates, AnExistingJournalGetsTheNewRatesColumnsAndKeepsItsRows)
{
    {
        storage::Journal journal(file(), dialogs);
        ASSERT_TRUE(journal.zapisuctenku(exchanged("summed", "60", "2024-03-05T10:00:00+01:00")));
    }
    // Rows and columns are read before the journal is opened with the new rate, as the state to
    // compare with.
    const Rows before = receipts_rows();
    const std::string old_columns = columns();
    {
        // This start adds the two columns for 12 %; the journal above was opened without the rates
        // and did not create them.
        storage::Journal journal(file(), dialogs, today);
    }
    // Opened again: nothing is added twice.
    storage::Journal journal(file(), dialogs, today);
    ASSERT_THAT(dialogs.boxes, IsEmpty());

    // The tool's output ends in a newline, which is cut off before the new names are appended.
    // They come last, so the positions of the older columns do not change.
    EXPECT_EQ(columns(), old_columns.substr(0, old_columns.size() - 1) + " dph12zaklad dph12\n");
    Rows after = receipts_rows();
    // The two new values at the end of each row are dropped, so the rest can be compared with the
    // state before.
    for (auto& row : after) row.resize(row.size() - 2);
    EXPECT_EQ(after, before);
    // The old rows hold NULL in the new columns and not an empty text: nothing was written into
    // them.
    EXPECT_EQ(query_file(file(), "SELECT dph12zaklad IS NULL, dph12 IS NULL FROM uctenky"), (Rows{{"1", "1"}}));
}

TEST_F(JournalWithTodaysRates, EachRateIsStoredInItsOwnColumns)
{
    storage::Journal journal(file(), dialogs, today);
    ASSERT_TRUE(journal.zapisuctenku(todays_receipt("61")));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    // The 12 % amounts have left the columns for 10 and 15 empty. As the chain is not NULL, all
    // four hold empty text.
    EXPECT_EQ(query_file(file(), "SELECT cenacelkem, dph0zaklad, dph12zaklad, dph12, dph21zaklad, dph21, "
                                 "dph10zaklad || dph10 || dph15zaklad || dph15 FROM uctenky"),
              (Rows{{"112.00", "20.10", "41.87", "5.03", "37.19", "7.81", ""}}));
    EXPECT_EQ(journal.totals_like("2026-12-15%"), (std::vector<std::string>{"112.00"}));
}

TEST_F(JournalWithTodaysRates, AReceiptKeptWhileTheJournalWasHeldBringsItsRateAlong)
{
    {
        // Kept by a run with today's rates, written by one without the setting.
        storage::Journal journal(file(), dialogs, today, std::chrono::seconds(1));
        WriteTransaction writer(file());
        EXPECT_TRUE(journal.zapisuctenku(todays_receipt("62")));
        ASSERT_THAT(kept_files(journal), SizeIs(1));
        writer.release();
    }
    // The database had the columns for 12 % already. Deleting it leaves the kept file as the only
    // place that still knows the rate.
    std::filesystem::remove(file());
    // This journal is not told about the 12 % rate. The columns it creates for it can come only
    // from the kept receipt.
    storage::Journal journal(file(), dialogs);
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky, dph12zaklad, dph12, dph21zaklad, dph21 FROM uctenky"),
              (Rows{{"62", "41.87", "5.03", "37.19", "7.81"}}));
}

}  // namespace
}  // namespace nobrel::testing

namespace nobrel::testing {
namespace {

TEST_F(JournalTest, ARowJournalledBeforeItsSendIsCompletedByItsAnswerOnceEvenWhenKeptAndMetAgain)
{
    // Two sales journalled ahead of their sends, with their import keys, while another program
    // holds the journal: everything waits beside it; the answers come after.
    uctenka accepted = exchanged("summed", "70", "2024-03-05T10:00:00+01:00");
    accepted.fik_kod = "";
    accepted.bkp = "bkp-70";
    accepted.fallback = "1709629200_odeslat.xml";
    accepted.xml = "<pozadavek 70/>\r\n";
    accepted.import_key = "abc:1";
    uctenka refused = exchanged("summed", "71", "2024-03-05T10:00:01+01:00");
    refused.fik_kod = "";
    refused.bkp = "bkp-71";
    refused.fallback = "1709629201_odeslat.xml";
    refused.xml = "<pozadavek 71/>\r\n";
    refused.import_key = "abc:3";
    const std::string fik = "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff";
    std::vector<std::pair<std::string, std::string>> kept;
    {
        storage::Journal journal(file(), dialogs, std::chrono::seconds(1));
        WriteTransaction writer(file());
        EXPECT_TRUE(journal.zapisuctenku(accepted));
        EXPECT_TRUE(journal.zapisuctenku(refused));
        // The answer is matched by queue file and BKP, like the result of a resend. Its receipt is
        // still a file at this point, so the answer is kept behind it.
        EXPECT_TRUE(journal.complete_fresh(accepted.fallback, accepted.bkp, fik, "70"));
        EXPECT_TRUE(journal.complete_fresh(refused.fallback, refused.bkp, "Neplatny podpis", "71"));
        // read is false and does not mean "not imported": the receipt with this key is among the
        // waiting files, and importing it again would sell it twice.
        EXPECT_FALSE(journal.imported_receipt("abc:1").read) << "not read while writes wait";
        for (const std::string& name : kept_files(journal))
            kept.emplace_back(name, folder.read("data.sqlite-nezapsane/" + name));
        // Two receipts and two answers, one file each.
        ASSERT_THAT(kept, SizeIs(4));
    }
    // A kill before the kept files went: the next starts meet them again.
    for (int start = 0; start < 2; ++start) {
        for (const auto& [name, text] : kept) folder.write("data.sqlite-nezapsane/" + name, text);
        storage::Journal journal(file(), dialogs);
        EXPECT_THAT(kept_files(journal), IsEmpty());
    }
    // With a FIK nothing is left to send, so both the queue file's name and the request are
    // cleared. The refused row loses its request but keeps the name. The second start repeated all
    // four writes without bringing back the xml or adding a row.
    EXPECT_EQ(query_file(file(), "SELECT cislo_uctenky, fik_kod, fallback, xml FROM uctenky ORDER BY id"),
              (Rows{{"70", fik, "", ""}, {"71", "Neplatny podpis", refused.fallback, ""}}));
    // Each import key leads to one row, also after the files were met a second time.
    EXPECT_EQ(query_file(file(), "SELECT k.klic, u.cislo_uctenky FROM importovane_uctenky k JOIN uctenky u "
                                 "ON u.id = k.uctenka_id ORDER BY k.klic"),
              (Rows{{"abc:1", "70"}, {"abc:3", "71"}}));
    EXPECT_THAT(dialogs.boxes, IsEmpty());

    storage::Journal journal(file(), dialogs);
    const storage::ImportLookup first = journal.imported_receipt("abc:1");
    ASSERT_TRUE(first.read);
    ASSERT_TRUE(first.journalled.has_value());
    EXPECT_EQ(first.journalled->cislo_uctenky, "70");
    // Being journalled and being printed are separate facts; a new row starts as not printed.
    EXPECT_FALSE(first.journalled->printed);
    // The row to mark is named by receipt number, till and BKP together, and the next line reads
    // the mark back through the import key.
    ASSERT_TRUE(journal.mark_printed("70", accepted.id_pokl, "bkp-70"));
    EXPECT_TRUE(journal.imported_receipt("abc:1").journalled->printed);
    const storage::ImportLookup unknown = journal.imported_receipt("abc:2");
    // read is true with no receipt found, so this key was really not imported, unlike the unread
    // answer given while writes were waiting.
    EXPECT_TRUE(unknown.read);
    EXPECT_FALSE(unknown.journalled.has_value());

    // An answer whose row is gone (a journal restored from an older copy) is told with its FIK.
    EXPECT_FALSE(journal.complete_fresh("1709629300_odeslat.xml", "bkp-72", fik, "72"));
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    // Number and FIK both appear in the text, since with the row gone the box is where the trader
    // can still learn that the sale is registered.
    EXPECT_THAT(dialogs.boxes[0].text, HasSubstr("Účtenka 72"));
    EXPECT_THAT(dialogs.boxes[0].text, HasSubstr(fik));
}

}  // namespace
}  // namespace nobrel::testing
