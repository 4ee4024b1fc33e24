// A sale's journal writes (sjetina.txt, then the receipt's rows in data.sqlite) in a working
// folder with 350,000 receipts of history (36 months, 22 MB of sjetina.txt, as many rows in the
// journal) beside the same in an empty folder, with the bytes each sale hands to the kernel.
#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "storage/denik.h"
#include "storage/journal.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using namespace nobrel;

constexpr int receipts_of_history = 350'000;
constexpr int months_of_history = 36;  // December 2023 to November 2026; the sales are in December 2026
const char* const items = "Chléb                      1    21    121\r\nRohlík                     1    15     15";

/// Bytes this process has passed to write calls so far (/proc/self/io, "wchar").
long long bytes_written()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return -1;
}

void exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

receipts::uctenka sale(int number)
{
    receipts::uctenka r;
    r.cislo_uctenky = std::to_string(number);
    r.datum_uctenky = r.datum_trzby = "2026-12-15T10:00:00+01:00";
    r.cenacelkem = "136.00";
    r.dph21zaklad = "100.00";
    r.dph21 = "21.00";
    r.dph15zaklad = "13.04";
    r.dph15 = "1.96";
    r.polozky = items;
    r.bkp = "AAAAAAAA-BBBBBBBB-CCCCCCCC-DDDDDDDD-EEEEEEEE";
    r.fik_kod = "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff";
    return r;
}

/// A working folder as a till leaves it after the given years: sjetina.txt of every receipt
/// (as earlier versions kept it) and a journal with their rows.
struct WorkingFolder {
    explicit WorkingFolder(bool history)
    {
        journal.emplace(folder / "data.sqlite", dialogs);
        if (!history) return;
        std::string text = std::to_string(receipts_of_history) + "\r\n";
        for (int n = 0; n < receipts_of_history; ++n) {
            const int month = n / (receipts_of_history / months_of_history);  // 0 = December 2023
            char date[32];
            std::snprintf(date, sizeof date, "%02d.%02d.%04d %02d:%02d:%02d\r\n", 1 + n % 28, 1 + (11 + month) % 12,
                          2023 + (11 + month) / 12, 8 + n % 10, n % 60, n % 59);
            text += date;
            text += items;
            text += "\r\n";
        }
        folder.write("sjetina.txt", text);
        journal.reset();
        sqlite3* raw = nullptr;
        sqlite3_open((folder / "data.sqlite").c_str(), &raw);
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
        exec(db.get(), "BEGIN");
        exec(db.get(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 350000) "
                       "INSERT INTO uctenky (cislo_uctenky, datum_uctenky, datum_trzby, cenacelkem, dph21zaklad, dph21, "
                       "dph15zaklad, dph15, fik_kod, polozky) SELECT i, '2025-06-01T10:00:00+02:00', "
                       "'2025-06-01T10:00:00+02:00', '136.00', '100.00', '21.00', '13.04', '1.96', "
                       "'b3a09b52-7c87-4014-a496-4c7a53cf9125-ff', 'Chleb 1 21 121' FROM n");
        exec(db.get(), "INSERT INTO polozky (cislo_uctenky, datum_trzby, text, pocet, dph, cena) SELECT cislo_uctenky, "
                       "datum_trzby, 'Chleb', '1', '21', '121' FROM uctenky");
        exec(db.get(), "COMMIT");
        db.reset();
        journal.emplace(folder / "data.sqlite", dialogs);
    }

    testing::TempFolder folder;
    testing::RecordingDialogs dialogs;
    std::optional<storage::Journal> journal;
};

/// Sales of one run: the first one (which reads sjetina.txt and, here, moves the earlier months
/// into their archives) is timed apart, then each sale appends.
void sales(benchmark::State& state, bool history, bool rows = true)
{
    WorkingFolder w(history);
    storage::Denik denik(w.folder / "sjetina.txt");
    int number = receipts_of_history;
    const auto first_started = std::chrono::steady_clock::now();
    const long long first_bytes = bytes_written();
    denik.zapisdenik(sale(++number), "15.12.2026 10:00:00", w.dialogs);
    w.journal->zapisuctenku(sale(number));
    state.counters["first_sale_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first_started).count();
    state.counters["first_sale_bytes"] = static_cast<double>(bytes_written() - first_bytes);

    const long long before = bytes_written();
    for (auto _ : state) {
        if (!denik.zapisdenik(sale(++number), "15.12.2026 10:00:00", w.dialogs) ||
            (rows && !w.journal->zapisuctenku(sale(number)))) {
            state.SkipWithError("a sale could not be journalled");
            break;
        }
    }
    state.counters["bytes_per_sale"] =
        static_cast<double>(bytes_written() - before) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    if (!w.dialogs.boxes.empty()) state.SkipWithError(w.dialogs.boxes.front().text.c_str());
}

void sale_in_an_empty_folder(benchmark::State& state) { sales(state, false); }
void sale_after_350000_receipts(benchmark::State& state) { sales(state, true); }
// sjetina.txt alone, to see its share.
void sjetina_in_an_empty_folder(benchmark::State& state) { sales(state, false, false); }
void sjetina_after_350000_receipts(benchmark::State& state) { sales(state, true, false); }

BENCHMARK(sale_in_an_empty_folder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(sale_after_350000_receipts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(sjetina_in_an_empty_folder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(sjetina_after_350000_receipts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
