// The command table and the title messages, against recorders and real files.
#include "app/dispatcher.h"

#include "app/tests/recorders.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Box = RecordingDialogs::Box;

// Binary mode keeps CR LF as written, so comparisons see the exact line ends. A file that cannot
// be opened reads as an empty string, which the printer choice test relies on.
std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the real dispatcher against recorders: a test sends an address or a title, then compares
// the recorded calls, scripts, boxes and zooms. The members are initialised in the order they are
// declared, so the recorders must stay above host, and host and page above dispatcher.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number and the test name keep tests that run side by side out of each
        // other's files.
        folder = fs::temp_directory_path() / ("dispatcher-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process number can come round again, so leftovers of an earlier run are removed first.
        fs::remove_all(folder);
        // Creating the subfolder creates the test's folder as well.
        fs::create_directories(folder / "usb");
        dispatcher.set_usb_printer_folder(folder / "usb");
    }
    void TearDown() override { fs::remove_all(folder); }

    void command(const std::string& tail) { dispatcher.on_command("memory:html.htm#" + tail); }
    void title(const std::string& text)
    {
        // on_title takes no argument and reads the title from the page, so the page must have it
        // before the call.
        page.current_title = text;
        dispatcher.on_title();
    }
    std::string konfigurace() { return read_bytes(folder / "konfigurace.ini"); }

    fs::path folder;
    RecordingPage page;
    RecordingDialogs dialogs;
    FixedPrinters printers;
    RecordingOperations operations;
    app::Host host{dialogs, printers, operations};
    int closed = 0;
    // The test's folder is still an empty path when this initialiser runs, because SetUp fills it
    // later. Tests that look at konfigurace.ini therefore build a dispatcher of their own with
    // that folder.
    app::Dispatcher dispatcher{host, page, [this] { ++closed; }, fs::temp_directory_path()};
};

TEST_F(DispatcherTest, HandsEachWholeAddressCommandOnAndIgnoresNearMisses)
{
    struct Case {
        std::string address;
        std::vector<std::string> calls;
        std::vector<std::string> scripts;
        int closed;
    };
    // These commands must match to the last character: "3x" and "13" do not count as "3", and an
    // address without "memory:" is ignored. Command 6 adds up the receipt with secti() before
    // sending, then prints, and konecodesilani() comes last.
    const Case cases[] = {
        {"memory:html.htm#1", {}, {}, 1},
        {"memory:html.htm#2", {"print"}, {"konecodesilani();"}, 0},
        {"memory:html.htm#3", {"send"}, {"konecodesilani();"}, 0},
        {"memory:html.htm#6", {"send", "print"}, {"secti();", "konecodesilani();"}, 0},
        {"memory:html.htm#5", {}, {}, 0},
        {"memory:html.htm#3x", {}, {}, 0},
        {"memory:html.htm#13", {}, {}, 0},
        {"memory:html.htm#", {}, {}, 0},
        {"html.htm#3", {}, {}, 0},
        {"about:blank", {}, {}, 0},
    };
    // The recorders are shared by the cases and must be emptied before each one, or earlier calls
    // would be counted again.
    for (const auto& c : cases) {
        operations.calls.clear();
        page.scripts.clear();
        closed = 0;
        dispatcher.on_command(c.address);
        EXPECT_EQ(operations.calls, c.calls) << c.address;
        EXPECT_EQ(page.scripts, c.scripts) << c.address;
        EXPECT_EQ(closed, c.closed) << c.address;
    }
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(DispatcherTest, AReceiptStoppedBeforeRegistrationIsNotPrinted)
{
    // The recorder still notes the send but reports that nothing was registered. The print must
    // then be skipped, while konecodesilani() still runs so the page learns that the sending is
    // over.
    operations.send_registers = false;
    command("6");
    EXPECT_EQ(operations.calls, (std::vector<std::string>{"send"}));
    EXPECT_EQ(page.scripts, (std::vector<std::string>{"secti();", "konecodesilani();"}));
}

TEST_F(DispatcherTest, AboutBoxBeginsWithTheVersionLine)
{
    command("4");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "O programu");
    // rfind with position 0 can match only at the beginning, so this tests the start of the text
    // and leaves the rest of the box open.
    EXPECT_EQ(dialogs.boxes[0].text.rfind("Trelwin Nobrel 2.1.1 (30. 9. 2020)\n", 0), 0u);
}

