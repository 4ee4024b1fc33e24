// The real kalmora with a serial barcode reader on a pseudo-terminal behind its com3 link.
#include "core/testing/child_process.h"
#include "core/testing/temp_folder.h"
#include "devices/tests/pty.h"

#include <gmock/gmock.h>

#include <csignal>
#include <fstream>

namespace {

using nobrel::devices::test_support::Pty;
using nobrel::testing::Child;
using nobrel::testing::TempFolder;
using nobrel::testing::run_command;

TEST(KalmoraReaders, PreparesTheCatalogueAndEndsCleanlyWhileItsReaderPolls)
{
    TempFolder folder;
    std::ofstream(folder / "konfigurace.ini", std::ios::binary) << "Nastaveni\r\nctecka_com = \"3\";\r\n";
    Pty reader;
    reader.link_as(folder.path(), 3);
    Child kalmora(KALMORA_PATH, folder.path());
    ASSERT_TRUE(kalmora.read_until("načtena (memory:html.htm)", 60000)) << kalmora.output;
    ASSERT_TRUE(reader.wait_until_set_up());
    reader.send("8594000123456\r\n");
    const std::string schema = "sqlite3 '" + (folder / "zbozi.sqlite").string() +
                               "' \"SELECT type, name FROM sqlite_master WHERE tbl_name = 'zbozi' ORDER BY type;\"";
    EXPECT_EQ(run_command(schema), "index|zbozi_carovy_kod\ntable|zbozi\n");
    // Two rounds of the reader's polling, then the technician's kill.
    usleep(2500 * 1000);
    // A code on its way while the window closes goes nowhere.
    reader.send("8594000123457\r\n");
    usleep(900 * 1000);
    kalmora.signal(SIGTERM);
    EXPECT_EQ(kalmora.wait_exit(15000), 0);
}

}  // namespace
