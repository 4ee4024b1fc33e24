/*
 * Prints receipts through a ReceiptPrinter whose surroundings are recorders, a temporary folder
 * and pseudo-terminals, and checks the exact bytes or page that come out. A Register holds the
 * state of one cash register: a test sets its page and settings, calls print(), then looks at
 * files, terminals, system prints, dialogs, page scripts and pauses. The value of
 * settings.tiskarna decides where the output goes. The late exchange and the pause are callbacks,
 * so a test can change the page or read the terminal in the middle of a print. The print command
 * tests start real processes and learn of their end through a FIFO.
 */
#include "devices/receipt_printing.h"
#include "devices/print_command.h"
#include "devices/tests/pty.h"

#include "core/testing/fixed_clock.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nobrel::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Pty;
using testing::RecordingDialogs;
using testing::RecordingPage;
using testing::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// The page's preview as the live document serialises it.
std::string page_showing(const std::string& receipt)
{
    // One pass over the characters, so the ampersand of an entity just added is not escaped again:
    // "<Brie>" becomes "&lt;Brie&gt;", while a written "&lt;" becomes "&amp;lt;".
    std::string escaped;
    for (char c : receipt) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else escaped += c;
    }
    return "<html><body><!--nekoukej--><pre id=\"ucet\" contenteditable=\"true\">" + escaped
           + "</pre><!--nekoukej2--></body></html>";
}

/// A registered receipt as the page shows it (its lines end CR LF when read back).
const std::string receipt_lines[] = {
    "Obchod U Lípy",
    "Položka                  počet DPH     Kč",
    "Rohlík                     2    15      7",
    "Celkem Kč                            7.00",
    "Číslo účtenky: 58",
    "bkp: 5A1B2C3D-6E7F8091-A2B3C4D5-E6F70819-2A3B",
};

// Puts the ending between the lines and none after the last. An empty text is taken to mean the
// first line, which holds because the first receipt line is not empty.
std::string with_endings(const std::string& ending)
{
    std::string text;
    for (const auto& line : receipt_lines) text += (text.empty() ? "" : ending) + line;
    return text;
}

// The arguments of one call to the system printer, held by value because the references given to
// print() may not outlive the call.
struct Print {
    std::string printer;
    std::string page;
    PrintLayout layout;
};

// Keeps the calls in their order and prints nothing. An empty list after a print therefore proves
// that the output did not go to the system printer.
class RecordingSystemPrinter final : public SystemPrinter {
public:
    void print(const std::string& printer, const std::string& page, const PrintLayout& layout) override
    {
        prints.push_back({printer, page, layout});
    }
    std::vector<Print> prints;
};

/// The cash register around one printing: its working folder, page, settings and recorders.
class Register {
public:
    // The folders and device names given to the printer lie in the temporary folder, so a test
    // reaches no real USB, serial or parallel device. The last name is a prefix: LPT1 becomes
    // no-such-lp0. Both callbacks capture this, so a Register must stay at the address where it
    // was built.
    Register()
        : printer_({page, dialogs, clock, system_printer, [this] { late_exchange(); },
                    [this](std::chrono::milliseconds time) { on_pause(time); }},
                   {folder.path(), folder / "bin", folder / "usb", (folder / "no-such-tty").string(),
                    (folder / "no-such-lp").string()})
    {
        fs::create_directory(folder / "usb");
        // A test that does not call show() prints the six receipt lines, number 58.
        show(with_endings("\n"));
    }

    // Replaces the whole page, so it can also be called between two prints or from within a
    // callback during one.
    void show(const std::string& receipt) { page.source = page_showing(receipt); }
    // Passes the members as they are at this moment. Changes to settings between two calls take
    // effect on the second, while the printer object and what it remembers stay the same.
    void print() { printer_.vytiskniuctenku(settings, flags, receipt); }

