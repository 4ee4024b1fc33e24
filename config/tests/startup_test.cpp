/*
 * Drives the startup run with a recording page and recording services, then compares the scripts
 * sent, the service calls and the resulting settings. A run begins when a page load is reported:
 * it sends the preamble (selector, receipt number, header, footer), then makes one pass for each
 * configuration line after the title and one empty pass at the end. Loading about:blank gives a
 * first run, loading the embedded page gives the last one, and further loads do nothing. Settings
 * carry over between the two runs, so their order matters to the expected results.
 */
#include "config/startup.h"

#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace nobrel::config {
namespace {

using nobrel::testing::RecordingPage;
using nobrel::testing::TempFolder;
using Statements = std::vector<std::string>;

// Opens the preamble of each run. It empties the selector first, so the second run does not add
// its printers to those of the first.
const std::string placeholder =
    "$('#tiskarny').empty().append('<option selected=\"true\" disabled=\"disabled\">Vyberte tisk&aacute;rnu</option>');";
// This statement and the next one go out together in each pass, after the statement of the
// configuration line and before the printer list.
const std::string window_name = "window.name = \"data=jedna|dva\";";
const std::string window_test = "if(window.name.substring(0,4) != \"data\") alert(\"Nelze ulozit data.\");";
// Sent once per pass at 96 and 120 dpi while no font size is configured, so its count also tells
// how many passes ran.
const std::string font_14px = "$('#ucet').css('font-size', '14px');";

/// Keeps what the run asked of the window and the other subsystems, and the printer setting
/// at the end of every pass (the resolution is read as the last step of each pass).
class RecordingServices final : public StartupServices {
public:
    // Keeps a reference, not a copy, so that screen_dpi() sees the printer setting as it stands at
    // the end of each pass.
    explicit RecordingServices(const Settings& settings) : settings_(settings) {}

    void resize_window(int width, int height) override
    {
        calls.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    }
    // The number of entries recorded here equals the number of passes, and an empty list proves
    // that there was none.
    double screen_dpi() override
    {
        tiskarna_after_pass.push_back(settings_.tiskarna);
        return dpi;
    }
    void ensure_goods_table() override { calls.push_back("zalozzbozi"); }
    void start_serial_reader(int port) override { calls.push_back("cteckavlakno " + std::to_string(port)); }
    void start_usb_reader(const std::string& piece) override { calls.push_back("cteckavlakno2 " + piece); }
    void start_folder_watch() override { calls.push_back("csv"); }

    // At 144 the run sends no automatic font size, which keeps that statement out of tests that
    // don't deal with it. Tests that need it set 96 or 120 before the first load.
    double dpi = 144;
    Statements calls;
    Statements tiskarna_after_pass;

private:
    const Settings& settings_;
};

/// A working folder, the settings, a recording page and services, and the run over them.
struct Harness {
    // Members are initialised in the order they are declared. The services take settings, and the
    // run takes settings, page, printers, services and the folder path, so both have to stay below
    // what they refer to.
    TempFolder folder;
    Settings settings;
    RecordingPage page;
    // The last three entries are the choices that a configured file path, USB device or COM port
    // is mapped to. Tests change this list after the run has been constructed and rely on the run
    // seeing the change.
    Statements printers{"Canon_iP", "HP_LaserJet", "Tisk do souboru", "USB kabel", "COM port, Bluetooth"};
    RecordingServices services{settings};
    StartupRun run{settings, page, printers, services, folder.path()};

