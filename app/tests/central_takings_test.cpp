// The cash state box with a central journal: runs beside a private PostgreSQL 15 started by
// tests/with-postgres.sh.
#include "app/central_journal_link.h"
#include "app/register_operations.h"
#include "app/tests/register_wiring.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"
#include "storage/replication.h"
#include "storage/tests/postgres_server.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <tuple>
#include <thread>

namespace nobrel::testing {
namespace {

// A missing variable throws with its name and the script to run under, since building a
// std::string from a null pointer would be undefined.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value) throw std::runtime_error(std::string(name) + " is not set: run under tests/with-postgres.sh");
    return value;
}

/// The main thread's queue: tasks posted from the worker, run by the test.
struct MainQueue {
    // Guards tasks, which the link's worker fills while the test thread empties it.
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    app::PostToMain post()
    {
        // The returned function keeps a pointer to this queue, so the queue must outlive every
        // link that posts through it.
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        };
    }
    // Takes the waiting tasks out under the lock and runs them after releasing it. A task may
    // therefore post again without deadlock; what it posts waits for the next drain.
    void drain()
    {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex);
            ready.swap(tasks);
        }
        for (auto& task : ready) task();
    }
    /// Runs what has been posted until the page got `count` scripts with the text, or the time is up.
    bool run_until(RecordingPage& page, const std::string& text, std::size_t count = 1)
    {
        // 1500 rounds of 20 ms make 30 seconds of sleeping; time spent in the tasks comes on top.
        for (int waited = 0; waited < 30000; waited += 20) {
            drain();
            // Counted afresh each round over all scripts the page ever got, so a caller waiting
            // for a second answer must ask for 2.
            std::size_t seen = 0;
            for (const auto& script : page.scripts)
                if (script.find(text) != std::string::npos) ++seen;
            if (seen >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// The till's name tells its rows apart in the shared database, so each till here gets its own. The
// password is passed as a file name, not as text.
void write_settings(const TempFolder& folder, const std::string& id_pokl)
{
    folder.write("konfigurace.ini", "Nastaveni\n"
                                    "dic_popl = \"CZ00000019\";\n"
                                    "id_provoz = \"11\";\n"
                                    "id_pokl = \"" + id_pokl + "\";\n"
                                    "centralni_denik = \"host=127.0.0.1 port=" + env("NOBREL_PG_PORT") +
                                    " dbname=obchod user=pokladna sslrootcert=" + env("NOBREL_PG_CA") + "\";\n"
                                    "centralni_denik_heslo_soubor = \"" + env("NOBREL_PG_PASSWORD_FILE") + "\";\n");
}

// Every sale falls on 5 March 2024, the day the tests ask about. A failed ASSERT leaves only this
// helper; the calling test runs on with the failure recorded.
void sell(storage::Journal& journal, const std::string& number, const std::string& total)
{
    receipts::uctenka u;
    u.cislo_uctenky = number;
    u.datum_trzby = "2024-03-05T10:00:00+01:00";
    u.cenacelkem = total;
    ASSERT_TRUE(journal.zapisuctenku(u));
}

/// The cash register as kalmora wires it, in a folder whose konfigurace.ini is written already.
struct LinkedRegister {
    explicit LinkedRegister(const TempFolder& folder, app::Notify notify = {}) : wiring(folder.path())
    {
        host.page = &page;
        host.journal = std::make_unique<storage::Journal>(folder / "data.sqlite", wiring.dialogs);
        // Started last, because the link works on the journal opened just above and posts to the
        // queue.
        host.central = app::CentralJournalLink::start(*host.journal, wiring.dialogs, queue.post(), folder.path(),
                                                      std::move(notify));
    }
    // The link must go first: queue is declared after wiring and so destroyed before it, while the
    // host inside wiring would still hold a link posting to that queue.
    ~LinkedRegister() { host.central.reset(); }

    RecordingPage page;
    RegisterWiring wiring;
    // Bound to a member of wiring, so it has to stay declared below it.
    app::Host& host = wiring.host;
    MainQueue queue;
};

TEST(CentralTakings, TheCashStateBoxShowsTheWholeShopBesideTheTill)
{
    // Another till of the shop, already sent.
    TempFolder other;
    write_settings(other, "vedlejsi");
    {
        RecordingDialogs dialogs;
        storage::Journal journal(other / "data.sqlite", dialogs);
        sell(journal, "1", "200.00");
        sell(journal, "2", "50.25");
        MainQueue queue;
        auto link = app::CentralJournalLink::start(journal, dialogs, queue.post(), other.path());
        ASSERT_TRUE(link);
        RecordingPage page;
        link->show_shop_takings(page, "5.3.2024");
        // Waits for the answer before the block ends the link, so this till's 250.25 is on the
        // server when the next till asks.
        ASSERT_TRUE(queue.run_until(page, "vobchode"));
    }

    TempFolder folder;
    write_settings(folder, "hlavni");
    LinkedRegister till(folder);
    auto [page, wiring, host, queue] = std::tie(till.page, till.wiring, till.host, till.queue);
    ASSERT_TRUE(host.central);
    // Sold just now: the shop's figure still counts it, since the till sends before it asks.
    sell(*host.journal, "1", "126.00");
    sell(*host.journal, "2", "-20.00");

    // The till's own box is 1000 + 126.00 - 20.00 = 1106.00. The shop's is 200.00 + 50.25 + 126.00
    // - 20.00 = 356.25, without the opening cash. The till's figure comes first, as it needs no
    // server.
    wiring.operations.takings("1000", "5.3.2024");
    ASSERT_TRUE(queue.run_until(page, "vobchode"));
    EXPECT_THAT(page.scripts, ::testing::ElementsAre("$(\"#vkasemabyt\").text(\"1106.00\");",
                                                     "$(\"#vobchode\").text(\"356.25 Kč\"); $(\"#radekobchod\").show();"));
    EXPECT_THAT(wiring.dialogs.boxes, ::testing::IsEmpty());
}

TEST(CentralTakings, AServerThatCannotBeReachedIsToldOnceAndTheLineSaysSo)
{
    TempFolder folder;
    folder.write("konfigurace.ini", "Nastaveni\nid_pokl = \"bez-serveru\";\n"
                                    "centralni_denik = \"host=127.0.0.1 port=1 dbname=obchod user=pokladna\";\n");
    LinkedRegister till(folder);
    auto [page, wiring, host, queue] = std::tie(till.page, till.wiring, till.host, till.queue);
    ASSERT_TRUE(host.central);
    sell(*host.journal, "1", "10.00");
    wiring.operations.takings("0", "5.3.2024");
    ASSERT_TRUE(queue.run_until(page, "vobchode"));
    wiring.operations.takings("0", "5.3.2024");
    // Asks for two matches because the first answer is still in the page's list and would satisfy
    // a count of one at once.
    ASSERT_TRUE(queue.run_until(page, "nedostupná", 2));
    EXPECT_EQ(page.scripts.back(), "$(\"#vobchode\").text(\"nedostupná\"); $(\"#radekobchod\").show();");
    // The link ends before the last drain, so a warning still queued reaches the dialogs before
    // they are counted.
    host.central.reset();
    queue.drain();
    ASSERT_THAT(wiring.dialogs.boxes, ::testing::SizeIs(1));
    EXPECT_THAT(wiring.dialogs.boxes[0].text, ::testing::HasSubstr("není dostupný"));
}


TEST(CentralTakings, ALockedServerHoldsNeitherTheSalesNorTheTradersBoxes)
{
    TempFolder folder;
    write_settings(folder, "zamcena");
    std::mutex mutex;
    std::vector<std::string> notices;
    LinkedRegister till(folder, [&](const std::string& text) {
        std::lock_guard lock(mutex);
        notices.push_back(text);
    });
    // References, not a structured binding: the lambdas below capture them.
    auto& wiring = till.wiring;
    auto& host = till.host;
    auto& queue = till.queue;
    ASSERT_TRUE(host.central);
    sell(*host.journal, "1", "10.00");
    // The first sale must be on the server before the lock is taken: ACCESS EXCLUSIVE blocks plain
    // reads too, this count included.
    ASSERT_TRUE(storage::wait_for([&] { return storage::admin("SELECT count(*) FROM nobrel.uctenky WHERE pokladna_id = "
                                                              "'zamcena'") == "1"; }));

    storage::ReceiptHold lock("LOCK TABLE nobrel.uctenky IN ACCESS EXCLUSIVE MODE;");
    ASSERT_TRUE(lock.wait_until_held());
    // The shop's day close reads apart: the command returns and the till sells on meanwhile.
    const auto start = std::chrono::steady_clock::now();
    wiring.operations.shop_day_close("1500", "5.3.2024");
    // The table is still locked here, so returning within a second shows that the command does not
    // wait for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    sell(*host.journal, "2", "20.00");
    // The box is opened by a task on the main queue, so each poll has to drain it or the condition
    // would never come true.
    const auto told = [&] {
        queue.drain();
        return !wiring.dialogs.boxes.empty();
    };
    ASSERT_TRUE(storage::wait_for(told, std::chrono::seconds(30)));
    EXPECT_THAT(wiring.dialogs.boxes[0].text, ::testing::HasSubstr("Uzávěrka obchodu se nevytiskla, pokladna prodává dál"));
    lock.release();

    // The worker's messages come as notices, not as boxes on the main thread's queue.
    TempFolder unreachable;
    unreachable.write("konfigurace.ini", "Nastaveni\nid_pokl = \"bez-serveru\";\n"
                                         "centralni_denik = \"host=127.0.0.1 port=1 dbname=obchod user=pokladna\";\n");
    LinkedRegister alone(unreachable, [&](const std::string& text) {
        std::lock_guard guard(mutex);
        notices.push_back(text);
    });
    sell(*alone.host.journal, "1", "5.00");
    ASSERT_TRUE(storage::wait_for([&] {
        std::lock_guard guard(mutex);
        return !notices.empty();
    }));
    EXPECT_THAT(notices[0], ::testing::HasSubstr("není dostupný"));
    // Ending the link and draining would bring out any box still queued; there must be none, as
    // the message went to the notice function.
    alone.host.central.reset();
    alone.queue.drain();
    EXPECT_THAT(alone.wiring.dialogs.boxes, ::testing::IsEmpty());
    queue.drain();
    // Still only the day close message: the first till's worker added no box of its own.
    EXPECT_THAT(wiring.dialogs.boxes, ::testing::SizeIs(1));
}

}  // namespace
}  // namespace nobrel::testing