    TempFolder folder;
    RecordingPage page;
    RecordingDialogs dialogs;
    testing::FixedClock clock{std::chrono::system_clock::now()};
    RecordingSystemPrinter system_printer;
    // Left empty, the exchange is still counted but changes nothing.
    std::function<void()> exchange;  ///< what the late exchange does
    std::function<void()> at_pause;  ///< what happens while printing pauses
    std::vector<std::chrono::milliseconds> pauses;
    int exchanges = 0;
    config::Settings settings;
    eet::Flags flags;
    receipts::uctenka receipt;

private:
    // Counts before it calls the hook, so the number is right even when a test sets no hook.
    void late_exchange()
    {
        ++exchanges;
        if (exchange) exchange();
    }
    // Returns without sleeping, which keeps the tests fast. The hook runs while the print is
    // halted here, so it sees just what was sent before the pause.
    void on_pause(std::chrono::milliseconds time)
    {
        pauses.push_back(time);
        if (at_pause) at_pause();
    }

    // Declared last on purpose of order: the recorders, clock and folder it is given are
    // constructed before it and destroyed after it.
    ReceiptPrinter printer_;
};

// The receipt lines in windows-1250 with CR LF between them and nothing after the last, so each
// target's line feeds are added by the test. The literal is split after \xE8 because the following
// "e" is a hexadecimal digit and would be read as part of the escape.
const std::string receipt_bytes_1250 =
    "Obchod U L\xEDpy\r\nPolo\x9Eka                  po\xE8" "et DPH     K\xE8\r\n"
    "Rohl\xEDk                     2    15      7\r\nCelkem K\xE8                            7.00\r\n"
    "\xC8\xEDslo \xFA\xE8tenky: 58\r\nbkp: 5A1B2C3D-6E7F8091-A2B3C4D5-E6F70819-2A3B";

TEST(ReceiptPrinting, SerialPrinterGetsTheCharactersThreeLineFeedsThenAZeroByte)
{
    Register r;
    Pty com3;
    com3.link_as(r.folder.path(), 3);
    r.settings.tiskarna = "COM3";
    r.show("Rohlík 3 ks.");  // 12 characters
    std::string before_pause;
    // The 12 characters take 12 bytes in windows-1250, and three line feeds make 15. Had the pause
    // come before the text was written, this read would time out and return less.
    r.at_pause = [&] { before_pause = com3.read(15); };

    r.print();

    EXPECT_EQ(before_pause, "Rohl\xEDk 3 ks.\n\n\n");
    // The zero byte was not among the bytes read during the pause, so finding it here shows that
    // it is sent afterwards.
    EXPECT_EQ(com3.read(1), std::string(1, '\0'));
    EXPECT_EQ(com3.rest(), "");
    EXPECT_THAT(r.pauses, ElementsAre(500ms));
    EXPECT_THAT(r.system_printer.prints, IsEmpty());
    EXPECT_THAT(r.dialogs.boxes, IsEmpty());
}

TEST(ReceiptPrinting, TheFileIsReplacedOnEveryPrint)
{
    // All three settings end in a plain file of the working folder; the fixed choice "Tisk do
    // souboru" writes to vystup.txt.
    struct Case { const char* what; const char* tiskarna; const char* file; };
    const Case cases[] = {
        {"the file by name", "vystup.txt", "vystup.txt"},
        {"the print-to-file choice", "Tisk do souboru", "vystup.txt"},
        {"a printer port name", "USB001", "USB001"},
    };
    for (const auto& c : cases) {
        Register r;
        r.settings.tiskarna = c.tiskarna;
        // The old content is longer than the receipt, so appending to it or overwriting only its
        // start would leave some x behind.
        r.folder.write(c.file, std::string(5000, 'x'));
        r.print();
        EXPECT_EQ(r.folder.read(c.file), receipt_bytes_1250 + "\n\n\n\n") << c.what;

        // The second receipt is much shorter than the first, which shows that the file is also cut
        // when the same printer object writes it again.
        r.show("Káva");
        r.print();
        EXPECT_EQ(r.folder.read(c.file), "K\xE1va\n\n\n\n") << c.what;
        EXPECT_THAT(r.system_printer.prints, IsEmpty()) << c.what;
    }
}

