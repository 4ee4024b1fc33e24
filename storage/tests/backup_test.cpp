// Backups of a whole working folder and their restore, on real SQLite files.
#include "storage/backup.h"
#include "storage/goods_catalogue.h"
#include "storage/restore.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "storage/tests/known_day.h"
#include "storage/tests/sqlite_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

namespace nobrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::RecordingDialogs;
using testing::TempFolder;
using testing::journalled;

/// What the till's own backups hold (app/day_operations.cpp lists the same).
const storage::BackupContents till_contents{
    {"data.sqlite", "zbozi.sqlite"},
    {"sjetina.txt", "konfigurace.ini", "hlavicka.txt", "paticka.txt", "pozdni_fronta.txt", "obchodnik.p12"},
    {"_odeslat.xml"},
};

// The files the first test compares byte for byte. The two databases are missing because their
// copies are checked by query instead. The last name is not listed in till_contents; it gets into
// the backup through its ending, "_odeslat.xml".
const std::vector<std::string> plain_files = {"sjetina.txt", "konfigurace.ini", "hlavicka.txt", "paticka.txt",
                                              "pozdni_fronta.txt", "obchodnik.p12", "1765800000_odeslat.xml"};

const storage::GoodsFields rohlik = {"Rohlík", "1", "15", "3", "10", "pečivo"};

// The default condition "1" is true for every row in SQLite, so without `where` the whole journal
// is counted. The number comes back as text.
std::string count_of(const fs::path& journal, const std::string& where = "1")
{
    return testing::query_file(journal, "SELECT count(*) FROM uctenky WHERE " + where)[0][0];
}

/// A till's working folder in full: the known day's journal, a catalogue, settings, texts, a
/// certificate and a queued request.
class TillFolder : public ::testing::Test {
protected:
    // Every test starts from this folder. The catalogue is opened in its own block so that it is
    // closed again before a test copies the files.
    TillFolder()
    {
        fs::create_directories(shop);
        testing::write_known_journal(shop / "data.sqlite");
        {
            storage::GoodsCatalogue catalogue(shop / "zbozi.sqlite", dialogs);
            catalogue.zalozzbozi();
            catalogue.ulozzbozi("8594001234567", rohlik);
        }
        folder.write("shop/sjetina.txt", "109\r\nUctenka 101 ...\r\n");
        folder.write("shop/konfigurace.ini", "Nastaveni\ncertifikat_soubor = \"obchodnik.p12\";\n");
        folder.write("shop/hlavicka.txt", "Obchod U Lipy\r\n");
        folder.write("shop/paticka.txt", "Děkujeme\r\n");
        folder.write("shop/pozdni_fronta.txt", "2026-12-15");
        // The length is given because the fourth byte is zero: a plain C string would end after
        // three bytes. 4 bytes and the 18 characters after them make 22.
        folder.write("shop/obchodnik.p12", std::string("\x30\x82\x0a\x00 certificate bytes", 22));
        // Rights for the owner only; the first test expects them on the copy in the backup and on
        // the restored file.
        fs::permissions(shop / "obchodnik.p12", fs::perms::owner_read | fs::perms::owner_write);
        folder.write("shop/1765800000_odeslat.xml", "<soap:Envelope>queued</soap:Envelope>");
        folder.write("shop/vystup.txt", "printed to a file: no part of a backup");
    }

    std::string today_backup() const { return (folder / "zaloha" / "2026-12-15").string(); }
    std::chrono::system_clock::time_point at() const { return testing::local_time(2026, 12, 15, 20, 0, 0); }

    RecordingDialogs dialogs;
    TempFolder folder;
    // Must stay declared after `folder`: members are initialised in order of declaration and this
    // path is built from it.
    fs::path shop = folder / "shop";
};

