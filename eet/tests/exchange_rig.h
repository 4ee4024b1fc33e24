#pragma once
// A trader's working folder wired to the exchange: the simulator over real TLS on 127.0.0.1, a
// journal, a fixed clock and a recording resend timer. The page is the test's.
#include "core/testing/fixed_clock.h"
#include "core/testing/temp_folder.h"
#include "eet/eet_context.h"
#include "eet/tests/eet_test_support.h"
#include "storage/tests/sqlite_files.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace nobrel::eet::testing {

using namespace std::chrono_literals;
using nobrel::testing::Rows;

/// The password of the generated trader's PKCS #12 file: distinctive, so that a leak is found.
inline const std::string trader_password = "Tajne-Heslo-7Qz4-kV9w";
inline const std::string trader_p12 = "obchodnik.p12";

/// Made once per process: the trader's PKCS #12 file (valid two more years) and the gateway's
/// authority, certificate and key.
struct SharedFiles {
    nobrel::testing::TempFolder folder;
    sim::GatewayCertificateFiles gateway;

    static const SharedFiles& get()
    {
        static const SharedFiles files;
        return files;
    }

private:
    SharedFiles()
    {
        make_trader_p12(folder / trader_p12, std::chrono::hours(24 * 730), trader_password);
        if (!make_gateway_certificates(folder / "brana", gateway))
            throw std::runtime_error("gateway certificates");
    }
};

/// The window's one-shot timer, as a log of what was done to it.
class RecordingTimer final : public ResendTimer {
public:
    void start(std::chrono::milliseconds time) override
    {
        if (on) return;
        on = true;
        log.push_back("start " + std::to_string(time.count()));
    }
    void stop() override
    {
        on = false;
        log.push_back("stop");
    }
    bool running() const override { return on; }

    bool on = false;
    std::vector<std::string> log;
};

/// The live page source of a summed VAT payer's receipt of 126.00 (10, 15 and 21 %), captured
/// from the real page, with the receipt number and the total as asked.
inline std::string summed_page(const std::string& number = "1", const std::string& total = "126.00")
{
    std::string source = read_file(fs::path(NOBREL_RECEIPTS_TESTDATA) / "summed.html");
    auto replace = [&](const std::string& from, const std::string& to, const std::string& after = {}) {
        const size_t at = source.find(from, after.empty() ? 0 : source.find(after));
        if (at == std::string::npos) throw std::runtime_error("summed.html changed: " + from);
        source.replace(at, from.size(), to);
    };
    replace("účtenky: 1\r\n", "účtenky: " + number + "\r\n");
    replace("126.00", total, "Celkem");
    return source;
}

/// The rig's trader (the shared PKCS #12 file) and the shared gateway's authority; no gateway yet.
inline config::Settings rig_settings()
{
    config::Settings settings;
    settings.dic_popl = "CZ1212121218";
    settings.id_provoz = "11";
    settings.id_pokl = "Kasa1";
    settings.prefix_uctenky = "P1";
    settings.platce_dph = "1";
    settings.sazby_dph = rates_before_2024;  // the captured receipt is of 2023
    settings.sirkaradku = 40;
    settings.certifikat_soubor = trader_p12;
    settings.certifikat_heslo = trader_password;
    settings.brana_ca = SharedFiles::get().gateway.authority.string();
    return settings;
}

class ExchangeRig {
public:
    /// `busy_timeout`: how long the journal waits for another program.
    ExchangeRig(PageBridge& page, UserDialogs& dialogs,
                std::chrono::seconds busy_timeout = storage::journal_busy_timeout)
        : journal(folder / "data.sqlite", dialogs, busy_timeout),
          clock(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())),
          eet(settings, flags, http, journal, page, dialogs, clock, timer, folder.path())
    {
        fs::copy_file(SharedFiles::get().folder / trader_p12, folder / trader_p12);
        settings = rig_settings();
        eet.brana.timeouts = {2s, 2s};
    }

    /// Starts the simulator; the control file rizeni decides how it answers.
    void start_gateway(const std::string& behaviour = "answer")
    {
        behave(behaviour);
        const auto& gateway = SharedFiles::get().gateway;
        simulator = std::make_unique<Simulator>(std::vector<std::string>{
            "--cert", gateway.certificate.string(), "--key", gateway.key.string(), "--received",
            (folder / "prijate").string(), "--control", (folder / "rizeni").string()});
        settings.brana_eet = simulator->url();
    }
    void behave(const std::string& behaviour) const { folder.write("rizeni", behaviour + "\n"); }

    /// How many requests reached the gateway.
    int posted() const
    {
        int n = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder / "prijate", error)) n += entry.path().extension() == ".xml";
        return n;
    }
    /// The n-th request the gateway got, from 1.
    std::string posted_request(int n) const
    {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.xml", n);
        return read_file(folder / "prijate" / name);
    }

    /// The queue files of the working folder, by name.
    std::vector<std::string> queue() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with("_odeslat.xml")) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    /// cislo_uctenky, datum_uctenky, datum_trzby, fik_kod, bkp, pkp, fallback of every journal row.
    Rows receipts_rows() const
    {
        return nobrel::testing::query_file(
            folder / "data.sqlite",
            "SELECT cislo_uctenky, datum_uctenky, datum_trzby, fik_kod, bkp, pkp, fallback FROM uctenky ORDER BY id");
    }

    /// cislo_uctenky, fik_kod, fallback, xml of every journal row.
    Rows kept_rows() const
    {
        return nobrel::testing::query_file(folder / "data.sqlite",
                                           "SELECT cislo_uctenky, fik_kod, fallback, xml FROM uctenky ORDER BY id");
    }

    std::string now_casovaeet() const { return casovaeet(clock.now()); }

    nobrel::testing::TempFolder folder;
    config::Settings settings;
    Flags flags;
    HttpHandle http;
    storage::Journal journal;
    nobrel::testing::FixedClock clock;
    RecordingTimer timer;
    EetContext eet;
    std::unique_ptr<Simulator> simulator;
};

}  // namespace nobrel::eet::testing
