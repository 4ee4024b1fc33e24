/*
 * Feeds sazby_dph lines through two readers of the same setting: the startup run, which stores the
 * rates and tells the page, and read_vat_rates_setting, which returns the rates with a message for
 * the trader. Both tests are tables over small configuration files, and both expect an unusable
 * value to give the default rates.
 */
#include "config/startup.h"
#include "config/vat_rates_setting.h"

#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"

#include <gtest/gtest.h>

namespace nobrel::config {
namespace {

using nobrel::testing::RecordingPage;
using nobrel::testing::TempFolder;

// Does nothing, since these tests look only at settings and scripts; 144 dpi keeps the automatic
// font size out as well.
class NoServices final : public StartupServices {
public:
    void resize_window(int, int) override {}
    double screen_dpi() override { return 144; }
    void ensure_goods_table() override {}
    void start_serial_reader(int) override {}
    void start_usb_reader(const std::string&) override {}
    void start_folder_watch() override {}
};

std::string konfigurace(const std::string& lines) { return "Nastaveni pokladny Nobrel\r\n" + lines; }

TEST(VatRatesSetting, TheStartupRunSetsTheRatesAndTellsThePage)
{
    struct Case {
        std::string lines;
        VatRates rates;
        std::vector<std::string> page;
    };
    // Rates may come in any order: "0;5;12;21" is stored as 21, 12, 5 and sent from high to low
    // with the zero at the end. Zero is not stored, so "21;12;0" leaves the third rate empty. A
    // repeated rate makes the value unusable. With two lines the page is told twice and the last
    // decides, so "x" brings back the defaults instead of keeping 21, 15, 10. Without the setting
    // the page is told nothing.
    const Case cases[] = {
        {"platce_dph = \"1\";\r\n", VatRates{}, {}},
        {"sazby_dph = \"21;12;0\";\r\n", VatRates{21, 12, std::nullopt}, {"nastavsazby([21, 12, 0]);"}},
        {"sazby_dph = \"0;5;12;21\"; // dnesni sazby\r\n", VatRates{21, 12, 5}, {"nastavsazby([21, 12, 5, 0]);"}},
        {"sazby_dph = \"21;21;0\";\r\n", VatRates{}, {"nastavsazby([21, 12, 0]);"}},
        // A mistyped value falls back to today's rates, never to the abolished 15 and 10 %.
        {"sazby_dph = \"21,12,0\";\r\n", VatRates{21, 12, std::nullopt}, {"nastavsazby([21, 12, 0]);"}},
        {"sazby_dph = \"21;15;10\";\r\nsazby_dph = \"x\";\r\n", VatRates{},
         {"nastavsazby([21, 15, 10, 0]);", "nastavsazby([21, 12, 0]);"}},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        folder.write("konfigurace.ini", konfigurace(c.lines));
        Settings settings;
        RecordingPage page;
        NoServices services;
        std::vector<std::string> printers;
        StartupRun run(settings, page, printers, services, folder.path());
        // Opening on the embedded page gives a single run, so each line is reported once.
        run.on_page_loaded("memory:html.htm");
        EXPECT_EQ(settings.sazby_dph, c.rates) << c.lines;
        std::vector<std::string> sent;
        for (const auto& s : page.scripts)
            if (s.starts_with("nastavsazby")) sent.push_back(s);
        EXPECT_EQ(sent, c.page) << c.lines;
    }
}

TEST(VatRatesSetting, ReadBeforeTheWindowWithTheTradersMessage)
{
    struct Case {
        std::string lines;
        VatRates rates;
        std::string message;
    };
    // The value is split at semicolons and the message quotes the piece that failed: "12,5" in one
    // row, but the whole "21,12,0" in the other, as it has no semicolon. An empty value falls back
    // silently. Only the last line counts, so an earlier "x" leaves no message.
    const Case cases[] = {
        {"", VatRates{}, ""},
        {"sazby_dph = \"21;12;0\";\r\n", VatRates{21, 12, std::nullopt}, ""},
        {"sazby_dph = \"\";\r\n", VatRates{}, ""},
        {"sazby_dph = \"21;12,5;0\";\r\n", VatRates{},
         "Nastavení sazby_dph = \"21;12,5;0\" nelze použít: „12,5“ není celé číslo od 0 do 99. "
         "Platí dnešní sazby DPH 21 %, 12 % a 0 %."},
        {"sazby_dph = \"21,12,0\";\r\n", VatRates{21, 12, std::nullopt},
         "Nastavení sazby_dph = \"21,12,0\" nelze použít: „21,12,0“ není celé číslo od 0 do 99. "
         "Platí dnešní sazby DPH 21 %, 12 % a 0 %."},
        {"sazby_dph = \"x\";\r\nsazby_dph = \"21;12\";\r\n", VatRates{21, 12, std::nullopt}, ""},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        folder.write("konfigurace.ini", konfigurace(c.lines));
        const VatRatesSetting setting = read_vat_rates_setting(folder.path() / "konfigurace.ini");
        EXPECT_EQ(setting.rates, c.rates) << c.lines;
        EXPECT_EQ(setting.message, c.message) << c.lines;
    }
    // A missing file is no error and gives the default rates.
    TempFolder empty;
    EXPECT_EQ(read_vat_rates_setting(empty.path() / "konfigurace.ini").rates, VatRates{});
}

}  // namespace
}  // namespace nobrel::config
