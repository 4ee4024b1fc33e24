// The barcode readers in the real window: codes come from a pseudo-terminal behind the working
// folder's com3 link and from recorded HID reports, the lookups fill the real page, and typing mode
// types into another X client. One window per process, so each suite runs in a process of its own
// (see CMakeLists.txt).
#include "app/barcode_readers.h"
#include "app/keypad_typing.h"
#include "app/test_dialog.h"
#include "app/tests/page_fixture.h"
#include "app/tests/register_wiring.h"
#include "core/testing/child_process.h"
#include "devices/tests/pty.h"
#include "devices/tests/recorded_hid.h"
#include "storage/tests/sqlite_files.h"

#include <gmock/gmock.h>

#include <fstream>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;
using devices::test_support::Pty;
using devices::test_support::RecordedHid;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

/// Typing mode's real keys, counted on their way.
class CountedKeys final : public devices::KeySimulation {
public:
    bool focus_elsewhere() override { return real_.focus_elsewhere(); }
    void type_keypad_digit(int digit) override
    {
        typed.push_back(digit);
        real_.type_keypad_digit(digit);
    }
    std::vector<int> typed;

private:
    app::XTestKeypad real_;
};

/// The cash register as kalmora wires it, with the configuration's readers started by the
/// page's start-up run; the USB reader finds one recorded device.
struct ReaderWindow {
    explicit ReaderWindow(const std::string& configuration)
    {
        std::ofstream("konfigurace.ini", std::ios::binary) << "Nastaveni\r\n" << configuration;
        wiring.host.catalogue = std::make_unique<storage::GoodsCatalogue>("zbozi.sqlite", wiring.dialogs);
        wiring.host.hid_devices = hid;
        wiring.host.keys = &keys;
        window = new app::testDialog(nullptr, wxID_ANY, wiring.host);
        window->Show();
    }

    RegisterWiring wiring;
    std::shared_ptr<RecordedHid> hid = std::make_shared<RecordedHid>();
    CountedKeys keys;
    app::testDialog* window = nullptr;
};

bool pump_until(const std::function<bool()>& condition, int timeout_ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump_events(20);
    }
    return true;
}

/// Gives the keyboard focus to the window, as clicking it would (without a window manager the
/// toolkit sets the X focus itself).
void focus_on(wxWindow& window)
{
    window.Raise();
    pump_events(100);
}

const std::vector<std::string> six_empty(6, "");

/// Sends a client message to the keypad witness whose "ready" line is in the output.
bool send_marker(const std::string& witness_output);

class ReaderWindowTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (world_) return;
        // Both readers and typing mode; lives until the process ends, the window goes with the toolkit.
        pty_ = new Pty;
        pty_->link_as(fs::current_path(), 3);
        world_ = new ReaderWindow("ctecka_com = \"3\";\r\nctecka_usb = \"ctecka_usb\";\r\nctecka_vlozit = \"1\";\r\n");
        world_->hid->devices = {{{0x0c2e, 0x0b61, "Honeywell ctecka_usb"}, {}}};
        ASSERT_TRUE(pump_until([] { return world_->window->startup().configured(); }, 30000));
        ASSERT_TRUE(pty_->wait_until_set_up());
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(world_ && world_->window->startup().configured());
        focus_on(*world_->window);
        // Every ctecka call the host makes is recorded on its way to the page's own function.
        run("window.calls = []; if (!window.realctecka) { window.realctecka = ctecka; ctecka = function() { "
            "calls.push(Array.prototype.slice.call(arguments)); return realctecka.apply(this, arguments); }; } "
            "$('.polozka, .pocet, .dph, .castka').val('');");
        world_->keys.typed.clear();
        world_->wiring.dialogs.boxes.clear();
    }

    std::string js(const std::string& expression)
    {
        return world_->window->page().evaluate(expression).value_or("<exception>");
    }
    void run(const std::string& statements) { world_->window->page().run_script(statements); }
    int call_count() { return std::stoi(js("calls.length")); }
    std::vector<std::string> call(int i)
    {
        std::vector<std::string> arguments;
        for (int a = 0; a < 6; ++a)
            arguments.push_back(js("calls[" + std::to_string(i) + "][" + std::to_string(a) + "]"));
        return arguments;
    }
    /// The main screen's entry fields: item text, quantity, VAT, price.
    std::vector<std::string> fields()
    {
        return {js("$('.polozka').val()"), js("$('.pocet').val()"), js("$('.dph').val()"), js("$('.castka').val()")};
    }
    bool wait_for_calls(int count) { return pump_until([&] { return call_count() >= count; }); }

    static Pty& pty() { return *pty_; }
    static ReaderWindow& world() { return *world_; }

private:
    static inline Pty* pty_ = nullptr;
    static inline ReaderWindow* world_ = nullptr;
};

