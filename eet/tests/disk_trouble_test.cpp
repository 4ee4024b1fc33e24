// Sales in a working folder whose disk fills up, or turns read-only, while the gateway is being
// asked: the real send command, journal, atomic writer and file printer, the simulator over TLS.
//
// The folder is a small tmpfs of its own, mounted in a mount namespace private to this test
// process (so it needs root, as the tests have here and in CI): "full" is a filler file written
// until the file system refuses, "read-only" a read-only bind mount laid over the folder.
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "devices/printers.h"
#include "devices/receipt_printing.h"
#include "eet/exchange.h"
#include "eet/send_command.h"
#include "receipts/receipt_reading.h"
#include "eet/tests/exchange_rig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace nobrel::eet {
namespace {

using namespace nobrel::eet::testing;
using nobrel::testing::RecordingDialogs;
using nobrel::testing::RecordingPage;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

enum class Trouble { full, read_only };

bool is_fik(const std::string& text) { return std::regex_match(text, std::regex("[0-9a-fA-F]{8}(-[0-9a-fA-F]+)+")); }

std::string describe(Trouble trouble) { return trouble == Trouble::full ? "full" : "read-only"; }

class NoSystemPrinter final : public devices::SystemPrinter {
public:
    void print(const std::string&, const std::string&, const devices::PrintLayout&) override {}
};

/// The names of the folder's files that are left halves: the atomic writer's temporaries.
std::vector<std::string> temporaries(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(entry.path().string());
    return found;
}

class DiskTrouble : public ::testing::TestWithParam<Trouble> {
protected:
    static void SetUpTestSuite()
    {
        // Made before any working folder moves onto the small file system.
        SharedFiles::get();
        TestAuthority::get();
        if (geteuid() != 0) return;
        // Mounts made from here on stay in this process and its children, and go with them.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            namespace_failed = true;
    }

    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        ASSERT_FALSE(namespace_failed) << "no private mount namespace";
        std::string pattern = (fs::temp_directory_path() / "nobrel-disk-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        disk = pattern;
        ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << std::strerror(errno);
        const char* tmpdir = std::getenv("TMPDIR");
        const std::string saved = tmpdir ? tmpdir : "";
        setenv("TMPDIR", disk.c_str(), 1);
        rig = std::make_unique<ExchangeRig>(page, dialogs);
        tmpdir ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
        rig->settings.tiskarna = devices::tisk_do_souboru;
        printer = std::make_unique<devices::ReceiptPrinter>(
            devices::PrintServices{page, dialogs, rig->clock, system_printer, nullptr, [](std::chrono::milliseconds) {}},
            devices::PrintPlaces{rig->folder.path(), rig->folder / "bin"});
    }

    void TearDown() override
    {
        if (filler.joinable()) filler.join();
        printer.reset();
        rig.reset();
        if (disk.empty()) return;
        while (umount2(disk.c_str(), MNT_DETACH) == 0) {
        }
        rmdir(disk.c_str());
    }

    /// The trouble starts once the gateway has the sale's request in hand.
    void trouble_when_posted(int request)
    {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.xml", request);
        const fs::path posted = rig->folder / "prijate" / name;
        filler = std::thread([this, posted] {
            for (int i = 0; i < 400 && !fs::exists(posted); ++i) std::this_thread::sleep_for(10ms);
            start_trouble();
        });
    }

    void start_trouble()
    {
        if (GetParam() == Trouble::full) {
            std::ofstream fill(rig->folder / "vypln", std::ios::binary | std::ios::app);
            const std::string block(4096, 'x');
            while (fill.write(block.data(), block.size()) && fill.flush()) {
            }
        } else {
            const std::string folder = rig->folder.path().string();
            troubled = mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                       mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
            return;
        }
        troubled = true;
    }

    void end_trouble()
    {
        if (filler.joinable()) filler.join();
        troubled = false;
        if (GetParam() == Trouble::full)
            fs::remove(rig->folder / "vypln");
        else
            umount2(rig->folder.path().c_str(), MNT_DETACH);
    }

    /// The sale the page shows, as a CSV receipt goes: sent silently, then printed.
    void sell(const std::string& number)
    {
        page.source = summed_page(number);
        rig->flags.tichyrezim = true;
        EXPECT_EQ(odeslatuctenku(rig->eet), SendEnd::done);
        // The disk stays full: what the journal gave back when its transaction failed is taken again.
        if (troubled && GetParam() == Trouble::full) {
            if (filler.joinable()) filler.join();
            start_trouble();
        }
        // The page shows the exchange's codes now, as the real one does after pridejbkp.
        const std::string number_line = "účtenky: " + number + "\r\n";
        page.source.insert(page.source.find(number_line) + number_line.size(), "bkp: 0A1B2C3D-4E5F6A7B\r\n");
        printer->vytiskniuctenku(rig->settings, rig->flags, receipt);
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& box : dialogs.boxes) out.push_back(box.text);
        return out;
    }

    static inline bool namespace_failed = false;
    std::string disk;
    RecordingPage page;
    RecordingDialogs dialogs;
    NoSystemPrinter system_printer;
    std::unique_ptr<ExchangeRig> rig;
    std::unique_ptr<devices::ReceiptPrinter> printer;
    receipts::uctenka receipt;
    std::thread filler;
    std::atomic<bool> troubled = false;
};

