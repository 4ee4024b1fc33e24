/*
 * Runs the CSV receipt import from single lines up to whole files, checking how a line is split,
 * how its VAT is summed, which script is typed into the page and which steps a file causes.
 * RecordingTarget plays the till and puts scripts, waits, sends, prints and reports into one list,
 * so their order across kinds can be compared. The CsvImport fixture writes a file into a
 * temporary folder, imports it and hands that list back. The last test keeps one target over
 * several imports, because the journal it carries decides whether a receipt is sent, only printed
 * or passed over.
 */
#include "receipts/csv_import.h"

#include "core/testing/temp_folder.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <deque>
#include <map>
#include <stdexcept>

namespace nobrel::receipts {
namespace {

using ::testing::ElementsAre;
using nobrel::testing::TempFolder;

/// Keeps every step of an import in order; journals like the till, by key.
class RecordingTarget final : public CsvImportTarget {
public:
    void run_script(const std::string& statement) override { steps.push_back(statement); }
    void wait(int ms) override { steps.push_back("wait " + std::to_string(ms)); }
    ImportedState imported(const std::string& key) override
    {
        // The lookup adds no step, so the expected lists below say nothing of it. A key that was
        // never sent successfully is fresh.
        const auto found = journal.find(key);
        return found == journal.end() ? ImportedState::fresh : found->second;
    }
    SilentSend send_silently(const std::string& key) override
    {
        steps.push_back("send");
        keys.push_back(key);
        SilentSend answer = SilentSend::sent;
        if (!sent.empty()) {
            answer = sent.front();
            sent.pop_front();
        }
        // Only a successful send enters the journal, and as unprinted until print() runs. A
        // repeated or refused receipt leaves no entry under its key.
        if (answer == SilentSend::sent) journal[key] = ImportedState::unprinted;
        // Set whatever the answer was, because print() gets no key and has to mark the receipt
        // sent last.
        last_key = key;
        return answer;
    }
    void print() override
    {
        steps.push_back("print");
        // The counter is compared before it is lowered: starting at 1, the first print passes and
        // the second finds 0 and throws. The throw comes after the step is recorded but before the
        // journal changes, so the receipt stays unprinted, as after a real crash.
        if (killed_at_print-- == 0) throw std::runtime_error("killed");
        journal[last_key] = ImportedState::printed;
    }
    // Takes the key from the caller, since in this run no send has set last_key for the receipt.
    // It ignores killed_at_print.
    void print_journalled(const std::string& key) override
    {
        steps.push_back("print journalled");
        journal[key] = ImportedState::printed;
    }
    void report(const std::string& message) override { steps.push_back("report " + message); }
    std::vector<std::string> steps;
    std::vector<std::string> keys;  ///< the key of each receipt sent
    std::deque<SilentSend> sent;  ///< the send results in turn; sent after them
    std::map<std::string, ImportedState> journal;
    std::string last_key;
    int killed_at_print = -1;  ///< the run ends (throws) at that print, from 0; never when negative
};

// A number that is not whole ("12a", "1.5") becomes empty, while "+7" keeps its sign. Fields
// missing at the end of a line come out empty, and a decimal comma in the amounts becomes a point.
TEST(CsvLine, FieldsAreCleanedOneByOne)
{
    struct Case {
        std::string line;
        CsvLine expected;
    };
    // The sixth field loses its trailing space but keeps the leading ones, so "  10,00 " gives "
    // 10.00". The line ";;;;" has an empty number of its own and does not take over the 99.
    const Case cases[] = {
        {"101; Rohlík ; 2 ;15;3,50", {"101", "Rohlík", "2", "15", "3.50", "", ""}},
        {"101;Obal;2;21 ;10;  10,00 ;2.10 ", {"101", "Obal", "2", "21", "10", "  10.00", "2.10"}},
        {" +7 ;A;1;0;1;", {"+7", "A", "1", "0", "1", "", ""}},
        {"12a;A;1;0;1", {"", "A", "1", "0", "1", "", ""}},
        {"1.5;A", {"", "A", "", "", "", "", ""}},
        {";;;;", {"", "", "", "", "", "", ""}},
        {"", {"99", "", "", "", "", "", ""}},  // an empty line keeps the number before it
    };
    for (const auto& c : cases) {
        CsvLine got = split_csv_line(c.line, "99");
        // Tuples of references compare all seven fields without needing an equality operator on
        // CsvLine.
        EXPECT_EQ(std::tie(got.cislo, got.text, got.pocet, got.dph, got.cena, got.zaklad, got.dan),
                  std::tie(c.expected.cislo, c.expected.text, c.expected.pocet, c.expected.dph, c.expected.cena,
                           c.expected.zaklad, c.expected.dan))
            << c.line;
    }
}

TEST(CsvVatSums, OnlyLinesWithABaseAndAKnownRateCount)
{
    struct Case {
        std::vector<std::string> lines;
        std::string statement;
    };
    // A count is read from its leading number, so "2 ks" is 2 and "kus" makes the line drop out,
    // whereas a rate must match exactly and "21%" does not. In the rounding case the bases go the
    // same way: 3 × 0.825 is 2.475, rounded to 2.48, and twice that is 4.96 instead of 4.95. Once
    // a sum is Infinity, a later negative line does not bring it back, and a finite base can be
    // too large as well. A VAT sum of zero gets no assignment.
    const Case cases[] = {
        {{"1;A;2;21;12.10;10.00;2.10"}, "csvdph21 = 4.20; csvdphzakl21 = 20.00; secti(); "},
        {{"1;A;1;21;12.10;10;2.1", "1;B;3;10;11;10;1", "1;C;1;0;5;5;0"},
         "csvdph21 = 2.10; csvdphzakl21 = 10.00; csvdph10 = 3.00; csvdphzakl10 = 30.00; csvdphzakl0 = 5.00; secti(); "},
        {{"1;A;2;21;12.10"}, "secti(); "},
        {{"1;A;-2;21;12.10;10;2.10"}, "secti(); "},  // a return's negative sums are not sent
        {{"1;A;2;21%;12.10;10;2.10"}, "secti(); "},
        {{"1;A;kus;21;12.10;10;2.10"}, "secti(); "},
        {{"1;A;2 ks;15;5;4,35;0,65"}, "csvdph15 = 1.30; csvdphzakl15 = 8.70; secti(); "},
        // Each line is rounded to the haléř before it is added: 3 × 0.175 is 0.53, not 0.525 twice.
        {{"1;A;3;21;1;0.825;0.175", "1;B;3;21;1;0.825;0.175"}, "csvdph21 = 1.06; csvdphzakl21 = 4.96; secti(); "},
        {{"1;A;0,5;21;121;100;21"}, "csvdph21 = 10.50; csvdphzakl21 = 50.00; secti(); "},
        // Sums beyond counting reach the page as script numbers that no recapitulation equals.
        {{"1;A;1e300;21;1;1e300;1e300"}, "csvdph21 = Infinity; csvdphzakl21 = Infinity; secti(); "},
        {{"1;A;1e300;21;1;1e300;1e300", "1;B;-1e300;21;1;1e300;1e300"}, "csvdph21 = Infinity; csvdphzakl21 = Infinity; secti(); "},
        {{"1;A;1;21;1;1645504557321206042154969182557350504982735865633579863348609024;0"}, "csvdphzakl21 = Infinity; secti(); "},
    };
    for (const auto& c : cases) {
        // The sums build up over the add() calls until end_statement(), so each case needs its own
        // object.
        CsvVatSums sums(rates_before_2024);
        for (const auto& l : c.lines) sums.add(split_csv_line(l, ""));
        EXPECT_EQ(sums.end_statement(), c.statement) << c.lines.front();
    }
}

// With only 21 and 12 set, lines at 15 or 10 % add nothing, and "012" is not taken for 12.
TEST(CsvVatSums, TodaysRatesAreSummedAndTheOldOnesAreNot)
{
    struct Case {
        std::vector<std::string> lines;
        std::string statement;
    };
    // The 12 % line comes first in the file, yet the statement lists 21 before 12 and the 0 % base
    // last, so the order follows the rates and not the lines. The 12 % sums are 2 × 2.40 = 4.80
    // and 2 × 20.00 = 40.00.
    const Case cases[] = {
        {{"1;A;2;12;22.40;20.00;2.40", "1;B;1;21;121;100;21", "1;C;1;0;5;5;0"},
         "csvdph21 = 21.00; csvdphzakl21 = 100.00; csvdph12 = 4.80; csvdphzakl12 = 40.00; csvdphzakl0 = 5.00; secti(); "},
        {{"1;A;1;15;5;4.35;0.65", "1;B;1;10;11;10;1"}, "secti(); "},
        {{"1;A;1;012;5;4.46;0.54"}, "secti(); "},
    };
    for (const auto& c : cases) {
        CsvVatSums sums(VatRates{21, 12, std::nullopt});
        for (const auto& l : c.lines) sums.add(split_csv_line(l, ""));
        EXPECT_EQ(sums.end_statement(), c.statement) << c.lines.front();
    }
}

// Quotes and backslashes are escaped and "</" is written "<\/", so an item's text can end neither
// the string literal nor the script element. The receipt number appears twice: as typed inside a
// literal, and as a bare script number for uctenka_cislo, which is why its sign and leading zeros
// need the treatment tested below.
TEST(CsvStatements, FieldsReachThePageOnlyAsStringLiterals)
{
    CsvLine line = split_csv_line("101;Pivo \"Ležák\" \\ </script>;1;21;45", "");
    EXPECT_EQ(start_statement(line),
              "novauctenka(); $(\"#cislouctenky\").val(\"101\"); uctenka_cislo = 101; "
              "$( \".polozka\" ).val(\"Pivo \\\"Ležák\\\" \\\\ <\\/script>\"); $( \".pocet\" ).val(\"1\"); "
              "$( \".dph\" ).val(\"21\"); $( \".castka\" ).val(\"45\"); pridej(1);");
    // Script reads a leading zero as octal: 0012 would count on from 10.
    for (auto [written, counted] : {std::pair{"0012", "12"}, {"-007", "-7"}, {"+0", "0"}, {"000", "0"}, {"+090", "90"}})
        EXPECT_NE(start_statement(split_csv_line(std::string(written) + ";A;1;21;5", ""))
                      .find("val(\"" + std::string(written) + "\"); uctenka_cislo = " + counted + "; "),
                  std::string::npos)
            << written;
    // A further item is typed without novauctenka() and without the number, so it joins the
    // receipt the page already shows.
    EXPECT_EQ(item_statement(split_csv_line("101;Rohlík;2;15;3,50", "")),
              "$( \".polozka\" ).val(\"Rohlík\"); $( \".pocet\" ).val(\"2\"); $( \".dph\" ).val(\"15\"); "
              "$( \".castka\" ).val(\"3.50\"); pridej(1);");
}

// Each test gets its own folder. The file name uctenky.csv matters, because the reports quote it.
class CsvImport : public ::testing::Test {
protected:
    // Every call uses a new target with an empty journal, so importing the same content twice
    // through this helper sends it twice. Only the steps are returned; tests that need the result,
    // the keys or the journal build their own target.
    std::vector<std::string> import(const std::string& content, std::deque<SilentSend> sent = {})
    {
        folder.write("uctenky.csv", content);
        RecordingTarget target;
        target.sent = std::move(sent);
        import_csv_file(folder / "uctenky.csv", target);
        return target.steps;
    }
    // The expected statements come from the same functions the import uses, so the tests below
    // check which lines are typed and in what order, while the wording is pinned in CsvStatements.
    static std::string start(const std::string& line) { return start_statement(split_csv_line(line, "")); }
    // The second argument is the number that an empty line inherits from the line before it.
    static std::string item(const std::string& line, const std::string& number = "")
    {
        return item_statement(split_csv_line(line, number));
    }