TEST(ReceiptPrinting, UsbPrinterGetsTheReceiptFourLineFeedsAndTheTail)
{
    // The numbers in usbtisk become single bytes followed by a line feed. 300 does not fit a byte
    // and leaves 300 - 256 = 44, text that is no number gives 0, and an empty setting adds
    // nothing, not even the line feed.
    struct Case { const char* usbtisk; std::string tail; };
    const Case cases[] = {
        {"27 105", {27, 105, 10}},
        {"", ""},
        {"300", {44, 10}},
        {"x", {0, 10}},
    };
    for (const auto& c : cases) {
        // The first device exists before the print; the second does not, and the print creates it
        // as a file.
        for (const char* device : {"usb/lp0", "usb001{28d78fad}"}) {
            Register r;
            r.folder.write("usb/lp0", "");  // stands for the usblp device
            r.settings.tiskarna = "USB kabel";
            // With "USB kabel" chosen, the path comes from the detected printer and not from
            // tiskarna itself.
            r.settings.detected_printer = (r.folder / device).string();
            r.settings.usbtisk = c.usbtisk;
            r.show("Káva");
            r.print();
            EXPECT_EQ(r.folder.read(device), "K\xE1va\n\n\n\n" + c.tail) << device << " " << c.usbtisk;
        }
    }
}

TEST(ReceiptPrinting, AUsbPrinterThatCannotBeOpenedPrintsNothingAndSaysNothing)
{
    // The folder of the first path exists, but a missing lp device there is not created. The
    // second path cannot be created because its folder is missing.
    for (const char* device : {"usb/lp1", "unplugged/usb001{28d78fad}"}) {
        Register r;
        // Here the device path stands directly in tiskarna, without the detour through
        // detected_printer.
        r.settings.tiskarna = (r.folder / device).string();
        r.settings.usbtisk = "27 105";
        r.print();
        EXPECT_FALSE(fs::exists(r.folder / device)) << device;
        EXPECT_THAT(r.system_printer.prints, IsEmpty()) << "no other printer is tried";
        EXPECT_THAT(r.dialogs.boxes, IsEmpty());
        EXPECT_THAT(r.page.scripts, ElementsAre("uctenka_odeslano = 1;", "kolikvratit();")) << "printing goes on";
    }
}

TEST(ReceiptPrinting, AbsentSerialPortsAndFilesPassSilently)
{
    // A serial port without a link, a file in a missing folder and a parallel port without a
    // device. In each case the receipt still counts as done, so the page scripts run.
    for (const char* target : {"COM7", "missing/vystup.txt", "LPT1"}) {
        Register r;
        r.settings.tiskarna = target;
        r.print();
        EXPECT_THAT(r.dialogs.boxes, IsEmpty()) << target;
        // The serial print pauses between the line feeds and the zero byte, so no pause means that
        // it ended before that point.
        EXPECT_THAT(r.pauses, IsEmpty()) << target;
        EXPECT_THAT(r.system_printer.prints, IsEmpty()) << target;
        EXPECT_THAT(r.page.scripts, ElementsAre("uctenka_odeslano = 1;", "kolikvratit();")) << target;
        EXPECT_FALSE(fs::exists(r.folder / "no-such-lp0")) << "a parallel port is never created";
    }
}

TEST(ReceiptPrinting, CodePage852SendsTheBytesOfThatPage)
{
    Register r;
    Pty com1;
    com1.link_as(r.folder.path(), 1);
    r.settings.tiskarna = "COM1";
    r.settings.kodovani = 852;
    r.show("č");
    r.print();
    // In code page 852 "č" is the byte 9F. The length 5 is given because the expected string ends
    // in a zero byte, which would otherwise be lost.
    EXPECT_EQ(com1.read(5), std::string("\x9F\n\n\n\0", 5));
    EXPECT_THAT(r.dialogs.boxes, IsEmpty());

    // The system printer shows the same bytes read as the default page.
    r.settings.tiskarna = "";
    // Clearing tiskarna sends the second print to the default system printer, so just one print is
    // recorded although print() ran twice.
    r.print();
    ASSERT_EQ(r.system_printer.prints.size(), 1u);
    // The byte 9F is "č" in code page 852 but "ź" in windows-1250, and the page shows the latter.
    // It ends in four line feeds where the serial port got three and a zero byte.
    EXPECT_THAT(r.system_printer.prints[0].page, ::testing::HasSubstr("<pre>ź\n\n\n\n</pre>"));
}

