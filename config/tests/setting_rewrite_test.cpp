/*
 * Runs the line rewriters against real files in a temporary folder and compares the whole result
 * byte for byte. The main test is a table: each row holds the text before, a bound call and the
 * text after, so switching on, switching off and naming a printer share one loop. The remaining
 * tests cover refusals, where the call returns false and the file or folder has to be as it was.
 * Input may arrive in another encoding, but the expected text is UTF-8 without a byte-order mark.
 */
#include "config/setting_rewrite.h"

#include "core/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace nobrel::config {
namespace {

using namespace std::string_literals;
using nobrel::testing::TempFolder;

// The text has no line break of its own, because the rewriter keeps the ending of the line it
// replaces. Switching off expects the same text behind a "#", so one constant serves both
// directions.
const std::string nasirku_on =
    "nasirku = \"1\"; //zapnete-li, program bude na běžné stolní tiskárnu tisknou našířku. "
    "Účtenku je možné následně ustřihnout a papír znovu použít.";
const std::string tiskpdf_on =
    "tiskpdf = \"1\"; //zapnete-li, program bude vytvářet kopii účtenky v PDF formátu. Najdete ji v adresáři uctenky.";
const std::string okrtisk_on = "okrtisk = \"1\"; //Tisk okrajů.";
// Unlike the toggle lines, this one has no semicolon between the closing quote and the comment.
const std::string printer_hp = "tiskarna = \"HP_LaserJet\" //Tiskarna, kam se ma tisknout.";

using Rewrite = std::function<bool(const std::filesystem::path&)>;
// The lambda copies key and on, because it is called from the table long after the arguments of
// this call are gone.
Rewrite toggle(const std::string& key, bool on)
{
    return [=](const std::filesystem::path& file) { return rewrite_toggle_line(file, key, on); };
}
Rewrite printer(const std::string& name)
{
    return [=](const std::filesystem::path& file) { return rewrite_printer_line(file, name); };
}

TEST(SettingRewrite, RewritesMatchingLinesByteForByte)
{
    // An empty optional in before means that no file is created, which is a different case from a
    // file without text.
    struct Case { const char* name; std::optional<std::string> before; Rewrite rewrite; std::string after; };
    // An appended line is CR LF followed by the bare setting with no ending, whatever the file
    // used. After "Titul\r\n" that leaves a blank line in between; after a last line without a
    // break it only ends that line. The UTF-16 row needs the s suffix, since a plain literal would
    // stop at its first zero byte.
    const Case cases[] = {
        {"off keeps CR LF endings", "Titul\r\nnasirku = \"1\"; //x\r\ntiskpdf = \"1\"\r\n", toggle("nasirku", false),
         "Titul\r\n#" + nasirku_on + "\r\ntiskpdf = \"1\"\r\n"},
        {"on replaces the commented line, LF kept", "Titul\n#nasirku = \"1\"; //x\nsirkaradku = \"40\"", toggle("nasirku", true),
         "Titul\n" + nasirku_on + "\nsirkaradku = \"40\""},
        {"on replaces every matching line", "Titul\r\ntiskpdf\r\n#tiskpdf = \"1\"\r\n", toggle("tiskpdf", true),
         "Titul\r\n" + tiskpdf_on + "\r\n" + tiskpdf_on + "\r\n"},
        {"on without a line appends one", "Titul\r\nsirkaradku = \"40\"\r\n", toggle("nasirku", true),
         "Titul\r\nsirkaradku = \"40\"\r\n\r\nnasirku = \"1\""},
        {"appended on its own line without a final break", "Titul\r\nsirkaradku = \"40\"", toggle("nasirku", true),
         "Titul\r\nsirkaradku = \"40\"\r\nnasirku = \"1\""},
        {"off leaves commented lines", "Titul\n#nasirku = \"1\"\n", toggle("nasirku", false), "Titul\n#nasirku = \"1\"\n"},
        {"off without a line adds none", "Titul\r\n", toggle("tiskpdf", false), "Titul\r\n"},
        {"an indented line never matches (off)", "Titul\n  nasirku = \"1\"\n", toggle("nasirku", false),
         "Titul\n  nasirku = \"1\"\n"},
        {"an indented line never matches (on)", "Titul\n  nasirku = \"1\"\n", toggle("nasirku", true),
         "Titul\n  nasirku = \"1\"\n\r\nnasirku = \"1\""},
        {"trailing white space of a matching line goes", "Titul\r\n#okrtisk \t\r\n", toggle("okrtisk", true),
         "Titul\r\n" + okrtisk_on + "\r\n"},
        {"okrtisk on line 1 has no final full stop", "okrtisk = \"0\"\r\nsirkaradku = \"40\"\r\n", toggle("okrtisk", true),
         "okrtisk = \"1\"; //Tisk okrajů\r\nsirkaradku = \"40\"\r\n"},
        {"okrtisk further down keeps it", "Titul\r\n#okrtisk\r\n", toggle("okrtisk", true), "Titul\r\n" + okrtisk_on + "\r\n"},
        {"okrtisk off on line 1", "okrtisk = \"1\"\r\n", toggle("okrtisk", false), "#" + okrtisk_on + "\r\n"},
        {"every line keeps its own ending", "Titul\rnasirku\nx\r\ny", toggle("nasirku", false),
         "Titul\r#" + nasirku_on + "\nx\r\ny"},
        {"a key that merely begins a longer key matches", "Titul\nokrtisk2 = \"1\"\n", toggle("okrtisk", false),
         "Titul\n#" + okrtisk_on + "\n"},
        {"printer lines replaced, tiskarny_skryt kept", "Titul\r\ntiskarna = \"COM3\"; //x\r\ntiskarny_skryt = \"0\"\r\n",
         printer("HP_LaserJet"), "Titul\r\n" + printer_hp + "\r\ntiskarny_skryt = \"0\"\r\n"},
        {"a commented printer line stays", "Titul\r\n#tiskarna = \"COM3\"", printer("HP_LaserJet"),
         "Titul\r\n#tiskarna = \"COM3\""},
        {"missing file, on", std::nullopt, toggle("nasirku", true), "\r\nnasirku = \"1\""},
        {"missing file, off", std::nullopt, toggle("tiskpdf", false), ""},
        {"missing file, printer", std::nullopt, printer("HP_LaserJet"), ""},
        {"windows-1250 comes back in UTF-8", "Pokladna \xE8\xED\xEC\r\nnasirku\r\n", toggle("nasirku", false),
         "Pokladna \xC3\xA8\xC3\xAD\xC3\xAC\r\n#" + nasirku_on + "\r\n"},
        {"the byte-order mark goes", "\xEF\xBB\xBFTitul\r\ntiskarna = \"x\"", printer("HP_LaserJet"),
         "Titul\r\n" + printer_hp},
        {"UTF-16 comes back in UTF-8", "\xFF\xFET\0i\0\r\0\n\0#\0n\0a\0s\0i\0r\0k\0u\0"s, toggle("nasirku", true),
         "Ti\r\n" + nasirku_on},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        if (c.before) folder.write("konfigurace.ini", *c.before);
        // True is expected even where nothing matches or no file exists, so the result reports
        // that there was no failure, not that something changed.
        EXPECT_TRUE(c.rewrite(folder / "konfigurace.ini"));
        EXPECT_EQ(folder.read("konfigurace.ini"), c.after);
    }
}

TEST(SettingRewrite, AFileThatCannotBeReadIsNotWritten)
{
    // Tests run as root, where permission bits do not stop reading; a folder of that name
    // exists and cannot be read as a file.
    for (const Rewrite& rewrite : {toggle("nasirku", true), toggle("nasirku", false), printer("HP_LaserJet")}) {
        TempFolder folder;
        std::filesystem::create_directory(folder / "konfigurace.ini");
        // The file inside makes the folder non-empty, so the checks below also notice if the
        // folder was replaced or emptied.
        folder.write("konfigurace.ini/uvnitr.txt", "obsah");
        EXPECT_FALSE(rewrite(folder / "konfigurace.ini"));
        EXPECT_TRUE(std::filesystem::is_directory(folder / "konfigurace.ini"));
        EXPECT_EQ(folder.read("konfigurace.ini/uvnitr.txt"), "obsah");
    }
}

TEST(SettingRewrite, AValueWithAControlCharacterIsNeverWritten)
{
    const std::string file = "Titul\r\ntiskarna = \"HP\"\r\nsirkaradku = \"40\"\r\n";
    // The explicit length 3 keeps the zero byte in "HP\0"; without it the string would be plain
    // "HP", which holds no control character. The first value shows the reason for the rule: its
    // line break would start a second setting, prikaz_tisk.
    for (const std::string& value : {std::string("X\r\nprikaz_tisk = \"rm -rf ~\""), std::string("X\nY"), std::string("X\r"),
                                    std::string("HP\0", 3), std::string("HP\tLaser"), std::string("HP\x1b")}) {
        TempFolder folder;
        folder.write("konfigurace.ini", file);
        EXPECT_FALSE(fits_setting_line(value));
        EXPECT_FALSE(rewrite_printer_line(folder / "konfigurace.ini", value));
        EXPECT_EQ(folder.read("konfigurace.ini"), file);
    }
    // Quotes, backslashes and letters outside ASCII are accepted, so the check must not be
    // narrowed to plain characters.
    EXPECT_TRUE(fits_setting_line("Tiskárna \"U okna\" \\\\server\\HP"));
}

TEST(SettingRewrite, OnlyThePrintTogglesAreRewritten)
{
    TempFolder folder;
    folder.write("konfigurace.ini", "Titul\r\nsirkaradku = \"40\"\r\n");
    // The key has a line in the file and would be commented out if any key were accepted; the
    // false result comes from the key, not from a missing line.
    EXPECT_FALSE(rewrite_toggle_line(folder / "konfigurace.ini", "sirkaradku", false));
    EXPECT_EQ(folder.read("konfigurace.ini"), "Titul\r\nsirkaradku = \"40\"\r\n");
}

}  // namespace
}  // namespace nobrel::config
