/*
 * The printer choice list is checked first against a fake system, then through libcups against
 * dead sockets and a private cupsd. An empty list means that the printers could not be read, which
 * is kept apart from a system without printers, where the fixed entries remain. The final tests
 * check the private server itself: that a job ends as a PDF, and that its process, directory and
 * environment change are gone afterwards.
 */
#include "devices/printers.h"
#include "devices/tests/private_cups.h"

#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace nobrel::devices {
namespace {

namespace fs = std::filesystem;
using test_support::PrivateCups;
using test_support::ScopedCupsServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Names = std::vector<std::string>;

const Names fixed = {"Tisk do souboru", "USB kabel", "COM port, Bluetooth"};

Names with_fixed(Names names)
{
    names.insert(names.end(), fixed.begin(), fixed.end());
    return names;
}

// Returns the same answer on each call. nullopt stands for a system that cannot report its
// printers, an empty vector for one that has none.
class FakePrinterSystem final : public PrinterSystem {
public:
    explicit FakePrinterSystem(std::optional<Names> names) : names_(std::move(names)) {}
    std::optional<Names> printers() override { return names_; }

private:
    std::optional<Names> names_;
};

TEST(PrinterChoiceList, SystemPrintersThenTheFixedEntries)
{
    struct Case { const char* what; std::optional<Names> system; Names choices; };
    const Case cases[] = {
        {"cannot report", std::nullopt, {}},
        {"no printers", Names{}, fixed},
        {"order and empty names kept", Names{"Zeta", "", "Alfa"}, with_fixed({"Zeta", "", "Alfa"})},
    };
    for (const auto& c : cases) {
        FakePrinterSystem system(c.system);
        EXPECT_EQ(printer_choice_list(system), c.choices) << c.what;
    }
}

// A fresh directory, removed again at the end of the test.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so it needs this writable string, which
        // then holds the real path.
        std::string pattern = (fs::temp_directory_path() / "nobrel-nocups-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        // The overload with an error code reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// What a cupsd that died leaves behind: the socket file with nobody listening.
fs::path dead_socket(const fs::path& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind " + path.string());
    // Closing the descriptor does not unlink the name, so the socket file stays and a later
    // connect is refused.
    close(fd);
    return path;
}

TEST(CupsPrinterChoiceList, WithoutARunningCupsOffersOnlyTheFixedEntries)
{
    TempDir dir;
    const fs::path servers[] = {dir.path() / "missing.sock", dead_socket(dir.path() / "dead.sock")};
    for (const auto& server : servers) {
        ScopedCupsServer point_at(server.string());
        CupsPrinters cups;
        EXPECT_EQ(printer_choice_list(cups), fixed) << server;
        // Proves the list came from "no CUPS here", not from a server that answered.
        EXPECT_EQ(cupsLastError(), IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) << server;
    }
}

TEST(CupsPrinterChoiceList, OffersTheQueuesInCupsOrderThenTheFixedEntries)
{
    PrivateCups server;
    server.add_pdf_printer("Zeta_Kuchyne");
    server.add_pdf_printer("Alfa_Pokladna");
    // The default stays in its place: the list is not reordered around it.
    server.set_default("Zeta_Kuchyne");
    CupsPrinters cups;
    // CUPS reports its destinations sorted by name, not in the order they were added.
    EXPECT_EQ(printer_choice_list(cups), with_fixed({"Alfa_Pokladna", "Zeta_Kuchyne"}));
}

TEST(CupsPrinterChoiceList, ARunningCupsWithoutQueuesOffersOnlyTheFixedEntries)
{
    PrivateCups server;
    CupsPrinters cups;
    EXPECT_EQ(printer_choice_list(cups), fixed);
}

TEST(CupsPrinterChoiceList, ARunningCupsThatRefusesLeavesTheListEmpty)
{
    PrivateCups server(PrivateCups::Options{.refuse_printer_list = true});
    // Adding a queue still works here because only the listing operation is refused. The queue
    // exists, so the empty list can only come from the refusal.
    server.add_pdf_printer("Pokladna");
    CupsPrinters cups;
    EXPECT_THAT(printer_choice_list(cups), IsEmpty());
    EXPECT_EQ(cupsLastError(), IPP_STATUS_ERROR_FORBIDDEN) << server.error_log();
}

std::string pdf_text(const fs::path& pdf)
{
    // The path stands in single quotes for the shell and must not contain one itself; the final
    // dash sends the text to standard output.
    std::string command = "pdftotext -q '" + pdf.string() + "' -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string text;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
    return text;
}

TEST(PrivateCupsPrinter, PrintsIntoItsOwnPdfDirectory)
{
    PrivateCups server;
    server.add_pdf_printer("Pokladna");
    const fs::path input = server.directory() / "input.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // cupsPrintFile reads it.
    std::ofstream(input) << "Nobrel zkusebni uctenka 4711\n";

    // Through CUPS_SERVER, as the program itself will print.
    int job = cupsPrintFile("Pokladna", input.c_str(), "uctenka", 0, nullptr);
    ASSERT_GT(job, 0) << cupsLastErrorString();
    // cupsPrintFile returns once the job is queued; the PDF can only be counted and read after the
    // job has left the queue.
    ASSERT_TRUE(server.wait_until_idle(std::chrono::seconds(60))) << server.error_log();

    const auto pdfs = server.pdf_files();
    ASSERT_EQ(pdfs.size(), 1u) << server.error_log();
    // The name comes from the job title passed to cupsPrintFile, not from input.txt.
    EXPECT_EQ(pdfs[0].filename(), "uctenka.pdf");
    EXPECT_THAT(pdf_text(pdfs[0]), ::testing::HasSubstr("Nobrel zkusebni uctenka 4711"));
}

TEST(PrivateCupsPrinter, StopsItsDaemonAndRestoresTheEnvironment)
{
    // An optional keeps an unset variable apart from one set to an empty text.
    auto current = [] {
        const char* value = std::getenv("CUPS_SERVER");
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto at_start = current();
    {
        const std::string elsewhere = "/nonexistent/nobrel-elsewhere.sock";
        ScopedCupsServer outer(elsewhere);
        fs::path dir;
        pid_t pid = -1;
        {
            PrivateCups server;
            dir = server.directory();
            pid = server.pid();
            ASSERT_GT(pid, 0);
            // Signal 0 delivers nothing and only asks whether the process exists.
            ASSERT_EQ(kill(pid, 0), 0);
            EXPECT_EQ(current(), server.socket_path().string());
        }
        // A dead child that nobody has waited for would still answer signal 0, so this also proves
        // that the daemon was reaped.
        EXPECT_NE(kill(pid, 0), 0) << "cupsd " << pid << " still runs";
        EXPECT_FALSE(fs::exists(dir));
        EXPECT_EQ(current(), elsewhere);
    }
    EXPECT_EQ(current(), at_start);
}

}  // namespace
}  // namespace nobrel::devices