TEST_F(DispatcherTest, KategorieShowsTheDecodedArgument)
{
    // The argument is everything after the command word, with its leading bar and the number at
    // the end. Bytes that are not valid UTF-8 give an empty text, yet the box still appears.
    const std::pair<std::string, std::string> cases[] = {
        {"kategorie|Ovoce|5", "|Ovoce|5"},
        {"kategorie|Ovoce%20%C4%8Derstv%C3%A9|6", "|Ovoce čerstvé|6"},
        {"kategorie|%C4|7", ""},  // not UTF-8 once decoded
        {"kategorie", ""},
    };
    for (const auto& [tail, text] : cases) {
        dialogs.boxes.clear();
        command(tail);
        EXPECT_THAT(dialogs.boxes, ElementsAre(Box{"message", "Message", text})) << tail;
    }
}

TEST_F(DispatcherTest, StavPassesTheTrimmedCashAndDay)
{
    // The pieces are split at the plain "|" first, then decoded, then trimmed. With
    // "15%7C00|3.2.2020" the split leaves "15%7C00", which decodes to "15|00"; decoding first
    // would cut the cash at 15. A missing piece arrives as an empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"stav;1500|3.2.2020", "takings [1500] [3.2.2020]"},
        {"stav;1500%20|%203.2.2020%20", "takings [1500] [3.2.2020]"},
        {"stav; 1500 | 3.2.2020 ", "takings [1500] [3.2.2020]"},
        {"stav;|", "takings [] []"},
        // A "|" typed into a field arrives encoded and stays in its piece.
        {"stav;15%7C00|3.2.2020", "takings [15|00] [3.2.2020]"},
        {"stav;1500|3.2.%7C2020", "takings [1500] [3.2.|2020]"},
        {"stav;200", "takings [200] []"},
        {"stav", "takings [] []"},
    };
    for (const auto& [tail, call] : cases) {
        operations.calls.clear();
        command(tail);
        EXPECT_THAT(operations.calls, ElementsAre(call)) << tail;
    }
}

TEST_F(DispatcherTest, DayCloseCopyAndExportPassTheirDecodedPieces)
{
    // "uzaverka" is also the beginning of "uzaverkaobchodu", so the longer command must not be
    // taken for the shorter one. A copy's number follows its word without a separator, and
    // trimming removes only the outer spaces: "Př 12" keeps the inner one.
    const std::pair<std::string, std::string> cases[] = {
        {"uzaverka;1500|15.12.2026", "day close [1500] [15.12.2026]"},
        {"uzaverka;%201500%20|15.12.2026", "day close [1500] [15.12.2026]"},
        {"uzaverka;15%7C00|15.12.2026", "day close [15|00] [15.12.2026]"},
        {"uzaverka", "day close [] []"},
        {"uzaverkaobchodu;1500|1.7.2025", "shop day close [1500] [1.7.2025]"},
        {"uzaverkaobchodu;15%7C00|%201.7.2025", "shop day close [15|00] [1.7.2025]"},
        {"uzaverkaobchodu", "shop day close [] []"},
        {"kopie125", "copy [125]"},
        {"kopie%20P%C5%99%2012%20", "copy [Př 12]"},
        {"kopie", "copy []"},
        {"export;1.12.2026|31.12.2026", "export [1.12.2026] [31.12.2026]"},
        {"export;1.12.2026", "export [1.12.2026] []"},
    };
    for (const auto& [tail, call] : cases) {
        operations.calls.clear();
        command(tail);
        EXPECT_THAT(operations.calls, ElementsAre(call)) << tail;
    }
}

