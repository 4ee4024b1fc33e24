// The day's takings on a journal of 1,000,000 receipts over three years, against the same
// query run by the sqlite3 command-line tool on the same file, and against a full scan.
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"
#include "receipts/daily_takings.h"
#include "storage/journal.h"

#include <benchmark/benchmark.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

using namespace nobrel;

// Spread over 1096 days this gives about 912 receipts a day, which is what the queries for one day
// below have to find.
constexpr int receipts_in_journal = 1'000'000;
constexpr int days = 3 * 365 + 1;  // 2022-01-01 to 2024-12-31

/// The journal file, made once per run: the program's own tables and index, then the receipts
/// in one transaction through one prepared statement, bound in batches.
class BigJournal {
public:
    // The Journal that creates the tables lives in a block of its own, so it is closed again
    // before the soci session below opens the same file to fill it.
    BigJournal()
    {
        { storage::Journal create(file(), dialogs_); }
        soci::session db(*soci::factory_sqlite3(), "db=\"" + file().string() + "\"");
        soci::transaction transaction(db);
        constexpr std::size_t batch = 10'000;
        std::vector<std::string> number(batch), when(batch), total(batch), base(batch), vat(batch), fik(batch),
            items(batch);
        // The vectors are bound by position, in the order in which the names first appear. `:d`
        // stands twice, but SQLite gives both places one parameter number, so seven vectors fill
        // the eight places. The statement keeps references to the vectors: the loop must refill
        // these same objects.
        soci::statement insert =
            (db.prepare << "INSERT INTO uctenky (cislo_uctenky, datum_uctenky, datum_trzby, prefix_uctenky, dic_popl, "
                           "platce_dph, id_provoz, id_pokl, cenacelkem, dph0zaklad, dph10zaklad, dph10, dph15zaklad, "
                           "dph15, dph21zaklad, dph21, fik_kod, bkp, pkp, polozky, jinapolozka, fallback, xml) "
                           "VALUES (:n, :d, :d, 'P1', 'CZ00000019', '1', '11', 'Kasa1', :t, '', '', '', '', '', :b, "
                           ":v, :f, '', '', :i, '', '', '')",
             soci::use(number), soci::use(when), soci::use(total), soci::use(base), soci::use(vat), soci::use(fik),
             soci::use(items));
        const std::time_t first_day = 1640995200;  // 2022-01-01T00:00:00Z
        for (int done = 0; done < receipts_in_journal;) {
            // `done` moves on in the inner loop. The minimum keeps a last, shorter batch from
            // running past the total; with 1,000,000 receipts and 10,000 a batch, 100 full batches
            // come out.
            const std::size_t now = std::min<std::size_t>(batch, static_cast<std::size_t>(receipts_in_journal - done));
            // soci wants the vectors of one bulk statement to have the same length, so all seven
            // are resized together.
            number.resize(now);
            when.resize(now);
            total.resize(now);
            base.resize(now);
            vat.resize(now);
            fik.resize(now);
            items.resize(now);
            for (std::size_t i = 0; i < now; ++i, ++done) {
                // Spread evenly over the days, within opening hours.
                const long long seconds = static_cast<long long>(done) * days * 86400 / receipts_in_journal;
                // The whole days are kept and the time within the day is halved and moved to
                // 08:00, so sales fall between 08:00 and 20:00. Receipt 500,456 gets 47,390,380
                // seconds: day 548 and 43,180 s, halved to 21,590 s, which makes 2023-07-03
                // 13:59:50.
                const std::time_t at = first_day + static_cast<std::time_t>(seconds / 86400 * 86400 + 8 * 3600 +
                                                                            seconds % 86400 / 2);
                std::tm tm{};
                gmtime_r(&at, &tm);
                char stamp[40];
                std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S+01:00", &tm);
                const int crowns = 20 + done % 480;
                number[i] = std::to_string(done + 1);
                when[i] = stamp;
                total[i] = std::to_string(crowns) + ".00";
                // The two decimals are filler from 10 to 99, so they stay two digits wide. The
                // first receipt has 20 crowns: 2000 / 121 = 16, written as "16.10".
                base[i] = std::to_string(crowns * 100 / 121) + "." + std::to_string(10 + done % 90);
                vat[i] = "0.00";
                // Adding to a twelve-digit number keeps the last group twelve digits long and
                // different for each receipt.
                fik[i] = "b3a09b52-7c87-4014-a496-" + std::to_string(100000000000 + done) + "-ff";
                items[i] = "Chléb                      1    21    " + std::to_string(crowns);
            }
            // One call inserts a row for each element of the vectors.
            insert.execute(true);
        }
        // Until this commit other connections see none of the receipts; an exception before it
        // rolls the whole fill back.
        transaction.commit();
    }