TEST(ReceiptPrinting, AnUnknownCodePagePrintsTheReceiptAsItIsAndSaysSoOnce)
{
    Register r;
    r.settings.tiskarna = "vystup.txt";
    r.settings.kodovani = 9999;
    r.show("Káva");
    r.print();
    // The byte E1 is "á" in windows-1250, so the fallback is that page and the receipt is not
    // lost.
    EXPECT_EQ(r.folder.read("vystup.txt"), "K\xE1va\n\n\n\n");
    // The printer object remembers that it has spoken: after two prints there is still one box.
    r.print();
    ASSERT_EQ(r.dialogs.boxes.size(), 1u);
    EXPECT_EQ(r.dialogs.boxes[0].caption, "Message");
    EXPECT_THAT(r.dialogs.boxes[0].text, ::testing::HasSubstr("9999"));
}

TEST(ReceiptPrinting, SystemPrinterGetsThePageFontSizeMarginsAndOrientation)
{
    // The set function changes a fresh Register's settings, so no case inherits from the one
    // before. The layout values are the font size, the margin and landscape: okrtisk turns the
    // margin from 0 to 10, and a size of -3 falls back to 8.
    struct Case { const char* what; std::function<void(config::Settings&)> set; std::string printer; bool twice;
                  PrintLayout layout; };
    const Case cases[] = {
        {"default printer", [](auto&) {}, "", false, {8, 0, false}},
        {"named printer, size 11", [](auto& s) { s.tiskarna = "Kancelar"; s.tiskvelikost = 11; }, "Kancelar", false,
         {11, 0, false}},
        {"size below 1 keeps 8", [](auto& s) { s.tiskvelikost = -3; }, "", false, {8, 0, false}},
        {"side by side, margins, landscape",
         [](auto& s) { s.vedlesebe = true; s.okrtisk = true; s.nasirku = true; }, "", true, {8, 10, true}},
    };
    for (const auto& c : cases) {
        Register r;
        c.set(r.settings);
        r.show("Sýr & víno <Brie>");
        r.print();
        ASSERT_EQ(r.system_printer.prints.size(), 1u) << c.what;
        const Print& p = r.system_printer.prints[0];
        EXPECT_EQ(p.printer, c.printer) << c.what;
        EXPECT_EQ(p.layout, c.layout) << c.what;
        // The expected page is built with print_page itself, so this checks which text and how
        // many copies were asked for. The markup is pinned down in the PrintPage test below.
        EXPECT_EQ(p.page, print_page("Sýr & víno <Brie>", c.twice)) << c.what;
    }
}

TEST(PrintPage, OneCopyOrTwoSideBySideWithTheTextAsWritten)
{
    const std::string head =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1250\"></head><body>";
    // The CR is dropped, the special characters are escaped and four line feeds close the text, so
    // the printed page shows the receipt as it was written.
    EXPECT_EQ(print_page("a & b\r\n<c>", false), head + "<pre>a &amp; b\n&lt;c&gt;\n\n\n\n</pre>&nbsp;</body></html>");
    // Each of the two copies carries its own four line feeds; the cell between them only keeps
    // them apart.
    EXPECT_EQ(print_page("x", true),
              head + "<table><tr><td><pre>x\n\n\n\n</pre></td><td> &nbsp; &nbsp; &nbsp;  &nbsp; &nbsp; &nbsp; </td><td>"
                     "<pre>x\n\n\n\n</pre></td></tr></table>&nbsp;</body></html>");
}

