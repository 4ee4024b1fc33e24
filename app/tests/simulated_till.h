#pragma once
// The cash register in the real window, registering with the gateway simulator and printing to
// the file vystup.txt of the test's own working folder (see gui_test_main.cpp).
#include "app/test_dialog.h"
#include "app/tests/page_fixture.h"
#include "app/tests/register_wiring.h"
#include "config/vat_rates_setting.h"
#include "core/testing/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nobrel::testing {

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SimulatedTill {
public:
    /// Starts the simulator (with the extra options given) and the window, configured (with the
    /// extra lines of konfigurace.ini given); a failure leaves `started` false. With `notices`,
    /// the messages that wait for nobody (start-up's checks among them) are recorded there.
    explicit SimulatedTill(std::vector<std::string> gateway_options = {}, const std::string& extra_settings = "",
                           UserDialogs* notices = nullptr)
    {
        wiring.host.notices = notices;
        // The trader's certificate comes from the EET authority that the simulator accepts.
        if (std::system("echo eet | '" GATEWAY_PATH "' --make-cert . --make-trader CZ00000019 obchodnik.p12") != 0) return;
        std::vector<std::string> options = {"--port", "0", "--make-cert", folder.string()};
        options.insert(options.end(), gateway_options.begin(), gateway_options.end());
        gateway = std::make_unique<Child>(GATEWAY_PATH, folder, options);
        if (!gateway->read_until("\n", 30000)) return;
        const std::string port = gateway->output.substr(0, gateway->output.find('\n'));
        std::ofstream(folder / "konfigurace.ini", std::ios::binary)
            << "Nastaveni\r\ntiskarna = \"Tisk do souboru\";\r\nsirkaradku = \"40\";\r\ndic_popl = \"CZ00000019\";\r\n"
               "platce_dph = \"1\";\r\nid_provoz = \"273\";\r\nid_pokl = \"/5546/RO24\";\r\n"
               "certifikat_soubor = \"obchodnik.p12\";\r\ncertifikat_heslo = \"eet\";\r\n"
               "brana_eet = \"https://127.0.0.1:" << port << "/eet/services/EETServiceSOAP/v3\";\r\n"
               "brana_ca = \"brana-ca.pem\";\r\n"
            << extra_settings;
        // As kalmora opens it: with the columns of the rates offered.
        wiring.host.journal = std::make_unique<storage::Journal>(
            folder / "data.sqlite", wiring.dialogs, config::read_vat_rates_setting(folder / "konfigurace.ini").rates);
        window = new app::testDialog(nullptr, wxID_ANY, wiring.host);
        window->Show();
        started = pump_until([&] { return window->startup().configured(); }, 30);
    }
    ~SimulatedTill()
    {
        if (window) {
            window->close_window();
            delete window;
        }
        if (gateway) {
            gateway->signal(SIGTERM);
            gateway->wait_exit(10000);
        }
    }
    SimulatedTill(const SimulatedTill&) = delete;
    SimulatedTill& operator=(const SimulatedTill&) = delete;

    app::PageView& page() { return window->page(); }

    const std::filesystem::path folder = std::filesystem::current_path();
    std::unique_ptr<Child> gateway;
    RegisterWiring wiring;
    app::testDialog* window = nullptr;
    bool started = false;
};

}  // namespace nobrel::testing
