// The real kalmora, killed with SIGKILL at random moments of its sales and started again, many
// times over; at the end, with the gateway accepting, nothing that reached paper is missing.
//
// Sales are CSV files moved whole into csv/ while kalmora runs. The gateway simulator answers at
// random: at once, late, with a temporary error, with HTTP 500 or not at all, so that the kills
// fall into the exchange, the journal commit, the print and the queue's resends. A file stays in
// csv/ until each of its receipts is journalled and printed, and kalmora imports what it finds
// there at start, so at the end every delivered sale is journalled and csv/ holds no file.
//
// A sale counts as lost when it was printed (its receipt reached the file printer) and the
// journal does not end with exactly one row for it, carrying its total, its items and a FIK.
// Every journalled sale must end with its FIK too, printed or not.
//
// NOBREL_KILLS sets the number of kills (10 by default), NOBREL_KILL_SEQUENCE the random sequence
// (a fixed one by default); NOBREL_KALMORA and NOBREL_GATEWAY name other copies of the programs (a
// long run keeps its own).
#include "app/tests/shop_folder.h"
#include "storage/tests/sqlite_files.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

std::string program(const char* variable, const char* built)
{
    const char* value = std::getenv(variable);
    return value && *value ? value : built;
}

int setting(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

/// One sale as its CSV file gives it.
struct Sale {
    int lines = 0;
    std::string total;
};

/// The receipt numbers on a printer's output (the line "Číslo účtenky: N", in windows-1250).
std::set<std::string> printed_numbers(const std::string& bytes)
{
    std::set<std::string> numbers;
    static const std::regex number("tenky: ([0-9]+)");
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), number), end; it != end; ++it) numbers.insert((*it)[1]);
    return numbers;
}

class KillCampaign : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string port = start_shop_gateway(gateway_path, folder, "heslo-obchodnika", gateway);
        ASSERT_FALSE(port.empty()) << (gateway ? gateway->output : std::string());
        behave("answer");
        configuration = shop_configuration(port, "heslo-obchodnika");
        folder.write("konfigurace.ini", configuration);
        folder.write("hlavicka.txt", "Obchod U Lipy\r\n");
        folder.write("paticka.txt", "Dekujeme\r\n");
        fs::create_directories(folder / "csv");
    }

    void TearDown() override
    {
        if (kalmora) {
            kalmora->signal(SIGTERM);
            kalmora->wait_exit(20000);
        }
        if (gateway) {
            gateway->signal(SIGTERM);
            gateway->wait_exit(10000);
        }
    }

    void behave(const std::string& behaviour) { folder.write("brana.ctl", behaviour + "\n"); }

    bool start_kalmora()
    {
        kalmora = std::make_unique<Child>(kalmora_path, folder.path());
        return kalmora->read_until("(memory:html.htm)", 60000);
    }

    /// Moves a CSV file of one or two sales whole into csv/, as careful programs deliver.
    void deliver(std::mt19937& random)
    {
        std::string text;
        const int sales = 1 + static_cast<int>(random() % 2);
        for (int s = 0; s < sales; ++s) {
            const std::string number = std::to_string(next_number++);
            const int lines = 1 + static_cast<int>(random() % 3);
            int total = 0;
            for (int l = 0; l < lines; ++l) {
                const int price = 10 + static_cast<int>(random() % 90);
                text += number + ";Zbozi " + std::to_string(l + 1) + ";1;21;" + std::to_string(price) + "\r\n";
                total += price;
            }
            sales_[number] = {lines, std::to_string(total) + ".00"};
        }
        const std::string name = "prodej-" + std::to_string(files_delivered++) + ".csv";
        folder.write(name + ".part", text);
        fs::rename(folder / (name + ".part"), folder / "csv" / name);
    }

    /// Receipts that reached the file printer: its output now, and what the print command copied.
    void note_printed()
    {
        for (const char* file : {"vystup.txt", "vytisky.txt"})
            for (const auto& number : printed_numbers(folder.read(file))) printed_.insert(number);
    }

    const std::string kalmora_path = program("NOBREL_KALMORA", KALMORA_PATH);
    const std::string gateway_path = program("NOBREL_GATEWAY", GATEWAY_PATH);
    TempFolder folder;
    std::string configuration;
    std::unique_ptr<Child> gateway;
    std::unique_ptr<Child> kalmora;
    int next_number = 1001;
    int files_delivered = 0;
    std::map<std::string, Sale> sales_;
    std::set<std::string> printed_;
};