TEST(ReceiptPrinting, ALateExchangeRunsOnceWhenTheCodesAreMissing)
{
    // Has to be declared before the cases and outlive them, since one of them keeps a pointer into
    // this string.
    const std::string with_codes = "Rohlík\nbkp: 01234567-89ABCDEF-01234567-89ABCDEF-01234567";
    // The exchange runs only when novaodeslana is set and the shown receipt has no codes. Without
    // an exchange the flag is false after the print.
    struct Case { const char* what; bool novaodeslana; const char* shown; int exchanges;
                  std::vector<std::chrono::milliseconds> pauses; bool novaodeslana_after; };
    const Case cases[] = {
        {"fresh exchange, codes missing", true, "Rohlík", 1, {300ms, 300ms}, true},
        {"fresh exchange, codes there", true, with_codes.c_str(), 0, {}, false},
        {"no fresh exchange", false, "Rohlík", 0, {}, false},
    };
    for (const auto& c : cases) {
        Register r;
        r.settings.tiskarna = "vystup.txt";
        r.flags.novaodeslana = c.novaodeslana;
        r.show(c.shown);
        // Setting the flag again shows two things: the print does not start a second exchange
        // because of it, and it does not clear what the exchange has set.
        r.exchange = [&] {
            // The exchange puts its codes on the page and marks a fresh exchange again.
            r.show(with_codes);
            r.flags.novaodeslana = true;
        };
        r.print();
        EXPECT_EQ(r.exchanges, c.exchanges) << c.what;
        EXPECT_EQ(r.pauses, c.pauses) << c.what;
        EXPECT_EQ(r.flags.novaodeslana, c.novaodeslana_after) << c.what;
        const std::string printed = r.folder.read("vystup.txt");
        // The codes must be in the file when the receipt had them from the start or the exchange
        // supplied them, so the page is read again after the exchange. Comparing shown with
        // with_codes compares the text, not the pointer.
        EXPECT_EQ(printed.find("bkp: ") != std::string::npos, c.exchanges == 1 || c.shown == with_codes) << c.what;
    }
}

TEST(ReceiptPrinting, SimpleModeKeepsThePrintedNumberInSjetina)
{
    // A before without a value means that the file does not exist, which differs from an empty
    // file. Only the first line is replaced, by the number 58 read from the receipt; the lines
    // after it keep their text and endings.
    struct Case { const char* what; std::optional<std::string> before; std::string after; };
    const Case cases[] = {
        {"number and two lines", "57\r\n05.03.2024 10:15:00\nRohlík 2 15 7", "58\r\n05.03.2024 10:15:00\nRohlík 2 15 7"},
        {"a single line without an ending", "57", "58\r\n"},
        {"missing file", std::nullopt, "58\r\n"},
        {"empty file", "", "58\r\n"},
    };
    for (const auto& c : cases) {
        Register r;
        r.settings.tiskarna = "vystup.txt";
        r.settings.jednoduchy_rezim = true;
        if (c.before) r.folder.write("sjetina.txt", *c.before);
        r.print();
        EXPECT_EQ(r.folder.read("sjetina.txt"), c.after) << c.what;
        EXPECT_THAT(r.dialogs.boxes, IsEmpty()) << c.what;
    }

    // Outside the simple mode the same receipt leaves the old number 57 in place.
    Register off;
    off.settings.tiskarna = "vystup.txt";
    off.folder.write("sjetina.txt", "57\r\n");
    off.print();
    EXPECT_EQ(off.folder.read("sjetina.txt"), "57\r\n");
}

TEST(ReceiptPrinting, TheTraderHearsWhenSjetinaCannotBeWritten)
{
    Register r;
    r.settings.tiskarna = "vystup.txt";
    r.settings.jednoduchy_rezim = true;
    // A directory of that name makes writing the file fail whatever rights the test runs with.
    fs::create_directory(r.folder / "sjetina.txt");
    r.print();
    ASSERT_EQ(r.dialogs.boxes.size(), 1u);
    EXPECT_EQ(r.dialogs.boxes[0].text, "Číslo účtenky 58 se nepodařilo zapsat do souboru sjetina.txt.");
    // The failed note does not undo the print: the page is still told that the receipt is done.
    EXPECT_THAT(r.page.scripts, ElementsAre("uctenka_odeslano = 1;", "kolikvratit();"));
}

