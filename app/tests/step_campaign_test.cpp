// The real kalmora killed at each durable step of a sale in turn: before every fsync, rename,
// connect and send of a CSV import of two receipts (step_kill_hook.cpp is preloaded and counts
// them once the sale's file is on its way). After each kill kalmora starts again and the trader
// delivers the same file again, as when nothing came out of the printer. The gateway simulator
// keeps every request and what it answered (its ledger, brana/).
//
// It must hold for every step: at most one first send per receipt number and one BKP per number
// (no second registration); every BKP the gateway gave a FIK has exactly one journal row, carrying
// one of the FIKs issued for it; every printed receipt is journalled and every journalled one is
// printed; nothing is left in csv/.
//
// The test command runs the first, the middle and the last step of each kind; NOBREL_STEPS=all
// (scripts/step-campaign.sh) runs every step.
#include "app/tests/shop_folder.h"
#include "storage/tests/sqlite_files.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

const char* const kinds[] = {"sync", "rename", "connect", "send"};

/// The hook's environment is the next kalmora's only: gone before anything else starts.
void unset_hook()
{
    for (const char* name : {"LD_PRELOAD", "NOBREL_STEP_ARM", "NOBREL_STEP_KILL", "NOBREL_STEP_LOG"}) unsetenv(name);
}

/// The receipt numbers on a printer's output (the line "Číslo účtenky: N", in windows-1250).
std::set<std::string> printed_numbers(const std::string& bytes)
{
    std::set<std::string> numbers;
    static const std::regex number("tenky: ([0-9]+)");
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), number), end; it != end; ++it) numbers.insert((*it)[1]);
    return numbers;
}

std::string first_match(const std::string& text, const std::string& pattern)
{
    std::smatch found;
    return std::regex_search(text, found, std::regex(pattern)) ? found[1].str() : std::string();
}

/// One request the gateway got, and what it answered.
struct Registration {
    std::string number;
    bool first = false;
    std::string bkp;
    std::string fik;  ///< empty when no FIK was issued
};

