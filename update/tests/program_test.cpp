// The whole program: velmor started as a process in a program folder, against a local server.
#include "core/testing/temp_folder.h"
#include "update/installation.h"
#include "update/tests/packages.h"
#include "update/tests/update_server.h"
#include "update/tests/velmor_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>

namespace nobrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nobrel::testing::TempFolder;
using testing::ServedPackage;
using testing::TestCertificates;
using testing::UpdateServer;
using testing::VelmorRun;

// The tests match these texts byte for byte, some as part of a whole expected output, so a change
// to the program's wording has to be repeated here.
const std::string banner = "Nobrel aktualizator 1.7\n";
const std::string failed = "Chyba pri stahovani aktualizace.\nZkontrolujte pripojeni k internetu a aktualizaci opakujte.\n";
const std::string done = "Aktualizace dokoncena.\nPrejeme Vam prijemnou praci s programem.\n";
const std::string up_to_date = "Program je aktualni, aktualizace neni treba.\n";
const std::string reinstall = "\nPri pristim spusteni aktualizacniho programu bude program preinstalovan.\nSoucasne "
                              "nastaveni bude zachovano.";

/// True when the texts come in this order in the output.
::testing::AssertionResult in_order(const std::string& output, const std::vector<std::string>& texts)
{
    // Each search starts behind the previous match, so other output may lie between the texts but
    // two of them can't share a match. The list {"ab", "ab"} is found in "ab-ab", where the second
    // search starts at 2, and is missing from "ab".
    size_t at = 0;
    for (const auto& text : texts) {
        size_t found = output.find(text, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << text << "\" missing (in order) from:\n" << output;
        at = found + text.size();
    }
    return ::testing::AssertionSuccess();
}

// Counts matches that don't overlap, since the search goes on behind the whole part: "aaaa" holds
// "aa" twice. The part must not be empty, or the search would stay at the same place and the loop
// would not end.
size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

/// A program folder set up as after an earlier install, a package made with 7z, and servers.
class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also leaves out the test body, so a machine that forbids such namespaces
        // reports skipped tests and not failures.
        if (!testing::namespaces_available()) GTEST_SKIP() << "velmor needs a PID namespace of its own here";
        fs::create_directories(program);
        fs::create_directories(source / "data");
        folder.write("source/data/a.txt", "new data\n");
        folder.write("source/kalmora", "the new kalmora\n");
        folder.write("source/velmor1", "the new update program\n");
        ASSERT_TRUE(testing::make_7z(source, package_file, {"data", "kalmora", "velmor1"}, {"-t7z"}));
        package = folder.read("package.7z");
        // The authority file lies beside the configuration, which names it without a folder.
        fs::copy_file(certificates.authority, program / "aktualizace-ca.pem");
        // The old and new velmor1 differ in their text, so that a test can tell which one lies
        // under which name after an install.
        folder.write("program/velmor1", "the old update program\n");
        // With 2.txt present the program installs without asking about version 2; the test of that
        // question removes it.
        folder.write("program/2.txt", "");
    }

    /// konfigurace.ini naming the servers and the authority file.
    void configure(const UpdateServer& main, const UpdateServer& backup)
    {
        // The main entry holds just the server's base address, while the backup entry holds the
        // full address of the package. Both must lead to /nobrelv2.upd, as the test server answers
        // 404 for another path.
        folder.write("program/konfigurace.ini",
                     "Nastaveni pokladny\n"
                     "tiskarna = \"Tisk do souboru\"; //Tiskarna\n"
                     "aktualizace_server = \"" + main.base_address() + "\"; //hlavni server\n"
                     "aktualizace_zaloha = \"" + backup.base_address() + "nobrelv2.upd\"; //zalozni server\n"
                     "aktualizace_ca = \"aktualizace-ca.pem\"; //autorita serveru\n");
    }

    std::string read(const std::string& name) const { return folder.read("program/" + name); }
    bool exists(const std::string& name) const { return fs::exists(program / name); }

    // Checks the whole state after a successful install: the package kept as nobrelv2.upd, its
    // entity tag in id.txt, the previous velmor1 moved to velmor2, and neither the download
    // tmp.zip nor the backup mark zaloha.txt left over. It fits runs that began with the old
    // velmor1 in place, as SetUp writes it.
    void expect_installed(const std::string& tag) const
    {
        EXPECT_EQ(read("nobrelv2.upd"), package);
        EXPECT_EQ(read("id.txt"), tag);
        EXPECT_EQ(read("velmor2"), "the old update program\n");
        EXPECT_EQ(read("velmor1"), "the new update program\n");
        EXPECT_EQ(read("kalmora"), "the new kalmora\n");
        EXPECT_EQ(read("data/a.txt"), "new data\n");
        EXPECT_FALSE(exists("tmp.zip"));
        EXPECT_FALSE(exists("zaloha.txt"));
    }

    // Must stay the first member: the paths below are built from it and the certificates are
    // written into it. Members are destroyed in reverse order, so the folder also outlives them.
    TempFolder folder;
    fs::path program = folder / "program";
    fs::path source = folder / "source";
    fs::path package_file = folder / "package.7z";
    std::string package;
    TestCertificates certificates{folder / "certificates"};
};