TEST_F(DispatcherTest, DisplayCommandsWriteBothLinesOnlyWithADisplay)
{
    // Sixteen spaces overwrite whatever a display line showed before.
    const std::string blank(16, ' ');
    struct Case {
        std::string tail;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"totemcel123.00", {"display 0 [Celkem 123 Kč]", "display 1 [" + blank + "]"}},
        {"totemcel123", {"display 0 [Celkem  Kč]", "display 1 [" + blank + "]"}},
        {"totempolRohl%C3%ADk|7.5", {"display 0 [Rohlík]", "display 1 [7.5 Kč]"}},
        {"totempolA|B|3", {"display 0 [A|B]", "display 1 [3 Kč]"}},
        {"totempol7.5", {"display 0 []", "display 1 [7.5 Kč]"}},
        {"totemvra26.50", {"display 1 [Vratit 26.50 Kč]"}},
        {"totemnov", {"display 0 [" + blank + "]", "display 1 [" + blank + "]"}},
    };
    for (const auto& c : cases) {
        // The same command runs twice, first with an empty port, where nothing may be sent, and
        // then with one set.
        host.settings.displejport = "";
        operations.calls.clear();
        command(c.tail);
        EXPECT_THAT(operations.calls, IsEmpty()) << c.tail << " without a display";
        host.settings.displejport = "COM";  // an empty port number still counts as a display
        command(c.tail);
        EXPECT_EQ(operations.calls, c.calls) << c.tail;
    }
}

TEST_F(DispatcherTest, ZoomFollowsTheScreenResolution)
{
    struct Case {
        double dpi;
        std::string tail;
        std::vector<int> zooms;
    };
    // The zoom is the requested percentage scaled by the resolution over 96: 100 at 120 dpi gives
    // 100 × 120 / 96 = 125. At 120.7 dpi the exact result is about 125.7, and 125 is expected, not
    // 126. Digits before other characters are read, so "50x" counts as 50. Without a number, or
    // with a resolution of 0, the zoom is left alone.
    const Case cases[] = {
        {96, "rozliseni100", {100}},  {120, "rozliseni100", {125}},  {144, "rozliseni100", {150}},
        {120.7, "rozliseni100", {125}}, {96, "rozliseni50x", {50}},   {96, "rozliseniNaN", {}},
        {96, "rozliseni", {}},         {0, "rozliseni100", {}},
    };
    for (const auto& c : cases) {
        page.zooms.clear();
        host.settings.screen_dpi = c.dpi;
        command(c.tail);
        EXPECT_EQ(page.zooms, c.zooms) << c.dpi << " " << c.tail;
    }
}

