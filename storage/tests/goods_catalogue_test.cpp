/*
 * Runs the goods catalogue against real SQLite files in a temporary folder and compares its two
 * outputs: the rows on disk, read back outside the catalogue, and the script call a lookup hands
 * to the page. A test calls zalozzbozi to prepare table and index, then ulozzbozi to store and
 * najdizbozi to look up. Failures go to recorded message boxes, so a test can tell silent success
 * from a reported failure. Codes are compared with LIKE, for storing as well as for looking up,
 * which is why escaping and letter case get tests of their own.
 */
#include "storage/goods_catalogue.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"
#include "storage/tests/sqlite_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nobrel::testing {
namespace {

using storage::GoodsFields;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// What the page receives when there is nothing to show: the usual call with six empty strings. An
// unknown code, an unreadable catalogue and an item with empty text all end in this same call.
const std::string unknown_call = "ctecka(\"\", \"\", \"\", \"\", \"\", \"\");";

/// Full-table steps of the catalogue's lookup, bound as the catalogue binds it, on the file.
int full_scan_steps(const std::filesystem::path& file, const std::string& pattern)
{
    soci::session db(*soci::factory_sqlite3(), "db=\"" + file.string() + "\"");
    std::array<std::string, 6> column;
    // SOCI throws when it fetches a NULL into a string bound without an indicator, so each column
    // gets one.
    std::array<soci::indicator, 6> state{};
    soci::statement query = (db.prepare << storage::goods_lookup_query, soci::into(column[0], state[0]),
                             soci::into(column[1], state[1]), soci::into(column[2], state[2]),
                             soci::into(column[3], state[3]), soci::into(column[4], state[4]),
                             soci::into(column[5], state[5]), soci::use(pattern));
    query.execute();
    // The rows are not needed, but the search has to run to its end before the statement's counter
    // covers the whole lookup.
    while (query.fetch()) {
    }
    // SOCI has no call for statement counters, so this reaches for the SQLite handle behind it.
    // The cast holds because the session above was opened with the sqlite3 factory.
    auto* backend = static_cast<soci::sqlite3_statement_backend*>(query.get_backend());
    // The counter goes up for each forward step of a full table scan and stays 0 when an index
    // leads to the rows. The last argument, 0, leaves it unreset.
    return sqlite_api::sqlite3_stmt_status(backend->stmt_, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
}

// The catalogue is not a member: several tests must put a file in place, or choose another path,
// before it is constructed.
class GoodsCatalogueTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder / "zbozi.sqlite"; }
    Rows rows() const
    {
        // This is the table's order, with the price ahead of quantity and VAT rate, and differs
        // from the order of the page call. Sorting by id shows the order of insertion, so a
        // replaced row turns up last.
        return query_file(file(), "SELECT carovy_kod, popis_zbozi, cena_zbozi, mnozstvi_zbozi, dph_zbozi, "
                                  "skladem_zbozi, skladem_kategorie FROM zbozi ORDER BY id");
    }
    /// The page call a lookup of the code makes.
    std::string lookup(storage::GoodsCatalogue& catalogue, const std::string& code)
    {
        RecordingPage page;
        catalogue.najdizbozi(code, page);
        // An ASSERT_ macro cannot be used in a function that returns a value, so the check goes on
        // after a failure and the next line has to cope with an empty list.
        EXPECT_THAT(page.scripts, SizeIs(1)) << "one page call per lookup";
        return page.scripts.empty() ? std::string() : page.scripts.back();
    }

    TempFolder folder;
    RecordingDialogs dialogs;
};

