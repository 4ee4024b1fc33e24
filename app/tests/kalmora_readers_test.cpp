// The real kalmora with a serial barcode reader on a pseudo-terminal behind its com3 link.
#include "core/local_time.h"
#include "core/testing/child_process.h"
#include "core/testing/temp_folder.h"
#include "devices/tests/pty.h"

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using nobrel::devices::test_support::Pty;
using nobrel::testing::Child;
using nobrel::testing::TempFolder;
using nobrel::testing::run_command;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

/// Reads of a file by any process, as inotify reports them.
class CatalogueReads {
public:
    explicit CatalogueReads(const std::filesystem::path& file) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0 && inotify_add_watch(fd_, file.c_str(), IN_ACCESS) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~CatalogueReads()
    {
        if (fd_ >= 0) close(fd_);
    }
    CatalogueReads(const CatalogueReads&) = delete;
    CatalogueReads& operator=(const CatalogueReads&) = delete;

    /// True once the file has been read since the watch began.
    bool wait(int timeout_ms)
    {
        pollfd ready{fd_, POLLIN, 0};
        return fd_ >= 0 && poll(&ready, 1, timeout_ms) > 0;
    }

private:
    int fd_;
};

TEST(KalmoraReaders, PreparesTheCatalogueLooksCodesUpAndEndsCleanlyWhileItsReaderPolls)
{
    TempFolder folder;
    std::ofstream(folder / "konfigurace.ini", std::ios::binary) << "Nastaveni\r\nctecka_com = \"3\";\r\n";
    Pty reader;
    reader.link_as(folder.path(), 3);
    Child kalmora(KALMORA_PATH, folder.path());
    ASSERT_TRUE(kalmora.read_until("načtena (memory:html.htm)", 60000)) << kalmora.output;
    ASSERT_TRUE(reader.wait_until_set_up());
    // The first backup of the day reads the catalogue too; the lookups below are told by reads.
    const std::string today = nobrel::local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder / "zaloha" / today / "obsah.txt"); }));
    const auto sql = [&](const std::string& statement) {
        return run_command("sqlite3 -separator '|' '" + (folder / "zbozi.sqlite").string() + "' \"" + statement +
                           "\"");
    };
    EXPECT_EQ(sql("SELECT type, name FROM sqlite_master WHERE tbl_name = 'zbozi' ORDER BY type;"),
              "index|zbozi_carovy_kod\ntable|zbozi\n");

    // A known code fills the page's fields from the catalogue; a second known code read before OK
    // takes them over and stores nothing. Only the learning loop stores: an unknown code read
    // twice in a row gets the fields the page holds.
    sql("INSERT INTO zbozi (carovy_kod, popis_zbozi, cena_zbozi, mnozstvi_zbozi, dph_zbozi, skladem_zbozi, "
        "skladem_kategorie) VALUES ('8594000123456', 'Rohlik', '3.50', '1', '12', '120', 'Pecivo'), "
        "('8594000123460', 'Chleba', '32.90', '1', '12', '', '');");
    // Codes read within one round come joined, so each goes only once the one before has been
    // looked up: the lookup reads the catalogue file, and its answer reaches the page in the same
    // piece of work.
    const auto read_code = [&](const std::string& code) {
        CatalogueReads reads(folder / "zbozi.sqlite");
        reader.send(code + "\r\n");
        return reads.wait(30000);
    };
    ASSERT_TRUE(read_code("8594000123456")) << "the first code was not looked up";
    ASSERT_TRUE(read_code("8594000123460"));
    ASSERT_TRUE(read_code("8594000123457"));
    ASSERT_TRUE(read_code("8594000123457"));
    const std::string rows_query = "SELECT carovy_kod, popis_zbozi, cena_zbozi, mnozstvi_zbozi, dph_zbozi, "
                                   "skladem_zbozi, skladem_kategorie FROM zbozi WHERE carovy_kod IN "
                                   "('8594000123456', '8594000123457', '8594000123460') ORDER BY carovy_kod;";
    EXPECT_TRUE(eventually([&] { return sql(rows_query).find("8594000123457|") != std::string::npos; }))
        << "the unknown code was not learnt: " << sql(rows_query) << kalmora.output;
    EXPECT_EQ(sql(rows_query), "8594000123456|Rohlik|3.50|1|12|120|Pecivo\n"
                               "8594000123457|Chleba|32.90|1|12||\n"
                               "8594000123460|Chleba|32.90|1|12||\n");

    // A code on its way while the window closes does not spoil a clean end.
    reader.send("8594000123458\r\n");
    kalmora.signal(SIGTERM);
    EXPECT_EQ(kalmora.wait_exit(15000), 0);
}

}  // namespace