    TempFolder folder;
};

// A change of number closes a receipt: it is summed, sent and printed with a wait before the send
// and one before the print. Another wait separates it from the next receipt, and here none follows
// the last print.
TEST_F(CsvImport, EachReceiptIsTypedSummedSentAndPrintedInFileOrder)
{
    EXPECT_THAT(import("101;A;1;21;10\r\n101;B;2;15;3,50\r\n101;C;1;10;5\r\n102;D;1;21;7\r\n102;E;1;0;1\r\n"),
                ElementsAre(start("101;A;1;21;10"), item("101;B;2;15;3,50"), item("101;C;1;10;5"),
                            "secti(); ", "wait 300", "send", "wait 300", "print", "wait 300", start("102;D;1;21;7"),
                            item("102;E;1;0;1"), "secti(); ", "wait 300", "send", "wait 300", "print"));
}

// The empty line takes over the number 101 and is typed as an item with empty fields. If it had no
// number, the receipt would break in two and B would start a second one.
TEST_F(CsvImport, AnEmptyLineDoesNotEndAReceipt)
{
    EXPECT_THAT(import("101;A;1;21;10\n\n101;B;1;21;5\n"),
                ElementsAre(start("101;A;1;21;10"), item("", "101"), item("101;B;1;21;5"), "secti(); ",
                            "wait 300", "send", "wait 300", "print"));
}

TEST_F(CsvImport, AReceiptThatCannotStartIsSkippedWholeAndTheTraderIsToldOnce)
{
    // Neither a receipt without a whole number nor one whose first line has no price may add
    // its lines to the receipt the page happens to show; the trader learns which were left out.
    EXPECT_THAT(import("1x;A;1;21;10\n1x;B;1;21;5\n102;C;1;21;7\n103;D;1;21;\n103;E;1;21;4\n"),
                ElementsAre(start("102;C;1;21;7"), "secti(); ", "wait 300", "send", "wait 300",
                            "print", "wait 300",
                            "report Ze souboru uctenky.csv nebyly zaevidovány ani vytištěny tyto účtenky:\n"
                            "– řádky 1–2: číslo účtenky „1x“ není celé číslo\n"
                            "– účtenka 103 (řádky 4–5): na prvním řádku chybí cena\n"
                            "Opravte je a vložte je do složky csv jako nový soubor."));
}

// Receipts already sent earlier are gathered into one report, worded in the singular for one
// number and in the plural for several. Those refused by the check get a report of their own after
// it.
TEST_F(CsvImport, ARepeatedOrRefusedReceiptIsNotPrintedAndTheFileTellsItOnce)
{
    const std::string file = "7;A;1;21;10\n8;B;1;21;5\n9;C;1;21;4\n";
    using S = SilentSend;
    const std::string repeated_one =
        "report Účtenka 8 ze souboru uctenky.csv už byla do EET odeslána dříve (její číslo se opakuje), proto "
        "nebyla zaevidována znovu ani vytištěna.";
    const std::string repeated_two =
        "report Účtenky 7, 9 ze souboru uctenky.csv už byly do EET odeslány dříve (jejich čísla se opakují), proto "
        "nebyly zaevidovány znovu ani vytištěny.";
    const std::string refused_one =
        "report Účtenka 9 ze souboru uctenky.csv neprošla kontrolou (sazba DPH, částky nebo položky), proto nebyla "
        "zaevidována ani vytištěna. Opravte je v programu, který soubory vytváří, a vložte je do složky csv jako "
        "nový soubor.";
    struct Case {
        std::deque<SilentSend> sent;
        std::vector<std::string> printed_after;  // the receipt started before each "print"
        std::vector<std::string> reports;        // how each report starts, in order
    };
    const Case cases[] = {
        {{S::sent, S::sent, S::sent}, {"7", "8", "9"}, {}},
        {{S::sent, S::repeated, S::sent}, {"7", "9"}, {repeated_one}},
        {{S::repeated, S::sent, S::repeated}, {"8"}, {repeated_two}},
        {{S::sent, S::repeated, S::not_registered}, {"7"}, {repeated_one, refused_one}},
    };
    for (const auto& c : cases) {
        // The target is new for each case, so the journal never holds this content and all three
        // receipts reach send_silently, where the queued answers decide.
        const auto steps = import(file, c.sent);
        std::vector<std::string> printed;
        std::vector<std::string> reports;
        std::string number;
        for (const auto& step : steps) {
            // The first .val(" in a start statement belongs to the receipt number. That text is
            // six characters long, so adding 6 lands on the digit, and one character is enough
            // because the numbers are 7, 8 and 9.
            if (step.starts_with("novauctenka()")) number = step.substr(step.find(".val(\"") + 6, 1);
            if (step == "print") printed.push_back(number);
            if (step.starts_with("report ")) reports.push_back(step);
        }
        EXPECT_EQ(printed, c.printed_after);
        // A repeated or refused answer does not stop the file; the receipts after it are still
        // sent.
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "send"), 3);
        // Has to stop the test on a mismatch, because the loop indexes c.reports by the position
        // in reports.
        ASSERT_EQ(reports.size(), c.reports.size());
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_THAT(reports[i], ::testing::StartsWith(c.reports[i]));
            // The text of refused_one carries no advice about printing a copy or about numbering,
            // which only the repeated receipts get.
            if (c.reports[i] == refused_one) continue;
            EXPECT_THAT(reports[i], ::testing::HasSubstr("„Kasa“ → „Kopie účtenky“"));
            EXPECT_THAT(reports[i], ::testing::HasSubstr("opravte číslování účtenek"));
        }
        if (!reports.empty()) {
            EXPECT_EQ(steps.back(), reports.back()) << "told after the file's receipts";
        }
    }
}