TEST_F(ReaderWindowTest, LearnsAnUnknownCodeFromWhatTheOperatorKeys)
{
    const std::string code = "8594000123456";
    pty().send(code + "\r\n");
    ASSERT_TRUE(wait_for_calls(1));
    EXPECT_EQ(call(0), six_empty);
    EXPECT_THAT(fields(), ElementsAre("", "", "", ""));
    EXPECT_EQ(world().wiring.host.poslednikod, code);

    // The operator keys the item and reads the code again: the page sends "ctecka-".
    run("$('.polozka').val('Rohlík'); $('.pocet').val('1'); $('.dph').val('15'); $('.castka').val('3.50');");
    pty().send(code + "\r\n");
    const auto rows = [] {
        return query_file("zbozi.sqlite", "SELECT carovy_kod, popis_zbozi, cena_zbozi, mnozstvi_zbozi, dph_zbozi, "
                                          "skladem_zbozi, skladem_kategorie FROM zbozi "
                                          "WHERE carovy_kod = '8594000123456'");
    };
    ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
    EXPECT_EQ(rows(), (Rows{{code, "Rohlík", "3.50", "1", "15", "", ""}}));
    EXPECT_TRUE(pump_until([&] { return js("document.title") == ""; })) << "the host clears the title";

    run("$('.polozka, .pocet, .dph, .castka').val('');");
    pty().send(code + "\r\n");
    ASSERT_TRUE(wait_for_calls(3));
    EXPECT_EQ(call(2), (std::vector<std::string>{"Rohlík", "1", "15", "3.50", "", ""}));
    EXPECT_THAT(fields(), ElementsAre("Rohlík", "1", "15", "3.50"));
    EXPECT_THAT(world().wiring.dialogs.boxes, IsEmpty());
}

TEST_F(ReaderWindowTest, AUsbReportWithoutDigitsIsNoCodeAndTheNextCodeIsFound)
{
    world().wiring.host.catalogue->ulozzbozi("859", {"Máslo", "1", "15", "49.90", "8", "Mléčné"});
    world().hid->queue(0, {0x00, 0x0D, 0x00});
    world().hid->queue(0, {0x00, 0x38, 0x35, 0x39, 0x0D});
    // The empty report is neither looked up nor stored under: the first call is the real code's.
    ASSERT_TRUE(wait_for_calls(1));
    EXPECT_EQ(call(0), (std::vector<std::string>{"Máslo", "1", "15", "49.90", "8", "Mléčné"}));
    EXPECT_THAT(fields(), ElementsAre("Máslo", "1", "15", "49.90"));
    EXPECT_EQ(world().wiring.host.poslednikod, "859");
}

TEST_F(ReaderWindowTest, QuotesBackslashesAndLineBreaksOfAnItemReachThePageUnchanged)
{
    auto& catalogue = *world().wiring.host.catalogue;
    const std::string quoted = "Víno \"Ryzlink\" 0,75\\l </script>";
    const std::string broken = "Dárek\r\nbalení\n";
    catalogue.ulozzbozi("4242", {quoted, "1", "21", "189", "a\\b", "\"x\""});
    catalogue.ulozzbozi("4343", {broken, "2", "21", "50", "", ""});

    world().hid->queue(0, {'4', '2', '4', '2'});
    ASSERT_TRUE(wait_for_calls(1));
    EXPECT_EQ(call(0), (std::vector<std::string>{quoted, "1", "21", "189", "a\\b", "\"x\""}));
    EXPECT_EQ(js("$('.polozka').val()"), quoted);

    run("$('.polozka, .pocet, .dph, .castka').val('');");
    world().hid->queue(0, {'4', '3', '4', '3'});
    ASSERT_TRUE(wait_for_calls(2));
    EXPECT_EQ(call(1)[0], broken);
    // A one-line entry field drops line breaks itself.
    EXPECT_EQ(js("$('.polozka').val()"), "Dárekbalení");
}

