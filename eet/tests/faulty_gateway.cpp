// faulty_gateway: many sales through the send command, with the real transport, against the
// simulator on loopback that fails a share of the requests at random; then the faults stop and
// the queue is resent until it is empty. Prints the figures and ends with status 0 only when no
// sale was lost: every sale ended with its FIK or its signed request queued, and at the end
// every sale has its FIK and nothing waits.
//
//   faulty_gateway [--sales N] [--faults PERCENT] [--draw N] [--timeout-ms MS] [--every-fault]
//
// --every-fault also asks that every kind of fault happened at least once.
#include "core/clock.h"
#include "core/text_file.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "eet/send_command.h"
#include "eet/tests/exchange_rig.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <regex>
#include <set>

namespace {

using namespace nobrel;
using namespace nobrel::eet;
using namespace nobrel::eet::testing;
using namespace std::chrono_literals;

// The defaults stand for options not given on the command line. parse changes these fields as it
// reads, so after a false return some may already hold new values.
struct Options {
    int sales = 10000;
    int faults = 30;
    unsigned long long draw = 2026;
    int timeout_ms = 1000;
    bool every_fault = false;
};

// Later options override earlier ones, since each is stored as it is met. Ranges are checked here
// and nowhere later in main: sales and the time-out must be above 0, faults must lie within 0 to
// 100.
bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--every-fault") {
            options.every_fault = true;
            continue;
        }
        // All options but --every-fault take a value, so a name in last place with nothing after
        // it is an error.
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        // The whole text must be a number: for "12x" from_chars reads 12 but stops at the x, so
        // end falls short and the value is refused. A minus sign is accepted for the int fields
        // and left to the range checks, but refused for the unsigned draw.
        auto number = [&](auto& target) {
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), target);
            return error == std::errc() && end == value.data() + value.size();
        };
        bool ok = arg == "--sales"        ? number(options.sales) && options.sales > 0
                  : arg == "--faults"     ? number(options.faults) && options.faults >= 0 && options.faults <= 100
                  : arg == "--draw"       ? number(options.draw)
                  : arg == "--timeout-ms" ? number(options.timeout_ms) && options.timeout_ms > 0
                                          : false;
        if (!ok) return false;
    }
    return true;
}

// Used with regex_match, so the entire text has to fit; upper-case hex digits do not.
const std::regex fik_form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}-[0-9a-f]{2}");

/// One receipt's journal row: fik_kod, fallback, xml.
std::vector<std::string> journal_row(const fs::path& journal, int number)
{
    const Rows rows = nobrel::testing::query_file(
        journal, "SELECT fik_kod, fallback, xml FROM uctenky WHERE cislo_uctenky = '" + std::to_string(number) + "'");
    // No row and more than one row both come back empty, so main counts a sale journalled twice as
    // lost. A non-empty result always has the three columns, which lets callers index it without
    // checking.
    return rows.size() == 1 ? rows[0] : std::vector<std::string>{};
}

/// The signed request of that sale, waiting where the queue keeps it.
bool signed_request_waits(const fs::path& folder, const std::vector<std::string>& row, int number)
{
    std::string request;
    // The fallback column names a file in the folder. When it is empty or the file can't be read,
    // the request is looked for in the xml column instead.
    if (row[1].empty() || !read_bytes(folder / row[1], request)) request = row[2];
    // The number inside the request must match too, so another sale's request under this row
    // doesn't count as kept.
    return attribute_in(request, "porad_cis") == std::to_string(number) && !element_in(request, "SignatureValue").empty() &&
           !element_in(request, "pkp").empty();
}

size_t waiting(const fs::path& folder, storage::Journal& journal)
{
    // Requests can wait in two places, as files in the folder and inside the journal. Both must be
    // counted, or the drain loop could end with some still unsent.
    return queue_files(folder).size() + journal.kept_requests().size();
}

}  // namespace