    /// konfigurace.ini: a title line, then these lines, CR LF after each.
    void configure(const Statements& lines)
    {
        std::string text = "Nastaveni pokladny Nobrel\r\n";
        for (const auto& line : lines) text += line + "\r\n";
        folder.write("konfigurace.ini", text);
    }
    // The address passed here decides which run this is: the blank page gives the first of two, in
    // which the zoom is held back.
    void blank_page_loaded() { run.on_page_loaded("about:blank"); }
    void embedded_page_loaded() { run.on_page_loaded("memory:html.htm"); }
    // Empties the recording while returning it, so that the next comparison covers one run only.
    Statements take_statements() { return std::exchange(page.scripts, {}); }
    // Matches by prefix: "pridejtiskarnu" also finds "pridejtiskarnu2", which adds the entry as
    // the selected one. Ask for the longer name to get the selected entry alone.
    Statements statements_beginning(std::string_view start) const
    {
        Statements found;
        for (const auto& s : page.scripts) if (s.starts_with(start)) found.push_back(s);
        return found;
    }
    size_t count(const std::string& statement) const
    {
        return static_cast<size_t>(std::count(page.scripts.begin(), page.scripts.end(), statement));
    }
};

// Takes a by value, so the shared lists in the tests are not changed when they are joined. It has
// to be visible in this namespace, because argument-dependent lookup for a vector of strings
// searches std.
Statements operator+(Statements a, const Statements& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Startup, TwoRunsFillTheBlankPageThenTheEmbeddedOne)
{
    Harness h;
    // With 96 dpi the font statement closes each pass and marks where one pass ends and the next
    // begins.
    h.services.dpi = 96;
    h.configure({
        "sirkaradku = \"40\"; //Sirka radku",
        "dic_popl = \"CZ00000019\"; //DIC",
        "tiskarna = \"HP_LaserJet\"; //Tiskarna",
        "tlacitko1 = \"Rohlík\";1;15;3.50",
        "zvetsit = \"150\"; //Zvetseni tlacitek",
    });
    // The header reaches the page as a script string: its quotes are escaped, the line break
    // becomes \r\n and the final break is dropped. It contains a DIČ line, so "hlavickadic = 1" is
    // not expected in the preamble.
    h.folder.write("hlavicka.txt", "Pekárna \"U Rohlíku\"\nDIČ: CZ00000019\n");
    h.folder.write("paticka.txt", "Děkujeme za nákup.\n");
    // Only the first line supplies the receipt number, here 57.
    h.folder.write("sjetina.txt", "57\r\n2020-02-03T10:00:00+01:00 57 100.00\r\n");

    const Statements preamble = {
        placeholder,
        "$(\"#cislouctenky\").val(\"57\")",
        "hlavicka = \"Pekárna \\\"U Rohlíku\\\"\\r\\nDIČ: CZ00000019\";",
        "hlavickadelka = \"3\";",
        "paticka = \"Děkujeme za nákup.\";",
    };
    const Statements self_test = {window_name, window_test};
    const Statements button = {
        "$('#tlacitko1').attr('value', 'Rohlík'); $('#tlacitko1').off('click'); "
        "$('#tlacitko1').click(function(){pridejpolozku2(this.value,1,15,3.50,1);});"};
    // Each row of the sum is one pass. The printer list appears in the first pass alone, and zoom
    // is passed in because the first run sends nothing for that line while the last run does.
    auto run_statements = [&](const Statements& printer_list, const Statements& zoom) {
        return preamble + Statements{"odsazeni = 40;"} + self_test + printer_list + Statements{font_14px} +
               Statements{"dic_popl = 'CZ00000019';"} + self_test + Statements{font_14px} +  // dic_popl
               self_test + Statements{font_14px} +                                         // tiskarna
               button + self_test + Statements{font_14px} +                                // tlacitko1
               zoom + self_test + Statements{font_14px} +                                  // zvetsit
               self_test + Statements{font_14px};                                          // the empty pass
    };

    h.blank_page_loaded();
    // Stays false after the blank page, since the run for the embedded page is still to come.
    EXPECT_FALSE(h.run.configured());
    // The printer line is line 4: the list goes out in the first pass, nothing selected yet.
    EXPECT_EQ(h.take_statements(),
              run_statements({"pridejtiskarnu(\"Canon_iP\");", "pridejtiskarnu(\"HP_LaserJet\");",
                              "pridejtiskarnu(\"Tisk do souboru\");", "pridejtiskarnu(\"USB kabel\");",
                              "pridejtiskarnu(\"COM port, Bluetooth\");"},
                             {}));
    EXPECT_EQ(h.services.tiskarna_after_pass,
              (Statements{"Canon_iP", "Canon_iP", "HP_LaserJet", "HP_LaserJet", "HP_LaserJet", "HP_LaserJet"}));

    // Settings live on between runs: the second run starts with the printer of the first.
    h.embedded_page_loaded();
    // HP_LaserJet is now selected in the first pass although its line is read only in the third:
    // the setting was left over from the first run.
    EXPECT_TRUE(h.run.configured());
    EXPECT_EQ(h.take_statements(),
              run_statements({"pridejtiskarnu(\"Canon_iP\");", "pridejtiskarnu2(\"HP_LaserJet\");",
                              "pridejtiskarnu(\"Tisk do souboru\");", "pridejtiskarnu(\"USB kabel\");",
                              "pridejtiskarnu(\"COM port, Bluetooth\");"},
                             {"zvetsit(150);"}));

    // A third load has to be ignored, otherwise printers would be listed again and the zoom
    // applied a second time.
    h.embedded_page_loaded();
    EXPECT_TRUE(h.take_statements().empty());
    EXPECT_TRUE(h.services.calls.empty());
    EXPECT_EQ(h.settings.sirkaradku, 40);
    EXPECT_EQ(h.settings.dic_popl, "CZ00000019");
    EXPECT_EQ(h.settings.tiskarna, "HP_LaserJet");
    EXPECT_EQ(h.settings.screen_dpi, 96);
}

TEST(Startup, PreselectsThePrinterConfiguredOnLine2)
{
    // A device path of this shape has to be recognised as USB. It is full of backslashes, so it
    // also checks that they reach the settings unchanged.
    const std::string usb_path = "\\\\?\\usb#vid_0416&pid_5011#5&1b4f7e0c&0&1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
    const Statements printers = {"Canon_iP", "\\\\server\\HP", "HP_LaserJet", "Tisk do souboru", "USB kabel",
                                 "COM port, Bluetooth"};
    // What the page gets for each entry: backslashes doubled.
    const Statements sent = {"Canon_iP", "\\\\\\\\server\\\\HP", "HP_LaserJet", "Tisk do souboru", "USB kabel",
                             "COM port, Bluetooth"};
    // Holds the configured name, the entry the page should show as selected and the three settings
    // the mapping writes.
    struct Case {
        std::string tiskarna;
        int selected;  // index into the list, -1 for none
        std::string tiskarna_after;
        std::string print_to_file_target;
        std::string detected_printer;
    };
    // For "COM3" the entry at index 5 is selected, tiskarna becomes that entry's text and
    // detected_printer keeps "COM3", so the real port is not lost. A file path goes to
    // print_to_file_target instead and selects index 3. Where nothing is detected, "{}" and
    // "vystup.txt" are expected. An unknown name stays as configured and selects nothing.
    const Case cases[] = {
        {"/home/pokladna/uctenky.txt", 3, "Tisk do souboru", "/home/pokladna/uctenky.txt", "{}"},
        {"COM3", 5, "COM port, Bluetooth", "vystup.txt", "COM3"},
        {usb_path, 4, "USB kabel", "vystup.txt", usb_path},
        {"/dev/usb/lp0", 4, "USB kabel", "vystup.txt", "/dev/usb/lp0"},
        {"HP_LaserJet", 2, "HP_LaserJet", "vystup.txt", "{}"},
        {"Neznama", -1, "Neznama", "vystup.txt", "{}"},
        // The entry is compared after its backslashes are doubled, so such a name is never selected.
        {"\\\\server\\HP", -1, "\\\\server\\HP", "vystup.txt", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tiskarna);
        Harness h;
        h.printers = printers;
        h.configure({"tiskarna = \"" + c.tiskarna + "\"; //Tiskarna", "sirkaradku = \"40\""});
        Statements expected;
        for (size_t i = 0; i < sent.size(); ++i)
            expected.push_back((static_cast<int>(i) == c.selected ? "pridejtiskarnu2(\"" : "pridejtiskarnu(\"") + sent[i] +
                               "\");");

        h.blank_page_loaded();
        h.embedded_page_loaded();
        EXPECT_EQ(h.statements_beginning("pridejtiskarnu"), expected + expected);
        EXPECT_EQ(h.settings.tiskarna, c.tiskarna_after);
        EXPECT_EQ(h.settings.print_to_file_target, c.print_to_file_target);
        EXPECT_EQ(h.settings.detected_printer, c.detected_printer);
    }
}

TEST(Startup, APrinterFurtherDownIsNotPreselectedInTheFirstRun)
{
    Harness h;
    h.configure({"sirkaradku = \"40\"", "tiskarna = \"COM3\"; //Tiskarna"});
    h.blank_page_loaded();
    // No entry is selected, yet the full list must go out, which the next check confirms through
    // the shared prefix.
    EXPECT_EQ(h.statements_beginning("pridejtiskarnu2"), Statements{});
    EXPECT_EQ(h.statements_beginning("pridejtiskarnu").size(), h.printers.size());
    // The first entry until the line is read, then the configured name, not mapped to a choice.
    EXPECT_EQ(h.services.tiskarna_after_pass, (Statements{"Canon_iP", "COM3", "COM3"}));
    EXPECT_EQ(h.settings.detected_printer, "{}");

    // The second run starts from the configured name, which the printer step now maps.
    h.take_statements();
    h.embedded_page_loaded();
    EXPECT_EQ(h.statements_beginning("pridejtiskarnu2"), Statements{"pridejtiskarnu2(\"COM port, Bluetooth\");"});
    EXPECT_EQ(h.settings.detected_printer, "COM3");
    // The first pass of this run maps COM3 to its entry and selects it, then the second pass reads
    // the line and puts "COM3" back. detected_printer keeps the value from the mapping.
    EXPECT_EQ(h.settings.tiskarna, "COM3");
}

TEST(Startup, NoPrinterListLeavesThePrinterEmpty)
{
    Harness h;
    // The first entry is the default printer. With an empty list there is none to take, and the
    // setting has to stay empty.
    h.printers.clear();
    h.configure({"sirkaradku = \"40\""});
    h.blank_page_loaded();
    EXPECT_EQ(h.statements_beginning("pridejtiskarnu"), Statements{});
    EXPECT_EQ(h.settings.tiskarna, "");
}

TEST(Startup, HiddenPrinterSelector)
{
    const Statements hide = {"$('#tiskarny').hide();", "$('#tiskarny2').hide();"};
    {
        SCOPED_TRACE("on line 2: nothing listed, the printer stays as configured");
        Harness h;
        // The first pass reads the switch before its printer step, so that step is skipped in both
        // runs and COM3 is not mapped to an entry.
        h.configure({"tiskarny_skryt = \"1\"", "tiskarna = \"COM3\""});
        h.blank_page_loaded();
        h.embedded_page_loaded();
        EXPECT_EQ(h.statements_beginning("pridejtiskarnu"), Statements{});
        // This prefix matches the placeholder as well as both hide statements, so the comparison
        // also fixes their order within each run.
        EXPECT_EQ(h.statements_beginning("$('#tiskarny"), (Statements{placeholder} + hide + Statements{placeholder} + hide));
        EXPECT_EQ(h.settings.tiskarna, "COM3");
        EXPECT_EQ(h.settings.detected_printer, "{}");
    }
    {
        SCOPED_TRACE("further down: listed in the first pass, then hidden");
        Harness h;
        h.configure({"sirkaradku = \"40\"", "tiskarny_skryt = \"1\""});
        h.blank_page_loaded();
        // A copy, so that both searches work on one list and their iterators can be compared.
        auto statements = h.page.scripts;
        auto listed = std::find(statements.begin(), statements.end(), "pridejtiskarnu(\"Canon_iP\");");
        auto hidden = std::find(statements.begin(), statements.end(), hide[0]);
        // Asserts stop the test here if either statement is absent; a missing one would give end()
        // and make the order check below meaningless.
        ASSERT_NE(listed, statements.end());
        ASSERT_NE(hidden, statements.end());
        EXPECT_LT(listed, hidden);
    }
    {
        SCOPED_TRACE("switched off");
        Harness h;
        h.configure({"tiskarny_skryt = \"0\""});
        h.blank_page_loaded();
        EXPECT_EQ(h.statements_beginning("pridejtiskarnu").size(), h.printers.size());
        // The value "0" counts as not set: the list goes out and nothing is hidden.
        EXPECT_EQ(h.count(hide[0]), 0u);
    }
}

TEST(Startup, ZoomReachesThePageOnceWithItsRun)
{
    Harness h;
    h.configure({"zvetsit = \"150\""});
    // When the view opens straight on the embedded page, this single run is also the last one, so
    // the zoom must not wait for a second.
    h.embedded_page_loaded();  // the view opens on the page: its one run
    h.embedded_page_loaded();
    EXPECT_EQ(h.statements_beginning("zvetsit"), Statements{"zvetsit(150);"});

    Harness two;
    two.configure({"zvetsit = \"150\""});
    two.blank_page_loaded();
    // The blank page is about to be replaced, so a zoom sent now would be lost; the run holds it
    // back.
    EXPECT_EQ(two.statements_beginning("zvetsit"), Statements{});
    two.embedded_page_loaded();
    two.embedded_page_loaded();
    EXPECT_EQ(two.statements_beginning("zvetsit"), Statements{"zvetsit(150);"});
}

TEST(Startup, TheLoadedAddressDecidesWhichRunIsTheLast)
{
    // The blank page's notification is handled late, when the view already shows the embedded
    // page: its run is still the first of two, so the zoom reaches the page once.
    Harness h;
    h.configure({"zvetsit = \"150\""});
    // The page already shows the embedded document while the notification still names about:blank.
    // A run that judged by the page's content would take itself for the last one and finish too
    // early.
    h.page.source = "<html><head><title>Trelwin Nobrel</title></head><body></body></html>";
    h.blank_page_loaded();
    EXPECT_FALSE(h.run.configured());
    h.embedded_page_loaded();
    EXPECT_TRUE(h.run.configured());
    h.embedded_page_loaded();
    EXPECT_EQ(h.statements_beginning("zvetsit"), Statements{"zvetsit(150);"});
}

TEST(Startup, OncePerProcessServices)
{
    struct Case { const char* name; Statements lines; Statements calls; };
    // The window is resized only when width and height are both positive, in whichever order their
    // lines come, here 800 and 600. A reader is started once: with ports 3 and 5 the first line
    // wins. The goods table is requested before each reader, so with both readers it appears
    // twice. Calls follow the order of the lines in the file.
    const Case cases[] = {
        {"window size", {"okno_sirka = \"800\"", "sirkaradku = \"40\"", "okno_vyska = \"600\""}, {"resize 800x600"}},
        {"width only", {"okno_sirka = \"800\""}, {}},
        {"height zero", {"okno_sirka = \"800\"", "okno_vyska = \"0\""}, {}},
        {"height negative", {"okno_vyska = \"-600\"", "okno_sirka = \"800\""}, {}},
        {"serial reader on two lines", {"ctecka_com = \"3\"", "ctecka_com = \"5\""}, {"zalozzbozi", "cteckavlakno 3"}},
        {"both readers", {"ctecka_usb = \"vid_0c2e\"", "ctecka_com = \"4\""},
         {"zalozzbozi", "cteckavlakno2 vid_0c2e", "zalozzbozi", "cteckavlakno 4"}},
        {"folder watch", {"csv_auto = \"1\"", "csv_auto = \"1\""}, {"csv"}},
        {"all switched off", {"csv_auto = \"0\"", "#ctecka_com = \"3\"", "#ctecka_usb = \"x\""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.configure(c.lines);
        h.blank_page_loaded();
        // The second run reads the same lines again. The expected calls don't double, which shows
        // that the services are started once for both runs.
        h.embedded_page_loaded();
        EXPECT_EQ(h.services.calls, c.calls);
    }

    Harness h;
    // Checks the settings rather than the calls: the second line for a reader must not overwrite
    // the value the running reader was started with.
    h.configure({"ctecka_com = \"3\"", "ctecka_com = \"5\"", "ctecka_usb = \"vid_0c2e\"", "ctecka_usb = \"jiny\""});
    h.blank_page_loaded();
    h.embedded_page_loaded();
    EXPECT_EQ(h.settings.ctecka_com, 3);
    EXPECT_EQ(h.settings.ctecka_usb, "vid_0c2e");
}

TEST(Startup, ReceiptFontFollowsTheScreenUnlessConfigured)
{
    const std::string em_1_2 = "$('#ucet').css('font-size', '1.2em');";
    // The two counts are the automatic statements and the configured ones, over a single run.
    struct Case { double dpi; Statements lines; size_t font_14px; size_t em; };
    // One setting gives two passes, so 96 and 120 dpi expect 2 automatic statements, while 72 and
    // 144 expect none. In the last row there are three passes: the first is automatic, the second
    // reads 1.2 and sends it, and the third sends no size at all.
    const Case cases[] = {
        {96, {"sirkaradku = \"40\""}, 2, 0},  // one per pass
        {120, {"sirkaradku = \"40\""}, 2, 0},
        {144, {"sirkaradku = \"40\""}, 0, 0},
        {72, {"sirkaradku = \"40\""}, 0, 0},
        {96, {"velikostpisma = \"1.2\""}, 0, 1},
        {144, {"velikostpisma = \"1.2\""}, 0, 1},
        {120, {"sirkaradku = \"40\"", "velikostpisma = \"1.2\""}, 1, 1},  // automatic until the line is read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        Harness h;
        h.services.dpi = c.dpi;
        h.configure(c.lines);
        h.blank_page_loaded();
        EXPECT_EQ(h.count(font_14px), c.font_14px);
        EXPECT_EQ(h.count(em_1_2), c.em);
        EXPECT_EQ(h.settings.screen_dpi, c.dpi);
    }
}

TEST(Startup, ReceiptNumberFromSjetina)
{
    const std::string number_57 = "$(\"#cislouctenky\").val(\"57\")";
    {
        Harness h;
        h.folder.write("sjetina.txt", "57\r\n2020-02-03 57 100.00\r\n");
        h.blank_page_loaded();
        EXPECT_EQ(h.statements_beginning("$(\"#cislouctenky\")"), Statements{number_57});
    }
    {
        Harness h;
        // With no sjetina.txt the run creates an empty one and sends no number, so the page keeps
        // what it has.
        h.blank_page_loaded();
        EXPECT_TRUE(std::filesystem::exists(h.folder / "sjetina.txt"));
        EXPECT_EQ(h.folder.read("sjetina.txt"), "");
        EXPECT_EQ(h.statements_beginning("$(\"#cislouctenky\")"), Statements{});
    }
    {
        Harness h;
        // An empty first line means no number. The 58 on the second line is not used in its place,
        // and the file is left untouched.
        h.folder.write("sjetina.txt", "\r\n58\r\n");
        h.blank_page_loaded();
        EXPECT_EQ(h.statements_beginning("$(\"#cislouctenky\")"), Statements{});
        EXPECT_EQ(h.folder.read("sjetina.txt"), "\r\n58\r\n");
    }
}

TEST(Startup, WithoutAConfigurationThereIsNoPass)
{
    // No sjetina.txt exists before these runs, so the receipt number is missing and the preamble
    // has exactly five statements.
    const Statements preamble = {placeholder, "hlavickadic = 1", "hlavicka = \"\";", "hlavickadelka = \"2\";",
                                 "paticka = \"\";"};
    // The cast gives both elements of the list the same type, const char*; a bare nullptr beside a
    // string literal would not compile. Null stands for no file.
    for (const char* content : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(content ? "empty file" : "missing file");
        Harness h;
        if (content) h.folder.write("konfigurace.ini", content);
        h.blank_page_loaded();
        EXPECT_EQ(h.page.scripts, preamble);
        EXPECT_TRUE(h.services.tiskarna_after_pass.empty());  // no pass read the resolution
        // The default printer is set within a pass, so without one the setting stays empty
        // although the list has entries.
        EXPECT_EQ(h.settings.tiskarna, "");
    }

    // The title line alone gives the one empty pass.
    Harness h;
    h.folder.write("konfigurace.ini", "hornimenu = \"1\"");
    h.blank_page_loaded();
    // The printer list goes out here too, because it belongs to the first pass and not to a
    // particular setting. No font size follows, since the recorded resolution is 144.
    const Statements empty_pass = {window_name,
                                   window_test,
                                   "pridejtiskarnu(\"Canon_iP\");",
                                   "pridejtiskarnu(\"HP_LaserJet\");",
                                   "pridejtiskarnu(\"Tisk do souboru\");",
                                   "pridejtiskarnu(\"USB kabel\");",
                                   "pridejtiskarnu(\"COM port, Bluetooth\");"};
    EXPECT_EQ(h.page.scripts, preamble + empty_pass);
    EXPECT_EQ(h.settings.tiskarna, "Canon_iP");

    // The same setting one line lower takes effect, which shows that its position was the reason
    // above and not its text.
    Harness moved;
    moved.folder.write("konfigurace.ini", "Titul\r\nhornimenu = \"1\"");
    moved.blank_page_loaded();
    EXPECT_EQ(moved.count("hornimenu();"), 1u);
}

// The statements one configuration line sends, without those every pass sends.
Statements rule_statements(const std::string& line)
{
    Harness h;
    // Without printers no list statements are sent, so nothing has to be filtered out for them.
    h.printers.clear();
    h.configure({line});
    h.blank_page_loaded();
    // Skips the five preamble statements by position. This holds only while the harness writes no
    // header and no sjetina.txt; a receipt number or a header with a DIČ line would shift the
    // count.
    Statements statements(h.page.scripts.begin() + 5, h.page.scripts.end());  // after placeholder, header, footer
    std::erase_if(statements, [](const std::string& s) { return s == window_name || s == window_test; });
    return statements;
}

TEST(Startup, EachRuleSendsItsStatement)
{
    struct Case { std::string line; Statements statements; };
    // Some rules depend on the value and others only on the line being there: hornimenu acts on
    // "1" but not on "0" or "true", while displejport acts even on an empty value. zvetsit gives
    // nothing because this is a first run. A button needs all its fields, so "1;15" without a
    // price sends nothing. For tlacitko12 the blanks around 2 are passed on as written, while
    // those after the price are dropped.
    const Case cases[] = {
        {"sirkaradku = \"40\"; //Sirka radku", {"odsazeni = 40;"}},
        {"sirkaradku = \"40", {"odsazeni = ;"}},  // no closing quote: the value is empty, inserted as it is
        {"dic_popl = \"CZ00000019\"", {"dic_popl = 'CZ00000019';"}},
        {"platce_dph = \"1\"", {"platce_dph = 1;"}},
        {"id_provoz = \"273\"", {"oznaceni_provozovny = '273';"}},
        {"id_pokl = \"/5546/RO24\"", {"oznaceni_pokladny = '/5546/RO24';"}},
        {"zvetsit = \"150\"", {}},
        {"nasirku = \"0\"", {"$('#nasirku').attr('checked', true);"}},
        {"tiskpdf = \"1\"; //zapnete-li, program bude vytvářet kopii účtenky v PDF formátu. Najdete ji v adresáři uctenky.",
         {"$('#tiskpdf').attr('checked', true);"}},
        {"okrtisk = \"0\"", {"$('#okrtisk').attr('checked', true);"}},
        {"#okrtisk = \"1\"", {}},
        {"velikostpisma = \"1.2\"", {"$('#ucet').css('font-size', '1.2em');"}},
        {"tiskarny_skryt = \"1\"", {"$('#tiskarny').hide();", "$('#tiskarny2').hide();"}},
        {"tiskarny_skryt = \"0\"", {}},
        {"sleva_procenta1 = \"0\"", {"$('#sleva').show();"}},
        {"pouzite_par_90 = \"1\"", {"pouzite_par_90 = 1;"}},
        {"pouzite_par_90 = \"0\"", {}},
        {"hornimenu = \"1\"", {"hornimenu();"}},
        {"hornimenu = \"0\"", {}},
        {"hornimenu = \"true\"", {}},
        {"kolikvratit = \"1\"", {"kolikvratitint = 1;"}},
        {"zaokr_dph_cel = \"1\"", {"zaokr_dph_cel = 1;"}},
        {"zaokrouhleni_dph_cele = \"1\"", {"zaokr_dph_cel = 1;"}},
        {"hornimenu_zaokdphcel = \"1\"", {"hornimenu();", "zaokr_dph_cel = 1;"}},  // one line, two rules
        {"displejport = \"3\"", {"displejport = 1;"}},
        {"displejport = \"\"", {"displejport = 1;"}},
        {"slevy_ven = \"1\"", {"$('#radekslevy').css('display', 'block');"}},
        {"sklady_beta = \"0\"", {"$('#menu_sklady').css('display', 'inline');"}},
        {"tlacitko3 = \"Káva\";1;15", {}},
        {"tlacitko3 = \"Káva\";1;15;3.50",
         {"$('#tlacitko3').attr('value', 'Káva'); $('#tlacitko3').off('click'); "
          "$('#tlacitko3').click(function(){pridejpolozku2(this.value,1,15,3.50,1);});"}},
        {"  tlacitko12 = \"Pivo\"; 2 ;21;39.90 ; //Rychla polozka",
         {"$('#tlacitko12').attr('value', 'Pivo'); $('#tlacitko12').off('click'); "
          "$('#tlacitko12').click(function(){pridejpolozku2(this.value, 2 ,21,39.90,1);});"}},
        {"dalsitlacitko13 = \"Pivo\";1;21;39",
         {"$('#dalsitlacitko').css('display', 'inline'); $('#dalsitlacitko13l').css('display', 'inline'); "
          "$('#dalsitlacitko13').text('Pivo'); $('#dalsitlacitko13').off('click'); "
          "$('#dalsitlacitko13').click(function(){pridejpolozku2($(this).text(),1,21,39,1);});"}},
        {"brana_ca = \"ca.pem\"", {}},
        {"certifikat_heslo = \"tajne\"", {}},
        {"prikaz_tisk = \"lpr vystup.txt\"", {}},
    };
    // The line is printed on failure, because the loop sets no trace and the statements alone may
    // not show which rule went wrong.
    for (const auto& c : cases) EXPECT_EQ(rule_statements(c.line), c.statements) << c.line;
}

TEST(Startup, HeaderWithoutVatNumberIsAnnounced)
{
    Harness h;
    h.folder.write("hlavicka.txt", "Pekárna\nPraha\n");
    h.blank_page_loaded();
    // Leaves out the placeholder in front and the footer behind. These two lines without a DIČ
    // expect a hlavickadelka of 4, while the two-line header with one expects 3 in the test of
    // both runs.
    const Statements header(h.page.scripts.begin() + 1, h.page.scripts.begin() + 4);
    EXPECT_EQ(header, (Statements{"hlavickadic = 1", "hlavicka = \"Pekárna\\r\\nPraha\";", "hlavickadelka = \"4\";"}));
}

}  // namespace
}  // namespace nobrel::config