TEST_F(ReaderWindowTest, TypingModeTypesTheDigitsIntoTheApplicationInFrontAndStillLooksTheCodeUp)
{
    world().wiring.host.catalogue->ulozzbozi("12A3", {"Pero", "1", "21", "15", "", ""});
    Child witness(KEYPAD_WITNESS_PATH, fs::current_path());
    ASSERT_TRUE(witness.read_until("ready", 10000));

    pty().send("12A3\r\n");
    ASSERT_TRUE(wait_for_calls(1));
    EXPECT_EQ(call(0), (std::vector<std::string>{"Pero", "1", "21", "15", "", ""}));
    EXPECT_EQ(world().wiring.host.poslednikod, "12A3");
    EXPECT_EQ(world().keys.typed, (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(witness.read_until("key KP_3 3\n", 5000)) << witness.output;
    EXPECT_THAT(witness.output, ::testing::EndsWith("\nkey KP_1 1\nkey KP_2 2\nkey KP_3 3\n"));

    // The trader clicks the cash register: nothing is typed any more.
    focus_on(*world().window);
    ASSERT_TRUE(witness.read_until("focus lost\n", 5000));
    const std::string before = witness.output;
    pty().send("456\r\n");
    ASSERT_TRUE(wait_for_calls(2));
    EXPECT_EQ(world().wiring.host.poslednikod, "456");
    EXPECT_EQ(world().keys.typed, (std::vector<int>{1, 2, 3}));
    // A marker through the X server: keys the witness got before it are printed before it.
    ASSERT_TRUE(send_marker(witness.output));
    ASSERT_TRUE(witness.read_until("marker\n", 5000)) << witness.output;
    EXPECT_EQ(witness.output, before + "marker\n");
}

TEST_F(ReaderWindowTest, WithBothReadersEveryCodeIsLookedUpAndTypedOnce)
{
    Child witness(KEYPAD_WITNESS_PATH, fs::current_path());
    ASSERT_TRUE(witness.read_until("ready", 10000));
    pty().send("71\r\n");
    world().hid->queue(0, {'7', '2'});
    ASSERT_TRUE(wait_for_calls(2));
    // Later rounds of both readers bring nothing more: the next codes they read are the next ones sent.
    pty().send("73\r\n");
    world().hid->queue(0, {'7', '4'});
    ASSERT_TRUE(wait_for_calls(4));
    EXPECT_EQ(call_count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(call(i), six_empty) << i;
    const auto& typed = world().keys.typed;
    ASSERT_EQ(typed.size(), 8u);
    EXPECT_THAT(std::vector<int>(typed.begin(), typed.begin() + 4), UnorderedElementsAre(7, 1, 7, 2));
    EXPECT_THAT(std::vector<int>(typed.begin() + 4, typed.end()), UnorderedElementsAre(7, 3, 7, 4));
    ASSERT_TRUE(send_marker(witness.output));
    ASSERT_TRUE(witness.read_until("marker\n", 5000)) << witness.output;
    std::size_t keys = 0;
    for (auto at = witness.output.find("key "); at != std::string::npos; at = witness.output.find("key ", at + 1))
        ++keys;
    EXPECT_EQ(keys, 8u) << witness.output;
}

TEST(ReaderMessages, AReaderThatCannotStartIsToldOnceByTheMainThreadAndTheProgramGoesOn)
{
    // COM3 is a link to a port that is gone; no USB device has the name.
    fs::create_symlink(fs::current_path() / "gone", "com3");
    ReaderWindow world("ctecka_com = \"3\";\r\nctecka_usb = \"ctecka_usb\";\r\n");
    world.hid->devices = {{{0x046d, 0xc31c, "USB Keyboard"}, {}}, {{0x0c2e, 0x0b61, "Barcode Scanner"}, {}}};
    auto& boxes = world.wiring.dialogs.boxes;
    ASSERT_TRUE(pump_until([&] { return boxes.size() >= 2; }, 30000));
    pump_events(2500);
    EXPECT_THAT(boxes,
                UnorderedElementsAre(
                    RecordingDialogs::Box{"message", "Message",
                                          "Port COM3 není dostupný. Připojte čtečku, nebo zkontrolujte nastavení."},
                    RecordingDialogs::Box{"message", "Message",
                                          "Nemohu otevřít čtečku. Zkontolujte nastavení a zda je čtečka připojena."}));
    EXPECT_THAT(world.hid->opened, IsEmpty());

    // The window still handles codes (as a reader would post them) and the page still answers.
    world.wiring.host.catalogue->ulozzbozi("99", {"Čaj", "1", "21", "35", "", ""});
    auto* event = new wxThreadEvent(app::EVT_CTECKA);
    event->SetString("99\r\n");
    wxQueueEvent(world.window, event);
    EXPECT_TRUE(pump_until([&] { return world.window->page().evaluate("$('.polozka').val()") == "Čaj"; }));
    EXPECT_EQ(boxes.size(), 2u);
    world.window->close_window();
    delete world.window;
}

}  // namespace
}  // namespace nobrel::testing

// Xlib's macros would clash with the code above: it comes last.
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

namespace nobrel::testing {
namespace {

bool send_marker(const std::string& witness_output)
{
    const auto at = witness_output.find("ready ");
    if (at == std::string::npos) return false;
    const Window window = std::strtoul(witness_output.c_str() + at + 6, nullptr, 10);
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display || window == 0) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "NOBREL_MARKER", False);
    event.xclient.format = 32;
    const bool sent = XSendEvent(display.get(), window, False, 0, &event) != 0;
    XSync(display.get(), False);
    return sent;
}

}  // namespace
}  // namespace nobrel::testing