class StepCampaign : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = start_shop_gateway(GATEWAY_PATH, base, "heslo-obchodnika", gateway);
        ASSERT_FALSE(port.empty()) << (gateway ? gateway->output : std::string());
        base.write("brana.ctl", "answer\n");
    }

    void TearDown() override
    {
        unset_hook();
        if (kalmora) {
            kalmora->signal(SIGKILL);
            kalmora->wait_exit(10000);
        }
        if (gateway) {
            gateway->signal(SIGTERM);
            gateway->wait_exit(10000);
        }
    }

    /// A working folder of its own for one step: the shop's files, an empty csv/.
    fs::path prepare(const std::string& name)
    {
        const fs::path folder = base / name;
        fs::create_directories(folder / "csv");
        for (const char* file : {"obchodnik.p12", "brana-ca.pem"}) fs::copy_file(base / file, folder / file);
        std::ofstream(folder / "konfigurace.ini", std::ios::binary) << shop_configuration(port, "heslo-obchodnika");
        std::ofstream(folder / "hlavicka.txt", std::ios::binary) << "Obchod U Lipy\r\n";
        std::ofstream(folder / "paticka.txt", std::ios::binary) << "Dekujeme\r\n";
        return folder;
    }

    /// Two receipts in one file, numbered from `first`.
    static std::string sale(int first)
    {
        const std::string a = std::to_string(first);
        const std::string b = std::to_string(first + 1);
        return a + ";Rohlik;2;12;3,50\r\n" + a + ";Pivo;1;21;45\r\n" + b + ";Chleb;1;12;32.90\r\n";
    }

    /// Moves the file whole into csv/, as careful programs deliver.
    static void deliver(const fs::path& folder, const std::string& name, const std::string& content)
    {
        std::ofstream(folder / (name + ".part"), std::ios::binary) << content;
        fs::rename(folder / (name + ".part"), folder / "csv" / name);
    }

    static std::set<std::string> printed(const fs::path& folder)
    {
        std::ifstream in(folder / "vytisky.txt", std::ios::binary);
        return printed_numbers({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    }

    static bool csv_empty(const fs::path& folder)
    {
        for (const auto& entry : fs::directory_iterator(folder / "csv"))
            if (entry.is_regular_file()) return false;
        return true;
    }

    static bool queue_empty(const fs::path& folder)
    {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().ends_with("_odeslat.xml")) return false;
        return true;
    }

    /// Number, FIK and BKP of every journal row.
    static Rows rows(const fs::path& folder)
    {
        if (!fs::exists(folder / "data.sqlite")) return {};
        try {
            return query_file(folder / "data.sqlite", "SELECT cislo_uctenky, ifnull(fik_kod, ''), bkp FROM uctenky");
        } catch (const std::exception&) {
            return {};  // busy: asked again
        }
    }

    /// Both receipts journalled with a FIK, printed, the file consumed, nothing queued.
    static bool finished(const fs::path& folder, int first)
    {
        static const std::regex fik("[0-9a-fA-F]{8}(-[0-9a-fA-F]+)+");
        std::set<std::string> with_fik;
        for (const auto& row : rows(folder))
            if (std::regex_match(row[1], fik)) with_fik.insert(row[0]);
        const std::set<std::string> both = {std::to_string(first), std::to_string(first + 1)};
        const std::set<std::string> out = printed(folder);
        return with_fik == both && std::includes(out.begin(), out.end(), both.begin(), both.end()) &&
               csv_empty(folder) && queue_empty(folder);
    }

    /// What a folder shows, for a failure's message.
    static std::string describe(const fs::path& folder)
    {
        std::string text = "rows " + ::testing::PrintToString(rows(folder)) + "\nprinted " +
                           ::testing::PrintToString(printed(folder)) + "\nfiles:";
        for (const auto& entry : fs::recursive_directory_iterator(folder)) text += " " + fs::relative(entry.path(), folder).string();
        std::ifstream in(folder / "vytisky.txt", std::ios::binary);
        text += "\nvytisky.txt:\n" + std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        text += "\njournal: " + run_command("sqlite3 '" + (folder / "data.sqlite").string() +
                                            "' 'select cislo_uctenky, fik_kod, bkp from uctenky' 2>&1");
        return text;
    }

    bool start(const fs::path& folder)
    {
        kalmora = std::make_unique<Child>(KALMORA_PATH, folder);
        return kalmora->read_until("(memory:html.htm)", 60000);
    }

    /// Runs one sale with the hook preloaded: counting into `log`, killing at `kill` (may be empty).
    /// True when the hook killed kalmora.
    bool hooked_sale(const fs::path& folder, int first, const std::string& kill, const fs::path& log)
    {
        setenv("LD_PRELOAD", STEP_KILL_HOOK, 1);
        setenv("NOBREL_STEP_ARM", (folder / "ostre").c_str(), 1);
        setenv("NOBREL_STEP_KILL", kill.c_str(), 1);
        setenv("NOBREL_STEP_LOG", log.c_str(), 1);
        const bool started = start(folder);
        unset_hook();
        EXPECT_TRUE(started) << kalmora->output;
        std::ofstream(folder / "ostre") << "";
        deliver(folder, "prodej.csv", sale(first));
        EXPECT_TRUE(eventually([&] { return kalmora->ended() || finished(folder, first); }, 90s))
            << "step " << kill << ":\n" << kalmora->output << describe(folder);
        const bool killed = kalmora->ended() && kalmora->end_signal() == SIGKILL;
        if (!killed) {
            kalmora->signal(SIGTERM);
            kalmora->wait_exit(20000);
        }
        kalmora.reset();
        return killed;
    }

    TempFolder base;
    std::string port;
    std::unique_ptr<Child> gateway;
    std::unique_ptr<Child> kalmora;
};

std::map<std::string, long> step_counts(const fs::path& log)
{
    std::map<std::string, long> counts;
    std::ifstream in(log);
    std::string kind;
    long n = 0;
    while (in >> kind >> n) counts[kind] = std::max(counts[kind], n);
    return counts;
}

