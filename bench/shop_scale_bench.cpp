// The whole shop's central journal at the scale of a year: 10 tills × 100,000 receipts with two
// items each, generated on the server as the tills' journals would have sent them. Needs a
// server: `tests/with-postgres.sh build/bench/shop_scale_bench`.
#include "bench/median.h"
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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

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

/// The schema with this build's columns and today's rates, then a year of every till, each row as
/// a till journals it: the receipt's time of sale spreads its 100,000 receipts over 2024, as a till
/// selling 8 to 20 o'clock would; bread at 12 % and milk at 21 %, every line's base and VAT split
/// by the law and the total their sum; every 250th receipt a return (negative amounts); every
/// 137th still waiting for its FIK (queued), every 1000th refused; the other FIKs well formed.
void fill_once()
{
    static bool filled = false;
    if (filled) return;
    filled = true;
    {
        testing::TempFolder folder;
        QuietDialogs dialogs;
        storage::Journal journal(folder / "data.sqlite", dialogs);
        auto receipt_columns = storage::journal_columns(folder / "data.sqlite", "uctenky");
        receipt_columns.insert(receipt_columns.end(), {"dph12zaklad", "dph12"});
        storage::CentralJournal::prepare(connection(), receipt_columns,
                                         storage::journal_columns(folder / "data.sqlite", "polozky"));
    }
    PGconn* db = PQconnectdb(connection().c_str());
    // Amounts in haléře as whole numbers, written as the till writes them ("-12.30").
    const std::string lines =
        "SELECT t, g, to_char(timestamp '2024-01-01 08:00' + ((g - 1) / 274) * interval '1 day' + ((g - 1) % 274) "
        "* interval '160 seconds', 'YYYY-MM-DD\"T\"HH24:MI:SS') || '+01:00' AS sold, "
        "CASE WHEN g % 250 = 0 THEN -1 ELSE 1 END AS sign, 2490 + (g % 40) * 10 AS bread, 1990 + (g % 9) * 10 AS milk "
        "FROM generate_series(1, " + std::to_string(tills) + ") t, generate_series(1, " +
        std::to_string(receipts_per_till) + ") g";
    const std::string split =
        "SELECT *, round(line12 * 100 / 112.0) AS base12, round(line21 * 100 / 121.0) AS base21 FROM "
        "(SELECT *, sign * bread AS line12, sign * 2 * milk AS line21 FROM (" + lines + ") l) s";
    const auto kc = [](const std::string& halere) { return "to_char(" + halere + " / 100.0, 'FM999999990.00')"; };
    const std::string receipts =
        "INSERT INTO nobrel.uctenky (pokladna_dic, pokladna_provoz, pokladna_id, mistni_id, cislo_uctenky, datum_uctenky, "
        "datum_trzby, prefix_uctenky, dic_popl, platce_dph, id_provoz, id_pokl, cenacelkem, dph0zaklad, dph10zaklad, dph10, "
        "dph15zaklad, dph15, dph21zaklad, dph21, dph12zaklad, dph12, fik_kod, bkp, pkp, polozky, jinapolozka, fallback, xml) "
        "SELECT 'CZ00000019', '11', 'P' || t, g, g, sold, sold, '', 'CZ00000019', '1', '11', 'P' || t, " +
        kc("line12 + line21") + ", '', '', '', '', '', " + kc("base21") + ", " + kc("line21 - base21") + ", " + kc("base12") +
        ", " + kc("line12 - base12") + ", CASE WHEN g % 1000 = 0 THEN 'Neplatny podpis SOAP zpravy' WHEN g % 137 = 0 THEN '' "
        "ELSE regexp_replace(md5(t || '-' || g), '^(.{8})(.{4})(.{4})(.{4})(.{12})$', '\\1-\\2-\\3-\\4-\\5') || '-ff' END, "
        "upper(regexp_replace(md5(g || '-' || t) || md5(t || '+' || g), '^(.{8})(.{8})(.{8})(.{8})(.{8}).*$', "
        "'\\1-\\2-\\3-\\4-\\5')), 'cGtw', 'Chléb žitný ' || sign || ' 12 ' || " + kc("line12") + " || chr(10) || "
        "'Mléko ' || 2 * sign || ' 21 ' || " + kc("line21") + " || chr(10), '', CASE WHEN g % 137 = 0 AND g % 1000 <> 0 "
        "THEN 'P' || t || '-' || g || '_odeslat.xml' ELSE '' END, '' FROM (" + split + ") a";
    run(db, receipts);
    run(db, "INSERT INTO nobrel.polozky (pokladna_dic, pokladna_provoz, pokladna_id, mistni_id, cislo_uctenky, datum_trzby, "
            "text, pocet, dph, cena) SELECT pokladna_dic, pokladna_provoz, pokladna_id, 2 * mistni_id - 1 + k, cislo_uctenky, "
            "datum_trzby, CASE k WHEN 0 THEN 'Chléb žitný' ELSE 'Mléko' END, "
            "split_part(split_part(polozky, chr(10), k + 1), ' ', 3 - k), CASE k WHEN 0 THEN '12' ELSE '21' END, "
            "CASE k WHEN 0 THEN dph12zaklad::numeric + dph12::numeric ELSE dph21zaklad::numeric + dph21::numeric END "
            "FROM nobrel.uctenky, generate_series(0, 1) k");
    run(db, "ANALYZE nobrel.uctenky");
    run(db, "ANALYZE nobrel.polozky");
    PQfinish(db);
}

