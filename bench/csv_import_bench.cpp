// Receipts per minute through the CSV import: kalmora (needs a display) and the gateway
// simulator on loopback, each file carrying a batch of receipts. The import's fixed pauses set
// the bound: 1000 ms per file and 900 ms per receipt (no pause after the last one).
#include "core/testing/child_process.h"
#include "core/testing/temp_folder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nobrel::testing::Child;
using nobrel::testing::TempFolder;

// Drives two child processes from outside: receipts go in as files in the csv folder, and progress
// is seen by counting rows in data.sqlite. The start order matters, because the gateway's port is
// known only once it runs and has to stand in konfigurace.ini before kalmora starts. At the end
// the measured rate is set beside the one the pauses allow.
constexpr int receipts_per_file = 10;

// Asks the sqlite3 command-line tool in a process of its own. While the table cannot be read there
// is no number to scan, so the answer is 0 and the caller's loop polls again.
int journal_rows(const fs::path& folder)
{
    std::string command = "sqlite3 '" + (folder / "data.sqlite").string() + "' 'select count(*) from uctenky' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    int rows = 0;
    if (p) {
        if (std::fscanf(p, "%d", &rows) != 1) rows = 0;
        pclose(p);
    }
    return rows;
}

void csv_receipts_per_minute(benchmark::State& state)
{
    TempFolder folder;
    std::string make_certificate = "echo eet | '" GATEWAY_PATH "' --make-cert '" + folder.path().string() +
                                   "' --make-trader CZ00000019 '" + (folder / "o.p12").string() + "'";
    if (std::system(make_certificate.c_str()) != 0) return state.SkipWithError("no trader's certificate");
    // Port 0 lets the system pick a free one; the first line of output is read back as the port.
    Child gateway(GATEWAY_PATH, folder.path(), {"--port", "0", "--make-cert", folder.path().string()});
    if (!gateway.read_until("\n", 30000)) return state.SkipWithError("no gateway");
    std::string port = gateway.output.substr(0, gateway.output.find('\n'));
    folder.write("konfigurace.ini", "Nastaveni\r\ntiskarna = \"Tisk do souboru\";\r\nsirkaradku = \"40\";\r\n"
                                    "dic_popl = \"CZ00000019\";\r\nplatce_dph = \"1\";\r\nid_provoz = \"1\";\r\n"
                                    "id_pokl = \"1\";\r\ncertifikat_soubor = \"o.p12\";\r\ncertifikat_heslo = \"eet\";\r\n"
                                    "brana_eet = \"https://127.0.0.1:" + port + "/eet/services/EETServiceSOAP/v3\";\r\n"
                                    "brana_ca = \"brana-ca.pem\";\r\ncsv_auto = \"1\";\r\n");
    fs::create_directories(folder / "csv");
    Child kalmora(KALMORA_PATH, folder.path());
    if (!kalmora.read_until("(memory:html.htm)", 60000)) return state.SkipWithError("kalmora did not start");

    int file = 0;
    int expected = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::string lines;
        for (int r = 0; r < receipts_per_file; ++r) {
            // Numbers run on from file to file without a repeat: 1000 to 1009 in the first, 1010
            // to 1019 in the second. The two lines under each number are the items of one receipt.
            std::string number = std::to_string(1000 + file * receipts_per_file + r);
            lines += number + ";Rohlík;2;12;3.50\r\n" + number + ";Káva;1;21;45\r\n";
        }
        folder.write("csv/davka" + std::to_string(file++) + ".csv", lines);
        // A running total, since the count covers the whole journal: 10 after the first file, 20
        // after the second.
        expected += receipts_per_file;
        while (journal_rows(folder.path()) < expected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // For 10 receipts: (1000 + 9000 - 300) / 1000 = 9.7 s a file, so the bound is about 61.9
    // receipts per minute.
    double seconds_per_file = (1000.0 + 900.0 * receipts_per_file - 300.0) / 1000.0;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["receipts_per_minute"] = expected * 60.0 / elapsed;
    state.counters["bound_per_minute"] = receipts_per_file * 60.0 / seconds_per_file;
    kalmora.signal(SIGTERM);
    kalmora.wait_exit(20000);
    gateway.signal(SIGTERM);
    gateway.wait_exit(10000);
}
BENCHMARK(csv_receipts_per_minute)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
