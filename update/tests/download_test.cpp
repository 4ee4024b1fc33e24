/*
 * Runs the download against local TLS servers and checks three sides of it: the requests the
 * server received, the files left in the program folder and the text on the console. The helpers
 * that read the entity tag and the file size are tested first on their own, because the decision
 * to send a conditional request rests on them. The Download fixture then ties settings,
 * certificates and folder together. Runs within one test share that folder, so zaloha.txt from one
 * run decides which server the next one asks. The last tests cover where the addresses come from.
 */
#include "core/testing/temp_folder.h"
#include "update/stahnibalik.h"
#include "update/tests/recording_console.h"
#include "update/tests/update_server.h"

#include <gtest/gtest.h>

#include <optional>

namespace nobrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nobrel::testing::TempFolder;
using testing::ReceivedRequest;
using testing::RecordingConsole;
using testing::ServedPackage;
using testing::TestCertificates;
using testing::UpdateServer;

TEST(EntityTag, IsTakenFromTheFirstETagField)
{
    // Only the quoted text is taken, so the W/ of a weak tag falls away. The bare "ETag" is
    // exactly 4 characters long and is therefore not searched.
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nETag: \"7e-12c-5f1b\"\r\n\r\n", "7e-12c-5f1b"},
        {"HTTP/1.1 200 OK\r\nETag: W/\"weak\"\r\n\r\n", "weak"},
        {"ETag: \"first\"\r\nETag: \"second\"\r\n", "first"},
        {"ETag: \"open to the end", "open to the end"},
        {"HTTP/1.1 200 OK\r\netag: \"lower\"\r\n\r\n", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", ""},
        {"ETag: none\r\n", ""},
        {"ETag", ""},
        {"", ""},
    };
    for (const auto& [headers, tag] : cases) EXPECT_EQ(find_entity_tag(headers), tag) << headers;
}

TEST(EntityTag, GivesThreeCandidates)
{
    // In "a--b" the part after the first dash is "-b"; its own leading dash does not cut it. In
    // "7e-12c-5f1b" the second dash does, which leaves "12c".
    const std::pair<std::string, EntityTagCandidates> cases[] = {
        {"7e-12c-5f1b", {"7e", "12c", "7e-12c-5f1b"}},
        {"12c-5f1b", {"12c", "5f1b", "12c-5f1b"}},
        {"12c", {"", "12c", "12c"}},
        {"a--b", {"a", "-b", "a--b"}},
        {"a-", {"a", "", "a-"}},
        {"", {"", "", ""}},
    };
    for (const auto& [tag, candidates] : cases) EXPECT_EQ(entity_tag_candidates(tag), candidates) << tag;
}

TEST(EntityTag, SizeTextIsLowerCaseHexadecimal)
{
    TempFolder folder;
    EXPECT_EQ(size_text(folder / "nobrelv2.upd"), "ffffffff");
    // 300 is 1 * 256 + 2 * 16 + 12, hence "12c"; an empty file gives "0", unlike a missing one.
    const std::pair<size_t, std::string> cases[] = {{300, "12c"}, {0, "0"}, {4096, "1000"}, {255, "ff"}};
    for (const auto& [size, text] : cases) {
        folder.write("nobrelv2.upd", std::string(size, 'x'));
        EXPECT_EQ(size_text(folder / "nobrelv2.upd"), text);
    }
}

/// A program folder, a server with its own authority, and the settings that reach it.
class Download : public ::testing::Test {
protected:
    Download() { fs::create_directories(program); }

    UpdateSettings settings_for(const UpdateServer& main, const UpdateServer* backup = nullptr) const
    {
        // The main address is a base to which the package name is added, while the backup address
        // names the package itself. Without a backup server both lead to the same place.
        return {main.base_address(), (backup ? backup->base_address() : main.base_address()) + "nobrelv2.upd",
                certificates.authority.string()};
    }

    DownloadResult download(const UpdateSettings& settings)
    {
        // A new session for each call leaves the folder and the console as the only things two
        // downloads in a test have in common.
        CurlSession session;
        return stahnibalik(session, settings, program, console);
    }