TEST_F(Program, InstallsIntoAFreshFolderAfterEndingKalmora)
{
    // One server plays both the main and the backup role, so its list holds the requests of the
    // run whichever address was used.
    UpdateServer server(certificates.certificate, certificates.key, {package, "7e-12c-5f1b"});
    configure(server, server);
    // The running main program's own file is in the package: it can only be replaced once it has ended.
    fs::copy_file("/bin/sleep", program / "kalmora");

    // The status file lies outside the program folder, and passing its path is what makes the run
    // start kalmora first.
    VelmorRun run = testing::run_velmor(program, "", folder / "kalmora-status");

    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(in_order(run.output, {banner, "Stahuji novou verzi\n", "Nova verze stazena\n", "Rozbaluji nove soubory\n",
                                      "Rozbaluji data/\n", "Rozbaluji kalmora\n", "Rozbaleni probehlo v poradku\n", done}));
    EXPECT_EQ(run.output.find("Chyba"), std::string::npos) << run.output;
    expect_installed("7e-12c-5f1b");
    // A shell reports a program ended by a signal as 128 plus the signal's number, here 128 + 9 =
    // 137.
    EXPECT_EQ(folder.read("kalmora-status"), "137\n") << "kalmora was ended by SIGKILL";
    auto requests = server.requests();
    // A run that downloads makes two requests, HEAD and then GET. The fresh folder has no id.txt,
    // so the GET carries no entity tag to compare.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_FALSE(requests[1].has_if_none_match);
}

TEST_F(Program, AFailedFirstRequestEndsTheRunAndTheNextRunUsesTheBackupServer)
{
    // The status 404 applies to HEAD as well, so the run already fails on its first request.
    UpdateServer main(certificates.certificate, certificates.key, {package, "1-2", 404});
    UpdateServer backup(certificates.certificate, certificates.key, {package, "3-4"});
    configure(main, backup);

    VelmorRun first = testing::run_velmor(program, "");
    // A failed download still ends with exit status 0; the output and the files in the folder tell
    // the two outcomes apart.
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.output, banner + "Stahuji novou verzi\n" + failed);
    // This mark is what sends the next run to the backup server. The failed run itself doesn't
    // turn to it, as the empty request list below shows.
    EXPECT_EQ(read("zaloha.txt"), " \n");
    EXPECT_FALSE(exists("nobrelv2.upd"));
    EXPECT_TRUE(backup.requests().empty());

    VelmorRun second = testing::run_velmor(program, "");
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(in_order(second.output, {"Nova verze stazena\n", "Rozbaluji nove soubory\n", done}));
    expect_installed("3-4");
    // Counted over both runs: the main server saw the one failed request and nothing from the
    // second run, the backup server a HEAD and a GET.
    EXPECT_EQ(main.requests().size(), 1u);
    EXPECT_EQ(backup.requests().size(), 2u);
}

