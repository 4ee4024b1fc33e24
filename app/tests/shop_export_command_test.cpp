// kalmora --export --obchod: the whole shop's export from the central journal, beside a private
// PostgreSQL 15 started by tests/with-postgres.sh.
#include "core/testing/child_process.h"
#include "core/testing/temp_folder.h"
#include "storage/replication.h"
#include "storage/tests/known_day.h"
#include "storage/tests/postgres_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace nobrel::testing {
namespace {

std::string run_kalmora(const TempFolder& folder, const std::string& arguments)
{
    return run_command("cd '" + folder.path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" KALMORA_PATH "' " +
                       arguments + " 2>&1; echo \"status $?\"");
}

/// A till's folder with the known journal, replicated to the central journal as till `id_pokl`.
void replicated_till(const TempFolder& folder, const std::string& id_pokl)
{
    write_known_journal(folder / "data.sqlite");
    folder.write("konfigurace.ini", storage::central_till_settings(id_pokl));
    RecordingDialogs dialogs;
    storage::Replication replication(folder / "data.sqlite", {storage::till_connection(), {"CZ00000019", "11", id_pokl}},
                                     dialogs, false);
    ASSERT_TRUE(replication.replicate_now());
}

/// The lines of the tills' exports of the same journal, without the heading, in the order sold:
/// the lines of each receipt of the first till, then those of the same receipt of the second,
/// every number shown with its till.
std::string lines_of_tills(const std::string& csv, const std::string& first, const std::string& second)
{
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    std::vector<std::vector<std::string>> receipts;
    while (std::getline(lines, line)) {
        const std::string number = line.substr(0, line.find(';'));
        if (receipts.empty() || receipts.back().front().substr(0, number.size() + 1) != number + ";") receipts.emplace_back();
        receipts.back().push_back(line);
    }
    std::string out;
    for (const auto& receipt : receipts)
        for (const std::string& till : {first, second})
            for (const std::string& row : receipt) out += till + "/" + row + "\n";
    return out;
}

std::string heading(const std::string& csv) { return csv.substr(0, csv.find('\n') + 1); }

TEST(ShopExportCommand, MonthOfEveryTillFromTheCentralJournal)
{
    TempFolder first;
    TempFolder second;
    replicated_till(first, "P1");
    replicated_till(second, "P2");

    EXPECT_EQ(run_kalmora(second, "--export 2026-12 --obchod"),
              "export/obchod-uctenky-2026-12.csv, export/obchod-polozky-2026-12.csv\nstatus 0\n");
    EXPECT_EQ(second.read("export/obchod-uctenky-2026-12.csv"),
              heading(expected_receipts_csv) + lines_of_tills(expected_receipts_csv, "P1", "P2"));
    EXPECT_EQ(second.read("export/obchod-polozky-2026-12.csv"),
              heading(expected_items_csv) + lines_of_tills(expected_items_csv, "P1", "P2"));
    // The till's own export is as it was.
    EXPECT_EQ(run_kalmora(second, "--export 2026-12"), "export/uctenky-2026-12.csv, export/polozky-2026-12.csv\nstatus 0\n");
    EXPECT_EQ(second.read("export/uctenky-2026-12.csv"), expected_receipts_csv);
}

TEST(ShopExportCommand, WithoutACentralJournalNothingIsWritten)
{
    TempFolder folder;
    write_known_journal(folder / "data.sqlite");
    EXPECT_EQ(run_kalmora(folder, "--export 2026-12 --obchod"),
              "kalmora: export obchodu potřebuje centrální deník (centralni_denik v konfigurace.ini).\nstatus 1\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "export"));
}


TEST(ShopExportCommand, ALockedServerEndsTheExportWithAMessage)
{
    TempFolder folder;
    replicated_till(folder, "P-zamek");
    storage::ReceiptHold lock("LOCK TABLE nobrel.uctenky IN ACCESS EXCLUSIVE MODE;");
    ASSERT_TRUE(lock.wait_until_held());
    // The server ends the statement after its limit: the command tells and writes nothing.
    const std::string answer = run_kalmora(folder, "--export 2026-12 --obchod");
    EXPECT_THAT(answer, ::testing::HasSubstr("statement timeout"));
    EXPECT_THAT(answer, ::testing::EndsWith("status 1\n"));
    EXPECT_FALSE(std::filesystem::exists(folder / "export/obchod-uctenky-2026-12.csv"));
}

TEST(ShopExportCommand, TheSetUpStepAddsTheTillsColumns)
{
    TempFolder folder;
    replicated_till(folder, "P-priprava");
    run_command("sqlite3 '" + (folder / "data.sqlite").string() + "' 'ALTER TABLE polozky ADD COLUMN \"sleva-%\" TEXT'");
    EXPECT_EQ(run_kalmora(folder, "--centralni-priprava"), "Centrální deník je připravený (verze schématu 2).\nstatus 0\n");
    EXPECT_EQ(storage::admin("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'nobrel' AND "
                             "table_name = 'polozky' AND column_name = 'sleva-%'"),
              "1");

    TempFolder alone;
    EXPECT_EQ(run_kalmora(alone, "--centralni-priprava"),
              "kalmora: Příprava centrálního deníku potřebuje centrální deník (centralni_denik v konfigurace.ini).\n"
              "status 1\n");
}

}  // namespace
}  // namespace nobrel::testing
