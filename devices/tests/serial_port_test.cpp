/*
 * Checks the serial port layer from the port's name up to its two users, the customer display and
 * the printer search. Pseudo-terminals linked as comN into a temporary folder take the place of
 * devices, and the test reads from the other side what the code wrote. Plain files, missing paths
 * and /dev/full supply the failures: no terminal, no port and no room for a byte. The display
 * remembers a failure for its lifetime, so cases that expect one need a new display each.
 */
#include "devices/customer_display.h"
#include "devices/printer_detection.h"
#include "devices/serial_port.h"
#include "devices/tests/pty.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace nobrel::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Pty;
using testing::RecordingDialogs;
using testing::TempFolder;

/// Ports of a temporary working folder: only its links exist, no system device is reached.
SerialPortNames ports_in(const TempFolder& folder)
{
    // The second value is the prefix of the system devices. With it COM1 would be
    // no-such-device-0, which does not exist.
    return {folder.path(), (folder / "no-such-device-").string()};
}

TEST(SerialPortNames, ComNumbersFindTheirLinkOrTheSystemDevice)
{
    TempFolder folder;
    fs::create_symlink("/nonexistent/ttyUSB0", folder / "com3");  // a broken link is still the port
    // The last folder does not exist, so nothing is known about the system ports and each of them
    // is accepted.
    const SerialPortNames names{folder.path(), "/dev/ttyS", folder / "no-tty-class"};

    EXPECT_EQ(names.device_of("COM3"), folder / "com3");
    EXPECT_EQ(names.device_of("COM1"), fs::path("/dev/ttyS0"));
    // COM numbers start at 1 and ttyS numbers at 0, so COM12 is ttyS11. COM3 would be ttyS2, but
    // its link in the folder comes first.
    EXPECT_EQ(names.device_of("COM12"), fs::path("/dev/ttyS11"));
    // Only "COM" in capitals followed by a number from 1 is a name. "com3" is refused even though
    // the link is called that.
    for (const char* name : {"COM", "COM0", "COMx", "com3", "COM3 ", "COM-1", "LPT1", ""})
        EXPECT_EQ(names.device_of(name), std::nullopt) << name;
}

TEST(SerialPortNames, ASystemPortWithoutAUartIsNoPort)
{
    TempFolder folder;
    fs::create_directories(folder / "class" / "ttyS0");
    fs::create_directories(folder / "class" / "ttyS1");
    folder.write("class/ttyS0/type", "4\n");  // a 16550A
    folder.write("class/ttyS1/type", "0\n");  // nothing behind it
    // The folder stands in for the system's list of terminals. A type of 0 rules a port out, while
    // a port without an entry, such as ttyS2, is still accepted.
    const SerialPortNames names{folder.path(), "/dev/ttyS", folder / "class"};

    EXPECT_EQ(names.device_of("COM1"), fs::path("/dev/ttyS0"));
    EXPECT_EQ(names.device_of("COM2"), std::nullopt);
    EXPECT_EQ(names.device_of("COM3"), fs::path("/dev/ttyS2")) << "not described: left to the open";
}

TEST(SerialPort, OpensOnlyExistingDevicesAndOnlyOneAtATime)
{
    TempFolder folder;
    Pty pty;
    {
        // The port is held as long as this object lives; leaving the block closes it, and the next
        // open succeeds.
        auto first = SerialPort::open(pty.device(), SerialAccess::read_write);
        ASSERT_TRUE(first);
        EXPECT_FALSE(SerialPort::open(pty.device(), SerialAccess::write_only)) << "the port is held";
    }
    EXPECT_TRUE(SerialPort::open(pty.device(), SerialAccess::write_only)) << "free again after closing";

    EXPECT_FALSE(SerialPort::open(folder / "ttyS9", SerialAccess::write_only));
    EXPECT_FALSE(fs::exists(folder / "ttyS9")) << "a missing port is never created";
}

TEST(SerialPort, BytesPassUnchangedBothWays)
{
    Pty pty;
    auto port = SerialPort::open(pty.device(), SerialAccess::read_write);
    ASSERT_TRUE(port);
    ASSERT_EQ(port->set_up(barcode_reader_serial), SerialSetup::done);

    // The length 7 is given because the zero byte inside would otherwise end the string.
    const std::string out("a\nb\r\n\x00\xFF", 7);
    EXPECT_TRUE(port->write(out));
    EXPECT_EQ(pty.read(out.size()), out);
    EXPECT_EQ(pty.rest(), "") << "no line-end translation, nothing added";

    pty.send("123\r\n");
    std::string in;
    // One read may return part of the bytes or none when its time-out ends, so the parts are
    // collected, for at most 50 rounds.
    for (int round = 0; round < 50 && in.size() < 5; ++round) in += port->read(32);
    EXPECT_EQ(in, "123\r\n");
}

