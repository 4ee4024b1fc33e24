// Time from process start to the cash register page's load event (needs a display).
#include "core/testing/child_process.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

void page_loaded_after_start(benchmark::State& state)
{
    auto folder = std::filesystem::temp_directory_path() / ("kalmora-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    for (auto _ : state) {
        nobrel::testing::Child kalmora(KALMORA_PATH, folder);
        if (!kalmora.read_until("(memory:html.htm)", 60000)) {
            state.SkipWithError("kalmora did not load its page");
            break;
        }
        state.PauseTiming();
        kalmora.signal(SIGTERM);
        kalmora.wait_exit(20000);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(page_loaded_after_start)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