TEST_P(DiskTrouble, ASaleDuringTheExchangeIsToldWritesNoHalfFileAndGetsItsFikOnceThereIsRoom)
{
    rig->start_gateway("delay 1");
    trouble_when_posted(1);
    sell("1");
    ASSERT_TRUE(troubled) << describe(GetParam());

    // The row went in before the post; the trader hears that the receipt was not printed. A
    // full disk refuses the answer too, and the trader hears that it is not in the journal yet;
    // a folder gone read-only does not stop the journal, which writes through its open files.
    const auto told = texts();
    const std::string answer_not_journalled =
        "Výsledek odeslání účtenky 1 se nepodařilo zapsat do databáze účtenek data.sqlite";
    if (GetParam() == Trouble::full) {
        EXPECT_THAT(told, Contains(HasSubstr(answer_not_journalled))) << ::testing::PrintToString(told);
    } else {
        EXPECT_THAT(told, Not(Contains(HasSubstr(answer_not_journalled)))) << ::testing::PrintToString(told);
    }
    EXPECT_THAT(told, Contains(HasSubstr("Účtenku 1 se nepodařilo vytisknout do souboru vystup.txt")));
    EXPECT_THAT(temporaries(rig->folder.path()), IsEmpty());
    EXPECT_FALSE(fs::exists(rig->folder / "vystup.txt"));
    EXPECT_THAT(rig->folder.read("sjetina.txt"), ::testing::StartsWith("1\r\n"));
    const Rows waiting = rig->receipts_rows();
    ASSERT_THAT(waiting, SizeIs(1));
    EXPECT_EQ(waiting[0][0], "1");
    // Without room the row waits for its FIK; in a read-only folder the FIK reached it.
    EXPECT_EQ(is_fik(waiting[0][3]), GetParam() == Trouble::read_only) << waiting[0][3];
    if (GetParam() == Trouble::full) {
        EXPECT_EQ(waiting[0][3], "");
    }

    // Room again: the next sale's journal use stores the first one before it.
    end_trouble();
    dialogs.boxes.clear();
    rig->behave("answer");
    rig->clock.set(rig->clock.now() + 1min);
    sell("2");
    const Rows rows = rig->receipts_rows();
    ASSERT_THAT(rows, SizeIs(2));
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_TRUE(is_fik(rows[0][3])) << rows[0][3];
    EXPECT_EQ(rows[1][0], "2");
    EXPECT_TRUE(is_fik(rows[1][3])) << rows[1][3];
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    EXPECT_THAT(rig->folder.read("vystup.txt"), HasSubstr("tenky: 2\r\n"));
    EXPECT_THAT(temporaries(rig->folder.path()), IsEmpty());
}

TEST_P(DiskTrouble, AResendWhoseResultTheJournalCannotTakeKeepsItsQueueFile)
{
    rig->start_gateway();
    // A sale after an exchange without answer posts nothing: it goes straight into the queue.
    page.source = summed_page("1");
    receipts::read_page_receipt(page, receipt, rig->settings.sazby_dph);
    rig->flags.bezodpovedi = true;
    ASSERT_EQ(odeslanieet(rig->eet, receipt), ExchangeOutcome::no_answer);
    ASSERT_THAT(rig->queue(), SizeIs(1));
    const std::string queued = rig->queue().front();

    rig->behave("delay 1");
    trouble_when_posted(1);
    rig->clock.set(rig->clock.now() + 1min);
    rig->flags.jenfronta = true;  // the resend timer's pass: the queue only
    EXPECT_EQ(odeslatuctenku(rig->eet), SendEnd::done);
    ASSERT_TRUE(troubled) << describe(GetParam());
    EXPECT_EQ(rig->posted(), 1);
    // The gateway has the sale, the request stays queued: a full disk keeps its FIK out of the
    // journal, a read-only folder keeps the queue file from going.
    EXPECT_THAT(rig->queue(), ::testing::ElementsAre(queued));
    const std::string fik_after = rig->receipts_rows().at(0)[3];
    EXPECT_EQ(is_fik(fik_after), GetParam() == Trouble::read_only) << fik_after;
    if (GetParam() == Trouble::full) {
        EXPECT_EQ(fik_after, "");
    }

    end_trouble();
    rig->behave("answer");
    rig->clock.set(rig->clock.now() + 1min);
    rig->flags.jenfronta = true;
    EXPECT_EQ(odeslatuctenku(rig->eet), SendEnd::done);
    EXPECT_THAT(rig->queue(), IsEmpty());
    const Rows rows = rig->receipts_rows();
    ASSERT_THAT(rows, SizeIs(1));
    EXPECT_TRUE(is_fik(rows[0][3])) << rows[0][3];
    EXPECT_THAT(temporaries(rig->folder.path()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Disk, DiskTrouble, ::testing::Values(Trouble::full, Trouble::read_only),
                         [](const auto& info) { return info.param == Trouble::full ? "Full" : "ReadOnly"; });

}  // namespace
}  // namespace nobrel::eet
