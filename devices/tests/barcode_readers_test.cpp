/*
 * Checks the way of a barcode from a device to the page, in two halves. The first half runs a
 * serial or a USB reader on its own thread behind a ReaderLink, feeds it from a pseudo-terminal or
 * a recorded HID library, and watches the notes that come out: codes, or a message that the device
 * is not available. The second half calls prectenkod directly with a code as a reader hands it
 * over, and checks the typed keys, the remembered code, the catalogue lookup and the script sent
 * to the page. Because the readers poll on another thread, a test first waits for notes or for the
 * link to close, and only then asserts that nothing more came.
 */
#include "devices/cteckavlakno.h"
#include "devices/cteckavlakno2.h"
#include "devices/prectenkod.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"
#include "devices/tests/pty.h"
#include "devices/tests/recorded_hid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace nobrel::devices {
namespace {

using namespace std::chrono_literals;
using test_support::Pty;
using test_support::RecordedHid;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Note = std::pair<ReaderNote::Kind, std::string>;

/// The main thread's end of a reader link: every note the readers handed over, in order.
class Notes {
public:
    // The callback captures this object, so a Notes must stay where it was built for as long as
    // its link can deliver.
    Notes() : link_(std::make_shared<ReaderLink>([this](ReaderNote note) { add(std::move(note)); })) {}
    // Runs before the members go: a reader still running could otherwise call add() on a destroyed
    // mutex or vector. The wait is limited to five seconds.
    ~Notes() { link_->close(5s); }

    ReaderLink& link() { return *link_; }
    std::shared_ptr<ReaderLink> shared() { return link_; }

    /// Waits until `count` notes have come or the time is up; the notes so far.
    std::vector<Note> wait_for(std::size_t count, std::chrono::milliseconds limit = 10s)
    {
        // The notes are copied out under the lock, so the caller can look at them while the reader
        // goes on adding.
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wake-ups and against notes that came before the
        // wait began. On a timeout the list is simply shorter than `count`; with a limit of 0ms
        // the call is a snapshot of what is there now.
        arrived_.wait_for(lock, limit, [&] { return notes_.size() >= count; });
        return notes_;
    }

private:
    // The counterpart of wait_for(): it stores the note under the same mutex and wakes the waiting
    // test, which then counts again.
    void add(ReaderNote note)
    {
        std::lock_guard lock(mutex_);
        notes_.emplace_back(note.kind, std::move(note.text));
        arrived_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Note> notes_;
    // Declared last, so it is built after the mutex, the condition and the list that its callback
    // uses, and is released before them.
    std::shared_ptr<ReaderLink> link_;
};

// Short names for the two kinds, so that an expected note reads as Note(code, "...").
constexpr auto code = ReaderNote::Kind::code;
constexpr auto message = ReaderNote::Kind::message;

/// The serial reader on COM3 of a working folder, running on its thread.
struct SerialReaderRig {
    // The order matters: com3 must stand in the folder before the reader starts, since a missing
    // port makes it tell so and end. The constructor then waits for the port to be set up, so that
    // a test's first bytes meet a configured line. ADD_FAILURE is used because gtest's ASSERT
    // macros do not compile in a constructor.
    SerialReaderRig()
    {
        pty.link_as(folder.path(), 3);
        notes.link().start([reader = cteckavlakno(3, names())](ReaderLink& link) { reader.run(link); });
        if (!pty.wait_until_set_up()) ADD_FAILURE() << "the reader did not set its port up";
    }
    // Both places lie inside the temporary folder, so the tests do not depend on the serial ports
    // of the machine they run on.
    SerialPortNames names() const { return SerialPortNames{folder.path(), (folder / "ttyS").string()}; }