// Ends with 2 for bad arguments and 1 when a condition of the final verdict fails.
int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: faulty_gateway [--sales N] [--faults PERCENT] [--draw N] [--timeout-ms MS] "
                     "[--every-fault]\n";
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    // Declared ahead of the simulator and the journal, which keep files in it, so it is destroyed
    // after them.
    nobrel::testing::TempFolder folder;
    const SharedFiles& shared = SharedFiles::get();
    fs::copy_file(shared.folder / trader_p12, folder / trader_p12);
    // Written before the simulator starts, so the faults apply from the first request. With the
    // defaults the line is "mix 30 2026".
    folder.write("rizeni", "mix " + std::to_string(options.faults) + " " + std::to_string(options.draw) + "\n");
    const fs::path tally_file = folder / "tally.txt";
    auto simulator = std::make_unique<Simulator>(
        std::vector<std::string>{"--cert", shared.gateway.certificate.string(), "--key", shared.gateway.key.string(),
                                 "--control", (folder / "rizeni").string(), "--tally", tally_file.string()},
        folder / "simulator.log");

    config::Settings settings = rig_settings();
    // The address comes from the simulator object, so it has to be running by now.
    settings.brana_eet = simulator->url();
    Flags flags;
    HttpHandle http;
    nobrel::testing::RecordingPage page;
    nobrel::testing::RecordingDialogs dialogs;
    storage::Journal journal(folder / "data.sqlite", dialogs);
    SystemClock clock;
    RecordingTimer timer;
    EetContext eet(settings, flags, http, journal, page, dialogs, clock, timer, folder.path());
    const std::chrono::milliseconds timeout(options.timeout_ms);
    eet.brana.timeouts = {timeout, timeout};

    int at_once = 0;
    int queued = 0;
    int refused = 0;
    std::vector<int> lost;
    for (int number = 1; number <= options.sales; ++number) {
        page.source = summed_page(std::to_string(number));
        // The page's scripts and the timer's log are emptied for each sale, but the dialogs are
        // not: one box shown at any point fails the run.
        page.scripts.clear();
        timer.log.clear();
        if (odeslatuctenku(eet) != SendEnd::done) {
            std::cerr << "sale " << number << ": the send command asked to close the window\n";
            lost.push_back(number);
            continue;
        }
        const std::vector<std::string> row = journal_row(folder / "data.sqlite", number);
        // The order matters. An empty row must be caught before row[0] is read, and a fik_kod that
        // is filled but lacks the FIK form means refused. Only an empty one leads to the search
        // for a queued request. Each sale lands in exactly one of the four counts.
        if (row.empty()) lost.push_back(number);
        else if (std::regex_match(row[0], fik_form)) ++at_once;
        else if (!row[0].empty()) ++refused;
        else if (signed_request_waits(folder.path(), row, number)) ++queued;
        else lost.push_back(number);
        if (number % 1000 == 0)
            std::cerr << number << " sales, " << waiting(folder.path(), journal) << " waiting\n";
    }
    const size_t waiting_after_faults = waiting(folder.path(), journal);

    // The faults stop: the resend timer's passes until nothing waits.
    folder.write("rizeni", "answer\n");
    // The limit of 1000 passes ends the loop if the queue never drains; waiting_at_end then stays
    // above 0 and the run fails.
    int passes = 0;
    while (waiting(folder.path(), journal) > 0 && passes < 1000) {
        // Set before every pass, so the loop doesn't depend on what the command leaves in the
        // flag.
        flags.jenfronta = true;
        (void)odeslatuctenku(eet);
        ++passes;
    }
    const size_t waiting_at_end = waiting(folder.path(), journal);

    // The counts above were taken at the moment of each sale. The table is read again because the
    // resend passes should have filled in the missing FIKs since.
    const Rows rows = nobrel::testing::query_file(folder / "data.sqlite", "SELECT cislo_uctenky, fik_kod FROM uctenky");
    std::set<std::string> numbers;
    std::set<std::string> fiks;
    int without_fik = 0;
    for (const auto& row : rows) {
        numbers.insert(row[0]);
        if (std::regex_match(row[1], fik_form)) fiks.insert(row[1]);
        else ++without_fik;
    }
    // The simulator is stopped before its tally is read, so no request can still change the
    // figures.
    const int stopped = simulator->stop();
    simulator.reset();

    std::map<std::string, int> tally;
    for (const TextLine& line : read_text_file(tally_file).lines) {
        // The name ends at the last space because names may hold spaces themselves: "garbage 200
        // 17" gives "garbage 200" and 17. A line without a space is skipped.
        const size_t space = line.text.rfind(' ');
        if (space != std::string::npos) tally[line.text.substr(0, space)] = std::stoi(line.text.substr(space + 1));
    }
    int requests = 0;
    int fault_count = 0;
    for (const auto& [name, count] : tally) {
        // Resent requests are in the tally as well, so this sum can exceed the number of sales.
        requests += count;
        if (name != "answer") fault_count += count;
    }
    const std::vector<std::string> kinds = {"silent", "delay",    "http500", "garbage", "garbage 200",
                                            "tls",    "error -1", "cutoff"};
    bool every_fault = true;
    // Looking up a kind that never occurred adds it to the map with 0, which is why the sums are
    // made first.
    for (const std::string& kind : kinds) every_fault = every_fault && tally[kind] > 0;
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::printf("sales                          %d\n", options.sales);
    std::printf("faults drawn                   %d %% (draw %llu), client time-out %d ms\n", options.faults,
                options.draw, options.timeout_ms);
    std::printf("requests the gateway got       %d (%d with a fault)\n", requests, fault_count);
    for (const std::string& kind : kinds) std::printf("  %-28s %d\n", kind.c_str(), tally[kind]);
    std::printf("sales with their FIK at once   %d\n", at_once);
    std::printf("sales queued (signed request)  %d\n", queued);
    std::printf("sales refused                  %d\n", refused);
    std::printf("sales lost                     %zu\n", lost.size());
    std::printf("waiting when the faults ended  %zu\n", waiting_after_faults);
    std::printf("resend passes to drain         %d\n", passes);
    std::printf("waiting at the end             %zu\n", waiting_at_end);
    std::printf("journal rows, with a FIK       %zu, %zu distinct FIKs, %d without\n", rows.size(), fiks.size(),
                without_fik);
    std::printf("boxes shown                    %zu\n", dialogs.boxes.size());
    std::printf("time                           %.0f s\n", seconds);
    for (int number : lost) std::fprintf(stderr, "lost: sale %d\n", number);
    for (const auto& box : dialogs.boxes) std::fprintf(stderr, "box: %s\n", box.text.c_str());

    // The sets reveal duplicates that the row count hides: 10000 rows sharing one FIK between two
    // sales give only 9999 distinct FIKs and fail. If faults were asked for, at least one must
    // have happened, so a very short run can fail just because none was drawn.
    const bool whole = lost.empty() && refused == 0 && at_once + queued == options.sales && waiting_at_end == 0 &&
                       rows.size() == static_cast<size_t>(options.sales) &&
                       numbers.size() == static_cast<size_t>(options.sales) &&
                       fiks.size() == static_cast<size_t>(options.sales) && without_fik == 0 &&
                       dialogs.boxes.empty() && stopped == 0 && (!options.every_fault || every_fault) &&
                       (options.faults == 0 || fault_count > 0);
    std::printf("%s\n", whole ? "every sale kept" : "FAILED");
    return whole ? 0 : 1;
}