TEST_F(GoodsCatalogueTest, TheTableIsCreatedWithExactlyItsStatementAndAnIndexForTheLookup)
{
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    // The second call meets the table and the index already in place and has to pass without a
    // box.
    catalogue.zalozzbozi();
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    // sqlite_master keeps the CREATE statement as text, so names, types, column order and even
    // spacing are compared here.
    EXPECT_EQ(sqlite3_cli(file(), "SELECT sql FROM sqlite_master WHERE name = 'zbozi';"),
              "CREATE TABLE zbozi(id INTEGER PRIMARY KEY AUTOINCREMENT, carovy_kod VARCHAR(100), "
              "popis_zbozi VARCHAR(100), cena_zbozi VARCHAR(100), mnozstvi_zbozi VARCHAR(100), "
              "dph_zbozi VARCHAR(100), skladem_zbozi VARCHAR(100), skladem_kategorie VARCHAR(100))\n");
    // A scan finds its code through the index, without stepping through the table.
    for (int i = 0; i < 200; ++i)
        catalogue.ulozzbozi("85940001" + std::to_string(10000 + i), {"zboží", "1", "21", "1", "", ""});
    // The loop stored 8594000110000 to 8594000110199, so this code is the row with i = 123.
    EXPECT_EQ(full_scan_steps(file(), "8594000110123"), 0);
    sqlite3_cli(file(), "DROP INDEX zbozi_carovy_kod;");
    // A scan of 200 rows takes far more than 100 steps, so the bound does not depend on how SQLite
    // counts the first or last row.
    EXPECT_GT(full_scan_steps(file(), "8594000110123"), 100) << "without the index the same lookup reads every row";
}

TEST_F(GoodsCatalogueTest, AnExistingCatalogueGetsTheIndexAndKeepsItsRows)
{
    // The table comes from the catalogue's own statement but has no index, so the index found
    // below can only have been added by zalozzbozi.
    sqlite3_cli(file(), std::string(storage::create_goods_table) +
                            "INSERT INTO zbozi (carovy_kod, popis_zbozi) VALUES ('111', 'Chléb');");
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    EXPECT_EQ(sqlite3_cli(file(), "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'zbozi';"),
              "zbozi_carovy_kod\n");
    EXPECT_EQ(query_file(file(), "SELECT carovy_kod FROM zbozi"), (Rows{{"111"}}));
}

TEST_F(GoodsCatalogueTest, AnUnknownCodeGivesSixEmptyTexts)
{
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    EXPECT_EQ(lookup(catalogue, "8594000123456"), unknown_call);
    // An empty code is still answered with a page call; lookup() would report it if none were
    // made.
    EXPECT_EQ(lookup(catalogue, ""), unknown_call);
}

TEST_F(GoodsCatalogueTest, AStoredItemIsOneRowAndComesBackInThePagesOrder)
{
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    // The fields stand in the page's order: text, quantity, VAT rate, price, stock, stock
    // category. In the row the price 3.50 moves ahead of 1 and 15, so two values bound in the
    // wrong place would show in one of the checks below.
    catalogue.ulozzbozi("8594000123456", {"Rohlík", "1", "15", "3.50", "120", "Pečivo"});
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    EXPECT_EQ(rows(), (Rows{{"8594000123456", "Rohlík", "3.50", "1", "15", "120", "Pečivo"}}));
    EXPECT_EQ(lookup(catalogue, "8594000123456"),
              "ctecka(\"Rohlík\", \"1\", \"15\", \"3.50\", \"120\", \"Pečivo\");");
}

TEST_F(GoodsCatalogueTest, StoringACodeAgainReplacesItsRow)
{
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    catalogue.ulozzbozi("123", {"Rohlík", "1", "15", "3.50", "", ""});
    catalogue.ulozzbozi("456", {"Chléb", "1", "15", "32", "", ""});
    catalogue.ulozzbozi("123", {"Rohlík tukový", "2", "12", "4.90", "7", "Pečivo"});
    // 123 now follows 456: storing a code again gives it a new row with a higher id instead of
    // updating the old one.
    EXPECT_EQ(rows(), (Rows{{"456", "Chléb", "32", "1", "15", "", ""},
                            {"123", "Rohlík tukový", "4.90", "2", "12", "7", "Pečivo"}}));
}