TEST_F(DispatcherTest, PrinterChoiceSetsThePrinterAndRewritesItsLine)
{
    // This dispatcher shares host and page with the fixture's, but rewrites konfigurace.ini in the
    // test's folder.
    app::Dispatcher here(host, page, [] {}, folder);
    here.set_usb_printer_folder(folder / "usb");
    auto choose = [&](const std::string& encoded) { here.on_command("memory:html.htm#tisk" + encoded); };

    // This choice stands for the file vystup.txt, while a name with no special meaning, such as
    // the one below, becomes the printer as it is.
    choose("Tisk%20do%20souboru");
    EXPECT_EQ(host.settings.tiskarna, "vystup.txt");
    choose("HP%20LaserJet");
    EXPECT_EQ(host.settings.tiskarna, "HP LaserJet");

    host.settings.detected_printer = "";
    choose("USB%20kabel");  // nothing attached: the previous device stays
    EXPECT_EQ(host.settings.tiskarna, "");
    // Ordinary files take the place of devices. With both lp0 and lp1 present, lp1 is chosen.
    std::ofstream(folder / "usb" / "lp0").put('x');
    std::ofstream(folder / "usb" / "lp1").put('x');
    choose("USB%20kabel");
    EXPECT_EQ(host.settings.tiskarna, (folder / "usb" / "lp1").string());
    EXPECT_EQ(host.settings.detected_printer, host.settings.tiskarna);

    // The recorder's hook plays a successful search. The dispatcher takes the printer from
    // detected_printer after the search returns, so the order of the two matters.
    operations.on_find_serial_printer = [&] { host.settings.detected_printer = "COM4"; };
    choose("COM%20port,%20Bluetooth");
    EXPECT_EQ(host.settings.tiskarna, "COM4");
    EXPECT_EQ(operations.calls.back(), "find serial printer");
    EXPECT_EQ(konfigurace(), "");  // no tiskarna line to replace: nothing added

    // Only the tiskarna line may change. Its old value gives way to the new one with a fixed
    // remark, the CR LF ends stay, and the last line still has no line end.
    std::ofstream(folder / "konfigurace.ini", std::ios::binary) << "Nastaveni\r\ntiskarna = \"x\"\r\nsirkaradku = \"40\"";
    choose("Tisk%20do%20souboru");
    EXPECT_EQ(konfigurace(),
              "Nastaveni\r\ntiskarna = \"vystup.txt\" //Tiskarna, kam se ma tisknout.\r\nsirkaradku = \"40\"");
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(DispatcherTest, PrintTogglesSetTheirSettingAndRewriteTheirLine)
{
    app::Dispatcher here(host, page, [] {}, folder);
    // A leading "#" switches a line off. Turning the setting on removes it, and turning it off
    // puts it back in front of the same "1" instead of writing "0".
    std::ofstream(folder / "konfigurace.ini", std::ios::binary) << "Nastaveni\n#nasirku = \"1\"\n";
    here.on_command("memory:html.htm#nasirkuanasirku");
    EXPECT_TRUE(host.settings.nasirku);
    EXPECT_THAT(konfigurace(), ::testing::StartsWith("Nastaveni\nnasirku = \"1\"; //zapnete-li"));
    here.on_command("memory:html.htm#nasirkunnasirku");
    EXPECT_FALSE(host.settings.nasirku);
    EXPECT_THAT(konfigurace(), ::testing::StartsWith("Nastaveni\n#nasirku = \"1\"; //zapnete-li"));

    // The file has no tiskpdf line, so one is added at the end after a CR LF. The printer choice
    // differs here: it adds nothing when its line is missing.
    here.on_command("memory:html.htm#pdftiskatiskpdf");
    EXPECT_TRUE(host.settings.tiskpdf);
    EXPECT_THAT(konfigurace(), ::testing::EndsWith("\r\ntiskpdf = \"1\""));
    here.on_command("memory:html.htm#okrtiskaokrtisk");
    EXPECT_TRUE(host.settings.okrtisk);
    here.on_command("memory:html.htm#okrtisknokrtisk");
    EXPECT_FALSE(host.settings.okrtisk);
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

// A line break inside the name would put a second line into konfigurace.ini, so the decoded name
// is checked before the setting or the file is touched.
TEST_F(DispatcherTest, APrinterNameWithAControlCharacterIsRefused)
{
    app::Dispatcher here(host, page, [] {}, folder);
    const std::string file = "Nastaveni\r\ntiskarna = \"HP\" //Tiskarna, kam se ma tisknout.\r\nsirkaradku = \"40\"\r\n";
    std::ofstream(folder / "konfigurace.ini", std::ios::binary) << file;
    // The encoded characters are CR, LF, NUL, tab and escape, in the middle or at the end. "HP%00"
    // shows that the name is checked at its full length and not cut at the NUL to a plain "HP".
    for (const char* choice : {"X%0D%0Aprikaz_tisk%20%3D%20%22rm%20-rf%20~%22", "X%0Aprikaz_tisk", "X%0D", "HP%00",
                               "HP%09Laser", "HP%1B"}) {
        host.settings.tiskarna = "HP";
        dialogs.boxes.clear();
        here.on_command(std::string("memory:html.htm#tisk") + choice);
        EXPECT_EQ(host.settings.tiskarna, "HP") << choice;
        EXPECT_EQ(konfigurace(), file) << choice;
        EXPECT_THAT(dialogs.boxes,
                    ElementsAre(Box{"message", "Message",
                                    "Název tiskárny obsahuje konec řádku nebo jiný řídicí znak, proto tiskárna nebyla "
                                    "změněna. Vyberte jinou tiskárnu."}))
            << choice;
    }
}

TEST_F(DispatcherTest, AFailedRewriteKeepsTheSettingAndTellsTheTrader)
{
    // The folder does not exist, so the rewrite must fail. The new setting still holds in memory,
    // and the box says that it was not saved.
    app::Dispatcher here(host, page, [] {}, folder / "missing-folder");
    here.on_command("memory:html.htm#nasirkuanasirku");
    EXPECT_TRUE(host.settings.nasirku);
    EXPECT_THAT(dialogs.boxes, ElementsAre(Box{"message", "Message",
                                               "Nastavení se nepodařilo uložit do souboru konfigurace.ini."}));
}

TEST_F(DispatcherTest, Rezim90TitleSetsTheAmountsItCanReadAndClearsTheTitle)
{
    struct Case {
        std::string title;
        std::array<double, 4> amounts;
    };
    // Amounts arrive in hundredths, so 1550 becomes 15.5 and -250 becomes -2.5. Leading digits
    // count, which makes "12x" 0.12, while an empty or unreadable piece keeps the old amount. In
    // the last case 400 nines exceed the range of a double, but 1 with 300 zeros fits and gives
    // 1e298.
    const Case cases[] = {
        {"rezim90-|2100|0|0|0", {21, 0, 0, 0}},
        {"rezim90-|2100|1550|99|7", {21, 15.5, 0.99, 0.07}},
        {"rezim90-|NaN|1500", {1, 15, 3, 4}},     // NaN is no amount; missing pieces stay
        {"rezim90-||abc|12x|-250", {1, 2, 0.12, -2.5}},
        {"rezim90-", {1, 2, 3, 4}},
        // Too large for any amount: read without an exception, and left alone.
        {"rezim90-|" + std::string(400, '9') + "|-" + std::string(400, '9') + ".5|1" + std::string(300, '0') + "|300",
         {1, 2, 1e298, 3}},
    };
    for (const auto& c : cases) {
        // Four different starting values show which amounts a title left alone and reveal one
        // stored in the wrong place.
        host.settings.par90_amounts = {1, 2, 3, 4};
        page.scripts.clear();
        title(c.title);
        for (size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(host.settings.par90_amounts[i], c.amounts[i]) << c.title << " " << i;
        EXPECT_THAT(page.scripts, ElementsAre(" $(document).prop('title', '');")) << c.title;
    }
}

TEST_F(DispatcherTest, CteckaTitleStoresTheGoodsRecordOnlyForTheCodeBeingLearnt)
{
    // A record is stored only when both learning entries equal the last code. Storing it ends the
    // learning, so the next title finds nothing to store.
    host.poslednikod = "859";
    host.learning = {"859", "859"};  // read unknown twice in a row
    title("ctecka-|Rohlík|1|15|3.50|20|Pečivo");
    // The loop is over: a second message (a known code's fields) stores nothing.
    title("ctecka-|Chléb|2");
    // The second entry is empty, so this record is not stored although the code matches the first
    // one.
    host.poslednikod = "860";
    host.learning = {"860", ""};  // read unknown once only
    title("ctecka-|Máslo|1|12|49");
    EXPECT_THAT(operations.calls, ElementsAre("goods [Rohlík|1|15|3.50|20|Pečivo]"));
    EXPECT_EQ(page.scripts.size(), 3u) << "every title is cleared";
}

TEST_F(DispatcherTest, OtherTitlesAreIgnored)
{
    // The prefix must stand at the very start and include its hyphen: "rezim90" alone or a leading
    // space makes it an ordinary title, which is not even cleared.
    for (const char* t : {"Trelwin Nobrel", "", "rezim90", "ctecka", " rezim90-|1|2|3|4"}) title(t);
    EXPECT_THAT(page.scripts, IsEmpty());
    EXPECT_THAT(operations.calls, IsEmpty());
    // The fixture sets no amounts, so they must still be the zeros they began with.
    EXPECT_EQ(host.settings.par90_amounts, (std::array<double, 4>{}));
}

}  // namespace
}  // namespace nobrel::testing
