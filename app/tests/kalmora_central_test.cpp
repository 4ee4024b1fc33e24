// SIGTERM ends the real kalmora within 5 s while its worker waits in a statement on a stalled
// central journal: a row locked by another session, and that wait's backend stopped outright.
// Runs under tests/with-postgres.sh and tests/with-xvfb.sh.
#include "core/testing/child_process.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "storage/central_journal.h"
#include "storage/journal.h"
#include "storage/tests/known_day.h"
#include "storage/tests/postgres_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <tuple>

#include <sys/types.h>

namespace nobrel::testing {
namespace {

using storage::admin;
using storage::ReceiptHold;
using storage::wait_for;

/// A till's working folder linked to the central journal as till `id_pokl` of the premises 11,
/// with three receipts that have not been sent yet, all registered and printed.
void till_folder(const TempFolder& folder, const std::string& id_pokl)
{
    folder.write("konfigurace.ini", storage::central_till_settings(id_pokl));
    RecordingDialogs dialogs;
    {
        storage::Journal journal(folder / "data.sqlite", dialogs);
        for (const char* number : {"1", "2", "3"}) {
            auto receipt = journalled(number, std::string("2026-12-15T10:0") + number + ":00+01:00", "121.00",
                                      "Chléb 1 21 121.00\n");
            receipt.id_pokl = id_pokl;
            receipt.dph21zaklad = "100.00", receipt.dph21 = "21.00", receipt.fik_kod = fik_101;
            journal.zapisuctenku(receipt);
        }
    }
    // On paper already: kalmora asks nothing about them at start.
    ASSERT_EQ(run_command("sqlite3 '" + (folder / "data.sqlite").string() +
                          "' 'CREATE TABLE IF NOT EXISTS vytistene_uctenky (uctenka_id INTEGER PRIMARY KEY); "
                          "INSERT OR IGNORE INTO vytistene_uctenky (uctenka_id) SELECT id FROM uctenky;' 2>&1"),
              "");
}

/// The server process of the till's session that waits for a lock; empty while there is none.
std::string waiting_backend()
{
    return admin("SELECT pid FROM pg_stat_activity WHERE usename = 'pokladna' AND wait_event_type = 'Lock'");
}

/// Stops a server process, and lets it go on again whatever the test does.
class StoppedBackend {
public:
    explicit StoppedBackend(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~StoppedBackend() { ::kill(pid_, SIGCONT); }
    StoppedBackend(const StoppedBackend&) = delete;
    StoppedBackend& operator=(const StoppedBackend&) = delete;

private:
    pid_t pid_;
};

class StalledCentralJournal : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The schema first, so that another session can hold a row of it.
        storage::CentralJournal central(storage::till_connection());
    }

    /// Starts kalmora in a folder of till `id_pokl` whose first receipt another session holds,
    /// and waits until its worker waits for that row inside its statement.
    void start_stalled(const std::string& id_pokl)
    {
        till_folder(folder, id_pokl);
        hold = std::make_unique<ReceiptHold>(id_pokl, 1);
        ASSERT_TRUE(hold->wait_until_held());
        kalmora = std::make_unique<Child>(KALMORA_PATH, folder.path());
        ASSERT_TRUE(kalmora->read_until("načtena (memory:html.htm)", 60000)) << kalmora->output;
        // Its items go first, then the receipts, which wait for the held row.
        ASSERT_TRUE(wait_for([] { return !waiting_backend().empty(); }, std::chrono::seconds(30)))
            << admin("SELECT usename, state, wait_event_type, query FROM pg_stat_activity");
    }

    /// SIGTERM, then the seconds until kalmora had ended (nullopt when not within 5 s) and its status.
    std::pair<std::optional<double>, int> terminate()
    {
        const auto sent = std::chrono::steady_clock::now();
        kalmora->signal(SIGTERM);
        const int status = kalmora->wait_exit(5000);
        if (!kalmora->ended()) return {std::nullopt, status};
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), status};
    }

    TempFolder folder;
    std::unique_ptr<ReceiptHold> hold;    // released after kalmora has ended or been killed
    std::unique_ptr<Child> kalmora;
};

TEST_F(StalledCentralJournal, SigtermEndsKalmoraWhileItsWorkerWaitsForALockedRow)
{
    start_stalled("P7");
    if (HasFatalFailure()) return;
    const auto [seconds, status] = terminate();
    ASSERT_TRUE(seconds) << "kalmora still runs 5 s after SIGTERM";
    EXPECT_EQ(status, 0);
    // The server ended the till's statement too, without waiting for the lock's holder.
    EXPECT_TRUE(wait_for([] { return waiting_backend().empty(); }, std::chrono::seconds(10)));
}

TEST_F(StalledCentralJournal, SigtermEndsKalmoraWhileTheServerProcessOfItsStatementIsStopped)
{
    start_stalled("P8");
    if (HasFatalFailure()) return;
    const std::string backend = waiting_backend();
    ASSERT_FALSE(backend.empty());
    std::optional<double> seconds;
    int status = -1;
    {
        // Neither a cancel request nor a statement time-out reaches a stopped process.
        StoppedBackend stopped(static_cast<pid_t>(std::stol(backend)));
        ASSERT_TRUE(wait_for([&] { return storage::read_file("/proc/" + backend + "/stat").find(") T ") != std::string::npos; },
                             std::chrono::seconds(10)));
        // Still the statement the worker waits in.
        ASSERT_EQ(waiting_backend(), backend);
        std::tie(seconds, status) = terminate();
    }
    ASSERT_TRUE(seconds) << "kalmora still runs 5 s after SIGTERM";
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace nobrel::testing