// The whole shop's day close of one day (about 2,700 receipts of the 1,000,000), as the till runs
// it (the server sums, the till reads the answer's few rows), each time beside its comparator: the
// very statement it sends, as psql sends it (libpq, text results, nothing more), on a connection
// of its own. Taken in turns, so that both meet the same load of a shared machine.
void BM_ShopDayCloseBesideItsStatement(benchmark::State& state)
{
    fill_once();
    storage::CentralJournal central(connection());
    const storage::CentralReportJournal journal(central);
    PGconn* db = PQconnectdb(connection().c_str());
    const std::string statement = central.day_close_statement(day);
    storage::ShopDayClose figures;
    int rows = 0;
    std::vector<double> day_close_ms;
    std::vector<double> statement_ms;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto start = clock::now();
        figures = storage::shop_day_close(journal, day);
        const auto closed = clock::now();
        PGresult* result = PQexec(db, statement.c_str());
        const auto answered = clock::now();
        if (PQresultStatus(result) != PGRES_TUPLES_OK) state.SkipWithError(PQresultErrorMessage(result));
        rows = PQntuples(result);
        PQclear(result);
        day_close_ms.push_back(std::chrono::duration<double, std::milli>(closed - start).count());
        statement_ms.push_back(std::chrono::duration<double, std::milli>(answered - closed).count());
    }
    PQfinish(db);
    state.counters["receipts"] = static_cast<double>(figures.shop.count);
    state.counters["tills"] = static_cast<double>(figures.tills.size());
    state.counters["without_fik"] = static_cast<double>(figures.shop.without_fik.size());
    state.counters["rows"] = rows;
    state.counters["day_close_median_ms"] = bench::median(day_close_ms);
    state.counters["statement_median_ms"] = bench::median(statement_ms);
    state.counters["ratio"] = bench::ratio(bench::median(day_close_ms), bench::median(statement_ms));
}
BENCHMARK(BM_ShopDayCloseBesideItsStatement)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

// What the day close read before: every receipt of the day to the till, summed there.
void BM_DayReceiptsReadByTheTill(benchmark::State& state)
{
    fill_once();
    storage::CentralJournal central(connection());
    const storage::CentralReportJournal journal(central);
    std::size_t count = 0;
    for (auto _ : state) count = journal.shop_receipts_sold(day, day).size();
    state.counters["receipts"] = static_cast<double>(count);
}
BENCHMARK(BM_DayReceiptsReadByTheTill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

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