TEST_F(GoodsCatalogueTest, LettersOfACodeMatchWithoutRegardToCase)
{
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    catalogue.ulozzbozi("abc-12", {"Sýr", "1", "15", "20", "", ""});
    // SQLite's LIKE folds the case of ASCII letters only, so this does not extend to letters such
    // as č.
    EXPECT_EQ(lookup(catalogue, "ABC-12"), "ctecka(\"Sýr\", \"1\", \"15\", \"20\", \"\", \"\");");
    // Storing under the other case replaces the row too.
    catalogue.ulozzbozi("ABC-12", {"Sýr eidam", "1", "15", "22", "", ""});
    // The newer spelling of the code is kept along with the newer values.
    EXPECT_EQ(query_file(file(), "SELECT carovy_kod, popis_zbozi FROM zbozi"), (Rows{{"ABC-12", "Sýr eidam"}}));
}

TEST_F(GoodsCatalogueTest, WildcardsAndTheEscapeCharacterInACodeMatchOnlyThemselves)
{
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    // Each special character has neighbours it would match if it acted as a wildcard: 12%4 would
    // match 12_4, 1234 and 12x4, 12_4 would match the same kind of codes, and 12% would match
    // every code in the list.
    const std::vector<std::string> codes = {"12%4", "12_4", "12\\4", "1234", "12x4", "12%", "12"};
    for (const auto& code : codes) catalogue.ulozzbozi(code, {"zboží " + code, "1", "21", "1", "", ""});
    // Storing removes the rows that match its pattern, so an active wildcard would lose rows here,
    // before any lookup.
    ASSERT_THAT(rows(), SizeIs(codes.size())) << "storing one code deleted another's row";
    for (const auto& code : codes) {
        // The expected call doubles the backslash of 12\4 because the page receives a script
        // string literal.
        EXPECT_EQ(lookup(catalogue, code),
                  "ctecka(\"zboží " + (code == "12\\4" ? std::string("12\\\\4") : code) +
                      "\", \"1\", \"21\", \"1\", \"\", \"\");")
            << code;
    }
    // As wildcards, % would find some row and 1_34 would find 1234.
    EXPECT_EQ(lookup(catalogue, "%"), unknown_call);
    EXPECT_EQ(lookup(catalogue, "1_34"), unknown_call);
}

TEST_F(GoodsCatalogueTest, OfTwoRowsOfOneCodeTheLastReturnedWins)
{
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    // The rows go in through the sqlite3 tool because ulozzbozi would replace the first with the
    // second.
    sqlite3_cli(file(), "INSERT INTO zbozi (carovy_kod, popis_zbozi, cena_zbozi, mnozstvi_zbozi, dph_zbozi, "
                        "skladem_zbozi, skladem_kategorie) VALUES ('777', 'prvni', '1', '1', '21', '', ''), "
                        "('777', 'druhy', '2', '1', '21', '', '');");
    const std::string last =
        sqlite3_cli(file(), "SELECT popis_zbozi FROM zbozi WHERE carovy_kod LIKE '777' ESCAPE '\\';");
    // This pins the premise. If SQLite returned the rows the other way round, the expectation
    // below would be wrong for a reason outside the catalogue.
    ASSERT_EQ(last, "prvni\ndruhy\n") << "the database's own order";
    EXPECT_EQ(lookup(catalogue, "777"), "ctecka(\"druhy\", \"1\", \"21\", \"2\", \"\", \"\");");
}

TEST_F(GoodsCatalogueTest, AnItemWithoutTextCountsAsUnknown)
{
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    catalogue.ulozzbozi("555", {"", "1", "21", "10", "3", "Nápoje"});
    // The row exists, yet its price 10 and stock 3 are held back too: the empty text decides for
    // the whole item.
    EXPECT_EQ(lookup(catalogue, "555"), unknown_call);
}

TEST_F(GoodsCatalogueTest, ValuesReachThePageCallAsStringLiterals)
{
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    // Quote, backslash, CR and LF would each end or break a string literal, and </script> would
    // end a script element in HTML.
    catalogue.ulozzbozi("42", {"Víno \"Ryzlink\" 0,75\\l\r\nbílé", "1", "21", "189", "</script>", "a'b"});
    // The slash is escaped as <\/, which a script reads as the same text. The apostrophe stays as
    // it is inside double quotes.
    EXPECT_EQ(lookup(catalogue, "42"),
              "ctecka(\"Víno \\\"Ryzlink\\\" 0,75\\\\l\\r\\nbílé\", \"1\", \"21\", \"189\", \"<\\/script>\", \"a'b\");");
}