// Line numbers in the report count every line of the file from 1, including empty ones, so the
// trader can find them in an editor.
TEST_F(CsvImport, EachSkippedReceiptIsNamedByItsLines)
{
    struct Case {
        const char* content;
        std::string reasons;  // the lines of the report between its first and last line
    };
    const Case cases[] = {
        {"101;A;1;21;10\n101;B;1;21;5\n", ""},  // nothing skipped: no report
        {"\n101;A;1;21;10\n", ""},             // an empty first line holds no receipt
        {"101;A;1;21;10\n  \n", ""},           // nor does a line of spaces
        {"12.5;A;1;21;10\n\n12.5;B;1;21;5\n101;C;1;21;1\n",
         "– řádky 1–3: číslo účtenky „12.5“ není celé číslo\n"},
        {";A;1;21;10\n101;B;1;21;1\n102;C;1;21\n103;D;1;21;1\n",
         "– řádek 1: chybí číslo účtenky\n– účtenka 102 (řádek 3): na prvním řádku chybí cena\n"},
        {"cislo;text;pocet;dph;cena\n101;A;1;21;10\n", "– řádek 1: číslo účtenky „cislo“ není celé číslo\n"},
    };
    for (const auto& c : cases) {
        auto steps = import(c.content);
        std::vector<std::string> reports;
        for (const auto& s : steps)
            if (s.starts_with("report ")) reports.push_back(s);
        // Without skipped receipts there must be no report at all, not one with an empty list.
        if (c.reasons.empty()) {
            EXPECT_THAT(reports, ::testing::IsEmpty()) << c.content;
            continue;
        }
        EXPECT_THAT(reports, ElementsAre("report Ze souboru uctenky.csv nebyly zaevidovány ani vytištěny tyto účtenky:\n" +
                                         c.reasons + "Opravte je a vložte je do složky csv jako nový soubor."))
            << c.content;
        EXPECT_EQ(steps.back(), reports.back()) << "told after the file's receipts";
    }
}