    std::filesystem::path file() const { return folder_ / "data.sqlite"; }

private:
    testing::TempFolder folder_;
    testing::RecordingDialogs dialogs_;
};

// The journal is built on the first call and shared by the benchmarks. main makes that call before
// any benchmark runs, so the fill is in nobody's time.
BigJournal& big_journal()
{
    static BigJournal journal;
    return journal;
}

// The journal is opened once, outside the loop, so only the takings call is timed. The date is the
// 5 March 2024 that the two comparators ask for as '2024-03-05%'. The label shows the last script
// sent to the page, so that the result can be checked by eye.
void takings_of_a_day(benchmark::State& state)
{
    testing::RecordingDialogs dialogs;
    testing::RecordingPage page;
    storage::Journal journal(big_journal().file(), dialogs);
    for (auto _ : state) {
        receipts::denni_trzba(journal, page, dialogs, "1000", "5.3.2024");
        benchmark::DoNotOptimize(page.scripts.back());
    }
    state.SetLabel(page.scripts.back());
}
BENCHMARK(takings_of_a_day)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Each round starts a shell and the tool, opens the file and reads the answer to its end. The
// pipe's deleter, pclose, waits for the process inside the timed loop, so the figure includes
// starting and ending it.
void same_query_in_sqlite3_tool(benchmark::State& state)
{
    const std::string command = "sqlite3 '" + big_journal().file().string() +
                                "' \"SELECT cenacelkem FROM uctenky WHERE datum_trzby LIKE '2024-03-05%';\"";
    std::size_t lines = 0;
    for (auto _ : state) {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::array<char, 4096> buffer;
        lines = 0;
        while (std::fgets(buffer.data(), buffer.size(), pipe.get())) ++lines;
    }
    state.SetLabel(std::to_string(lines) + " receipts");
}
BENCHMARK(same_query_in_sqlite3_tool)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What the index saves: the same query made to read the whole table.
void same_query_without_the_index(benchmark::State& state)
{
    // NOT INDEXED forbids SQLite to use an index on the table, so each round reads all the
    // receipts.
    soci::session db(*soci::factory_sqlite3(), "db=\"" + big_journal().file().string() + "\"");
    const std::string pattern = "2024-03-05%";
    std::size_t count = 0;
    for (auto _ : state) {
        // The vector's length is the most rows soci fetches, and soci then shrinks it to the rows
        // found, so it is made anew each round. 2000 leaves room for the day's 912 or so.
        std::vector<std::string> totals(2000);
        db << "SELECT cenacelkem FROM uctenky NOT INDEXED WHERE datum_trzby LIKE :p", soci::use(pattern),
            soci::into(totals);
        count = totals.size();
    }
    state.SetLabel(std::to_string(count) + " receipts");
}
BENCHMARK(same_query_without_the_index)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// An own main in place of BENCHMARK_MAIN, so that the journal is made, and its time printed,
// before the first benchmark. Initialize takes out the arguments it knows; a mistyped one ends the
// program before the long fill.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const auto start = std::chrono::steady_clock::now();
    big_journal();
    std::printf("journal of %d receipts made in %.1f s\n", receipts_in_journal,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
