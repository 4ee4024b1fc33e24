// Today's VAT rates (sazby_dph = "21;12;0") in the real window: the rate buttons, the page's
// recapitulation, the request the gateway simulator receives, the journal row and the takings
// agree on one table of amounts.
#include "app/test_dialog.h"
#include "app/tests/page_fixture.h"
#include "app/tests/register_wiring.h"
#include "config/vat_rates_setting.h"
#include "core/testing/child_process.h"

#include <gmock/gmock.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>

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

/// The sale: Káva 1 × 45 at 21 %, Rohlík 4 × 3.50 and Chléb 32.90 at 12 %, Voda 2 × 10 at 0 %;
/// 111.90 rounds to 112.00 and the 0.10 joins the 0 % amount.
struct Expected {
    const char* rate;
    const char* base;
    const char* vat;
    const char* base_attribute;  ///< the request's attribute of the base
    const char* vat_attribute;   ///< and of the VAT; empty for 0 %
    const char* base_column;     ///< the journal's columns
    const char* vat_column;
};
const Expected table[] = {
    {"0", "20.10", "0.00", "zakl_nepodl_dph", "", "dph0zaklad", ""},
    // 46.90 × 100 ÷ 112 is 4187.5 haléře: the half goes away from zero (floored, it was 41.87 + 5.03).
    {"12", "41.88", "5.02", "zakl_dan2", "dan2", "dph12zaklad", "dph12"},
    {"21", "37.19", "7.81", "zakl_dan1", "dan1", "dph21zaklad", "dph21"},
};
const char* const total = "112.00";

std::string pad(std::string text, size_t width)
{
    text.resize(std::max(width, text.size()), ' ');
    return text;
}