// The file is never written, so opening it fails. The import answers false, and the report is its
// only step: no script touches the page.
TEST_F(CsvImport, AFileThatCannotBeReadSendsNothing)
{
    RecordingTarget target;
    EXPECT_FALSE(import_csv_file(folder / "zmizel.csv", target));
    EXPECT_THAT(target.steps,
                ElementsAre("report Soubor zmizel.csv nelze načíst, účtenky z něj nebyly zpracovány."));
}

}  // namespace
}  // namespace nobrel::receipts

namespace nobrel::receipts {
namespace {

TEST_F(CsvImport, AFileDeliveredAgainRegistersNothingTwiceAndPrintsOnlyWhatNeverReachedPaper)
{
    const std::string content = "7;A;1;21;10\n7;B;1;21;5\n8;C;1;21;4\n";
    folder.write("uctenky.csv", content);
    RecordingTarget target;
    target.killed_at_print = 1;  // the run ends printing receipt 8, journalled already
    EXPECT_THROW(import_csv_file(folder / "uctenky.csv", target), std::runtime_error);
    const std::string digest = content_digest(content);
    ASSERT_EQ(digest.size(), 64u);
    EXPECT_THAT(target.keys, ElementsAre(import_key(digest, 1), import_key(digest, 3)));

    // Delivered again (under another name, as a trader would): nothing is sent, 8 is printed.
    folder.write("znovu.csv", content);
    // Only the steps are cleared. The journal must stay, since it holds 7 as printed and 8 as
    // unprinted; killed_at_print has gone below zero by now, so later prints succeed.
    target.steps.clear();
    EXPECT_TRUE(import_csv_file(folder / "znovu.csv", target));
    EXPECT_THAT(target.steps, ElementsAre("print journalled", "wait 300"));
    // The second delivery marked 8 as printed too, so the third causes no step, not even a wait.
    target.steps.clear();
    EXPECT_TRUE(import_csv_file(folder / "znovu.csv", target));
    EXPECT_THAT(target.steps, ::testing::IsEmpty());

    // Other content is other receipts, even with the same numbers (their numbers are the till's to refuse).
    folder.write("jiny.csv", "7;A;1;21;11\n");
    target.steps.clear();
    EXPECT_TRUE(import_csv_file(folder / "jiny.csv", target));
    EXPECT_THAT(target.steps, ::testing::Contains("send"));
    EXPECT_EQ(target.keys.back(), import_key(content_digest("7;A;1;21;11\n"), 1));
}

}  // namespace
}  // namespace nobrel::receipts