TEST_F(GoodsCatalogueTest, CzechTextIsStoredInWindows1250AndReadBackUnchanged)
{
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    const std::string text = "Žluťoučký kůň úpěl ďábelské ódy";
    catalogue.ulozzbozi("čř1", {text, "1", "21", "9.90", "", "Řezníkovo"});
    // hex() shows the stored bytes whatever the tool makes of them as text. The code čř1 is E8 F8
    // 31, three bytes where UTF-8 would need five.
    EXPECT_EQ(sqlite3_cli(file(), "SELECT hex(popis_zbozi), hex(carovy_kod) FROM zbozi;"),
              "8E6C759D6F75E86BFD206BF9F220FA70EC6C20EFE162656C736BE920F36479|E8F831\n");
    EXPECT_EQ(lookup(catalogue, "čř1"), "ctecka(\"" + text + "\", \"1\", \"21\", \"9.90\", \"\", \"Řezníkovo\");");
}

TEST_F(GoodsCatalogueTest, AnOldCatalogueGetsTheStockColumnsAtItsFirstStore)
{
    // The table ends at dph_zbozi, before the two stock columns. The item text is given as bytes,
    // so it does not depend on the encoding of this source.
    sqlite3_cli(file(), "CREATE TABLE zbozi(id INTEGER PRIMARY KEY AUTOINCREMENT, carovy_kod VARCHAR(100), "
                        "popis_zbozi VARCHAR(100), cena_zbozi VARCHAR(100), mnozstvi_zbozi VARCHAR(100), "
                        "dph_zbozi VARCHAR(100));"
                        "INSERT INTO zbozi (carovy_kod, popis_zbozi, cena_zbozi, mnozstvi_zbozi, dph_zbozi) "
                        "VALUES ('100', CAST(X'4D6CE96B6F' AS TEXT), '21.90', '1', '15');");  // Mléko in windows-1250
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    // Until then the lookup cannot name the stock columns: every code is unknown.
    EXPECT_EQ(lookup(catalogue, "100"), unknown_call);

    // Storing has to name the stock columns, so this call adds them and must still store its own
    // row.
    catalogue.ulozzbozi("200", {"Máslo", "1", "15", "49.90", "8", "Mléčné"});
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    EXPECT_EQ(sqlite3_cli(file(), "SELECT group_concat(name, ' ') FROM pragma_table_info('zbozi');"),
              "id carovy_kod popis_zbozi cena_zbozi mnozstvi_zbozi dph_zbozi skladem_zbozi skladem_kategorie\n");
    // Columns added later hold no value in the old rows, which query_file shows as NULL.
    EXPECT_EQ(rows(), (Rows{{"100", "Mléko", "21.90", "1", "15", "NULL", "NULL"},
                            {"200", "Máslo", "49.90", "1", "15", "8", "Mléčné"}}));
    EXPECT_EQ(lookup(catalogue, "200"), "ctecka(\"Máslo\", \"1\", \"15\", \"49.90\", \"8\", \"Mléčné\");");
    // A row from before the stock columns has no value there; it is still found.
    EXPECT_EQ(lookup(catalogue, "100"), "ctecka(\"Mléko\", \"1\", \"15\", \"21.90\", \"\", \"\");");
}

