// From a code's arrival on a serial reader (a pseudo-terminal behind the working folder's com3
// link) to the page's entry fields filled from a catalogue of 100,000 items, in the real window
// (needs a display: tests/with-xvfb.sh build/bench/reader_bench).
//
// The reader takes what arrived once a second and then waits 50 ms for more bytes; the figure
// beyond that round is from_read_ms minus those 50 ms.
#include "app/test_dialog.h"
#include "app/tests/gui_toolkit.h"
#include "app/tests/register_wiring.h"
#include "bench/big_catalogue.h"
#include "core/testing/temp_folder.h"
#include "devices/tests/pty.h"

#include <benchmark/benchmark.h>

#include <wx/evtloop.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

namespace {

using namespace nobrel;
using Clock = std::chrono::steady_clock;

// Plays a scanner against the real window on a single thread. main activates an event loop but
// never runs it, so the benchmark turns it by hand through pump while it waits. The shared Till is
// built inside that loop and taken down before the toolkit is cleaned up. Each round sends one
// item's code, watches the terminal for the moment the bytes are taken, then asks the page until
// the item's text shows.
constexpr int items_in_catalogue = 100'000;

// Handles waiting events for about the given time, sleeping at most 1 ms at a go for the next one.
// The body runs at least once, so pump(0) still makes one pass. Needs an active event loop.
void pump(int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    auto* loop = wxEventLoopBase::GetActive();
    do {
        while (loop->Pending()) loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        loop->DispatchTimeout(1);
    } while (Clock::now() < end);
}

struct Till {
    Till()
    {
        // Comes first because the catalogue and konfigurace.ini are named relative to the working
        // folder. Both files and the reader's link are in place before the window is made.
        std::filesystem::current_path(folder.path());
        bench::make_big_catalogue("zbozi.sqlite", items_in_catalogue);
        std::ofstream("konfigurace.ini", std::ios::binary) << "Nastaveni\r\nctecka_com = \"3\";\r\n";
        reader.link_as(folder.path(), 3);
        wiring.host.catalogue = std::make_unique<storage::GoodsCatalogue>("zbozi.sqlite", wiring.dialogs);
        window = new app::testDialog(nullptr, wxID_ANY, wiring.host);
        window->Show();
        // Running out of the 60 s raises no error here; the benchmark checks configured() itself
        // and skips.
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (!window->startup().configured() && Clock::now() < end) pump(20);
        reader.wait_until_set_up();
    }
    ~Till()
    {
        // The window goes before the members, as it was given wiring.host. The process then leaves
        // the folder before the TempFolder member is destroyed.
        window->close_window();
        delete window;
        std::filesystem::current_path(std::filesystem::temp_directory_path());
    }

    testing::TempFolder folder;
    devices::test_support::Pty reader;
    testing::RegisterWiring wiring;
    app::testDialog* window = nullptr;
};

std::unique_ptr<Till> till;

double millis(Clock::duration time) { return std::chrono::duration<double, std::milli>(time).count(); }

void code_read_to_fields_filled(benchmark::State& state)
{
    if (!till->window->startup().configured()) {
        state.SkipWithError("the page was not configured");
        return;
    }
    auto& page = till->window->page();
    // A fixed seed, so that every run draws the same sequence of items and delays.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> item(0, items_in_catalogue - 1);
    std::uniform_int_distribution<int> phase(0, 999);
    std::vector<double> whole, from_read;
    for (auto _ : state) {
        const int i = item(random);
        const std::string text = "Rohlík tukový " + std::to_string(i);
        // Emptied first, so that text left by an earlier scan cannot pass for this one's.
        page.run_script("$('.polozka, .pocet, .dph, .castka').val('');");
        // A scan comes at any moment of the reader's round.
        pump(phase(random));
        const auto sent = Clock::now();
        till->reader.send(bench::item_code(i) + "\r\n");
        bool arrived = false;
        auto taken = Clock::time_point{};
        const auto limit = sent + std::chrono::seconds(5);
        while (Clock::now() < limit) {
            // The terminal passes the bytes on a moment later; the reader takes them at its round.
            const int unread = till->reader.unread();
            if (unread > 0) arrived = true;
            // Nothing unread also describes the time before the bytes arrive, so zero counts only
            // after a non-zero reading: 0, then some, then 0 again sets the moment. The page is
            // not queried until then.
            if (taken == Clock::time_point{} && arrived && unread == 0) taken = Clock::now();
            if (taken != Clock::time_point{} && page.evaluate("$('.polozka').val()") == text) break;
            pump(1);
        }
        const auto filled = Clock::now();
        if (filled >= limit) {
            state.SkipWithError("the fields were not filled");
            break;
        }
        whole.push_back(millis(filled - sent));
        from_read.push_back(millis(filled - taken));
        // Only the time from sending to filled fields is reported; clearing the fields and the
        // random delay stay out.
        state.SetIterationTime(std::chrono::duration<double>(filled - sent).count());
    }
    std::sort(whole.begin(), whole.end());
    std::sort(from_read.begin(), from_read.end());
    // A run skipped in its first round has no values, and back() needs at least one.
    if (whole.empty()) return;
    // The upper middle value: of 20 sorted times, the eleventh.
    state.counters["whole_median_ms"] = whole[whole.size() / 2];
    state.counters["whole_max_ms"] = whole.back();
    state.counters["from_read_median_ms"] = from_read[from_read.size() / 2];
    state.counters["from_read_max_ms"] = from_read.back();
}
BENCHMARK(code_read_to_fields_filled)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Comes after the benchmark library has taken its own flags out of argv.
    if (!testing::start_gui_toolkit(argc, argv)) return 1;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        till = std::make_unique<Till>();
        benchmark::RunSpecifiedBenchmarks();
        // The window is closed while the loop is still active; the loop itself ends with this
        // block, ahead of wxEntryCleanup.
        till.reset();
    }
    wxEntryCleanup();
    benchmark::Shutdown();
    return 0;
}