    testing::TempFolder folder;
    Pty pty;
    // Last member, so first destroyed: the reader is told to end while the pseudo-terminal and the
    // folder still exist.
    Notes notes;
};

// The note keeps the CR LF; taking it off is the work of code_read(), tested further down.
TEST(SerialReader, ACodeWithItsLineEndIsOneEvent)
{
    SerialReaderRig rig;
    rig.pty.send("12345\r\n");
    EXPECT_THAT(rig.notes.wait_for(1), ElementsAre(Note(code, "12345\r\n")));
    // Nothing more comes in the next rounds: the next event is the next code sent, alone.
    rig.pty.send("67890\r\n");
    // An extra event, such as a lone line end split off the first code, would stand between the
    // two notes and fail the match.
    EXPECT_THAT(rig.notes.wait_for(2), ElementsAre(Note(code, "12345\r\n"), Note(code, "67890\r\n")));
}

// The reader does not split at line ends: what has gathered by the time of a read becomes one
// note. The two sends follow each other directly so that they fall into the same round.
TEST(SerialReader, TwoCodesWithinOneRoundArriveJoined)
{
    SerialReaderRig rig;
    rig.pty.send("111\r\n");
    rig.pty.send("222\r\n");
    EXPECT_THAT(rig.notes.wait_for(1), ElementsAre(Note(code, "111\r\n222\r\n")));
}

TEST(SerialReader, TheCodeEndsAtAZeroByteAndIsReadAsWindows1250)
{
    SerialReaderRig rig;
    // The length is given because a plain literal would stop at the zero byte: six bytes of text,
    // the zero and four bytes of "rest" make 11. In Windows-1250, 0xC8 is Č and 0xE1 is á, and the
    // note carries them as UTF-8.
    rig.pty.send(std::string("\xC8\xE1st 9\0rest", 11));
    EXPECT_THAT(rig.notes.wait_for(1), ElementsAre(Note(code, "Část 9")));
}

TEST(SerialReader, ThePortIsHeldExclusivelyAt9600BaudWith8DataBitsNoParityAndOneStopBit)
{
    SerialReaderRig rig;
    // The first read shows that the reader has the port set up.
    rig.pty.send("1\r\n");
    // ASSERT, because the settings checked below mean nothing until the reader has the port.
    ASSERT_EQ(rig.notes.wait_for(1).size(), 1u);
    const termios line = rig.pty.settings();
    EXPECT_EQ(cfgetispeed(&line), B9600);
    EXPECT_EQ(cfgetospeed(&line), B9600);
    // CSIZE masks the bits for the character size, which are compared as a whole; in the next
    // check both flags must be clear, PARENB for no parity and CSTOPB for one stop bit instead of
    // two.
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);
    // The rig's reader still holds the port here, so the second open has to fail.
    EXPECT_FALSE(SerialPort::open(rig.folder / "com3", SerialAccess::read_write)) << "a second open of the port";
}

TEST(SerialReader, AMissingPortIsToldOnceAndTheReaderEnds)
{
    const std::pair<const char*, std::string> cases[] = {
        {"no link and no system port", ""},
        {"a link to a port that is gone", "gone"},
    };
    for (const auto& [name, link_target] : cases) {
        SCOPED_TRACE(name);
        testing::TempFolder folder;
        // The target is never created, so com3 exists as a link that leads nowhere. In the first
        // case the folder stays empty, without a com3 or a ttyS entry.
        if (!link_target.empty()) std::filesystem::create_symlink(folder / link_target, folder / "com3");
        Notes notes;
        notes.link().start([reader = cteckavlakno(3, SerialPortNames{folder.path(), (folder / "ttyS").string()})](
                               ReaderLink& link) { reader.run(link); });
        EXPECT_THAT(notes.wait_for(1),
                    ElementsAre(Note(message, "Port COM3 není dostupný. Připojte čtečku, nebo zkontrolujte "
                                                   "nastavení.")));
        // Closing first makes the count after it final: with the thread ended, a snapshot is
        // enough to show that the message was not repeated.
        EXPECT_TRUE(notes.link().close(5s)) << "the reader's thread has ended";
        EXPECT_EQ(notes.wait_for(2, 0ms).size(), 1u);
    }
}

TEST(SerialReader, ClosingTheLinkEndsAPollingReaderAndNothingMoreIsDelivered)
{
    SerialReaderRig rig;
    rig.pty.send("5\r\n");
    ASSERT_EQ(rig.notes.wait_for(1).size(), 1u);
    // Once close() says so the reader's thread has ended: nothing is left that could deliver.
    ASSERT_TRUE(rig.notes.link().close(3s));
    rig.pty.send("6\r\n");
    // No waiting time is needed for the second code, because the thread that would have read it
    // has ended.
    EXPECT_EQ(rig.notes.wait_for(2, 0ms).size(), 1u);
}

// The test keeps its own pointer to `hid`, so it can queue reports while the reader runs and look
// at the recording afterwards.
void start_usb_reader(Notes& notes, std::shared_ptr<RecordedHid> hid, const std::string& product_piece)
{
    notes.link().start([reader = cteckavlakno2(product_piece, hid)](ReaderLink& link) { reader.run(link); });
}

// Only the characters 0 to 9 are kept and everything between them is skipped. 00 38 35 39 0D gives
// "859", while 1E 1F 20 lie below '0' (30) and give nothing. The third row shows that a zero byte
// does not end the code here, unlike in the serial reader: the 3 behind it still counts.
TEST(UsbReader, TheCodeIsTheDigitsOfAReport)
{
    const std::pair<std::vector<unsigned char>, std::string> cases[] = {
        {{0x00, 0x38, 0x35, 0x39, 0x0D}, "859"},
        {{0x00, 0x02, 0x00, 0x1E, 0x1F, 0x20}, ""},
        {{'A', '1', 0xFF, '2', 0x00, '3', '\r', '\n'}, "123"},
        {{'0', '9'}, "09"},
    };
    // The size is passed along because a report may begin with or contain a zero byte, where a
    // plain C string would end.
    for (const auto& [report, text] : cases)
        EXPECT_EQ(usb_code_of(std::string_view(reinterpret_cast<const char*>(report.data()), report.size())), text);
}

TEST(UsbReader, TheFirstReportIsThrownAwayAndEveryLaterOneIsAnEventEvenWithoutDigits)
{
    auto hid = std::make_shared<RecordedHid>();
    // "999" waits in the device before the reader starts, so it is the report that gets thrown
    // away and must not appear among the notes.
    hid->devices = {{{0x0c2e, 0x0b61, "Honeywell ctecka_usb 1"}, {{'9', '9', '9'}}}};
    Notes notes;
    start_usb_reader(notes, hid, "ctecka_usb");
    // The report waiting at the start goes with the first read; these come after it.
    hid->queue(0, {0x00, 0x38, 0x35, 0x39, 0x0D});
    hid->queue(0, {});  // a failed read
    hid->queue(0, {0x00, 0x0D});
    // Three reports were queued but two notes are expected: the failed read gives none, while the
    // report without digits gives an empty code.
    EXPECT_THAT(notes.wait_for(2), ElementsAre(Note(code, "859"), Note(code, "")));
    EXPECT_TRUE(notes.link().close(3s));
    // The recording is shared with the reader's thread, so it is read under its mutex.
    std::lock_guard lock(hid->mutex);
    EXPECT_TRUE(hid->nonblocking);
    // The discarded read, "859", the failed read and the report without digits make four; idle
    // polling may add more, hence "at least". ASSERT, as the list is indexed next.
    ASSERT_GE(hid->read_sizes.size(), 4u);
    EXPECT_EQ(hid->read_sizes[0], 17u);
    EXPECT_EQ(hid->read_sizes[1], 256u);
}

TEST(UsbReader, TheLastDeviceWhoseProductStringHoldsTheTextIsOpened)
{
    auto hid = std::make_shared<RecordedHid>();
    // The text may stand anywhere in the product string, and upper and lower case differ: 0x1111
    // and 0x3333 match, "CTECKA_USB" does not. Of the two the later one wins.
    hid->devices = {
        {{0x1111, 0x0001, "xctecka_usb"}, {}},
        {{0x2222, 0x0002, "Keyboard"}, {}},
        {{0x3333, 0x0003, "ctecka_usb druha"}, {}},
        {{0x4444, 0x0004, "CTECKA_USB"}, {}},
        {{0x5555, 0x0005, ""}, {}},
    };
    Notes notes;
    start_usb_reader(notes, hid, "ctecka_usb");
    // Without this wait, close() could end the reader before it had opened anything.
    ASSERT_TRUE(hid->wait_reading()) << "the reader never read from a device";
    EXPECT_TRUE(notes.link().close(3s));
    EXPECT_THAT(notes.wait_for(1, 0ms), IsEmpty());
    std::lock_guard lock(hid->mutex);
    // Exactly one entry: the earlier match is passed over, not opened and closed again.
    EXPECT_THAT(hid->opened, ElementsAre(std::pair<std::uint16_t, std::uint16_t>(0x3333, 0x0003)));
}

TEST(UsbReader, ANameThatNoDeviceHasIsToldOnceAndTheReaderEnds)
{
    // Spelt out in full, so that a change to the wording shows up here.
    const std::string unavailable = "Nemohu otevřít čtečku. Zkontolujte nastavení a zda je čtečka připojena.";
    struct Case {
        const char* name;
        std::vector<RecordedHid::Device> devices;
        std::string piece;
    };
    const Case cases[] = {
        {"no product string holds it", {{{0x1111, 1, "Keyboard"}, {}}, {{0x2222, 2, ""}, {}}}, "ctecka_usb"},
        {"no device at all", {}, "ctecka_usb"},
        {"an empty text and no device", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hid = std::make_shared<RecordedHid>();
        hid->devices = c.devices;
        Notes notes;
        start_usb_reader(notes, hid, c.piece);
        EXPECT_THAT(notes.wait_for(1), ElementsAre(Note(message, unavailable)));
        EXPECT_TRUE(notes.link().close(3s));
        EXPECT_EQ(notes.wait_for(2, 0ms).size(), 1u);
    }
}

TEST(UsbReader, ADeviceThatCannotBeOpenedIsTold)
{
    // Listed, but gone by the time it is opened.
    class Vanishing final : public HidDevices {
    public:
        bool init() override { return true; }
        std::vector<HidDeviceEntry> enumerate() override { return {{0x1111, 0x0001, "ctecka_usb"}}; }
        // Null stands for a device that cannot be opened; the reader has to answer with the same
        // kind of message as for a name it does not find.
        std::unique_ptr<HidDevice> open(std::uint16_t, std::uint16_t) override { return nullptr; }
    };
    Notes notes;
    notes.link().start([reader = cteckavlakno2("ctecka_usb", std::make_shared<Vanishing>())](ReaderLink& link) {
        reader.run(link);
    });
    EXPECT_THAT(notes.wait_for(1), ElementsAre(Note(message, usb_reader_unavailable)));
}

TEST(UsbReader, WithoutAWorkingLibraryTheReaderEndsSilently)
{
    auto hid = std::make_shared<RecordedHid>();
    hid->initialises = false;
    // A matching device is listed on purpose, so the silence cannot come from having nothing to
    // open.
    hid->devices = {{{0x1111, 0x0001, "ctecka_usb"}, {}}};
    Notes notes;
    start_usb_reader(notes, hid, "ctecka_usb");
    EXPECT_TRUE(notes.link().close(3s));
    EXPECT_THAT(notes.wait_for(1, 0ms), IsEmpty());
    EXPECT_THAT(hid->opened, IsEmpty());
}

/// Keys as the handler would type them, with the focus where the test puts it.
class RecordedKeys final : public KeySimulation {
public:
    bool focus_elsewhere() override { return elsewhere; }
    void type_keypad_digit(int digit) override { typed.push_back(digit); }
    bool elsewhere = false;
    std::vector<int> typed;
};

TEST(ReadCode, WhiteSpaceAtTheEndGoesAndAtTheStartStays)
{
    // Trailing spaces, tabs, vertical tabs, form feeds and line ends go, and a text made only of
    // them becomes empty. Line ends inside stay, so two codes that arrived joined remain one text.
    const std::pair<std::string, std::string> cases[] = {
        {"12345\r\n", "12345"}, {" 12 \t\v\f", " 12"}, {"\r\n", ""}, {"8594\n\r\n123", "8594\n\r\n123"}, {"", ""},
    };
    for (const auto& [text, result] : cases) EXPECT_EQ(code_read(text), result) << text;
}

TEST(ReadCode, TheCodeIsRememberedLookedUpAndInTypingModeTypedWhenAnotherApplicationHasTheFocus)
{
    struct Case {
        const char* name;
        bool typing_mode;
        bool focus_elsewhere;
        std::vector<int> typed;
    };
    const Case cases[] = {
        {"typing mode, another application in front", true, true, {1, 2, 3}},
        {"typing mode, the cash register in front", true, false, {}},
        {"no typing mode", false, true, {}},
    };
    testing::TempFolder folder;
    testing::RecordingDialogs dialogs;
    storage::GoodsCatalogue catalogue(folder / "zbozi.sqlite", dialogs);
    catalogue.zalozzbozi();
    // Stored under the bare code, while the reader's text below ends in CR LF: the lookup succeeds
    // only with the trimmed code. The six fields come back as the six arguments of ctecka(), in
    // this order.
    catalogue.ulozzbozi("12A3", {"Pero", "2", "21", "15", "", ""});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedKeys keys;
        keys.elsewhere = c.focus_elsewhere;
        testing::RecordingPage page;
        std::string poslednikod = "old";
        // The keypad gets only the digits, so "12A3" is typed as 1, 2, 3, although it is
        // remembered and looked up whole. No learning state is passed here; the call works without
        // one.
        prectenkod("12A3\r\n", {c.typing_mode, keys, poslednikod, catalogue, page});
        EXPECT_EQ(keys.typed, c.typed);
        EXPECT_EQ(poslednikod, "12A3");
        EXPECT_THAT(page.scripts, ElementsAre("ctecka(\"Pero\", \"2\", \"21\", \"15\", \"\", \"\");"));
    }
}

TEST(ReadCode, AnEmptyCodeIsIgnored)
{
    testing::TempFolder folder;
    testing::RecordingDialogs dialogs;
    storage::GoodsCatalogue catalogue(folder / "zbozi.sqlite", dialogs);
    catalogue.zalozzbozi();
    // An article under the empty code makes the test strict: if an empty read went as far as the
    // lookup, it would be found and would fill the page.
    catalogue.ulozzbozi("", {"Nic", "1", "21", "1", "", ""});  // stored by an older version
    RecordedKeys keys;
    keys.elsewhere = true;
    testing::RecordingPage page;
    std::string poslednikod = "859";
    CodeLearning learning{"859", ""};
    // All three reports are empty once trimmed. Neither the last code nor the pending unknown code
    // may be lost through them.
    for (const char* report : {"", " \r\n", "\t"}) prectenkod(report, {true, keys, poslednikod, catalogue, page, &learning});
    EXPECT_EQ(poslednikod, "859");
    EXPECT_THAT(keys.typed, IsEmpty());
    EXPECT_THAT(page.scripts, IsEmpty()) << "nothing fills the fields by itself";
    EXPECT_EQ(learning.unknown, "859");
}

TEST(ReadCode, OnlyAnUnknownCodeReadTwiceInARowMayBeLearnt)
{
    testing::TempFolder folder;
    testing::RecordingDialogs dialogs;
    storage::GoodsCatalogue catalogue(folder / "zbozi.sqlite", dialogs);
    catalogue.zalozzbozi();
    catalogue.ulozzbozi("111", {"Rohlík", "1", "12", "3.50", "", ""});
    catalogue.ulozzbozi("222", {"Chléb", "1", "12", "32", "", ""});
    RecordedKeys keys;
    testing::RecordingPage page;
    std::string poslednikod;
    CodeLearning learning;
    // The last code and the learning state live outside the lambda, so each read builds on what
    // the reads before it left behind.
    auto read = [&](const char* code) { prectenkod(code, {false, keys, poslednikod, catalogue, page, &learning}); };

    // Two known codes: whatever the page then sends is stored under neither.
    read("111");
    read("222");
    EXPECT_FALSE(learning.take("222"));
    EXPECT_FALSE(learning.take("111"));

    // An unknown code once, then another unknown code: the keyed fields belong to neither.
    read("333");
    read("444");
    // "444" has been read only once, and the read of "333" before it does not count towards it.
    EXPECT_FALSE(learning.take("444"));

    // The learning loop: unknown, keyed, read again.
    read("444");
    // "444" has now been read twice in a row. Asking for another code is refused without using up
    // the permission; the first take("444") uses it up, so the next one fails.
    EXPECT_FALSE(learning.take("333"));
    EXPECT_TRUE(learning.take("444"));
    EXPECT_FALSE(learning.take("444")) << "once per loop";

    // A known code between the two reads ends the loop.
    read("555");
    read("111");
    read("555");
    // The known "111" broke the sequence, so the second "555" counts as a first read again.
    EXPECT_FALSE(learning.take("555"));
    EXPECT_FALSE(learning.take(""));
}

}  // namespace
}  // namespace nobrel::devices
