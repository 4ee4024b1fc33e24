// Unpacking a 100 MiB update package (100 files of 1 MiB of text) with velmor's extraction,
// beside Debian's 7z and bsdtar tools on the same files.
#include "core/testing/temp_folder.h"
#include "update/rozbalbalik.h"
#include "update/tests/packages.h"
#include "update/tests/recording_console.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

namespace fs = std::filesystem;
using namespace nobrel::update;

/// Text that compresses about as well as a program's files do: words from a small vocabulary.
std::string text_file(uint32_t number, size_t size)
{
    // Exactly 16 words, since the top four bits of the state (0 to 15) choose one.
    static const char* words[] = {"uctenka ", "polozka ", "DPH ", "21 ", "15 ", "cena ", "Kc ", "\n", "tiskarna ",
                                  "Rohlik ", "Chleb ", "0.50 ", "32.90 ", "pokladna ", "EET ", "FIK "};
    std::string text;
    text.reserve(size + 16);
    uint32_t state = number;
    while (text.size() < size) {
        // A linear congruential step, wrapping at 32 bits, so the same number gives the same text
        // on every run. For file 0 the first state is 1013904223, whose top four bits are 3: the
        // text starts with "21 ". The low byte is zero once in 256 steps, and then the state
        // itself is added as a number that compresses less well.
        state = state * 1664525u + 1013904223u;
        text += words[state >> 28];
        if ((state & 0xFF) == 0) text += std::to_string(state);
    }
    // The last word or number may run past the size; the cut makes each file exactly as long as
    // asked.
    text.resize(size);
    return text;
}

struct Packages {
    Packages()
    {
        fs::path source = folder / "source";
        fs::create_directories(source / "data");
        for (int i = 0; i < 100; ++i) {
            // The file's number seeds its text, so the 100 files differ from one another.
            folder.write("source/data/file" + std::to_string(i) + ".txt", text_file(static_cast<uint32_t>(i), 1 << 20));
        }
        // Both packages hold the same `data` folder. If the 7z package fails, the zip is not tried
        // and `ready` stays false.
        ready = testing::make_7z(source, seven, {"data"}, {"-t7z", "-mx=1"}) && testing::make_zip(source, zip, {"data"});
    }

    // The folder must stay declared before the paths, which are initialised from it in this order.
    nobrel::testing::TempFolder folder;
    fs::path seven = folder / "package.7z";
    fs::path zip = folder / "package.zip";
    fs::path out = folder / "out";
    bool ready = false;
};

Packages& packages()
{
    static Packages p;
    return p;
}

// Times `run`, which gets the package and an empty output folder and returns whether it unpacked
// everything. The benchmarks share that folder, so it is emptied before each round, with the clock
// stopped; otherwise a round would overwrite the files of the one before.
template <class Unpack>
void unpack(benchmark::State& state, const fs::path& package, Unpack run)
{
    Packages& p = packages();
    if (!p.ready) {
        state.SkipWithError("the packages could not be made (7z and zip needed)");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(p.out);
        fs::create_directories(p.out);
        state.ResumeTiming();
        if (!run(package, p.out)) {
            state.SkipWithError("unpacking failed");
            break;
        }
    }
    state.counters["package_MiB"] = static_cast<double>(fs::file_size(package)) / (1 << 20);
    // The rate counts unpacked bytes, 104,857,600 a round, not the package's size, so 7z and zip
    // figures can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (100 << 20));
}

bool velmor_7z(const fs::path& package, const fs::path& out)
{
    testing::RecordingConsole console;
    ExtractionReport report;
    return rozbal7z(package, out, console, report) && report.complete();
}

// Success is read from the report and from the size of the last file, which must be 1,048,576
// bytes.
bool velmor_zip(const fs::path& package, const fs::path& out)
{
    testing::RecordingConsole console;
    ExtractionReport report;
    rozbalzip(package, out, console, report);
    return report.complete() && fs::file_size(out / "data/file99.txt") == 1 << 20;
}

// `-y` answers the tool's questions, so it cannot stop to wait for a key; 7z wants the folder
// joined to `-o` without a space.
bool tool_7z(const fs::path& package, const fs::path& out)
{
    return testing::run_tool({"7z", "x", "-y", "-o" + out.string(), package.string()}, out) == 0;
}

// bsdtar needs the `-C` folder to exist already; `unpack` creates it.
bool tool_bsdtar(const fs::path& package, const fs::path& out)
{
    return testing::run_tool({"bsdtar", "-xf", package.string(), "-C", out.string()}, out) == 0;
}

void velmor_on_7z(benchmark::State& state) { unpack(state, packages().seven, velmor_7z); }
void velmor_on_zip(benchmark::State& state) { unpack(state, packages().zip, velmor_zip); }
void tool_7z_on_7z(benchmark::State& state) { unpack(state, packages().seven, tool_7z); }
void tool_7z_on_zip(benchmark::State& state) { unpack(state, packages().zip, tool_7z); }
void bsdtar_on_7z(benchmark::State& state) { unpack(state, packages().seven, tool_bsdtar); }
void bsdtar_on_zip(benchmark::State& state) { unpack(state, packages().zip, tool_bsdtar); }

// Real time is measured because the tools work in child processes, whose processor time this
// process's own clock would miss.
BENCHMARK(velmor_on_7z)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(tool_7z_on_7z)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(bsdtar_on_7z)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(velmor_on_zip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(tool_7z_on_zip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(bsdtar_on_zip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