TEST_F(StepCampaign, AKillAtAnyStepOfASaleNeitherRegistersItTwiceNorLosesIt)
{
    const bool every_step = std::getenv("NOBREL_STEPS") && std::string(std::getenv("NOBREL_STEPS")) == "all";

    // The steps of one sale, counted without a kill.
    const fs::path reference = prepare("vzor");
    ASSERT_FALSE(hooked_sale(reference, 100, "", base / "vzor.log"));
    ASSERT_TRUE(finished(reference, 100));
    const std::map<std::string, long> counts = step_counts(base / "vzor.log");
    for (const char* kind : kinds) std::cout << "steps of a sale: " << kind << " " << counts.at(kind) << std::endl;

    std::vector<std::string> steps;
    for (const char* kind : kinds) {
        const long last = counts.at(kind);
        std::set<long> chosen;
        if (every_step) {
            for (long n = 1; n <= last; ++n) chosen.insert(n);
        } else {
            chosen = {1, (last + 1) / 2, last};
        }
        for (long n : chosen) steps.push_back(std::string(kind) + ":" + std::to_string(n));
    }

    // Each step: killed there, started again, the file delivered again; then the sale must be whole.
    std::map<std::string, fs::path> folder_of;  // receipt number → its step's folder
    folder_of["100"] = folder_of["101"] = reference;
    int killed = 0;
    int first = 200;
    for (const std::string& step : steps) {
        const fs::path folder = prepare("krok-" + std::to_string(first));
        folder_of[std::to_string(first)] = folder_of[std::to_string(first + 1)] = folder;
        const bool was_killed = hooked_sale(folder, first, step, base / ("krok-" + std::to_string(first) + ".log"));
        // The count of a kind can differ by one from run to run (the TLS library's writes).
        killed += was_killed;
        if (!was_killed) std::cout << step << " was not reached in this run" << std::endl;
        ASSERT_TRUE(start(folder)) << step << ":\n" << kalmora->output;
        deliver(folder, "znovu.csv", sale(first));
        EXPECT_TRUE(eventually([&] { return finished(folder, first); }, 120s))
            << step << ": " << describe(folder) << "\n" << kalmora->output;
        kalmora->signal(SIGTERM);
        EXPECT_EQ(kalmora->wait_exit(30000), 0) << step;
        kalmora.reset();

        // Every journalled receipt printed and every printed one journalled, each number once.
        std::map<std::string, int> rows_of;
        for (const auto& row : rows(folder)) ++rows_of[row[0]];
        const std::set<std::string> out = printed(folder);
        for (const auto& [number, count] : rows_of) {
            EXPECT_EQ(count, 1) << step << ": receipt " << number;
            EXPECT_TRUE(out.contains(number)) << step << ": receipt " << number << " journalled, never printed";
        }
        for (const auto& number : out) EXPECT_TRUE(rows_of.contains(number)) << step << ": printed " << number;
        EXPECT_TRUE(csv_empty(folder)) << step;
        first += 2;
    }

    // The gateway's ledger: what it registered, by receipt number and BKP.
    std::vector<Registration> ledger;
    for (const auto& entry : fs::directory_iterator(base / "brana")) {
        if (entry.path().extension() != ".xml") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string request{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::ifstream answer_in(fs::path(entry.path()).replace_extension(".odpoved"), std::ios::binary);
        const std::string answer{std::istreambuf_iterator<char>(answer_in), std::istreambuf_iterator<char>()};
        ledger.push_back({first_match(request, "porad_cis=\"([0-9]+)\""),
                          first_match(request, "prvni_zaslani=\"([a-z]+)\"") == "true",
                          first_match(request, "<[a-z0-9]*:?bkp[^>]*>([^<]+)<"), first_match(answer, "fik=\"([^\"]+)\"")});
    }
    std::map<std::string, int> first_sends;
    std::map<std::string, std::set<std::string>> bkps_of;
    std::map<std::string, std::set<std::string>> fiks_of;  // BKP → FIKs issued
    std::map<std::string, std::string> number_of;          // BKP → receipt number
    for (const Registration& r : ledger) {
        ASSERT_FALSE(r.number.empty());
        ASSERT_FALSE(r.bkp.empty()) << r.number;
        first_sends[r.number] += r.first;
        bkps_of[r.number].insert(r.bkp);
        number_of[r.bkp] = r.number;
        if (!r.fik.empty()) fiks_of[r.bkp].insert(r.fik);
    }
    int doubles = 0;
    for (const auto& [number, count] : first_sends) {
        EXPECT_LE(count, 1) << "receipt " << number << " sent as a first send " << count << " times";
        EXPECT_EQ(bkps_of[number].size(), 1u) << "receipt " << number << " registered with other codes";
        doubles += count > 1 || bkps_of[number].size() > 1;
    }
    int lost = 0;
    for (const auto& [bkp, fiks] : fiks_of) {
        const fs::path folder = folder_of.at(number_of[bkp]);
        int matching = 0;
        bool fik_issued = false;
        for (const auto& row : rows(folder)) {
            if (row[2] != bkp) continue;
            ++matching;
            fik_issued = fiks.contains(row[1]);
        }
        EXPECT_EQ(matching, 1) << "BKP " << bkp;
        EXPECT_TRUE(fik_issued) << "BKP " << bkp << ": the row's FIK is none the gateway issued";
        lost += matching != 1 || !fik_issued;
    }

    std::cout << "steps killed: " << killed << " of " << steps.size() << "\n"
              << "sales (receipts): " << folder_of.size() << "\n"
              << "registrations (requests the gateway answered with a FIK): " << [&] {
                     int n = 0;
                     for (const auto& r : ledger) n += !r.fik.empty();
                     return n;
                 }() << "\n"
              << "receipts registered: " << first_sends.size() << "\n"
              << "double registrations: " << doubles << "\n"
              << "lost: " << lost << std::endl;
    EXPECT_EQ(first_sends.size(), folder_of.size());
    EXPECT_GE(killed * 4, static_cast<int>(steps.size()) * 3) << "too few steps reached";
}

}  // namespace
}  // namespace nobrel::testing
