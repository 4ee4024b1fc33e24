// Time from process start to the cash register page's load event (needs a display:
// tests/with-xvfb.sh build/bench/startup_bench), beside a bare wxWebView loading a small page in
// the same run, in an empty folder and on the first start of a day with a 178 MB journal.
#include "bench/median.h"
#include "core/testing/child_process.h"
#include "core/testing/recording_dialogs.h"
#include "storage/backup.h"
#include "storage/journal.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// A working folder, removed at the end; with a journal of about 178 MB when asked.
struct Folder {
    explicit Folder(bool large_journal)
    {
        fs::create_directories(path);
        if (!large_journal) return;
        {
            nobrel::testing::RecordingDialogs dialogs;
            nobrel::storage::Journal create(path / "data.sqlite", dialogs);
        }
        sqlite3* raw = nullptr;
        sqlite3_open((path / "data.sqlite").c_str(), &raw);
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
        // 400,000 printed receipts with an items text of about 260 bytes each, written without
        // flushes (a lost fill is made again); kalmora puts the journal back into its own mode.
        const int filled = sqlite3_exec(
            db.get(),
            "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; BEGIN; "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
            "INSERT INTO uctenky (cislo_uctenky, datum_uctenky, datum_trzby, cenacelkem, fik_kod, polozky) "
            "SELECT i, '2025-06-01T10:00:00+02:00', '2025-06-01T10:00:00+02:00', '136.00', "
            "'b3a09b52-7c87-4014-a496-4c7a53cf9125-ff', printf('%.260c', 'x') FROM n; "
            "INSERT INTO vytistene_uctenky (uctenka_id) SELECT id FROM uctenky; COMMIT;",
            nullptr, nullptr, nullptr);
        if (filled != SQLITE_OK)
            throw std::runtime_error(std::string("the journal was not filled: ") + sqlite3_errmsg(db.get()));
        journal_mib = static_cast<double>(fs::file_size(path / "data.sqlite")) / (1 << 20);
    }
    /// Where today's backup goes: without it, the next start is the first of the day.
    fs::path todays_backup() const
    {
        return path / "zaloha" / nobrel::storage::backup_name(std::chrono::system_clock::now());
    }

    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }

    const fs::path path =
        fs::temp_directory_path() / ("kalmora-bench-" + std::to_string(getpid()) + "-" + std::to_string(++made));
    double journal_mib = 0;
    static inline int made = 0;
};

/// Starts the program in the folder until it says its page has loaded, then ends it.
void start_until_loaded(benchmark::State& state, const char* program, const Folder& folder, const std::string& said,
                        bool first_start_of_day)
{
    const fs::path today = folder.todays_backup();
    for (auto _ : state) {
        state.PauseTiming();
        if (first_start_of_day) fs::remove_all(today);
        state.ResumeTiming();
        nobrel::testing::Child child(program, folder.path);
        if (!child.read_until(said, 60000)) {
            state.SkipWithError("the page did not load");
            break;
        }
        state.PauseTiming();
        child.signal(SIGTERM);
        child.wait_exit(20000);
        state.ResumeTiming();
    }
    if (folder.journal_mib > 0) state.counters["journal_MiB"] = folder.journal_mib;
}

void bare_webview_small_page(benchmark::State& state)
{
    Folder folder(false);
    start_until_loaded(state, BARE_WEBVIEW_PATH, folder, "bare: loaded", false);
}

void kalmora_empty_folder(benchmark::State& state)
{
    Folder folder(false);
    start_until_loaded(state, KALMORA_PATH, folder, "(memory:html.htm)", false);
}

void kalmora_first_start_of_day_178MB_journal(benchmark::State& state)
{
    static Folder folder(true);
    start_until_loaded(state, KALMORA_PATH, folder, "(memory:html.htm)", true);
}

/// Milliseconds from starting the program in the folder to its line saying the page has
/// loaded; negative when it never came. The program is ended afterwards.
double milliseconds_to_loaded(const char* program, const fs::path& folder, const std::string& said,
                              std::vector<std::string> args = {})
{
    const auto started = std::chrono::steady_clock::now();
    nobrel::testing::Child child(program, folder, std::move(args));
    const bool loaded = child.read_until(said, 60000);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    child.signal(SIGTERM);
    child.wait_exit(20000);
    return loaded ? took.count() : -1;
}

/// Side by side: each round starts the bare view, the bare view drawing as kalmora draws (without
/// OpenGL), then kalmora on the first start of a day, so that all three meet the same load on
/// this shared machine. The time reported is kalmora's; the counters give the medians and
/// kalmora's ratio to each bare view.
void kalmora_first_start_of_day_beside_bare_webview(benchmark::State& state)
{
    static Folder journal_folder(true);
    Folder bare_folder(false);
    const fs::path today = journal_folder.todays_backup();
    std::vector<double> bare;
    std::vector<double> bare_software;
    std::vector<double> kalmora;
    for (auto _ : state) {
        fs::remove_all(today);
        const double b = milliseconds_to_loaded(BARE_WEBVIEW_PATH, bare_folder.path, "bare: loaded");
        const double s =
            milliseconds_to_loaded(BARE_WEBVIEW_PATH, bare_folder.path, "bare: loaded", {"--software-drawing"});
        const double k = milliseconds_to_loaded(KALMORA_PATH, journal_folder.path, "(memory:html.htm)");
        if (b < 0 || s < 0 || k < 0) {
            state.SkipWithError("a page did not load");
            break;
        }
        bare.push_back(b);
        bare_software.push_back(s);
        kalmora.push_back(k);
        state.SetIterationTime(k / 1000);
    }
    using nobrel::bench::median;
    using nobrel::bench::ratio;
    state.counters["bare_ms"] = median(bare);
    state.counters["bare_software_ms"] = median(bare_software);
    state.counters["kalmora_ms"] = median(kalmora);
    state.counters["ratio"] = ratio(median(kalmora), median(bare));
    state.counters["ratio_software"] = ratio(median(kalmora), median(bare_software));
    state.counters["journal_MiB"] = journal_folder.journal_mib;
}

BENCHMARK(bare_webview_small_page)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(kalmora_empty_folder)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(kalmora_first_start_of_day_178MB_journal)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(kalmora_first_start_of_day_beside_bare_webview)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