TEST(SerialPort, AReadEndsWhenItsTimeOutsRunOut)
{
    Pty pty;
    auto port = SerialPort::open(pty.device(), SerialAccess::read_write);
    ASSERT_TRUE(port);
    port->set_up(barcode_reader_serial);
    // Nothing was sent, so the read must come back empty and not wait for a first byte.
    EXPECT_EQ(port->read(32), "");
}

TEST(SerialPort, SettingUpSomethingThatIsNoTerminal)
{
    TempFolder folder;
    folder.write("plain", "");
    auto port = SerialPort::open(folder / "plain", SerialAccess::read_write);
    ASSERT_TRUE(port);
    // A plain file can be opened but has no line settings to read, which shows only when it is set
    // up.
    EXPECT_EQ(port->set_up(customer_display_serial), SerialSetup::cannot_read_line);
    // Printers leave the line alone, so nothing is missing for them.
    EXPECT_EQ(port->set_up(receipt_printer_serial), SerialSetup::done);
    EXPECT_TRUE(port->write("x"));
}

TEST(SerialPort, AWriteThatCannotFinishFails)
{
    // /dev/full opens like any device but fails each write for lack of space, so the error comes
    // from write() and not from open().
    auto port = SerialPort::open("/dev/full", SerialAccess::write_only);
    ASSERT_TRUE(port);
    port->set_up(receipt_printer_serial);
    EXPECT_FALSE(port->write("x"));
}

TEST(CustomerDisplay, WritesTheFrameAt9600Bits8N1)
{
    TempFolder folder;
    Pty pty;
    pty.link_as(folder.path(), 3);
    RecordingDialogs dialogs;
    CustomerDisplay display(ports_in(folder), dialogs);

    display.zobrazdisplej("COM3", "Rohlík", 0);
    // The frame is the byte 02, the line number, 16 characters filled up with spaces and the byte
    // 03: 1 + 1 + 16 + 1 = 19. The accent is dropped, so "í" arrives as "i".
    EXPECT_EQ(pty.read(19), std::string("\x02\x00Rohlik          \x03", 19));
    EXPECT_EQ(pty.rest(), "");

    // The Pty keeps its own terminal side open, so the settings can be read here whether or not
    // the display still holds the port.
    const termios line = pty.settings();
    EXPECT_EQ(cfgetospeed(&line), B9600);
    EXPECT_EQ(cfgetispeed(&line), B9600);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & PARENB, 0u);
    EXPECT_EQ(line.c_cflag & CSTOPB, 0u);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST(CustomerDisplay, LinesAndTexts)
{
    struct Case { const char* text; int line; std::string frame; };
    const Case cases[] = {
        {"Celkem 123 Kč", 0, std::string("\x02\x00" "Celkem 123 Kc   \x03", 19)},
        {"Vratit 7 Kč", 1, std::string("\x02\x01" "Vratit 7 Kc     \x03", 19)},
        {"x", 7, std::string("\x02\x00" "x               \x03", 19)},
        {"Chléb kmínový 1,5 kg", 1, std::string("\x02\x01" "Chleb kminovy 1,\x03", 19)},  // 20 characters: 16 shown
        {"", 0, std::string("\x02\x00" "                \x03", 19)},
    };
    TempFolder folder;
    Pty pty;
    pty.link_as(folder.path(), 2);
    RecordingDialogs dialogs;
    CustomerDisplay display(ports_in(folder), dialogs);
    for (const auto& c : cases) {
        display.zobrazdisplej("COM2", c.text, c.line);
        EXPECT_EQ(pty.read(c.frame.size()), c.frame) << c.text;
    }
    // A zero character ends the text: the frame is shorter.
    display.zobrazdisplej("COM2", std::string("ab\0cd", 5), 0);
    // No spaces are added after a zero character, so the frame has 2 + 2 + 1 = 5 bytes in place of
    // 19.
    EXPECT_EQ(pty.read(5), std::string("\x02\x00" "ab\x03", 5));
    EXPECT_EQ(pty.rest(), "");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST(CustomerDisplay, AFailedOpenIsToldOnceAndSilencesTheDisplay)
{
    TempFolder folder;
    RecordingDialogs dialogs;
    CustomerDisplay display(ports_in(folder), dialogs);

    display.zobrazdisplej("COM4", "Rohlík", 0);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0], (RecordingDialogs::Box{"message", "Chyba", "Nelze otevřít COM port. Zkontrolujte nastavení."}));
    EXPECT_TRUE(display.latched());

    // The port appears later: the display stays silent for the rest of the run.
    Pty pty;
    pty.link_as(folder.path(), 4);
    // The port would open now, so the silence comes from the remembered failure alone.
    display.zobrazdisplej("COM4", "Rohlík", 0);
    display.zobrazdisplej("COM4", "7.50 Kč", 1);
    EXPECT_EQ(pty.rest(), "");
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST(CustomerDisplay, EachFailureHasItsMessage)
{
    using Arrange = std::function<void(const TempFolder&, const Pty&, std::optional<SerialPort>&)>;
    // The third argument of arrange lets a case leave an open port behind that outlasts the
    // arranging.
    struct Case { const char* what; Arrange arrange; RecordingDialogs::Box box; };
    const Case cases[] = {
        {"no such port", [](const TempFolder&, const Pty&, auto&) {},
         {"message", "Chyba", "Nelze otevřít COM port. Zkontrolujte nastavení."}},
        {"port held by someone else",
         [](const TempFolder& folder, const Pty& pty, auto& holder) {
             pty.link_as(folder.path(), 1);
             holder = SerialPort::open(pty.device(), SerialAccess::read_write);
         },
         {"message", "Chyba", "Nelze otevřít COM port. Zkontrolujte nastavení."}},
        {"not a serial line", [](const TempFolder& folder, const Pty&, auto&) { folder.write("com1", ""); },
         {"message", "chyba", "Nelze ziskat stav com portu"}},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        Pty pty;
        // Lives until the end of the round, so the port is still held while the display tries to
        // open it.
        std::optional<SerialPort> holder;
        c.arrange(folder, pty, holder);
        RecordingDialogs dialogs;
        CustomerDisplay display(ports_in(folder), dialogs);
        display.zobrazdisplej("COM1", "x", 0);
        EXPECT_THAT(dialogs.boxes, ::testing::ElementsAre(c.box)) << c.what;
        EXPECT_TRUE(display.latched()) << c.what;
    }
}