/// The line a detached command writes into a FIFO once it has closed every file it wrote, read
/// here (up to a generous limit); the reading end is open before the command starts, so that its
/// write never waits for a reader.
class DoneSignal {
public:
    explicit DoneSignal(const fs::path& fifo)
    {
        // O_NONBLOCK lets the reading end open at once, where a plain open would wait for a
        // writer. If either call fails, fd_ stays -1 and opened() returns false.
        if (::mkfifo(fifo.c_str(), 0600) == 0) fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~DoneSignal()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool opened() const { return fd_ >= 0; }
    // Returns what has come so far when the time runs out or the writer closes, so a caller must
    // compare the text and not just check that it is not empty.
    std::string wait_line()
    {
        std::string got;
        // One deadline covers the whole line; each round waits only for the time that is left.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (got.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            // The wait must come before the read: a non-blocking read from a FIFO that no writer
            // has opened returns 0, which would look like a writer that had closed.
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[64];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;  // the writer closed without a whole line
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int fd_ = -1;
};

TEST(ReceiptPrinting, ThePrintCommandRunsDetachedInTheWorkingFolder)
{
    Register r;
    r.settings.tiskarna = "vystup.txt";
    // The order matters. The copy shows what the printer output held when the command ran, and the
    // FIFO is written last, so both files are complete once its line arrives.
    r.settings.prikaz_tisk = "cat vystup.txt > kopie.txt; echo $PPID > rodic.txt; echo hotovo > hotovo";
    DoneSignal done(r.folder / "hotovo");
    ASSERT_TRUE(done.opened());
    r.print();

    ASSERT_EQ(done.wait_line(), "hotovo\n") << "the command did not finish";
    EXPECT_EQ(r.folder.read("kopie.txt"), receipt_bytes_1250 + "\n\n\n\n") << "after the printer output";
    const std::string parent = r.folder.read("rodic.txt");
    // $PPID is the parent of the shell that runs the command.
    EXPECT_NE(std::stoi(parent), getpid()) << "not a child of the register";
    errno = 0;
    // With -1 it asks for any child and with WNOHANG it does not wait. The error ECHILD says that
    // there is no child at all, running or ended.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child left to reap";
    EXPECT_EQ(errno, ECHILD);
}

TEST(PrintCommand, ACommandThatFailsOrDoesNotExistIsNoConcernOfTheRegister)
{
    TempFolder folder;
    // The result tells only that the command was started. Its exit code 3, or a program that is
    // not found, does not turn it into false.
    EXPECT_TRUE(start_detached_command("exit 3", folder.path()));
    EXPECT_TRUE(start_detached_command("no-such-program-of-nobrel", folder.path()));
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ReceiptPrinting, AReceiptOfNothingIsPrintedOnlyWhenTheTraderSaysSo)
{
    const std::string nothing = "Obchod U Lípy\nCelkem Kč                            0.00\nČíslo účtenky: 0";
    for (bool yes : {false, true}) {
        Register r;
        r.settings.tiskarna = "vystup.txt";
        r.show(nothing);
        // Exactly one answer is prepared, for the one question expected.
        r.dialogs.answers.assign(1, yes);
        r.print();
        ASSERT_EQ(r.dialogs.boxes.size(), 1u);
        EXPECT_EQ(r.dialogs.boxes[0].text, "Účtenka má celkem 0.00 Kč a do EET se neposílá. Opravdu ji vytisknout?");
        EXPECT_EQ(fs::exists(r.folder / "vystup.txt"), yes);
        // After a refusal neither the file nor the page scripts appear, so the receipt stays open
        // on the page.
        EXPECT_EQ(r.page.scripts.empty(), !yes) << "a receipt not printed is not done";
    }
}

TEST(ReceiptPrinting, AnEmptiedReceiptLeavesNoBlankPaper)
{
    Register r;
    r.settings.tiskarna = "vystup.txt";
    // An empty receipt is dropped without the question that a total of 0.00 brings.
    r.show("");
    r.print();
    EXPECT_FALSE(fs::exists(r.folder / "vystup.txt"));
    EXPECT_THAT(r.dialogs.boxes, IsEmpty());
}

TEST(ReceiptPrinting, ThePageHearsThatTheReceiptIsDone)
{
    Register r;
    r.settings.tiskarna = "vystup.txt";
    r.print();
    EXPECT_THAT(r.page.scripts, ElementsAre("uctenka_odeslano = 1;", "kolikvratit();"));
    EXPECT_EQ(r.receipt.cislo_uctenky, "58");
    // The page was shown with bare line feeds, yet the stored text has CR LF, and the number is
    // kept as text without its label.
    EXPECT_EQ(r.receipt.receipt_text, with_endings("\r\n"));
}

}  // namespace
}  // namespace nobrel::devices
