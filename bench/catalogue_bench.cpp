// Looking a scanned code up in a catalogue of 100,000 items: the program's lookup, the same
// lookup in a catalogue without the index, and the same statement in the sqlite3 tool on the
// same file; and what the index costs once at the first start with an existing catalogue.
#include "bench/big_catalogue.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

namespace {

using namespace nobrel;
using Clock = std::chrono::steady_clock;

constexpr int items_in_catalogue = 100'000;

class BigCatalogue {
public:
    BigCatalogue()
    {
        bench::make_big_catalogue(file(), items_in_catalogue);
        std::filesystem::copy_file(file(), without_index());
        soci::session db(*soci::factory_sqlite3(), "db=\"" + without_index().string() + "\"");
        db << "DROP INDEX zbozi_carovy_kod";
    }
    std::filesystem::path file() const { return folder_ / "zbozi.sqlite"; }
    std::filesystem::path without_index() const { return folder_ / "bez-indexu.sqlite"; }
    const testing::TempFolder& folder() const { return folder_; }

private:
    testing::TempFolder folder_;
};

BigCatalogue& big_catalogue()
{
    static BigCatalogue catalogue;
    return catalogue;
}

/// Codes as a till scans them: any item, in no order.
std::vector<std::string> scanned_codes(std::size_t count)
{
    std::mt19937 random(13);
    std::uniform_int_distribution<int> item(0, items_in_catalogue - 1);
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < count; ++i) codes.push_back(bench::item_code(item(random)));
    return codes;
}

/// The median and the slowest of single measurements, in microseconds, as counters.
void report(benchmark::State& state, std::vector<double> micros)
{
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["max_us"] = micros.back();
}

void lookup(benchmark::State& state, const std::filesystem::path& file)
{
    testing::RecordingDialogs dialogs;
    storage::GoodsCatalogue catalogue(file, dialogs);
    const auto codes = scanned_codes(1000);
    std::vector<double> micros;
    std::size_t next = 0;
    for (auto _ : state) {
        testing::RecordingPage page;
        const auto start = Clock::now();
        catalogue.najdizbozi(codes[next++ % codes.size()], page);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (page.scripts.at(0).starts_with("ctecka(\"\"")) state.SkipWithError("a scanned code was not found");
    }
    report(state, micros);
}

void lookup_of_a_scanned_code(benchmark::State& state) { lookup(state, big_catalogue().file()); }
BENCHMARK(lookup_of_a_scanned_code)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What the index saves: the same lookup in a catalogue created before it existed.
void same_lookup_without_the_index(benchmark::State& state) { lookup(state, big_catalogue().without_index()); }
BENCHMARK(same_lookup_without_the_index)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

/// Runs the sqlite3 tool on the file with a script; its run time, rows read and thrown away.
double sqlite3_tool_seconds(const std::filesystem::path& file, const std::filesystem::path& script)
{
    const std::string command = "sqlite3 '" + file.string() + "' < '" + script.string() + "'";
    const auto start = Clock::now();
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 4096> line;
    while (std::fgets(line.data(), line.size(), pipe.get())) {
    }
    pipe.reset();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same statement, the code as a literal, in the sqlite3 tool on the same file: one tool run
// with many lookups, less a run without any, so that the tool's start does not count.
void same_statement_in_sqlite3_tool(benchmark::State& state)
{
    const auto codes = scanned_codes(1000);
    const auto& folder = big_catalogue().folder();
    {
        std::ofstream lookups(folder / "lookups.sql");
        const std::string query = storage::goods_lookup_query;
        const auto at = query.find(":code");
        for (const auto& code : codes)
            lookups << query.substr(0, at) << "'" << code << "'" << query.substr(at + 5) << ";\n";
        std::ofstream(folder / "none.sql") << "SELECT 1;\n";
    }
    for (auto _ : state) {
        const double with = sqlite3_tool_seconds(big_catalogue().file(), folder / "lookups.sql");
        const double without = sqlite3_tool_seconds(big_catalogue().file(), folder / "none.sql");
        state.SetIterationTime(std::max(0.0, with - without) / static_cast<double>(codes.size()));
    }
}
BENCHMARK(same_statement_in_sqlite3_tool)->Unit(benchmark::kMicrosecond)->Iterations(10)->UseManualTime();

// The first start after an update: the index is made for the existing catalogue.
void index_made_at_first_start(benchmark::State& state)
{
    const auto copy = big_catalogue().folder() / "kopie.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(copy);
        std::filesystem::copy_file(big_catalogue().without_index(), copy);
        state.ResumeTiming();
        testing::RecordingDialogs dialogs;
        storage::GoodsCatalogue catalogue(copy, dialogs);
        catalogue.zalozzbozi();
    }
}
BENCHMARK(index_made_at_first_start)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Every later start: the table and the index are there.
void catalogue_opened_at_a_later_start(benchmark::State& state)
{
    for (auto _ : state) {
        testing::RecordingDialogs dialogs;
        storage::GoodsCatalogue catalogue(big_catalogue().file(), dialogs);
        catalogue.zalozzbozi();
    }
}
BENCHMARK(catalogue_opened_at_a_later_start)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const auto start = Clock::now();
    big_catalogue();
    std::printf("catalogue of %d items made in %.1f s\n", items_in_catalogue,
                std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
