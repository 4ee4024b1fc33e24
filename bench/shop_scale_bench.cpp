// The whole shop's central journal at the scale of a year: 10 tills × 100,000 receipts with two
// items each, generated on the server as the tills' journals would have sent them. Needs a
// server: `tests/with-postgres.sh build/bench/shop_scale_bench`.
#include "bench/central_server.h"
#include "core/testing/temp_folder.h"
#include "core/user_dialogs.h"
#include "storage/central_report_journal.h"
#include "storage/journal.h"
#include "storage/replication.h"
#include "storage/shop_day_close.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

using namespace nobrel;

using bench::connection;
using bench::QuietDialogs;

constexpr int tills = 10;
constexpr int receipts_per_till = 100000;
const char* const day = "2024-06-14";

void run(PGconn* db, const std::string& sql)
{
    PGresult* result = PQexec(db, sql.c_str());
    const auto status = PQresultStatus(result);
    const std::string error = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(error);
}

/// The schema with this build's columns, then a year of every till: the receipt's time of sale
/// spreads its 100,000 receipts over 2024, as a till selling 8 to 20 o'clock would.
void fill_once()
{
    static bool filled = false;
    if (filled) return;
    filled = true;
    {
        testing::TempFolder folder;
        QuietDialogs dialogs;
        storage::Journal journal(folder / "data.sqlite", dialogs);
        storage::CentralJournal::prepare(connection(), storage::journal_columns(folder / "data.sqlite", "uctenky"),
                                         storage::journal_columns(folder / "data.sqlite", "polozky"));
    }
    PGconn* db = PQconnectdb(connection().c_str());
    const std::string sold = "to_char(timestamp '2024-01-01 08:00' + ((g - 1) / 274) * interval '1 day' + ((g - 1) % 274) "
                             "* interval '160 seconds', 'YYYY-MM-DD\"T\"HH24:MI:SS') || '+01:00'";
    const std::string receipts =
        "INSERT INTO nobrel.uctenky (pokladna_dic, pokladna_provoz, pokladna_id, mistni_id, cislo_uctenky, datum_uctenky, "
        "datum_trzby, prefix_uctenky, dic_popl, platce_dph, id_provoz, id_pokl, cenacelkem, dph0zaklad, dph10zaklad, dph10, "
        "dph15zaklad, dph15, dph21zaklad, dph21, fik_kod, bkp, pkp, polozky, jinapolozka, fallback, xml) SELECT "
        "'CZ00000019', '11', 'P' || t, g, g, " + sold + ", " + sold + ", '', 'CZ00000019', '1', '11', 'P' || t, "
        "(100 + g % 400) || '.50', '', '', '', '40.50', '6.08', '80.00', '16.80', substr(md5(t || '-' || g), 1, 36) || '-ff', "
        "upper(substr(md5(g || '-' || t), 1, 44)), '', 'Chléb žitný 1 21 96.00' || chr(10) || 'Mléko 2 15 40.50' || chr(10), "
        "'', '', '' FROM generate_series(1, " + std::to_string(tills) + ") t, generate_series(1, " +
        std::to_string(receipts_per_till) + ") g";
    run(db, receipts);
    run(db, "INSERT INTO nobrel.polozky (pokladna_dic, pokladna_provoz, pokladna_id, mistni_id, cislo_uctenky, datum_trzby, "
            "text, pocet, dph, cena) SELECT pokladna_dic, pokladna_provoz, pokladna_id, 2 * mistni_id - 1 + k, cislo_uctenky, "
            "datum_trzby, CASE k WHEN 0 THEN 'Chléb žitný' ELSE 'Mléko' END, CASE k WHEN 0 THEN '1' ELSE '2' END, "
            "CASE k WHEN 0 THEN '21' ELSE '15' END, CASE k WHEN 0 THEN '96.00' ELSE '40.50' END FROM nobrel.uctenky, "
            "generate_series(0, 1) k");
    run(db, "ANALYZE nobrel.uctenky");
    run(db, "ANALYZE nobrel.polozky");
    PQfinish(db);
}

// The whole shop's day close of one day (about 2,700 receipts of the 1,000,000), as the till runs it.
void BM_ShopDayClose(benchmark::State& state)
{
    fill_once();
    storage::CentralJournal central(connection());
    const storage::CentralReportJournal journal(central);
    std::size_t count = 0;
    for (auto _ : state) count = storage::shop_day_close(journal, day).shop.count;
    state.counters["receipts"] = static_cast<double>(count);
}
BENCHMARK(BM_ShopDayClose)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The comparator: the same query typed into psql (libpq, text results, nothing more).
void BM_SameQueryAsPsql(benchmark::State& state)
{
    fill_once();
    PGconn* db = PQconnectdb(connection().c_str());
    // The very statement the day close sends.
    const std::string query = storage::CentralJournal(connection()).sold_statement("uctenky", day, day);
    int rows = 0;
    for (auto _ : state) {
        PGresult* result = PQexec(db, query.c_str());
        rows = PQntuples(result);
        PQclear(result);
    }
    PQfinish(db);
    state.counters["receipts"] = rows;
}
BENCHMARK(BM_SameQueryAsPsql)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

/// The peak memory (MB) of a child process that does `work`.
double child_peak_mb(const std::function<void()>& work)
{
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A year's export of the whole shop (1,000,000 receipts, 2,000,000 items) in a child process,
// its peak memory beside that of a child that only connects.
void BM_YearsShopExport(benchmark::State& state)
{
    fill_once();
    testing::TempFolder folder;
    double export_mb = 0;
    double connect_mb = 0;
    for (auto _ : state) {
        export_mb = child_peak_mb([&] {
            storage::CentralJournal central(connection());
            const auto result = storage::export_shop(central, folder / "export", {"2024-01-01", "2024-12-31", "2024"});
            if (!result.error.empty()) _exit(1);
        });
        connect_mb = child_peak_mb([&] { storage::CentralJournal central(connection()); });
    }
    state.counters["peak_MB"] = export_mb;
    state.counters["connect_only_peak_MB"] = connect_mb;
    state.counters["receipts_file_MB"] =
        static_cast<double>(std::filesystem::file_size(folder / "export/obchod-uctenky-2024.csv")) / 1048576.0;
}
BENCHMARK(BM_YearsShopExport)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
