// The day close and a month's export for the accountant on a journal of 1,000,000 receipts
// (two items each) over three years, the sale-time index added as at the first report.
#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "storage/day_close.h"
#include "storage/journal.h"
#include "storage/journal_export.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace {

using namespace nobrel;

// Times two reports against one large journal that both benchmarks share. The storage class
// creates the tables, a raw SQLite connection fills them, and opening a reader once adds the
// index, all before a timing loop starts. The timed passes then work from the file's path, so
// opening the journal is part of the day close's figure.
constexpr int receipts_in_journal = 1'000'000;
// 2024 is a leap year, hence the extra day: 366 + 365 + 365 = 1096, or about 912 receipts a day.
constexpr int days = 3 * 365 + 1;  // 2024-01-01 to 2026-12-31

void exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

class BigJournal {
public:
    // The tables come from a Journal that is closed again before the raw connection opens the same
    // file.
    BigJournal()
    {
        { storage::Journal create(file(), dialogs_); }
        sqlite3* db = nullptr;
        sqlite3_open(file().c_str(), &db);
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
        // One transaction for all three million inserts; without it each would be a commit of its
        // own, with its own flush to disk.
        exec(db, "BEGIN");
        sqlite3_stmt* receipt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO uctenky (cislo_uctenky, datum_uctenky, datum_trzby, cenacelkem, dph21zaklad, "
                               "dph21, dph15zaklad, dph15, fik_kod, fallback, polozky) VALUES (?1, ?2, ?2, '136.00', "
                               "'100.00', '21.00', '13.04', '1.96', ?3, ?4, ?5)", -1, &receipt, nullptr);
        sqlite3_stmt* item = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO polozky (cislo_uctenky, datum_trzby, text, pocet, dph, cena) "
                               "VALUES (?1, ?2, ?3, '1', ?4, ?5)", -1, &item, nullptr);
        const std::time_t first_day = 1704067200;  // 2024-01-01T00:00:00Z
        for (int n = 0; n < receipts_in_journal; ++n) {
            // Spreads the receipts evenly, about 94.7 s apart. The product reaches some 9.5e13,
            // far beyond an int, so the cast has to come before the multiplication.
            const long long seconds = static_cast<long long>(n) * days * 86400 / receipts_in_journal;
            // Keeps the day and squeezes its 24 hours into 08:00:00 to 19:59:59. For n = 1000,
            // seconds is 94694: one whole day and 8294 s, halved to 4147 s, which gives
            // 2024-01-02T09:09:07.
            const std::time_t at = first_day + static_cast<std::time_t>(seconds / 86400 * 86400 + 8 * 3600 + seconds % 86400 / 2);
            std::tm utc{};
            gmtime_r(&at, &utc);
            char when[40];
            std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S+01:00", &utc);
            const std::string number = std::to_string(n + 1);
            // One receipt in 500, 2,000 in all, has a fallback file name in place of a fik_kod.
            const bool queued = n % 500 == 0;
            // The literal is split because b is a hex digit and would otherwise be read as part of
            // the \xE9 escape. The accented letters are single bytes here, not UTF-8.
            const std::string items = "Chl\xE9" "b                      1    21    121\r\nRohl\xEDk                     1    15     15";
            sqlite3_bind_text(receipt, 1, number.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(receipt, 2, when, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(receipt, 3, queued ? "" : "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff", -1, SQLITE_STATIC);
            sqlite3_bind_text(receipt, 4, queued ? "a_odeslat.xml" : "", -1, SQLITE_STATIC);
            sqlite3_bind_text(receipt, 5, items.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(receipt);
            sqlite3_reset(receipt);
            for (const auto& [text, rate, price] : {std::tuple{"Chl\xE9" "b", "21", "121"}, std::tuple{"Rohl\xEDk", "15", "15"}}) {
                sqlite3_bind_text(item, 1, number.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(item, 2, when, -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(item, 3, text, -1, SQLITE_STATIC);
                sqlite3_bind_text(item, 4, rate, -1, SQLITE_STATIC);
                sqlite3_bind_text(item, 5, price, -1, SQLITE_STATIC);
                sqlite3_step(item);
                sqlite3_reset(item);
            }
        }
        // Both statements must be finalized before the owner closes the connection: sqlite3_close
        // refuses while one is still open.
        sqlite3_finalize(receipt);
        sqlite3_finalize(item);
        exec(db, "COMMIT");
        // The index a report adds to a journal without it, made once here.
        std::string error;
        if (!storage::JournalReader::open(file(), error)) throw std::runtime_error(error);
    }
    std::filesystem::path file() const { return folder / "data.sqlite"; }
    testing::TempFolder folder;

private:
    testing::RecordingDialogs dialogs_;
};

BigJournal& journal()
{
    // Built on the first call and kept until the program ends. The benchmarks call this ahead of
    // their loops, so the long filling is not timed, and repeated runs of a benchmark reuse it.
    static BigJournal big;
    return big;
}

void DayClose(benchmark::State& state)
{
    const auto& big = journal();
    for (auto _ : state) {
        std::string error;
        // Opened anew in each pass, so the figure covers a whole report from opening the file to
        // the finished text.
        auto reader = storage::JournalReader::open(big.file(), error);
        const auto text = storage::day_close_text(storage::day_close(*reader, "2026-06-15"), {}, 40, "1000",
                                                  std::chrono::system_clock::now());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(DayClose)->Unit(benchmark::kMillisecond)->UseRealTime();

void MonthExport(benchmark::State& state)
{
    const auto& big = journal();
    const auto period = *storage::parse_export_period("2026-06");
    for (auto _ : state) {
        const auto result = storage::export_journal(big.file(), big.folder / "export", period);
        if (!result.error.empty()) state.SkipWithError(result.error.c_str());
    }
}
BENCHMARK(MonthExport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