TEST_F(KillCampaign, EverySaleThatWasPrintedEndsJournalledWithItsTotalItsItemsAndItsFik)
{
    const int kills_asked = setting("NOBREL_KILLS", 10);
    // A fixed sequence unless one is asked for, so that a run of the suite can be repeated;
    // scripts/kill-campaign.sh asks for a new one each time.
    const unsigned sequence = static_cast<unsigned>(setting("NOBREL_KILL_SEQUENCE", 20240917));
    std::cout << "kill campaign: " << kills_asked << " kills, NOBREL_KILL_SEQUENCE=" << sequence << std::endl;
    std::mt19937 random(sequence);
    const std::vector<std::string> behaviours = {"answer", "answer", "answer", "answer", "delay 2",
                                                 "delay 4", "error -1", "http500", "silent"};

    int kills = 0;
    int starts = 0;
    while (kills < kills_asked) {
        behave(behaviours[random() % behaviours.size()]);
        ++starts;
        ASSERT_TRUE(start_kalmora()) << "start " << starts << ":\n" << kalmora->output;
        // Now and then the kill falls into the start itself (the pending journal writes, the page).
        if (random() % 5 != 0) {
            const int files = 1 + static_cast<int>(random() % 2);
            for (int f = 0; f < files; ++f) {
                deliver(random);
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
            }
            // An import takes a second before reading, then about a second per sale and the
            // exchange: the kill lands anywhere in it, or after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 7000));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
        }
        kalmora->signal(SIGKILL);
        kalmora->wait_exit(10000);
        kalmora.reset();
        ++kills;
        note_printed();
    }

    // The gateway accepts again; one more sale sends the queue before itself.
    behave("answer");
    ASSERT_TRUE(start_kalmora()) << kalmora->output;
    const std::string last = std::to_string(next_number);
    std::mt19937 last_random(sequence + 1);
    deliver(last_random);
    auto queue_empty = [&] {
        for (const auto& e : fs::directory_iterator(folder.path()))
            if (e.path().filename().string().ends_with("_odeslat.xml")) return false;
        return true;
    };
    ASSERT_TRUE(eventually([&] { note_printed(); return printed_.count(last) && queue_empty(); }, 180s))
        << kalmora->output;
    std::this_thread::sleep_for(2s);
    kalmora->signal(SIGTERM);
    EXPECT_EQ(kalmora->wait_exit(30000), 0);
    kalmora.reset();
    note_printed();

    const fs::path journal = folder / "data.sqlite";
    EXPECT_EQ(sqlite3_cli(journal, "PRAGMA integrity_check"), "ok\n");
    EXPECT_TRUE(!fs::exists(folder / "data.sqlite-nezapsane") || fs::is_empty(folder / "data.sqlite-nezapsane"));
    EXPECT_EQ(folder.read("konfigurace.ini"), configuration);

    // The journal: one row per sale, with its total, its items and a FIK.
    const std::regex fik("[0-9a-fA-F]{8}(-[0-9a-fA-F]+)+");
    std::map<std::string, int> rows_of;
    std::set<std::string> faulty;
    int without_fik = 0, wrong_total = 0, wrong_items = 0;
    for (const auto& row : query_file(journal, "SELECT u.cislo_uctenky, u.cenacelkem, u.fik_kod, "
                                               "(SELECT count(*) FROM polozky p WHERE p.cislo_uctenky = u.cislo_uctenky "
                                               "AND p.datum_trzby = u.datum_trzby), u.datum_trzby FROM uctenky u")) {
        const std::string& number = row[0];
        ++rows_of[number];
        const auto sale = sales_.find(number);
        EXPECT_NE(sale, sales_.end()) << "a journal row of no sale: " << number;
        if (!std::regex_match(row[2], fik)) {
            ++without_fik;
            faulty.insert(number);
            ADD_FAILURE() << number << " has no FIK: " << row[2];
        }
        if (sale == sales_.end()) continue;
        if (row[1] != sale->second.total) {
            ++wrong_total;
            faulty.insert(number);
            ADD_FAILURE() << number << ": " << row[1];
        }
        if (row[3] != std::to_string(sale->second.lines)) {
            ++wrong_items;
            faulty.insert(number);
            ADD_FAILURE() << number << ": " << row[3] << " items";
        }
    }
    int twice = 0, lost = 0;
    for (const auto& [number, count] : rows_of) {
        if (count == 1) continue;
        ++twice;
        faulty.insert(number);
        ADD_FAILURE() << number << " is journalled " << count << " times";
    }
    for (const auto& number : printed_) {
        EXPECT_TRUE(sales_.count(number)) << "printed, but no sale: " << number;
        if (!rows_of.count(number)) ADD_FAILURE() << "printed, not journalled: " << number;
        if (!rows_of.count(number) || faulty.count(number)) ++lost;
    }

    // sjetina.txt: the number of a journalled receipt first, then each receipt's date and items;
    // every journalled sale is in it under its own time.
    const std::string sjetina = folder.read("sjetina.txt");
    EXPECT_TRUE(std::regex_search(sjetina, std::regex("^[0-9]+\r\n"))) << sjetina.substr(0, 40);
    EXPECT_TRUE(rows_of.count(sjetina.substr(0, sjetina.find('\r'))));
    EXPECT_TRUE(sjetina.ends_with("\r\n"));
    for (const auto& row : query_file(journal, "SELECT datum_trzby FROM uctenky")) {
        // casovaeet "2026-12-15T12:00:52+01:00" as the receipt shows it, "15.12.2026 12:00:52".
        const std::string& t = row[0];
        const std::string shown = t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4) + " " + t.substr(11, 8);
        EXPECT_NE(sjetina.find("\r\n" + shown + "\r\n"), std::string::npos) << shown;
    }

    // Work files and the resends' copies are whole documents; no queue file is left.
    int temporaries = 0;
    for (const auto& e : fs::directory_iterator(folder.path())) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) {
            ++temporaries;
            continue;
        }
        const bool document = name == "tmp.xml" || name == "vystup.xml" || name.ends_with("_vystup.vxml") ||
                              ((name == "vysledek.xml" || name.ends_with("_vysledek.vxml")) &&
                               folder.read(name).starts_with("<"));
        if (document) {
            EXPECT_EQ(std::system(("xmllint --noout '" + e.path().string() + "' 2>/dev/null").c_str()), 0) << name;
        } else if (name == "vysledek.xml" || name.ends_with("_vysledek.vxml")) {
            EXPECT_TRUE(folder.read(name).starts_with("Nepoda")) << name;
        }
    }
    EXPECT_TRUE(queue_empty());
    for (const auto& e : fs::directory_iterator(folder / "csv"))
        EXPECT_FALSE(e.is_regular_file()) << "left in csv/: " << e.path();
    EXPECT_EQ(rows_of.size(), sales_.size()) << "every delivered sale is journalled";

    // Requests the gateway got for sales that never reached the journal: killed between the
    // answer and the commit; never printed (checked above), their files still in csv/.
    std::set<std::string> posted;
    if (fs::exists(folder / "brana"))
        for (const auto& e : fs::directory_iterator(folder / "brana")) {
            std::smatch number;
            const std::string request = folder.read(fs::relative(e.path(), folder.path()).string());
            if (std::regex_search(request, number, std::regex("porad_cis=\"([0-9]+)\""))) posted.insert(number[1]);
        }
    int posted_not_journalled = 0;
    for (const auto& number : posted) posted_not_journalled += !rows_of.count(number);

    std::cout << "kills: " << kills << "\n"
              << "CSV files delivered: " << files_delivered << "\n"
              << "sales delivered: " << sales_.size() << "\n"
              << "sales journalled: " << rows_of.size() << "\n"
              << "sales printed: " << printed_.size() << "\n"
              << "sales journalled without a FIK at the end: " << without_fik << "\n"
              << "sales journalled twice: " << twice << ", with a wrong total: " << wrong_total
              << ", with wrong items: " << wrong_items << "\n"
              << "sales absent at the end: "
              << sales_.size() - rows_of.size() << "\n"
              << "  of them posted to the gateway before the kill: " << posted_not_journalled << "\n"
              << "leftover temporary files of the atomic writer: " << temporaries << "\n"
              << "sales lost: " << lost << std::endl;
    EXPECT_GT(printed_.size(), 0u);
}

}  // namespace
}  // namespace nobrel::testing
