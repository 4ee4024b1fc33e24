// A sale keyed in the real window: "Součet, EET, tisk" sums the receipt, registers it with the
// gateway simulator and prints it to a file, as kalmora wires it.
#include "app/register_operations.h"
#include "app/test_dialog.h"
#include "app/tests/page_fixture.h"
#include "app/tests/register_wiring.h"
#include "core/testing/child_process.h"
#include "core/testing/recording_dialogs.h"

#include <gmock/gmock.h>

#include <chrono>
#include <fstream>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool pump_until(const std::function<bool()>& condition, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump_events(50);
    }
    return true;
}

TEST(SaleWindow, SumRegisterAndPrintFromTheKeypad)
{
    // The test runs in an empty working folder of its own (see gui_test_main.cpp).
    const fs::path folder = fs::current_path();
    // The trader's certificate comes from the EET authority that the simulator accepts.
    ASSERT_EQ(std::system("echo eet | '" GATEWAY_PATH "' --make-cert . --make-trader CZ00000019 obchodnik.p12"), 0);
    Child gateway(GATEWAY_PATH, folder, {"--port", "0", "--make-cert", folder.string()});
    ASSERT_TRUE(gateway.read_until("\n", 30000));
    const std::string port = gateway.output.substr(0, gateway.output.find('\n'));
    std::ofstream(folder / "konfigurace.ini", std::ios::binary)
        << "Nastaveni\r\ntiskarna = \"Tisk do souboru\";\r\nsirkaradku = \"40\";\r\ndic_popl = \"CZ00000019\";\r\n"
           "platce_dph = \"1\";\r\nid_provoz = \"273\";\r\nid_pokl = \"/5546/RO24\";\r\n"
           "certifikat_soubor = \"obchodnik.p12\";\r\ncertifikat_heslo = \"eet\";\r\n"
           "brana_eet = \"https://127.0.0.1:" << port << "/eet/services/EETServiceSOAP/v3\";\r\n"
           "brana_ca = \"brana-ca.pem\";\r\n";

    RegisterWiring wiring;
    auto& dialogs = wiring.dialogs;
    wiring.host.journal = std::make_unique<storage::Journal>(folder / "data.sqlite", dialogs);
    auto* window = new app::testDialog(nullptr, wxID_ANY, wiring.host);
    window->Show();
    auto& page = window->page();
    ASSERT_TRUE(pump_until([&] { return window->startup().configured(); }, 30));

    page.run_script("novauctenka(); $('.polozka').val('Rohlík'); $('.pocet').val('2'); $('.dph').val('15'); "
                    "$('.castka').val('3.50'); pridej();");
    EXPECT_EQ(page.evaluate("$('#cislouctenky').val()"), "1");
    page.run_script("$('input[value=\"Součet, EET, tisk\"]').click();");
    ASSERT_TRUE(pump_until([&] { return read_file(folder / "vystup.txt").find("fik: ") != std::string::npos; }, 60))
        << page.evaluate("$('#ucet').text()").value_or("");

    std::string printed = read_file(folder / "vystup.txt");
    EXPECT_THAT(printed, ::testing::ContainsRegex("Rohl.k +2 +15 +7\r\n"));
    EXPECT_THAT(printed, ::testing::ContainsRegex("Celkem K. +7\\.00\r\n"));
    EXPECT_THAT(printed, HasSubstr("bkp: "));
    EXPECT_THAT(printed, HasSubstr("Provozovna: 273\r\nPokladna: /5546/RO24\r\n"));
    EXPECT_THAT(printed, ::testing::EndsWith("\n\n\n\n"));
    EXPECT_THAT(dialogs.boxes, ::testing::IsEmpty());

    page.run_script("novauctenka();");
    EXPECT_EQ(page.evaluate("$('#cislouctenky').val()"), "2");

    window->close_window();
    delete window;
    gateway.signal(SIGTERM);
    gateway.wait_exit(10000);
}

}  // namespace
}  // namespace nobrel::testing
