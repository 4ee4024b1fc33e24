/*
 * Checks how the journal tells which registered or queued receipts never came out of the printer.
 * Each test stores sales, marks some as printed and then compares the list of unprinted receipts,
 * the message made from it or the rows of the mark table. The table is read straight from the
 * file, so a look at it does not go through the journal, which first writes the marks it has kept
 * aside. Most tests also require that no dialog was shown.
 */
#include "storage/journal.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "storage/tests/sqlite_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace nobrel::testing {
namespace {

using receipts::uctenka;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

const std::string fik = "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff";

/// A journalled sale: a FIK (or an error text, or nothing), its codes and, when queued, its queue file.
uctenka sale(const std::string& number, const std::string& fik_kod, const std::string& bkp,
             const std::string& fallback = {})
{
    uctenka receipt;
    receipt.cislo_uctenky = number;
    // The number becomes the last digit of the minutes, so it has to be a single digit: "2" gives
    // 10:02:00, the time the message then shows.
    receipt.datum_trzby = "2024-03-05T10:0" + number + ":00+01:00";
    receipt.id_pokl = "Kasa1";
    receipt.cenacelkem = "55.00";
    receipt.fik_kod = fik_kod;
    receipt.bkp = bkp;
    // A receipt without a BKP gets no PKP either, which makes it one that was never given its
    // codes.
    receipt.pkp = bkp.empty() ? "" : "pkp-" + number;
    receipt.fallback = fallback;
    return receipt;
}

std::vector<std::string> numbers(const std::vector<storage::UnprintedReceipt>& receipts)
{
    std::vector<std::string> found;
    for (const auto& receipt : receipts) found.push_back(receipt.cislo_uctenky + (receipt.waiting ? " čeká" : ""));
    return found;
}

std::vector<std::filesystem::path> kept_writes(const storage::Journal& journal)
{
    // Looks into the journal's own folder of kept writes, so a test can see whether a mark is
    // still waiting to be written.
    return storage::PendingWrites(journal.pending_folder()).files();
}

class PrintedReceipts : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder / "data.sqlite"; }
    // Gives the row ids of the marked receipts, not their receipt numbers; the two agree only
    // where the sales were stored as 1, 2, 3.
    Rows marks() const { return query_file(file(), "SELECT uctenka_id FROM vytistene_uctenky ORDER BY uctenka_id"); }

    TempFolder folder;
    RecordingDialogs dialogs;
};