// A second thread sells receipts numbered from 1000 upwards while the backup runs. The copy must
// therefore end at some sale in the middle, with no gap before it, and still open as a journal
// that takes new receipts.
TEST_F(TillFolder, ABackupTakenDuringSalesRestoresIntoAnEmptyFolderAndTheTillSellsOn)
{
    std::atomic<bool> selling{true};
    std::atomic<int> sold{0};
    std::thread till([&] {
        RecordingDialogs till_dialogs;
        storage::Journal journal(shop / "data.sqlite", till_dialogs);
        for (int n = 1000; selling; ++n) {
            if (journal.zapisuctenku(journalled(std::to_string(n), "2026-12-15T19:00:00+01:00", "3.00",
                                                "Rohlík                     1    15      3")))
                ++sold;
        }
    });
    // The till stops selling however the test ends.
    struct StopSelling {
        std::atomic<bool>& selling;
        std::thread& till;
        // A failed ASSERT returns from the test body, and destroying a std::thread that is still
        // joinable ends the whole program. After the normal join below, joinable() is false and
        // only the flag is set once more.
        ~StopSelling()
        {
            selling = false;
            if (till.joinable()) till.join();
        }
    } stop{selling, till};
    // Waits up to 30 seconds for ten journalled sales, so that the backup really overlaps with
    // selling. On a slow machine the ASSERT below fails instead of the test hanging.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         sold < 10 && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    ASSERT_GE(sold, 10);
    const auto backed_up = storage::back_up_folder(shop, till_contents, folder / "zaloha", at());
    // The seller is joined before the result is asserted, so nothing writes to the shop's journal
    // while the files are compared below.
    selling = false;
    till.join();
    ASSERT_EQ(backed_up, std::nullopt);
    const fs::path backup = today_backup();
    ASSERT_EQ(storage::check_backup(backup), std::nullopt);
    EXPECT_FALSE(fs::exists(backup / "vystup.txt"));
    // The till writes through a write-ahead log; its copy is one file, readable where nothing
    // may be written beside it.
    EXPECT_EQ(testing::sqlite3_cli(shop / "data.sqlite", "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(testing::sqlite3_cli(backup / "data.sqlite", "PRAGMA journal_mode;"), "delete\n");
    EXPECT_FALSE(fs::exists(backup / "data.sqlite-wal"));
    // Kept to show later that the restored journal holds these rows and exactly one more, the
    // receipt 2000.
    const int rows = std::stoi(count_of(backup / "data.sqlite"));

    const fs::path restored = folder / "new-disk";
    fs::create_directories(restored);
    const storage::RestoreResult result = storage::restore_backup(backup, restored);

    ASSERT_TRUE(result.restored) << result.message;
    EXPECT_THAT(result.message, HasSubstr("je obnovena"));
    for (const std::string& name : plain_files) EXPECT_EQ(folder.read("new-disk/" + name), folder.read("shop/" + name)) << name;
    for (const fs::path& certificate : {backup / "obchodnik.p12", restored / "obchodnik.p12"})
        EXPECT_EQ(fs::status(certificate).permissions(), fs::perms::owner_read | fs::perms::owner_write) << certificate;
    EXPECT_EQ(count_of(restored / "data.sqlite", "cislo_uctenky IN ('97', '98', '101', '105', '106')"), "5");
    {
        storage::GoodsCatalogue catalogue(restored / "zbozi.sqlite", dialogs);
        EXPECT_EQ(catalogue.find("8594001234567"), rohlik);
    }
    // The restored till sells on.
    {
        storage::Journal journal(restored / "data.sqlite", dialogs);
        ASSERT_TRUE(journal.zapisuctenku(journalled("2000", "2026-12-16T08:00:00+01:00", "9.00", "")));
    }
    EXPECT_EQ(std::stoi(count_of(restored / "data.sqlite")), rows + 1);
    // Receipt 2000 and the known day's receipts fall outside the range, so only the seller's
    // numbers count. Sales 1000 to 1024 give 25 distinct numbers and 1024 - 999 = 25; one missing
    // in between would give 24 and fail.
    const auto numbers = testing::query_file(restored / "data.sqlite",
                                             "SELECT count(DISTINCT cislo_uctenky), max(CAST(cislo_uctenky AS INTEGER)) "
                                             "FROM uctenky WHERE CAST(cislo_uctenky AS INTEGER) BETWEEN 1000 AND 1999");
    // Every sale up to the last one in the backup, none missing in between.
    EXPECT_GE(std::stoi(numbers[0][0]), 10);
    EXPECT_EQ(std::stoi(numbers[0][0]), std::stoi(numbers[0][1]) - 999);
    EXPECT_THAT(dialogs.boxes, ::testing::IsEmpty());
}

// While another connection holds the journal, zapisuctenku still succeeds by keeping the receipt
// in the pending folder. The backup has to carry that folder along, and the first sale on the
// restored journal has to bring the kept receipt in.
TEST_F(TillFolder, SalesKeptBesideTheJournalComeBackWithIt)
{
    {
        // Another program holds the journal: the till keeps its sale beside it, and the backup
        // cannot write it in either.
        testing::WriteTransaction writer(shop / "data.sqlite");
        storage::Journal journal(shop / "data.sqlite", dialogs, std::chrono::seconds(1));
        ASSERT_TRUE(journal.zapisuctenku(journalled("500", "2026-12-15T18:00:00+01:00", "5.00", "")));
        ASSERT_FALSE(fs::is_empty(journal.pending_folder()));
        ASSERT_EQ(storage::back_up_folder(shop, till_contents, folder / "zaloha", at()), std::nullopt);
    }
    const fs::path backup = today_backup();
    ASSERT_FALSE(fs::is_empty(backup / "data.sqlite-nezapsane"));
    // The receipt is not in the table of the copy, so its appearance after the restore can only
    // come from the kept files.
    EXPECT_EQ(count_of(backup / "data.sqlite", "cislo_uctenky = '500'"), "0");
    const fs::path restored = folder / "new-disk";
    fs::create_directories(restored);

    ASSERT_TRUE(storage::restore_backup(backup, restored).restored);
    {
        storage::Journal journal(restored / "data.sqlite", dialogs);
        ASSERT_TRUE(journal.zapisuctenku(journalled("501", "2026-12-16T08:00:00+01:00", "9.00", "")));
    }

    EXPECT_EQ(count_of(restored / "data.sqlite", "cislo_uctenky IN ('500', '501')"), "2");
    // The 9 receipts the journal had before, with 500 and 501 added. More than 11 would mean that
    // the kept sale was written twice.
    EXPECT_EQ(count_of(restored / "data.sqlite"), "11");
}

// One backup is restored into five differently prepared folders. Where the folder holds a receipt
// the backup lacks, the restore must refuse and leave the journal file unchanged; elsewhere it
// must bring the shop's settings back.
TEST_F(TillFolder, ARestoreNeverLosesANewerSale)
{
    ASSERT_EQ(storage::back_up_folder(shop, till_contents, folder / "zaloha", at()), std::nullopt);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> prepare;  ///< makes the working folder
        bool restores;
        std::string says;
    };
    const Case cases[] = {
        {"an empty folder", [](const fs::path&) {}, true, "je obnovena"},
        {"the same journal, damaged settings",
         [&](const fs::path& target) {
             fs::copy(shop, target, fs::copy_options::recursive);
             // Opening the stream cuts the file to nothing before writing, so the settings differ
             // from the backup while the journal stays the same. That alone is no reason to
             // refuse.
             std::ofstream(target / "konfigurace.ini") << "broken";
         },
         true, "Původní soubory jsou ve složce obnova-"},
        {"a sale after the backup",
         [&](const fs::path& target) {
             fs::copy(shop, target, fs::copy_options::recursive);
             storage::Journal journal(target / "data.sqlite", dialogs);
             journal.zapisuctenku(journalled("600", "2026-12-15T21:00:00+01:00", "6.00", ""));
         },
         false, "novější účtenky než záloha (poslední je č. 600 z 2026-12-15T21:00:00+01:00)"},
        {"another till's journal",
         [&](const fs::path& target) {
             fs::create_directories(target);
             storage::Journal journal(target / "data.sqlite", dialogs);
             // This receipt is dated two weeks before the backup and is refused all the same: an
             // older date does not make a receipt the backup lacks expendable.
             journal.zapisuctenku(journalled("1", "2026-12-01T08:00:00+01:00", "1.00", ""));
         },
         false, "novější účtenky než záloha"},
        {"a sale kept beside the journal",
         [&](const fs::path& target) {
             fs::copy(shop, target, fs::copy_options::recursive);
             // Declared before the journal, so it is destroyed after it: the database stays locked
             // until the journal is closed, and the sale remains beside it for the restore to
             // find.
             testing::WriteTransaction writer(target / "data.sqlite");
             storage::Journal journal(target / "data.sqlite", dialogs, std::chrono::seconds(1));
             journal.zapisuctenku(journalled("700", "2026-12-15T21:30:00+01:00", "7.00", ""));
         },
         false, "čekají nezapsané účtenky"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, target1 to target5, so that nothing left by one restore
        // influences the next.
        const fs::path target = folder / ("target" + std::to_string(++n));
        fs::create_directories(target);
        c.prepare(target);
        // Compared only after a refusal. folder.read takes a path relative to the temporary
        // folder, hence fs::relative.
        const std::string journal_before = folder.read(fs::relative(target / "data.sqlite", folder.path()).string());

        const storage::RestoreResult result = storage::restore_backup(today_backup(), target);

        EXPECT_EQ(result.restored, c.restores) << result.message;
        EXPECT_THAT(result.message, HasSubstr(c.says));
        if (c.restores) {
            EXPECT_EQ(folder.read(fs::relative(target / "konfigurace.ini", folder.path()).string()),
                      folder.read("shop/konfigurace.ini"));
        } else {
            EXPECT_EQ(folder.read(fs::relative(target / "data.sqlite", folder.path()).string()), journal_before)
                << "a refused restore leaves the journal as it was";
        }
    }
}

// Each case damages one thing in the same backup, expects a refusal that names it, and repairs it
// again, so that the next case fails for its own reason alone.
TEST_F(TillFolder, ADamagedBackupIsNotRestored)
{
    ASSERT_EQ(storage::back_up_folder(shop, till_contents, folder / "zaloha", at()), std::nullopt);
    const fs::path backup = today_backup();
    struct Case {
        std::string name;
        std::function<void()> damage;
        std::function<void()> repair;
        std::string says;
    };
    // Read while the backup is still whole; the repairs write these texts back.
    const std::string settings = folder.read("zaloha/2026-12-15/konfigurace.ini");
    const std::string manifest = folder.read("zaloha/2026-12-15/obsah.txt");
    // The last case keeps the list intact and adds a line whose name, ../x, points outside the
    // backup folder. It must be refused by name.
    const Case cases[] = {
        {"a changed byte", [&] { folder.write("zaloha/2026-12-15/konfigurace.ini", "Nastaveni\nX"); },
         [&] { folder.write("zaloha/2026-12-15/konfigurace.ini", settings); }, "soubor konfigurace.ini zálohy je poškozený"},
        {"a missing file", [&] { fs::remove(backup / "obchodnik.p12"); },
         [&] { fs::copy_file(shop / "obchodnik.p12", backup / "obchodnik.p12"); }, "v záloze chybí soubor obchodnik.p12"},
        {"no list", [&] { fs::remove(backup / "obsah.txt"); }, [&] { folder.write("zaloha/2026-12-15/obsah.txt", manifest); },
         "chybí seznam souborů obsah.txt"},
        {"a name leading out", [&] { folder.write("zaloha/2026-12-15/obsah.txt", manifest + std::string(64, 'a') + " 1 ../x\n"); },
         [&] { folder.write("zaloha/2026-12-15/obsah.txt", manifest); }, "neplatný název ../x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder / "target";
        fs::remove_all(target);
        fs::create_directories(target);
        c.damage();

        const storage::RestoreResult result = storage::restore_backup(backup, target);

        EXPECT_FALSE(result.restored);
        EXPECT_THAT(result.message, HasSubstr(c.says));
        // A refusal leaves nothing behind, neither a part of the files nor an "obnova-" folder.
        EXPECT_TRUE(fs::is_empty(target));
        c.repair();
        // Shows that the repair worked; otherwise the next case could be refused because of this
        // one's damage.
        EXPECT_EQ(storage::check_backup(backup), std::nullopt);
    }
}

}  // namespace
}  // namespace nobrel
