// The central journal's replication on loopback. Needs a server: run it beside the private one
// of the tests, `tests/with-postgres.sh build/bench/replication_bench`.
#include "bench/central_server.h"
#include "core/testing/temp_folder.h"
#include "core/user_dialogs.h"
#include "storage/journal.h"
#include "storage/replication.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace nobrel;

using bench::connection;
using bench::QuietDialogs;

receipts::uctenka receipt(int number)
{
    receipts::uctenka u;
    u.cislo_uctenky = std::to_string(number);
    u.datum_trzby = "2024-06-01T10:00:00+02:00";
    u.dic_popl = "CZ00000019";
    u.id_provoz = "11";
    u.id_pokl = "bench";
    u.cenacelkem = "136.50";
    u.dph21zaklad = "80.00";
    u.dph21 = "16.80";
    u.fik_kod = "b3a09b52-7c87-4014-a496-4c7a53cf9120-ff";
    u.bkp = "01234567-89abcdef-01234567-89abcdef-01234567";
    u.polozky = "Chléb žitný 1 21 96.00\nMléko 2 15 40.50\n";
    return u;
}

int till_counter = 0;

// Rows per second from a journal of 2,000 receipts (6,000 rows with their items) to the server.
void BM_ReplicatedRows(benchmark::State& state)
{
    long long rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        testing::TempFolder folder;
        QuietDialogs dialogs;
        {
            storage::Journal journal(folder / "data.sqlite", dialogs);
            for (int n = 1; n <= 2000; ++n) journal.zapisuctenku(receipt(n));
        }
        storage::ReplicationSettings settings{connection(), {"CZ00000019", "11", "bench-" + std::to_string(++till_counter)}};
        settings.batch_rows = static_cast<std::size_t>(state.range(0));
        storage::Replication replication(folder / "data.sqlite", settings, dialogs, false);
        state.ResumeTiming();
        if (!replication.replicate_now()) state.SkipWithError("not all sent");
        rows += 6000;
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplicatedRows)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sale's journal write on the main thread, alone (0) and with the replication worker woken
// by every write and sending to the server meanwhile (1).
void BM_SaleOnTheMainThread(benchmark::State& state)
{
    testing::TempFolder folder;
    QuietDialogs dialogs;
    storage::Journal journal(folder / "data.sqlite", dialogs);
    std::unique_ptr<storage::Replication> replication;
    if (state.range(0)) {
        replication = std::make_unique<storage::Replication>(
            folder / "data.sqlite",
            storage::ReplicationSettings{connection(), {"CZ00000019", "11", "sale-" + std::to_string(++till_counter)}},
            dialogs);
        journal.on_written([&] { replication->wake(); });
    }
    int number = 0;
    for (auto _ : state) {
        journal.zapisuctenku(receipt(++number));
        // Sales come seconds apart at a till; the worker sends each in the pause.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        state.ResumeTiming();
    }
    journal.on_written(nullptr);
}
BENCHMARK(BM_SaleOnTheMainThread)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

// What the main thread itself does for replication after a write: wake the worker (a sale's
// journal write is dominated by the disk's flush, which hides this in the figures above).
void BM_WakeTheWorker(benchmark::State& state)
{
    testing::TempFolder folder;
    QuietDialogs dialogs;
    { storage::Journal journal(folder / "data.sqlite", dialogs); }
    storage::Replication replication(
        folder / "data.sqlite",
        storage::ReplicationSettings{connection(), {"CZ00000019", "11", "wake-" + std::to_string(++till_counter)}},
        dialogs);
    for (auto _ : state) replication.wake();
}
BENCHMARK(BM_WakeTheWorker)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
