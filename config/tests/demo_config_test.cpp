#include "config/key_rules.h"
#include "config/startup.h"
#include "core/testing/recording_page.h"
#include "core/text_file.h"
#include "core/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace nobrel::config {
namespace {

namespace fs = std::filesystem;
using nobrel::testing::RecordingPage;
using nobrel::testing::TempFolder;

const fs::path demo = NOBREL_DEMO_FOLDER;

class NothingStarted final : public StartupServices {
public:
    void resize_window(int, int) override { ADD_FAILURE() << "window resized"; }
    double screen_dpi() override { return 96; }
    void ensure_goods_table() override { ADD_FAILURE() << "goods table"; }
    void start_serial_reader(int) override { ADD_FAILURE() << "serial reader"; }
    void start_usb_reader(const std::string&) override { ADD_FAILURE() << "USB reader"; }
    void start_folder_watch() override { ++folder_watches; }
    int folder_watches = 0;
};

TEST(DemoConfiguration, NamesEveryKeyOnALineOfItsOwn)
{
    auto lines = read_config_lines(demo / "konfigurace.ini");
    ASSERT_TRUE(lines);
    for (int r = static_cast<int>(first_rule); r <= static_cast<int>(last_rule); ++r) {
        auto rule = static_cast<Rule>(r);
        std::string name = rule == Rule::zaokr_dph_cel ? "zaokr_dph_cel" : std::string(rule_name(rule));
        bool present = std::any_of(lines->begin(), lines->end(), [&](const ConfigLine& line) {
            std::string_view key = line.key;
            if (key.starts_with("#")) key.remove_prefix(1);
            return key.starts_with(name) && matching_rules(key) == std::vector<Rule>{rule};
        });
        EXPECT_TRUE(present) << name;
    }
}

TEST(DemoConfiguration, StartsTheDemoWithoutHardware)
{
    TempFolder folder;
    for (const char* name : {"konfigurace.ini", "hlavicka.txt", "paticka.txt"}) fs::copy_file(demo / name, folder / name);
    Settings settings;
    RecordingPage page;
    const std::vector<std::string> printers = {"PDF", "Tisk do souboru", "USB kabel", "COM port, Bluetooth"};
    NothingStarted services;
    StartupRun run(settings, page, printers, services, folder.path());
    run.on_page_loaded("memory:html.htm");

    EXPECT_EQ(settings.sirkaradku, 40);
    EXPECT_EQ(settings.tiskarna, "Tisk do souboru");
    EXPECT_EQ(settings.dic_popl, "CZ00000019");
    EXPECT_EQ(settings.platce_dph, "1");
    EXPECT_EQ(settings.id_provoz, "273");
    EXPECT_EQ(settings.id_pokl, "/5546/RO24");
    EXPECT_EQ(settings.brana_eet, "https://127.0.0.1:8443/eet/services/EETServiceSOAP/v3");
    EXPECT_EQ(settings.certifikat_soubor, "obchodnik-demo.p12");
    EXPECT_EQ(settings.certifikat_heslo, "eet");
    EXPECT_FALSE(settings.testovaci_odeslani);  // the simulator gives a FIK only to a real registration
    EXPECT_EQ(settings.brana_ca, "brana-ca.pem");
    EXPECT_EQ(settings.sazby_dph.by_role(), (std::vector<int>{21, 12, 0}));  // today's Czech rates
    EXPECT_EQ(services.folder_watches, 1);  // the demo sale comes as a CSV file
    EXPECT_EQ(settings.displejport, "");
    EXPECT_FALSE(settings.nasirku || settings.tiskpdf || settings.okrtisk || settings.vedlesebe);

    auto sent = [&](const std::string& statement) {
        return std::count(page.scripts.begin(), page.scripts.end(), statement);
    };
    EXPECT_EQ(sent("hornimenu();"), 1);
    EXPECT_EQ(sent("pridejtiskarnu2(\"Tisk do souboru\");"), 1);
    EXPECT_EQ(sent("$('#tlacitko1').attr('value', 'Rohlík'); $('#tlacitko1').off('click'); "
                   "$('#tlacitko1').click(function(){pridejpolozku2(this.value,1,12,3.50,1);});"),
              1);
    for (const char* button : {"tlacitko2", "tlacitko3"}) {
        EXPECT_EQ(std::count_if(page.scripts.begin(), page.scripts.end(),
                                [&](const std::string& s) { return s.starts_with("$('#" + std::string(button) + "')"); }),
                  1)
            << button;
    }
}

}  // namespace
}  // namespace nobrel::config