TEST_F(Program, Without2TxtTheUserIsAskedAboutVersion2)
{
    struct Case {
        std::string input;
        bool installs;
    };
    // The empty input is a closed standard input without any line, and it counts as a refusal just
    // like "n".
    const Case cases[] = {{"", false}, {"n\n", false}, {"a\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("answer \"" + c.input + "\"");
        UpdateServer server(certificates.certificate, certificates.key, {package, "5-6"});
        configure(server, server);
        // The cases share one folder, so each round puts back what the previous one may have
        // changed. The case that installs comes last.
        fs::remove(program / "2.txt");
        fs::remove(program / "nobrelv2.upd");
        // An id that differs from the served tag shows whether the run rewrote the file: a refusal
        // must leave "old-id", an install must store "5-6".
        folder.write("program/id.txt", "old-id");
        folder.write("program/zaloha.txt", " \n");  // the backup server is this one too

        VelmorRun run = testing::run_velmor(program, c.input);

        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(in_order(run.output, {"Nova verze stazena\n", std::string("\n") + version2_caption + "\n" +
                                                                       version2_question + "\nAno/Ne [a/N]: "}));
        if (c.installs) {
            EXPECT_TRUE(in_order(run.output, {"Rozbaluji nove soubory\n", done}));
            EXPECT_EQ(read("id.txt"), "5-6");
            EXPECT_FALSE(exists("zaloha.txt"));
        } else {
            EXPECT_EQ(run.output.find("Rozbaluji"), std::string::npos);
            EXPECT_EQ(read("tmp.zip"), package) << "a declined package stays";
            EXPECT_FALSE(exists("nobrelv2.upd"));
            EXPECT_EQ(read("id.txt"), "old-id");
            EXPECT_EQ(read("zaloha.txt"), " \n");
        }
        // Removes the package a refusal left behind, so that the next round can't pass thanks to
        // an old download.
        fs::remove(program / "tmp.zip");
    }
}

// One way to answer the countdown: with a key typed, or with none, which lets the time run out.
struct CountdownCase {
    std::string name;
    std::optional<std::string> key;
    bool reinstalls;
};

TEST_F(Program, AnUnchangedPackageOffersAReinstallationOnTheTerminal)
{
    const CountdownCase cases[] = {
        {"A", "A", true},
        {"another key", "x", false},
        {"no key", std::nullopt, false},
    };
    // Each round writes the stored package, the id and the backup mark anew, because the "A" round
    // ends with a complete install.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateServer server(certificates.certificate, certificates.key, {package, "7e-12c-5f1b"});
        configure(server, server);
        folder.write("program/nobrelv2.upd", std::string(300, 'u'));
        // The stored id equals the served entity tag, so the conditional GET is answered with 304
        // and the program reports itself up to date.
        folder.write("program/id.txt", "7e-12c-5f1b");
        folder.write("program/zaloha.txt", " \n");

        std::string output;
        {
            testing::VelmorTerminal terminal(program);
            // The key is typed only after the countdown has appeared, so it can't be taken as
            // input to an earlier step.
            ASSERT_TRUE(terminal.read_until("] 5s", 30s)) << terminal.output;
            if (c.key) terminal.type(*c.key);
            EXPECT_EQ(terminal.finish(30s), 0);
            output = terminal.output;
        }
        // The terminal turns every line feed into CR LF.
        for (size_t at = output.find("\r\n"); at != std::string::npos; at = output.find("\r\n", at)) output.erase(at, 1);

        // The screen is cleared between the download messages and the second banner, and the
        // countdown starts with an empty bar 30 columns wide.
        EXPECT_TRUE(in_order(output, {banner, "Nova verze stazena\n", "\x1b[2J", banner, up_to_date,
                                      "[" + std::string(30, ' ') + "] 5s"}));
        ASSERT_EQ(server.requests().size(), 2u);
        // The stored id has no quotes; the request field must carry them, since the server
        // compares the value together with its quotes.
        EXPECT_EQ(server.requests()[1].if_none_match, "\"7e-12c-5f1b\"");
        EXPECT_EQ(read("tmp.zip"), "");
        EXPECT_FALSE(exists("zaloha.txt"));
        // The echo check looks only behind the first countdown text, because earlier messages
        // contain a capital A themselves. For the same reason a message shown after the prompt
        // must not contain "A" or "x", or the check would fail without an echo.
        std::string after_prompt = output.substr(output.find("] 5s"));
        if (c.key) {
            EXPECT_EQ(after_prompt.find(*c.key), std::string::npos) << "the key is read without echo";
        } else {
            // These three bytes are the full block character U+2588 in UTF-8. Thirty in the whole
            // output means that each of the 30 columns was filled once and the bar was not drawn
            // again from its start.
            EXPECT_EQ(count(output, "\xE2\x96\x88"), 30u) << "the whole bar";
            EXPECT_NE(after_prompt.find(" 0s"), std::string::npos);
        }
        EXPECT_EQ(output.find(reinstall) != std::string::npos, c.reinstalls);
        // Agreeing to the reinstallation removes id.txt, so the next run has no tag to send and
        // gets the package in full, not a 304. The other cases keep the file.
        EXPECT_EQ(exists("id.txt"), !c.reinstalls);
        if (c.reinstalls) {
            // The next run fetches the whole package and installs it.
            VelmorRun next = testing::run_velmor(program, "");
            EXPECT_TRUE(in_order(next.output, {"Nova verze stazena\n", "Rozbaluji nove soubory\n", done}));
            // The server's list goes on growing: two requests of the terminal run and two of this
            // one, so index 3 is the new GET.
            ASSERT_EQ(server.requests().size(), 4u);
            EXPECT_FALSE(server.requests()[3].has_if_none_match);
            expect_installed("7e-12c-5f1b");
        }
    }
}