TEST_F(GoodsCatalogueTest, AStoreThatFailsForGoodIsToldAndKeepsTheOldRow)
{
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    catalogue.ulozzbozi("300", {"Káva", "1", "21", "89", "", ""});
    // Replacing takes a removal and an insert. The insert is refused here, and the old row has to
    // survive whichever of the two runs first.
    sqlite3_cli(file(), "CREATE TRIGGER refuse BEFORE INSERT ON zbozi BEGIN SELECT RAISE(ABORT, 'disk full'); END;");

    catalogue.ulozzbozi("300", {"Káva zrnková", "1", "21", "129", "", ""});
    EXPECT_THAT(dialogs.boxes,
                ElementsAre(RecordingDialogs::Box{
                    "message", "Message", "Zboží s kódem 300 se nepodařilo uložit do katalogu zbozi.sqlite (disk full)."}));
    EXPECT_EQ(query_file(file(), "SELECT carovy_kod, popis_zbozi FROM zbozi"), (Rows{{"300", "Káva"}}));
    EXPECT_EQ(lookup(catalogue, "300"), "ctecka(\"Káva\", \"1\", \"21\", \"89\", \"\", \"\");");
}

TEST_F(GoodsCatalogueTest, AFileThatIsNoDatabaseIsToldOnceAndEveryCodeIsUnknown)
{
    folder.write("zbozi.sqlite", "the trader's notes, not a database\n");
    storage::GoodsCatalogue catalogue(file(), dialogs);
    catalogue.zalozzbozi();
    catalogue.zalozzbozi();
    ASSERT_THAT(dialogs.boxes, SizeIs(1)) << "one box for both readers";
    EXPECT_EQ(dialogs.boxes[0].caption, "Message");
    EXPECT_THAT(dialogs.boxes[0].text, HasSubstr("Katalog zboží zbozi.sqlite nelze připravit (file is not a database)"));
    EXPECT_EQ(lookup(catalogue, "123"), unknown_call);
    // The refusal must leave the file byte for byte as it was, since it may be something the
    // trader needs.
    EXPECT_EQ(folder.read("zbozi.sqlite"), "the trader's notes, not a database\n");
}

TEST_F(GoodsCatalogueTest, ACatalogueThatCannotBeOpenedIsToldAndOpensOnceItCan)
{
    // SQLite creates a database file but not the folder it lies in, so opening fails until the
    // folder exists.
    const auto later = folder / "later" / "zbozi.sqlite";
    storage::GoodsCatalogue catalogue(later, dialogs);
    catalogue.zalozzbozi();
    catalogue.zalozzbozi();
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_THAT(dialogs.boxes[0].text, StartsWith("Katalog zboží zbozi.sqlite nelze připravit ("));
    EXPECT_THAT(dialogs.boxes[0].text, EndsWith("unable to open database file). Načtené kódy se v něm nenajdou ani neuloží."));
    EXPECT_EQ(lookup(catalogue, "123"), unknown_call);
    catalogue.ulozzbozi("123", {"Čaj", "1", "21", "35", "", ""});
    // The failed setup was told once, but a failed store gets a box of its own, because that item
    // was not saved.
    ASSERT_THAT(dialogs.boxes, SizeIs(2));
    EXPECT_THAT(dialogs.boxes[1].text, StartsWith("Zboží s kódem 123 se nepodařilo uložit do katalogu zbozi.sqlite ("));
    EXPECT_THAT(dialogs.boxes[1].text, EndsWith("unable to open database file)."));

    // The same catalogue object connects at its next use; the recovery adds no box.
    std::filesystem::create_directory(folder / "later");
    catalogue.zalozzbozi();
    catalogue.ulozzbozi("123", {"Čaj", "1", "21", "35", "", ""});
    EXPECT_EQ(lookup(catalogue, "123"), "ctecka(\"Čaj\", \"1\", \"21\", \"35\", \"\", \"\");");
    EXPECT_THAT(dialogs.boxes, SizeIs(2));
}

TEST(LikePattern, EscapesTheWildcardsAndTheEscapeCharacter)
{
    const std::pair<std::string, std::string> cases[] = {
        {"8594000123456", "8594000123456"}, {"12%4", "12\\%4"}, {"a_b", "a\\_b"},
        {"c:\\x", "c:\\\\x"},               {"%_\\", "\\%\\_\\\\"}, {"", ""},
    };
    for (const auto& [code, pattern] : cases) EXPECT_EQ(storage::like_pattern_of(code), pattern) << code;
}

}  // namespace
}  // namespace nobrel::testing
