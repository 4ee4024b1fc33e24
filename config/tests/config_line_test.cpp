#include "config/config_line.h"
#include "config/key_rules.h"

#include "core/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace nobrel::config {
namespace {

using nobrel::testing::TempFolder;

TEST(ConfigLine, CutsKeyValueAndExtraFields)
{
    struct Case { const char* line; ConfigLine cut; };
    const Case cases[] = {
        {"tiskpdf = \"1\"; //zapnete-li, program bude vytvářet kopii účtenky v PDF formátu. Najdete ji v adresáři uctenky.",
         {"tiskpdf", "1", " //zapnete-li, program bude vytvářet kopii účtenky v PDF formátu. Najdete ji v adresáři uctenky.", "", ""}},
        {"tlacitko3 = \"Káva\";1;15;3.50", {"tlacitko3", "Káva", "1", "15", "3.50"}},
        // Fields 1 and 2 keep their spaces, field 3 loses only its trailing white space.
        {"tlacitko3 = \"Káva\"; 1 ; 15 ; 3.50 \t", {"tlacitko3", "Káva", " 1 ", " 15 ", " 3.50"}},
        {"tlacitko3 = \"Káva\";1;15;3.50;//poznamka", {"tlacitko3", "Káva", "1", "15", "3.50"}},
        {"tlacitko3 = \"Káva\";1;15", {"tlacitko3", "Káva", "1", "15", ""}},
        {"dalsitlacitko13 = \"Pivo\" x;1;21;39", {"dalsitlacitko13", "Pivo", "1", "21", "39"}},
        // Everything up to the last double quote is value, quotes included.
        {"  jinapolozka  =  \"a \"b\" c\" ; x", {"jinapolozka", "a \"b\" c", " x", "", ""}},
        {"x = \"a;b\";c", {"x", "a;b", "c", "", ""}},
        // One double quote: empty value, the rest follows it.
        {"sirkaradku = \"40", {"sirkaradku", "", "", "", ""}},
        {"tlacitko1 = \"Rohlik;1;15;3.50", {"tlacitko1", "", "1", "15", "3.50"}},
        {"bez rovnitka \"v\"", {"bez rovnitka \"v\"", "v", "", "", ""}},
        {"a = b = \"c\"", {"a", "c", "", "", ""}},
        {"prazdna = \"\"", {"prazdna", "", "", "", ""}},
        {"klic = hodnota", {"klic", "", "", "", ""}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_config_line(c.line), c.cut) << c.line;
}

TEST(ConfigLine, ReadsNumbersLikeAtoi)
{
    struct Case { const char* value; int number; };
    const Case cases[] = {
        {"40", 40}, {"  -12x", -12}, {"+7", 7}, {"\t 3 4", 3}, {"1.5", 1}, {"abc", 0}, {"", 0}, {"- 5", 0},
        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(number_value(c.value), c.number) << c.value;
}

TEST(KeyRules, MatchKeysByPrefixInTableOrder)
{
    struct Case { const char* key; std::vector<Rule> rules; };
    const Case cases[] = {
        {"tlacitko7", {Rule::tlacitko}},
        {"dalsitlacitko13", {Rule::dalsitlacitko}},
        {"okrtisk2", {Rule::okrtisk}},
        {"okrtis", {}},
        {"#okrtisk", {}},
        {"Tiskarna", {}},
        {"tiskarny_skryt", {Rule::tiskarny_skryt}},
        {"ctecka_com", {Rule::ctecka_com}},
        {"brana_ca", {Rule::brana_ca}},
        {"zaokr_dph_cel", {Rule::zaokr_dph_cel}},
        {"cel_dph_zaok", {Rule::zaokr_dph_cel}},
        {"zaokrouhleni_dph_cele", {Rule::zaokr_dph_cel}},  // "cel" ends at character 20
        {"zaokrouhleni_dph_na_cele", {}},                  // "cel" begins after character 20
        {"čččččččččzaokdphcel", {Rule::zaokr_dph_cel}},   // 19 characters, 28 bytes
        {"hornimenu_zaokdphcel", {Rule::hornimenu, Rule::zaokr_dph_cel}},
        {"kolikvratit_zaok_dph_cel", {Rule::kolikvratit}},  // "cel" past character 20
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(matching_rules(c.key), c.rules) << c.key;
}

// The settings a set of lines gives, each line acting under every rule it matches.
Settings settings_from(const std::vector<std::string>& lines)
{
    Settings settings;
    for (const auto& text : lines) {
        ConfigLine line = cut_config_line(text);
        for (Rule rule : matching_rules(line.key)) apply_setting(settings, rule, line);
    }
    return settings;
}

TEST(KeyRules, StoreValuesByTheirForm)
{
    using Check = std::function<void(const Settings&)>;
    struct Case { std::vector<std::string> lines; Check check; };
    const Case cases[] = {
        {{}, [](const Settings& s) {
             EXPECT_EQ(s.sirkaradku, 0);
             EXPECT_EQ(s.tiskarna, "");
             EXPECT_EQ(s.velikostpisma, "0");
             EXPECT_EQ(s.print_to_file_target, "vystup.txt");
             EXPECT_EQ(s.detected_printer, "{}");
             EXPECT_FALSE(s.okrtisk);
         }},
        {{"sirkaradku = \"40\"; //Sirka"}, [](const Settings& s) { EXPECT_EQ(s.sirkaradku, 40); }},
        {{"sirkaradku = \"40"}, [](const Settings& s) { EXPECT_EQ(s.sirkaradku, 0); }},
        {{"sirkaradku = \"32\"", "sirkaradku = \"48\""}, [](const Settings& s) { EXPECT_EQ(s.sirkaradku, 48); }},
        {{"tiskarna = \"HP LaserJet\""}, [](const Settings& s) { EXPECT_EQ(s.tiskarna, "HP LaserJet"); }},
        {{"dic_popl = \"CZ00000019"}, [](const Settings& s) { EXPECT_EQ(s.dic_popl, ""); }},
        {{"jinapolozka = \"cerp_zuct='100.00' urceno_cerp_zuct='20.00'\""},
         [](const Settings& s) { EXPECT_EQ(s.jinapolozka, "cerp_zuct=\"100.00\" urceno_cerp_zuct=\"20.00\""); }},
        {{"platce_dph = \"1\"", "certifikat_soubor = \"a.p12\"", "certifikat_heslo = \"eet\"",
          "brana_eet = \"https://brana/v3\"", "id_provoz = \"273\"", "id_pokl = \"/5546/RO24\"",
          "prefix_uctenky = \"A-\"", "prikaz_tisk = \"lpr x\"", "usbtisk = \"27 105\"", "brana_ca = \"ca.pem\""},
         [](const Settings& s) {
             EXPECT_EQ(s.platce_dph, "1");
             EXPECT_EQ(s.certifikat_soubor, "a.p12");
             EXPECT_EQ(s.certifikat_heslo, "eet");
             EXPECT_EQ(s.brana_eet, "https://brana/v3");
             EXPECT_EQ(s.id_provoz, "273");
             EXPECT_EQ(s.id_pokl, "/5546/RO24");
             EXPECT_EQ(s.prefix_uctenky, "A-");
             EXPECT_EQ(s.prikaz_tisk, "lpr x");
             EXPECT_EQ(s.usbtisk, "27 105");
             EXPECT_EQ(s.brana_ca, "ca.pem");
         }},
        {{"okno_sirka = \"1024\"", "okno_vyska = \"768px\"", "tiskvelikost = \"12\"", "kodovani = \"852\""},
         [](const Settings& s) {
             EXPECT_EQ(s.okno_sirka, 1024);
             EXPECT_EQ(s.okno_vyska, 768);
             EXPECT_EQ(s.tiskvelikost, 12);
             EXPECT_EQ(s.kodovani, 852);
         }},
        // Presence: on whatever the value; a leading "#" switches the line off.
        {{"okrtisk = \"0\"", "nasirku = \"\"", "tiskpdf = \"1\"; //pdf", "vedlesebe = \"ne\"", "ctecka_vlozit = \"0\""},
         [](const Settings& s) {
             EXPECT_TRUE(s.okrtisk);
             EXPECT_TRUE(s.nasirku);
             EXPECT_TRUE(s.tiskpdf);
             EXPECT_TRUE(s.vedlesebe);
             EXPECT_TRUE(s.ctecka_vlozit);
         }},
        {{"#okrtisk = \"1\"", "# nasirku = \"1\""}, [](const Settings& s) {
             EXPECT_FALSE(s.okrtisk);
             EXPECT_FALSE(s.nasirku);
         }},
        // Switch: only "1" exactly.
        {{"testovaci_odeslani = \"1\"", "pouzite_par_90 = \"1\"", "jednoduchy_rezim = \"1\""}, [](const Settings& s) {
             EXPECT_TRUE(s.testovaci_odeslani);
             EXPECT_TRUE(s.pouzite_par_90);
             EXPECT_TRUE(s.jednoduchy_rezim);
         }},
        {{"testovaci_odeslani = \" 1\"", "pouzite_par_90 = \"true\"", "jednoduchy_rezim = \"1"}, [](const Settings& s) {
             EXPECT_FALSE(s.testovaci_odeslani);
             EXPECT_FALSE(s.pouzite_par_90);
             EXPECT_FALSE(s.jednoduchy_rezim);
         }},
        {{"testovaci_odeslani = \"1\"", "testovaci_odeslani = \"0\""},
         [](const Settings& s) { EXPECT_TRUE(s.testovaci_odeslani); }},  // a switch never turns off again
        {{"velikostpisma = \"1.2\""}, [](const Settings& s) { EXPECT_EQ(s.velikostpisma, "1.2"); }},
        {{"displejport = \"3\""}, [](const Settings& s) { EXPECT_EQ(s.displejport, "COM3"); }},
        {{"displejport = \"\""}, [](const Settings& s) { EXPECT_EQ(s.displejport, "COM"); }},
        // The reader rules are stored by the start-up run together with starting the reader.
        {{"ctecka_com = \"3\"", "ctecka_usb = \"vid_0c2e\""}, [](const Settings& s) {
             EXPECT_EQ(s.ctecka_com, 0);
             EXPECT_EQ(s.ctecka_usb, "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "no lines" : c.lines.front());
        c.check(settings_from(c.lines));
    }
}

TEST(ConfigFile, GivesTheLinesAfterTheTitleLine)
{
    TempFolder folder;
    auto file = folder / "konfigurace.ini";

    EXPECT_EQ(read_config_lines(file), std::nullopt);
    folder.write("konfigurace.ini", "");
    EXPECT_EQ(read_config_lines(file), std::nullopt);
    folder.write("konfigurace.ini", "sirkaradku = \"40\"\r\n");
    EXPECT_EQ(read_config_lines(file), std::vector<ConfigLine>{});  // a title line and nothing else

    folder.write("konfigurace.ini", "sirkaradku = \"32\"\r\nsirkaradku = \"40\"\r\n\r\nid_pokl = \"A\"");
    auto lines = read_config_lines(file);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ((*lines)[0], (ConfigLine{"sirkaradku", "40", "", "", ""}));
    EXPECT_EQ((*lines)[1], ConfigLine{});
    EXPECT_EQ((*lines)[2], (ConfigLine{"id_pokl", "A", "", "", ""}));

    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_EQ(read_config_lines(file), std::nullopt);
}

}  // namespace
}  // namespace nobrel::config