TEST(PrinterDetection, TheFirstPortThatTakesTheTextWins)
{
    TempFolder folder;
    fs::create_symlink("/dev/full", folder / "com1");  // opens, but refuses every byte
    Pty com2, com5;
    com2.link_as(folder.path(), 2);
    com5.link_as(folder.path(), 5);

    std::string before_pause;
    std::vector<std::chrono::milliseconds> pauses;
    // A starting value that is no port name, so that finding COM2 afterwards proves it was
    // replaced.
    std::string detected = "{}";
    // Reading during the pause takes the text off the terminal, so the later read finds only what
    // was sent after it.
    najditiskarnu(detected, ports_in(folder), [&](std::chrono::milliseconds time) {
        pauses.push_back(time);
        before_pause = com2.read(detection_text.size());
    });

    EXPECT_EQ(detected, "COM2");
    EXPECT_EQ(before_pause, "Tisk\xE1rna nalezena\n\n");
    EXPECT_EQ(com2.read(1), std::string(1, '\0')) << "the zero byte comes after the pause";
    EXPECT_EQ(com2.rest(), "");
    EXPECT_EQ(com5.rest(), "") << "the search stops at the first printer";
    // COM1 refused the text and caused no pause; the single one belongs to COM2.
    EXPECT_THAT(pauses, ::testing::ElementsAre(500ms));
}

TEST(PrinterDetection, WithoutAnyPortTheDeviceStaysAsItWas)
{
    TempFolder folder;
    std::string detected = "/dev/usb/lp0";
    int pauses = 0;
    // No link exists in the folder, so the search tries the ports in vain and must leave the
    // earlier printer in place.
    najditiskarnu(detected, ports_in(folder), [&](std::chrono::milliseconds) { ++pauses; });
    EXPECT_EQ(detected, "/dev/usb/lp0");
    EXPECT_EQ(pauses, 0);
}

}  // namespace
}  // namespace nobrel::devices