TEST_F(PrintedReceipts, StartUpNamesExactlyTheRegisteredRowsThatWereNeverPrinted)
{
    struct Row {
        uctenka receipt;
        std::string printed_on_till;  ///< the till of a print mark; empty: never printed
    };
    // A receipt is listed when it has codes, is registered or queued, and has no mark from its own
    // till. That leaves 2, 3 and 6: the sale helper puts all of them on Kasa1, so the mark from
    // Kasa2 does not count for 6. Receipt 4 holds an error text instead of a FIK and has no queue
    // file, so it is not listed.
    const Row rows[] = {
        {sale("1", fik, "01234567-00000001"), "Kasa1"},                      // registered and printed
        {sale("2", fik, "01234567-00000002"), ""},                           // registered, killed before paper
        {sale("3", "", "01234567-00000003", "1709629380_odeslat.xml"), ""},  // waits in the queue
        {sale("4", "Chybná zpráva (kód 5)", "01234567-00000004"), ""},       // refused by the gateway
        {sale("5", "", ""), ""},                                             // no codes: never registered
        {sale("6", fik, "01234567-00000006"), "Kasa2"},                      // another till's print
    };
    storage::Journal journal(file(), dialogs);
    for (const Row& row : rows) {
        ASSERT_TRUE(journal.zapisuctenku(row.receipt)) << row.receipt.cislo_uctenky;
        if (!row.printed_on_till.empty()) {
            ASSERT_TRUE(journal.mark_printed(row.receipt.cislo_uctenky, row.printed_on_till, row.receipt.bkp));
        }
    }

    const auto unprinted = journal.unprinted_receipts();
    EXPECT_THAT(numbers(unprinted), ElementsAre("2", "3 čeká", "6"));
    EXPECT_EQ(storage::unprinted_message(unprinted),
              "Účtenky č. 2 z 05.03.2024 10:02:00, č. 3 z 05.03.2024 10:03:00 (čeká na odeslání do EET), "
              "č. 6 z 05.03.2024 10:06:00 jsou zaevidované v EET nebo na zaevidování čekají, ale nevytiskly se: "
              "program byl ukončen během prodeje. Vytiskněte je v menu Kasa → „Kopie účtenky“ (zadejte číslo "
              "účtenky a stiskněte „Tisk kopie“). Znovu je nemarkujte ani neposílejte, tržby by se zaevidovaly "
              "dvakrát.");

    // Once each has come out of the printer, start-up has nothing to say.
    for (const char* number : {"2", "3", "6"})
        ASSERT_TRUE(journal.mark_printed(number, "Kasa1", "01234567-0000000" + std::string(number)));
    // Receipt 3 still waits in the queue, yet a print mark is enough to take it off the list.
    EXPECT_THAT(journal.unprinted_receipts(), IsEmpty());
    EXPECT_EQ(storage::unprinted_message(journal.unprinted_receipts()), std::nullopt);
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(PrintedReceipts, OneReceiptIsToldInTheSingular)
{
    // Two wordings are needed because a single receipt is either registered already or still
    // waiting, while the plural text covers both in one sentence.
    const std::pair<storage::UnprintedReceipt, std::string> cases[] = {
        {{"15", "2026-12-15T10:15:00+01:00", false},
         "Účtenka č. 15 z 15.12.2026 10:15:00 je zaevidovaná v EET, ale nevytiskla se: program byl ukončen během "
         "prodeje. Vytiskněte ji v menu Kasa → „Kopie účtenky“ (zadejte číslo účtenky a stiskněte „Tisk "
         "kopie“). Znovu ji nemarkujte ani neposílejte, tržba by se zaevidovala dvakrát."},
        {{"16", "2026-12-15T10:20:00+01:00", true},
         "Účtenka č. 16 z 15.12.2026 10:20:00 (čeká na odeslání do EET) čeká na zaevidování v EET, ale nevytiskla "
         "se: program byl ukončen během prodeje. Vytiskněte ji v menu Kasa → „Kopie účtenky“ (zadejte číslo "
         "účtenky a stiskněte „Tisk kopie“). Znovu ji nemarkujte ani neposílejte, tržba by se zaevidovala "
         "dvakrát."},
    };
    for (const auto& [receipt, told] : cases) EXPECT_EQ(storage::unprinted_message({receipt}), told);
}

TEST_F(PrintedReceipts, AnExistingJournalCountsEveryRowItHasAsPrinted)
{
    {
        // The block closes this journal before the table is dropped from outside, and the next
        // opening then finds a file with receipts but no marks.
        storage::Journal journal(file(), dialogs);
        ASSERT_TRUE(journal.zapisuctenku(sale("1", fik, "01234567-00000001")));
        ASSERT_TRUE(journal.zapisuctenku(sale("2", "", "01234567-00000002", "1709629320_odeslat.xml")));
    }
    // As an earlier version left it: no table of marks.
    ASSERT_EQ(sqlite3_cli(file(), "DROP TABLE vytistene_uctenky;"), "");

    {
        storage::Journal journal(file(), dialogs);
        EXPECT_THAT(journal.unprinted_receipts(), IsEmpty());
        // Opening created the table again and marked both rows, also the one still queued, so old
        // sales are not reported as unprinted.
        EXPECT_EQ(marks(), (Rows{{"1"}, {"2"}}));
        ASSERT_TRUE(journal.zapisuctenku(sale("3", fik, "01234567-00000003")));
    }
    // Only the first opening marks what was there: a later sale stays unprinted across starts.
    storage::Journal journal(file(), dialogs);
    // The table exists by now, so this opening adds no marks; otherwise receipt 3 would be lost
    // from the list.
    EXPECT_THAT(numbers(journal.unprinted_receipts()), ElementsAre("3"));
    EXPECT_EQ(marks(), (Rows{{"1"}, {"2"}}));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(PrintedReceipts, AMarkNeedsTheNumberTheTillAndTheBkpThePaperShows)
{
    struct Case {
        std::string number;
        std::string till;
        std::string bkp;
        bool marked;
    };
    // The BKP may be given in full or as its beginning. 89ABCDEF does occur in the stored code but
    // not at its start, and an empty code would fit any receipt, so neither marks anything.
    const Case cases[] = {
        {"7", "Kasa1", "01234567-89ABCDEF-01234567", true},  // the first printed piece of the BKP
        {"7", "Kasa1", "01234567-89ABCDEF-01234567-89ABCDEF-01234567", true},
        {"7", "Kasa2", "01234567-89ABCDEF-01234567", false},
        {"8", "Kasa1", "01234567-89ABCDEF-01234567", false},
        {"7", "Kasa1", "89ABCDEF", false},
        {"7", "Kasa1", "", false},
    };
    for (const Case& c : cases) {
        // A journal for each case, since the mark set by the first one would make the later ones
        // look marked too.
        TempFolder own;
        storage::Journal journal(own / "data.sqlite", dialogs);
        ASSERT_TRUE(journal.zapisuctenku(sale("7", fik, "01234567-89ABCDEF-01234567-89ABCDEF-01234567")));
        // True even where nothing matches: the result does not tell whether a receipt was marked,
        // so the next line asks the list.
        EXPECT_TRUE(journal.mark_printed(c.number, c.till, c.bkp));
        EXPECT_EQ(journal.unprinted_receipts().empty(), c.marked) << c.number << " " << c.till << " " << c.bkp;
    }
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(PrintedReceipts, AMarkWhileAnotherProgramHoldsTheJournalIsKeptAndNeverWaitsForIt)
{
    // The journal may wait up to five seconds for a lock. The limit of four below therefore fails
    // if the mark uses that wait instead of being kept at once.
    storage::Journal journal(file(), dialogs, std::chrono::seconds(5));
    ASSERT_TRUE(journal.zapisuctenku(sale("9", fik, "01234567-00000009")));
    {
        WriteTransaction writer(file());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(journal.mark_printed("9", "Kasa1", "01234567-00000009"));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "waited for the other writer";
        // Nothing reached the table while the other writer held the file; the mark exists only as
        // one kept file.
        EXPECT_THAT(marks(), IsEmpty());
        EXPECT_THAT(kept_writes(journal), SizeIs(1));
        // The lock has to go before the next use of the journal, which needs to write the kept
        // mark.
        writer.release();
    }
    // The next use writes the kept mark before it reads.
    EXPECT_THAT(journal.unprinted_receipts(), IsEmpty());
    // Receipt 9 is the first row of this journal, hence the id 1. The kept file is gone once its
    // mark is in the table.
    EXPECT_EQ(marks(), (Rows{{"1"}}));
    EXPECT_THAT(kept_writes(journal), IsEmpty());
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

}  // namespace
}  // namespace nobrel::testing