TEST(TodaysRatesWindow, ASaleAt21_12And0PercentAgreesEverywhere)
{
    const fs::path folder = fs::current_path();
    ASSERT_EQ(std::system("echo eet | '" GATEWAY_PATH "' --make-cert . --make-trader CZ00000019 obchodnik.p12"), 0);
    Child gateway(GATEWAY_PATH, folder, {"--port", "0", "--make-cert", folder.string(), "--received", "brana"});
    ASSERT_TRUE(gateway.read_until("\n", 30000));
    const std::string port = gateway.output.substr(0, gateway.output.find('\n'));
    std::ofstream(folder / "konfigurace.ini", std::ios::binary)
        << "Nastaveni\r\ntiskarna = \"Tisk do souboru\";\r\nsirkaradku = \"40\";\r\ndic_popl = \"CZ00000019\";\r\n"
           "platce_dph = \"1\";\r\nsazby_dph = \"21;12;0\";\r\nid_provoz = \"273\";\r\nid_pokl = \"/5546/RO24\";\r\n"
           "certifikat_soubor = \"obchodnik.p12\";\r\ncertifikat_heslo = \"eet\";\r\n"
           "brana_eet = \"https://127.0.0.1:" << port << "/eet/services/EETServiceSOAP/v3\";\r\n"
           "brana_ca = \"brana-ca.pem\";\r\n";

    RegisterWiring wiring;
    auto& dialogs = wiring.dialogs;
    // As kalmora opens it: with the columns of the rates offered.
    const config::VatRatesSetting rates = config::read_vat_rates_setting(folder / "konfigurace.ini");
    ASSERT_EQ(rates.message, "");
    wiring.host.journal = std::make_unique<storage::Journal>(folder / "data.sqlite", dialogs, rates.rates);
    auto* window = new app::testDialog(nullptr, wxID_ANY, wiring.host);
    window->Show();
    auto& page = window->page();
    ASSERT_TRUE(pump_until([&] { return window->startup().configured(); }, 30));

    // The keypad offers 12 % and 21 %; the second reduced rate's button is empty, 15 % is gone.
    EXPECT_EQ(page.evaluate("$('#sazbadph1').val() + '|' + $('#sazbadph2').val()"), "21%|12%");
    EXPECT_EQ(page.evaluate("$('#sazbadph3').css('visibility')"), "hidden");
    EXPECT_EQ(page.evaluate("String($('input[value=\"15%\"]').length)"), "0");

    page.run_script("novauctenka();");
    const std::pair<const char*, std::string> items[] = {
        {"$('.polozka').val('Káva'); $('.pocet').val('1'); $('.castka').val('45');", "21%"},
        {"$('.polozka').val('Rohlík'); $('.pocet').val('4'); $('.castka').val('3.50');", "12%"},
        {"$('.polozka').val('Chléb'); $('.pocet').val('1'); $('.castka').val('32.90');", "12%"},
        {"$('.polozka').val('Voda'); $('.pocet').val('2'); $('.castka').val('10');", "0%"},
    };
    for (const auto& [fields, button] : items) {
        page.run_script(fields + std::string(" $('input[value=\"") + button + "\"]').click(); pridej();");
    }
    page.run_script("$('input[value=\"Součet, EET, tisk\"]').click();");
    ASSERT_TRUE(pump_until([&] { return read_file(folder / "vystup.txt").find("fik: ") != std::string::npos; }, 60))
        << page.evaluate("$('#ucet').text()").value_or("") << "\n" << dialogs.boxes.size();
    EXPECT_THAT(dialogs.boxes, ::testing::IsEmpty());

    // The page's recapitulation, as printed.
    const std::string printed = read_file(folder / "vystup.txt");
    EXPECT_THAT(printed, ::testing::ContainsRegex(std::string("Celkem K. +") + total + "\r\n"));
    std::string recapitulation;
    for (const Expected& e : table)
        recapitulation += pad("DPH " + std::string(e.rate) + "%", 10) + pad(e.base, 10) + " " + pad(e.vat, 19) + "\r\n";
    EXPECT_THAT(printed, HasSubstr(recapitulation)) << printed;

    // The request: the rates' attributes by role, nothing of a second reduced rate, valid by schema.
    ASSERT_TRUE(fs::exists(folder / "brana/0001.xml"));
    const std::string request = read_file(folder / "brana/0001.xml");
    EXPECT_THAT(request, HasSubstr(std::string("celk_trzba=\"") + total + "\""));
    for (const Expected& e : table) {
        EXPECT_THAT(request, HasSubstr(std::string(" ") + e.base_attribute + "=\"" + e.base + "\""));
        if (*e.vat_attribute) {
            EXPECT_THAT(request, HasSubstr(std::string(" ") + e.vat_attribute + "=\"" + e.vat + "\""));
        }
    }
    EXPECT_THAT(request, ::testing::Not(HasSubstr("zakl_dan3")));
    EXPECT_EQ(std::system("xmllint --xpath \"//*[local-name()='Trzba']\" brana/0001.xml | "
                          "xmllint --noout --schema '" NOBREL_EET_SCHEMA "' - 2>/dev/null"),
              0);

    // The journal row: each rate in its own columns, the old rates' columns empty.
    std::string columns = "cenacelkem";
    std::string expected_row = total;
    for (const Expected& e : table) {
        columns += std::string(", ") + e.base_column;
        expected_row += std::string("|") + e.base;
        if (*e.vat_column) {
            columns += std::string(", ") + e.vat_column;
            expected_row += std::string("|") + e.vat;
        }
    }
    EXPECT_EQ(run_command("sqlite3 -cmd '.timeout 5000' -separator '|' data.sqlite 'select " + columns +
                          ", dph10zaklad || dph10 || dph15zaklad || dph15 from uctenky'"),
              expected_row + "|\n");

    // The day's takings: 1000 in the till at the start and the sale.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string day = std::to_string(local.tm_mday) + "." + std::to_string(local.tm_mon + 1) + "." +
                            std::to_string(local.tm_year + 1900);
    page.run_script("poslikomand('stav;1000|" + day + "');");
    ASSERT_TRUE(pump_until([&] { return page.evaluate("$('#vkasemabyt').text()") == "1112.00"; }, 20))
        << page.evaluate("$('#vkasemabyt').text()").value_or("");

    window->close_window();
    delete window;
    gateway.signal(SIGTERM);
    gateway.wait_exit(10000);
}

}  // namespace
}  // namespace nobrel::testing