/// Every regular file under the folder with its content, by relative name.
std::map<std::string, std::string> files_under(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // Folders are left out, so a comparison of two results doesn't notice an added or removed
        // empty folder.
        if (!item.is_regular_file()) continue;
        std::ifstream in(item.path(), std::ios::binary);
        // Names relative to the folder and content read in binary mode let two snapshots be
        // compared directly with ==.
        files[fs::relative(item.path(), folder).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

TEST_F(Program, StartedElsewhereItWorksInItsOwnFolderOnly)
{
    const fs::path home = folder / "home";
    fs::create_directories(home);
    UpdateServer main(certificates.certificate, certificates.key, {package, "1-2", 404});
    UpdateServer backup(certificates.certificate, certificates.key, {package, "3-4"});
    configure(main, backup);

    // The empty status path means that no kalmora is started; the last argument makes the home
    // folder the working folder of the run.
    VelmorRun failed_run = testing::run_velmor(program, "", {}, home);
    EXPECT_EQ(failed_run.output, banner + "Stahuji novou verzi\n" + failed);
    EXPECT_EQ(read("zaloha.txt"), " \n") << "the backup server's mark lies in the program folder";

    VelmorRun run = testing::run_velmor(program, "", {}, home);
    EXPECT_TRUE(in_order(run.output, {"Rozbaluji nove soubory\n", done}));
    expect_installed("3-4");
    EXPECT_TRUE(fs::is_empty(home)) << "nothing lands in the folder it was started from";
}

TEST_F(Program, AFolderInstalledByThePackageIsLeftToThePackageManager)
{
    const fs::path home = folder / "home";
    fs::create_directories(home);
    UpdateServer server(certificates.certificate, certificates.key, {package, "7e-12c-5f1b"});
    configure(server, server);
    // The mere presence of this empty file marks the folder as managed by the system package.
    folder.write("program/spravuje-balicek", "");
    // Taken after the marker and the configuration are written, so that what differs later comes
    // from the run.
    const auto before = files_under(program);

    VelmorRun run = testing::run_velmor(program, "", {}, home);

    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(in_order(run.output, {banner, "Nobrel je nainstalovan jako balicek systemu (slozka " + program.string() + ")",
                                      "novou verzi instaluje spravce balicku", "sudo apt install ./nobrel_VERZE_amd64.deb"}));
    EXPECT_TRUE(server.requests().empty()) << "nothing is fetched";
    auto after = files_under(program);
    after.erase("velmor");  // the test's copy of the program
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(Program, AnIncompleteInstallSaysSoOnItsLastLine)
{
    // The second name holds a line feed, so printed as it is it would put "Hotovo." on a line of
    // its own and look like a message of the program.
    testing::write_archive(folder / "partly.zip", "zip",
                           {{"ok.txt", testing::ArchiveItem::Kind::file, "fine\n"},
                            {"fake\nHotovo.", testing::ArchiveItem::Kind::file, "x"}});
    UpdateServer server(certificates.certificate, certificates.key, {folder.read("partly.zip"), "8-9"});
    configure(server, server);

    VelmorRun run = testing::run_velmor(program, "");

    EXPECT_EQ(read("ok.txt"), "fine\n");
    // The doubled backslash stands for the two characters \n in the output: the name is shown
    // escaped on one line, and the entry is not unpacked.
    EXPECT_TRUE(in_order(run.output, {"Soubor: \"fake\\nHotovo.\"\n  nerozbaleno: nazev obsahuje ridici znaky\n", "Hotovo.\n"}));
    EXPECT_EQ(run.output.find(done), std::string::npos) << run.output;
    // The count is 1 because ok.txt was installed and the badly named entry was not. The test
    // insists on the end of the output, so that no cheerful line can follow the warning.
    EXPECT_TRUE(run.output.ends_with("Aktualizace nebyla dokoncena: nenainstalovanych polozek 1.\n")) << run.output;
    EXPECT_FALSE(exists("id.txt")) << "the next run installs the whole package again";
    EXPECT_EQ(read("velmor1"), "the old update program\n") << "a package without velmor1 leaves the old one";
}

}  // namespace
}  // namespace nobrel::update