    std::string read(const std::string& name) const { return folder.read("program/" + name); }

    // Declared first because program and certificates are built from it; members are destroyed in
    // reverse order, so it also outlives them.
    TempFolder folder;
    fs::path program = folder / "program";
    TestCertificates certificates{folder / "certificates"};
    RecordingConsole console;
    // 1003 bytes, 3eb in hexadecimal, which occurs in no tag below: a match can only come from the
    // size of the installed file.
    const std::string package = std::string(1000, 'p') + "end";
};

struct ConditionalCase {
    std::string name;
    std::string server_tag;
    std::optional<size_t> installed_size;  ///< size of nobrelv2.upd; none: no such file
    std::optional<std::string> id;         ///< content of id.txt; none: no such file
    // The header value expected with the GET, quotes included; none when the request must be
    // unconditional.
    std::optional<std::string> if_none_match;
    bool unchanged;  ///< the server answers 304 and tmp.zip stays empty
};

TEST_F(Download, AsksForHeadersThenForThePackageConditionallyWhenTheSizeMatches)
{
    // Each row needs both a size match and an id.txt to become conditional. With the tag
    // "7e-12c-aaaa" the size still matches, so the old tag is sent, but the server finds it
    // different and sends the package. The long id.txt shows that only its first line counts, cut
    // from 300 to 254 characters.
    const ConditionalCase cases[] = {
        {"B matches 12c", "7e-12c-5f1b", 300, "7e-12c-5f1b", "\"7e-12c-5f1b\"", true},
        {"A matches 12c", "12c-5f1b", 300, "12c-5f1b", "\"12c-5f1b\"", true},
        {"C matches, no dash", "12c", 300, "12c", "\"12c\"", true},
        {"no dash, no match", "5f1b", 300, "5f1b", std::nullopt, false},
        {"other size", "7e-12c-5f1b", 299, "7e-12c-5f1b", std::nullopt, false},
        {"no installed package", "7e-12c-5f1b", std::nullopt, "7e-12c-5f1b", std::nullopt, false},
        {"no id.txt", "7e-12c-5f1b", 300, std::nullopt, std::nullopt, false},
        {"changed package of the same size", "7e-12c-aaaa", 300, "7e-12c-5f1b", "\"7e-12c-5f1b\"", false},
        {"id.txt line end and length", "7e-12c-5f1b", 300, std::string(300, 'i') + "\r\nsecond",
         "\"" + std::string(254, 'i') + "\"", false},
        {"no ETag field", "", 300, "7e-12c-5f1b", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder; a file left by the previous case would turn "no id.txt" or
        // "no installed package" into something else.
        for (const char* name : {"nobrelv2.upd", "id.txt", "tmp.zip"}) fs::remove(program / name);
        if (c.installed_size) folder.write("program/nobrelv2.upd", std::string(*c.installed_size, 'u'));
        if (c.id) folder.write("program/id.txt", *c.id);
        UpdateServer server(certificates.certificate, certificates.key, {package, c.server_tag});
        console = RecordingConsole();

        DownloadResult result = download(settings_for(server));

        EXPECT_EQ(result.outcome, DownloadOutcome::transferred);
        EXPECT_EQ(result.entity_tag, c.server_tag);
        EXPECT_EQ(console.output, "Stahuji novou verzi\n");
        std::vector<ReceivedRequest> requests = server.requests();
        // Stops here on a wrong count, since the lines below index both requests.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].method, "HEAD");
        EXPECT_EQ(requests[0].path, "/nobrelv2.upd");
        // The first request carries no condition even when id.txt exists: its answer supplies the
        // tag on which the condition is decided.
        EXPECT_FALSE(requests[0].has_if_none_match);
        EXPECT_EQ(requests[1].method, "GET");
        EXPECT_EQ(requests[1].path, "/nobrelv2.upd");
        // Checked apart from the text, because a missing header and an empty one would both
        // compare equal to "".
        EXPECT_EQ(requests[1].has_if_none_match, c.if_none_match.has_value());
        EXPECT_EQ(requests[1].if_none_match, c.if_none_match.value_or(""));
        // An unchanged package still counts as transferred and still leaves a tmp.zip, only an
        // empty one.
        EXPECT_EQ(read("tmp.zip"), c.unchanged ? "" : package);
        EXPECT_FALSE(fs::exists(program / "zaloha.txt"));
    }
}

TEST_F(Download, AFailedFirstRequestSwitchesToTheBackupServer)
{
    // The main server refuses the very first request, so the run has to end before tmp.zip is
    // made.
    UpdateServer main(certificates.certificate, certificates.key, {package, "1-2", 404});
    UpdateServer backup(certificates.certificate, certificates.key, {package, "1-2"});
    UpdateSettings settings = settings_for(main, &backup);

    DownloadResult first = download(settings);
    EXPECT_EQ(first.outcome, DownloadOutcome::first_request_failed);
    EXPECT_EQ(console.output, std::string("Stahuji novou verzi\n") + download_failed_text);
    EXPECT_EQ(console.pauses, std::vector<std::chrono::milliseconds>{2000ms});
    EXPECT_EQ(read("zaloha.txt"), " \n");
    EXPECT_FALSE(fs::exists(program / "tmp.zip"));
    EXPECT_EQ(main.requests().size(), 1u);

    DownloadResult second = download(settings);
    EXPECT_EQ(second.outcome, DownloadOutcome::transferred);
    // Still the one request of the first run: zaloha.txt sent both requests of this run to the
    // backup server.
    EXPECT_EQ(main.requests().size(), 1u);
    ASSERT_EQ(backup.requests().size(), 2u);
    EXPECT_EQ(read("tmp.zip"), package);

    // A failure of the backup server writes zaloha.txt again.
    backup.serve({package, "1-2", 404});
    // Different content beforehand tells a file written anew from one merely left in place.
    folder.write("program/zaloha.txt", "old");
    EXPECT_EQ(download(settings).outcome, DownloadOutcome::first_request_failed);
    EXPECT_EQ(read("zaloha.txt"), " \n");
    EXPECT_EQ(main.requests().size(), 1u);
}

TEST_F(Download, RefusesAServerItCannotVerify)
{
    struct Case {
        std::string name;
        bool other_host;
        bool own_authority;
    };
    // Each case breaks one check only. The first has a known authority but a certificate for
    // another host; the second has the right host but an authority that is not named.
    const Case cases[] = {
        {"certificate for another host name", true, true},
        {"authority unknown to the system", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Left from the previous case, it would satisfy the check below without having been
        // written.
        fs::remove(program / "zaloha.txt");
        console = RecordingConsole();
        UpdateServer server(c.other_host ? certificates.other_certificate : certificates.certificate,
                            c.other_host ? certificates.other_key : certificates.key, {package, "1-2"});
        UpdateSettings settings = settings_for(server);
        if (!c.own_authority) settings.ca_file.clear();

        EXPECT_EQ(download(settings).outcome, DownloadOutcome::first_request_failed);
        EXPECT_EQ(console.output, std::string("Stahuji novou verzi\n") + download_failed_text);
        EXPECT_TRUE(fs::exists(program / "zaloha.txt"));
        // Verification belongs to the TLS handshake, which comes before the first byte of HTTP.
        EXPECT_TRUE(server.requests().empty()) << "no request may reach an unverified server";
        EXPECT_FALSE(fs::exists(program / "tmp.zip"));
    }
}

TEST_F(Download, AnAuthorityFileIsNamedRelativeToTheProgramFolder)
{
    fs::copy_file(certificates.authority, program / "aktualizace-ca.pem");
    UpdateServer server(certificates.certificate, certificates.key, {package, "1-2"});
    UpdateSettings settings = settings_for(server);
    // A bare name would normally be looked up in the working directory; the copy lies only in the
    // program folder, so success shows where it was sought.
    settings.ca_file = "aktualizace-ca.pem";
    EXPECT_EQ(download(settings).outcome, DownloadOutcome::transferred);
    EXPECT_EQ(read("tmp.zip"), package);
}

TEST_F(Download, WithoutATmpZipTheSecondRequestIsNotMade)
{
    fs::create_directories(program / "tmp.zip");  // a folder where the file should go
    UpdateServer server(certificates.certificate, certificates.key, {package, "1-2"});
    DownloadResult result = download(settings_for(server));
    EXPECT_EQ(result.outcome, DownloadOutcome::transfer_failed);
    // The tag comes from the first answer and is reported even though nothing was transferred.
    EXPECT_EQ(result.entity_tag, "1-2");
    EXPECT_EQ(server.requests().size(), 1u);
    // No failure text here, because the request that was made succeeded.
    EXPECT_EQ(console.output, "Stahuji novou verzi\n");
}

TEST_F(Download, AFailedSecondRequestIsReported)
{
    ServedPackage served{package, "1-2"};
    // Changes the answer to the GET alone, so the HEAD succeeds and the run gets as far as the
    // second request.
    served.get_status = 404;
    UpdateServer server(certificates.certificate, certificates.key, served);
    DownloadResult result = download(settings_for(server));
    EXPECT_EQ(result.outcome, DownloadOutcome::transfer_failed);
    EXPECT_EQ(console.output, std::string("Stahuji novou verzi\n") + download_failed_text);
    EXPECT_EQ(server.requests().size(), 2u);
    // The file is opened before the GET is sent, so a refused GET leaves an empty tmp.zip rather
    // than none.
    EXPECT_EQ(read("tmp.zip"), "");
    EXPECT_FALSE(fs::exists(program / "zaloha.txt")) << "only a failed first request selects the backup server";
}

TEST(UpdateSettings, BuiltInAddressesAreSecureAndEndAsTheProgramNeeds)
{
    UpdateSettings built_in = built_in_settings();
    EXPECT_TRUE(built_in.main_server.starts_with("https://"));
    EXPECT_TRUE(built_in.main_server.ends_with("/"));
    EXPECT_TRUE(built_in.backup_server.starts_with("https://"));
    EXPECT_TRUE(built_in.backup_server.ends_with("/nobrelv2.upd"));
    EXPECT_EQ(built_in.ca_file, "");
}

TEST(UpdateSettings, KonfiguraceIniOverridesTheBuiltInOnes)
{
    const UpdateSettings built_in = built_in_settings();
    struct Case {
        std::string name;
        std::optional<std::string> file;
        UpdateSettings expected;
    };
    // The first line of the file is a title and is passed over, which is why a setting placed
    // there has no effect. A leading "#" switches a line off, and text after the semicolon is
    // ignored. An overridden main server leaves the backup address as built in.
    const Case cases[] = {
        {"no file", std::nullopt, built_in},
        {"all three keys",
         "Nastaveni\ntiskarna = \"x\";\naktualizace_server = \"https://a.example/\"; //hlavni\n"
         "aktualizace_zaloha = \"https://b.example/nobrelv2.upd\"; //zalozni\naktualizace_ca = \"ca.pem\"; //autorita\n",
         {"https://a.example/", "https://b.example/nobrelv2.upd", "ca.pem"}},
        {"switched off", "Nastaveni\n#aktualizace_server = \"https://a.example/\";\n", built_in},
        {"title line is no setting", "aktualizace_server = \"https://a.example/\";\n", built_in},
        {"empty address keeps the built-in one", "Nastaveni\naktualizace_server = \"\";\naktualizace_zaloha = \"\";\n",
         built_in},
        {"last line wins",
         "Nastaveni\naktualizace_server = \"https://a.example/\";\naktualizace_server = \"https://c.example/\";\n",
         {"https://c.example/", built_in.backup_server, ""}},
    };
    for (const auto& c : cases) {
        // A folder per case, so that "no file" really finds none.
        TempFolder folder;
        if (c.file) folder.write("konfigurace.ini", *c.file);
        EXPECT_EQ(read_update_settings(folder.path()), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace nobrel::update
