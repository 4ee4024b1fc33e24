/*
 * Tests the simulated gateway at three levels: called directly through answer(), run as a separate
 * program that the real sending code talks to, and through the functions that read and draw its
 * told behaviours. Requests are built and signed by the same code as real sales, then altered
 * before or after signing to reach one particular check. Answers are compared by their codes and
 * warnings, and many also by schema. Certificates come from a test authority that the gateway is
 * told to trust, so a refusal can be traced to the one thing a case changed.
 */
#include "eet/simulator/gateway.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "eet/codec.h"
#include "eet/http_handle.h"
#include "eet/transport.h"
#include "eet/tests/eet_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <regex>

#include <sys/inotify.h>
#include <sys/stat.h>

namespace nobrel::eet {
namespace {

using namespace nobrel::eet::testing;
using nobrel::testing::RecordingDialogs;
using nobrel::testing::TempFolder;
using sim::Behaviour;
using ::testing::IsEmpty;

// A random UUID of version 4 (the 4 and the [89ab] are its version and variant digits), then a
// hyphen and two more hexadecimal digits.
const std::regex fik_shape("<eet:Potvrzeni fik=\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}-[0-9a-f]{2}\" "
                           "test=\"true\"/>");

// The gateway and its files are shared through static members, while each test gets a trader
// folder of its own. Verdicts inherits this, and gtest runs the suite set-up and tear-down once
// for each of the two suites, so the statics are assigned anew for the second.
class Gateway : public ::testing::Test {
protected:
    // One gateway with its certificates for the whole suite: making RSA keys takes a while.
    static void SetUpTestSuite()
    {
        server = new TempFolder;
        ASSERT_TRUE(make_gateway_certificates(server->path(), files));
        gateway = new sim::Gateway(official("EETXMLSchema.xsd"), read_file(files.certificate), read_file(files.key),
                                   {read_file(TestAuthority::get().pem())});
    }
    static void TearDownTestSuite()
    {
        // The gateway goes before the folder that holds its certificate files.
        delete gateway;
        delete server;
    }

    void SetUp() override
    {
        // The constructor has no result to test, so ready() tells whether the schema and the
        // certificates could be used.
        ASSERT_TRUE(gateway->ready());
        copy_issued_trader(trader.path());
    }

    /// A request of the trader's sale made `sale_from_now` from now, sent at once; `edit` may
    /// change tmp.xml before it is signed again.
    std::string signed_request(const config::Settings& settings, std::chrono::seconds sale_from_now = {},
                               const std::function<std::string(std::string)>& edit = nullptr)
    {
        RecordingDialogs dialogs;
        const std::string time = casovaeet(std::chrono::system_clock::now() + sale_from_now);
        // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions that
        // return void.
        EXPECT_TRUE(make_signed_request(trader.path(), settings, receipt_121(), time, dialogs));
        // The edit comes after the sale's codes were computed and before the second signing, which
        // overwrites vystup.xml. An edited code or header therefore stays as edited, yet lies
        // under a fresh signature, and the gateway gets past its signature check to the one the
        // case is about.
        if (edit) {
            trader.write("tmp.xml", edit(trader.read("tmp.xml")));
            vlaknoxml signing(trader.path(), settings.certifikat_soubor, settings.certifikat_heslo);
            EXPECT_TRUE(signing.run(dialogs));
        }
        return trader.read("vystup.xml");
    }

    static inline TempFolder* server = nullptr;
    static inline sim::GatewayCertificateFiles files;
    static inline sim::Gateway* gateway = nullptr;
    TempFolder trader;
};

/// The kod_varov of every warning of the answer, in order.
std::vector<int> warnings_in(const std::string& answer)
{
    // An answer without warnings gives an empty list. The first group of each match holds the
    // digits alone.
    std::vector<int> codes;
    const std::regex warning("<eet:Varovani kod_varov=\"([0-9]+)\">");
    for (auto it = std::sregex_iterator(answer.begin(), answer.end(), warning); it != std::sregex_iterator(); ++it)
        codes.push_back(std::stoi((*it)[1]));
    return codes;
}

// The official sample was signed in 2019 by the playground trader, whose certificate ran out in
// 2022: a gateway that trusts the playground authority accepts it only while it was valid.
TEST(OfficialSample, AcceptedWithASignedAnswerOfTheRealShapeOnlyWhileItsCertificateIsValid)
{
    TempFolder server;
    sim::GatewayCertificateFiles files;
    ASSERT_TRUE(make_gateway_certificates(server.path(), files));
    const std::string sample = read_file(official("CZ00000019.v3.valid.v3.1.1.xml"));
    const std::vector<std::string> playground = {read_file(official("EET_CA1_Playground-ca.crt"))};

    // Declared before the gateway that gets its address, so it lives longer than the gateway does.
    nobrel::testing::FixedClock august_2019(utc_moment("2019-08-11 13:36:30"));
    sim::Gateway then(official("EETXMLSchema.xsd"), read_file(files.certificate), read_file(files.key), playground,
                      &august_2019);
    ASSERT_TRUE(then.ready());
    sim::HttpReply reply = then.answer(sample, {});
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(std::regex_search(reply.body, fik_shape)) << reply.body;
    std::string errors;
    EXPECT_TRUE(valid_by_schema(reply.body, "Odpoved", &errors)) << errors;
    // The message's UUID and the BKP are those of the sample itself, handed back in the answer.
    EXPECT_EQ(attribute_in(reply.body, "uuid_zpravy"), "878b2e10-c4a5-4f05-8c90-abc181cd6837");
    EXPECT_EQ(attribute_in(reply.body, "bkp"), "ABA7EB19-7AD8D753-60ED57B3-9AC9957E-C192030B");
    // The fixed clock says 13:36:30 UTC; Prague is two hours ahead in August, so the arrival is
    // written as 15:36:30+02:00.
    EXPECT_EQ(attribute_in(reply.body, "dat_prij"), "2019-08-11T15:36:30+02:00");
    EXPECT_THAT(warnings_in(reply.body), IsEmpty());
    // Like answer-accepted.xml: the answer's body is signed with the gateway's certificate.
    server.write("odpoved.xml", reply.body);
    std::string output;
    EXPECT_TRUE(xmlsec1_verifies(server / "odpoved.xml", files.certificate, &output)) << output;

    // Same sample, same authority and same keys as before, but no clock is passed, so the current
    // time applies. The date alone turns acceptance into code 4.
    sim::Gateway today(official("EETXMLSchema.xsd"), read_file(files.certificate), read_file(files.key), playground);
    ASSERT_TRUE(today.ready());
    reply = today.answer(sample, {});
    EXPECT_NE(reply.body.find("<eet:Chyba kod=\"4\" test=\"true\">Neplatny podpis SOAP zpravy</eet:Chyba>"),
              std::string::npos)
        << reply.body;
    EXPECT_FALSE(std::regex_search(reply.body, std::regex("fik=")));
}

/// A trader's PKCS #12 file in place of the issued trader's, with a certificate the case makes for its key.
using TraderCertificate = std::function<X509Ptr(EVP_PKEY* key)>;

// The functions are applied in the order in which a request comes about: certificate, settings,
// edit before signing, edit after signing. A case sets only those it needs; the defaults leave the
// trader's normal request.
struct Verdict {
    const char* name = "";
    TraderCertificate certificate = nullptr;  // null: the issued trader's
    std::function<config::Settings(config::Settings)> settings = nullptr;
    std::chrono::seconds sale_from_now{};
    std::function<std::string(std::string)> edit_before_signing = nullptr;
    // Works on the finished text with no further signing, so a change to a signed part leaves the
    // old signature standing over different content.
    std::function<std::string(std::string)> edit_after_signing = nullptr;
    std::string expected = {};        // a piece of the answer
    std::vector<int> warnings = {};   // kod_varov of the answer, in order
};

// Without this gtest would print a failing parameter as raw bytes.
void PrintTo(const Verdict& v, std::ostream* os) { *os << v.name; }

class Verdicts : public Gateway, public ::testing::WithParamInterface<Verdict> {};

TEST_P(Verdicts, AnswerWithTheGatewaysCode)
{
    const Verdict& v = GetParam();
    if (v.certificate) {
        PkeyPtr key = next_test_rsa_key("trader");
        X509Ptr certificate = v.certificate(key.get());
        ASSERT_TRUE(certificate);
        // Written under the name and password that the trader's settings already have, and before
        // the request is made, so the settings need no change to pick up the new certificate.
        write_file(trader / issued_trader_settings().certifikat_soubor,
                   sim::pkcs12_der(key.get(), certificate.get(), {}, issued_trader_settings().certifikat_heslo));
    }
    config::Settings settings = v.settings ? v.settings(issued_trader_settings()) : issued_trader_settings();
    std::string request = signed_request(settings, v.sale_from_now, v.edit_before_signing);
    if (v.edit_after_signing) request = v.edit_after_signing(request);

    sim::HttpReply reply = gateway->answer(request, {});
    // Refusals too travel with status 200: the gateway's verdict is in the XML, not in the HTTP
    // status.
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(v.expected), std::string::npos) << reply.body;
    // The whole list is compared, so a case that names no warnings also proves that none were
    // given.
    EXPECT_EQ(warnings_in(reply.body), v.warnings) << reply.body;
    std::string errors;
    EXPECT_TRUE(valid_by_schema(reply.body, "Odpoved", &errors)) << errors;
    // Refused requests must get their UUID back as well, even one that broke the schema.
    EXPECT_EQ(attribute_in(reply.body, "uuid_zpravy"), attribute_in(request, "uuid_zpravy"));
}

// Takes a regular expression, replaces all its matches and lets the new text refer to groups, as
// with $1.
std::string replace(std::string text, const std::string& pattern, const std::string& with)
{
    return std::regex_replace(text, std::regex(pattern), with);
}

// Takes the piece literally, so the dots in an algorithm's address need no escaping, and changes
// just its first occurrence. A piece that is not found leaves the text unchanged.
std::string replace_first(std::string text, const std::string& piece, const std::string& with)
{
    const size_t at = text.find(piece);
    return at == std::string::npos ? text : text.replace(at, piece.size(), with);
}

// Codes of another sale, consistent with each other: BKP fits PKP, PKP does not fit this sale.
std::string codes_of_another_sale(std::string request)
{
    // Both codes are computed from one made-up sale of 5.00 with the playground key. As the BKP is
    // derived from that very PKP, the BKP check passes and only the comparison of the PKP with the
    // real sale can fail.
    TempFolder folder;
    DeferredMessages messages;
    auto kody = rozdel_kody(spocitejkody(official(playground_p12), "eet", "CZ00000019|1|2|3|4|5.00",
                                         folder / "certifikat.pem", messages));
    // The group $1 puts the element's attributes back, so only the value between the tags changes.
    request = replace(request, "<pkp ([^>]*)>[^<]*<", "<pkp $1>" + kody->pkp + "<");
    return replace(request, "<bkp ([^>]*)>[^<]*<", "<bkp $1>" + kody->bkp + "<");
}

// The two times are offsets from now. From hours(-24 * 400) until hours(-1) is a certificate that
// ran out an hour ago; from hours(1) is one that starts an hour from now.
X509Ptr issued(EVP_PKEY* key, std::chrono::seconds from, std::chrono::seconds until)
{
    return TestAuthority::get().issue(key, "CZ00000019", from, until);
}

// Stops before the FIK itself, which differs from answer to answer.
const std::string accepted = "<eet:Potvrzeni fik=\"";
const std::string bad_signature = "<eet:Chyba kod=\"4\" test=\"true\">Neplatny podpis SOAP zpravy</eet:Chyba>";
using std::chrono::hours;
using std::chrono::minutes;

// Each case departs from an acceptable request in one respect. An error code replaces the
// confirmation, while a warning comes along with it: where the expected text begins with "/>",
// that is the end of the element before the warning. The last two cases lie on either side of a
// limit, as a sale 24 hours old passes without a warning and one 49 hours old gets warning 5.
INSTANTIATE_TEST_SUITE_P(
    Requests, Verdicts,
    ::testing::Values(
        Verdict{.name = "Accepted", .expected = accepted},
        Verdict{.name = "VerificationModeIsCheckedOnly",
                .settings =
                    [](config::Settings s) {
                        // The outcome is an error element with code 0 even though the request is
                        // good, and no FIK is given.
                        s.testovaci_odeslani = true;
                        return s;
                    },
                .expected = "<eet:Chyba kod=\"0\" test=\"true\">Datovou zpravu evidovane trzby v overovacim modu se "
                            "podarilo zpracovat</eet:Chyba>"},
        Verdict{.name = "SchemaViolation",
                .settings =
                    [](config::Settings s) {
                        // Too short for the schema, yet the request can still be made and signed,
                        // so it is the gateway that refuses it.
                        s.dic_popl = "CZ12";
                        return s;
                    },
                .expected = "<eet:Chyba kod=\"3\" test=\"true\">XML zprava nevyhovela kontrole XML schematu<"},
        Verdict{.name = "AmountChangedAfterSigning",
                .edit_after_signing =
                    [](std::string r) { return replace(r, "celk_trzba=\"121.00\"", "celk_trzba=\"12.10\""); },
                .expected = bad_signature},
        Verdict{.name = "TokenOfAnotherCertificate",
                .edit_after_signing =
                    [](std::string r) {
                        // The signature stays the trader's, but the certificate sent along with it
                        // is now a different one, so the two no longer belong together.
                        std::string token = element_in(r, "BinarySecurityToken");
                        TempFolder folder;
                        X509Ptr cert = make_trader_p12(folder / "jiny.p12", std::chrono::hours(24), "x", "CZ00000019");
                        // With a null pointer i2d_X509 allocates the buffer itself, and the caller
                        // must free it. The Base64 text is made before that happens.
                        unsigned char* der = nullptr;
                        int length = i2d_X509(cert.get(), &der);
                        std::string replaced = base64_one_line(std::string_view(reinterpret_cast<char*>(der), length));
                        OPENSSL_free(der);
                        return r.replace(r.find(token), token.size(), replaced);
                    },
                .expected = bad_signature},
        Verdict{.name = "BkpNotOfThePkp",
                .edit_before_signing =
                    [](std::string r) {
                        // Another first digit than the one the code has, whatever that is.
                        auto at = r.find('>', r.find("<bkp ")) + 1;
                        // A code that begins with ABA7 becomes 0BA7, and one that begins with 0
                        // gets a 1. The result keeps its length and hexadecimal form, so it still
                        // meets the schema and fails only as a wrong BKP.
                        r[at] = r[at] == '0' ? '1' : '0';
                        return r;
                    },
                .expected = "<eet:Chyba kod=\"5\" test=\"true\">Neplatny kontrolni bezpecnostni kod poplatnika (BKP)<"},
        Verdict{.name = "PkpOfAnotherSaleIsOnlyAWarning",
                .edit_before_signing = codes_of_another_sale,
                .expected = "/><eet:Varovani kod_varov=\"3\">Chybna hodnota PKP</eet:Varovani></eet:Odpoved>",
                .warnings = {3}},
        // What the real gateway checks beyond the signature itself.
        Verdict{.name = "CertificateOfAnotherAuthority",
                .certificate =
                    [](EVP_PKEY* key) {
                        // The certificate is made for the trader's own key and the signature fits
                        // it; only its issuer is unknown to the gateway.
                        PkeyPtr other_key = test_rsa_key("other-authority");
                        sim::CertificateProfile profile;
                        profile.common_name = "Jina autorita";
                        profile.authority = true;
                        X509Ptr other = sim::make_certificate(profile, other_key.get());
                        // Starts from a fresh profile so that the authority flag set above does
                        // not pass into the trader's certificate.
                        profile = {};
                        profile.common_name = "CZ00000019";
                        return sim::make_certificate(profile, key, other.get(), other_key.get());
                    },
                .expected = bad_signature},
        Verdict{.name = "SelfSignedCertificate",
                .certificate =
                    [](EVP_PKEY* key) {
                        sim::CertificateProfile profile;
                        profile.common_name = "CZ00000019";
                        // With no issuer given, the certificate is signed by its own key and leads
                        // to no authority.
                        return sim::make_certificate(profile, key);
                    },
                .expected = bad_signature},
        Verdict{.name = "ExpiredCertificate",
                .certificate = [](EVP_PKEY* key) { return issued(key, hours(-24 * 400), hours(-1)); },
                .expected = bad_signature},
        Verdict{.name = "CertificateNotYetValid",
                .certificate = [](EVP_PKEY* key) { return issued(key, hours(1), hours(24 * 400)); },
                .expected = bad_signature},
        Verdict{.name = "SignedWithRsaSha1",
                .edit_before_signing =
                    [](std::string r) {
                        // Changed in the request before it is signed again, so signature and named
                        // algorithm agree. The refusal is then about the algorithm, not about a
                        // broken signature.
                        return replace_first(r, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
                                             "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
                    },
                .expected = bad_signature},
        Verdict{.name = "DigestSha1",
                .edit_before_signing =
                    [](std::string r) {
                        return replace_first(r, "http://www.w3.org/2001/04/xmlenc#sha256",
                                             "http://www.w3.org/2000/09/xmldsig#sha1");
                    },
                .expected = bad_signature},
        Verdict{.name = "TokenOfAnotherValueType",
                .edit_before_signing =
                    [](std::string r) {
                        // The piece runs on to wsu:Id= so that it matches the value type of an
                        // element that carries an Id, and not another mention of the same type.
                        return replace_first(r, "x509-token-profile-1.0#X509v3\" wsu:Id=",
                                             "x509-token-profile-1.0#X509PKIPathv1\" wsu:Id=");
                    },
                .expected = bad_signature},
        Verdict{.name = "DicOfAnotherTrader",
                .settings =
                    [](config::Settings s) {
                        // The certificate stays as it was, so the number in the message and the
                        // one in the certificate differ. The sale is still confirmed.
                        s.dic_popl = "CZ1212121218";
                        return s;
                    },
                .expected = "/><eet:Varovani kod_varov=\"1\">DIC poplatnika v datove zprave se neshoduje s DIC v "
                            "certifikatu</eet:Varovani></eet:Odpoved>",
                .warnings = {1}},
        Verdict{.name = "SaleLaterThanItsArrival",
                .sale_from_now = minutes(10),
                .expected = "/><eet:Varovani kod_varov=\"4\">Datum a cas prijeti trzby je novejsi nez datum a cas "
                            "prijeti zpravy</eet:Varovani></eet:Odpoved>",
                .warnings = {4}},
        Verdict{.name = "SaleLaterThanItsSending",
                .sale_from_now = minutes(-1),
                .edit_before_signing =
                    [](std::string r) {
                        // The sale was made one minute ago and claims to have been sent two
                        // minutes ago. It is later than its sending but earlier than its arrival,
                        // which separates this case from the one before, yet both give warning 4.
                        const std::string sent = casovaeet(std::chrono::system_clock::now() - minutes(2));
                        return replace(r, "dat_odesl=\"[^\"]*\"", "dat_odesl=\"" + sent + "\"");
                    },
                .expected = accepted,
                .warnings = {4}},
        Verdict{.name = "SaleOfYesterdayIsInTime", .sale_from_now = hours(-24), .expected = accepted},
        Verdict{.name = "SaleLongBeforeItsArrival",
                .sale_from_now = hours(-49),
                .expected = "/><eet:Varovani kod_varov=\"5\">Datum a cas prijeti trzby je vyrazne v "
                            "minulosti</eet:Varovani></eet:Odpoved>",
                .warnings = {5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gateway, ToldBehavioursOverrideTheChecks)
{
    // Acceptable in itself, so what the next answers say comes from the behaviour they are told.
    std::string request = signed_request(issued_trader_settings());
    sim::HttpReply forced = gateway->answer(request, {Behaviour::Kind::error, 0, -1});
    EXPECT_EQ(forced.status, 200);
    // The real gateway writes this dash as a character reference.
    EXPECT_NE(forced.body.find("<eet:Chyba kod=\"-1\" test=\"true\">Docasna technicka chyba zpracovani &#8211; odeslete "
                               "prosim datovou zpravu pozdeji</eet:Chyba>"),
              std::string::npos)
        << forced.body;
    // A forced error has to be as well formed as a real one, since the client reads it in the same
    // way.
    EXPECT_TRUE(valid_by_schema(forced.body, "Odpoved"));

    sim::HttpReply failing = gateway->answer(request, {Behaviour::Kind::http500});
    EXPECT_EQ(failing.status, 500);
    EXPECT_NE(failing.body.find("<soapenv:Fault>"), std::string::npos);

    // No behaviour is told here: text that is no SOAP message, or no text at all, gets 500 by the
    // normal path.
    EXPECT_EQ(gateway->answer("", {}).status, 500);
    EXPECT_EQ(gateway->answer("<a>not soap</a>", {}).status, 500);
}

// The command line: authorities as PEM or DER files (the playground's is DER), as many as given.
TEST(SimulatorProgram, AcceptsTradersOfTheAuthoritiesItIsGiven)
{
    TempFolder folder;
    copy_issued_trader(folder.path());
    RecordingDialogs dialogs;
    ASSERT_TRUE(make_signed_request(folder.path(), issued_trader_settings(), receipt_121(),
                                    casovaeet(std::chrono::system_clock::now()), dialogs));
    // Read now, because answer_of overwrites vystup.xml with the request it sends.
    const std::string ours = folder.read("vystup.xml");
    const std::string sample = read_file(official("CZ00000019.v3.valid.v3.1.1.xml"));
    sim::GatewayCertificateFiles files;
    ASSERT_TRUE(make_gateway_certificates(folder / "brana", files));

    // Sends a given text by the real client: the text goes into vystup.xml, where the sending code
    // takes it from, and the settings point to the simulator's address and to the authority of its
    // TLS certificate.
    auto answer_of = [&](Simulator& simulator, const std::string& request) {
        folder.write("vystup.xml", request);
        config::Settings settings = issued_trader_settings();
        settings.brana_eet = simulator.url();
        settings.brana_ca = files.authority.string();
        HttpHandle http;
        return Brana().poslinabranu(http, settings, false, folder.path()).text;
    };
    const std::string playground = official("EET_CA1_Playground-ca.crt").string();
    // The option is given twice, with a DER file and a PEM file; both authorities have to count,
    // not just the last.
    Simulator both({"--cert", files.certificate.string(), "--key", files.key.string(), "--eet-ca", playground,
                    "--eet-ca", TestAuthority::get().pem().string()});
    EXPECT_TRUE(std::regex_search(answer_of(both, ours), fik_shape));
    // The playground trader's certificate has run out since.
    EXPECT_NE(answer_of(both, sample).find(bad_signature), std::string::npos);

    // The request accepted above is now refused, and the only difference is that its authority is
    // no longer named.
    Simulator playground_only({"--cert", files.certificate.string(), "--key", files.key.string(), "--eet-ca", playground});
    EXPECT_NE(answer_of(playground_only, ours).find(bad_signature), std::string::npos);

    // A file that can be read but holds no certificate must stop the program with code 1 and a
    // message, instead of letting it run with fewer authorities than were asked for.
    folder.write("zadna-autorita.pem", "zadny certifikat\n");
    std::string output;
    EXPECT_EQ(run_program({EET_GATEWAY_SIM, "--cert", files.certificate.string(), "--key", files.key.string(),
                           "--eet-ca", (folder / "zadna-autorita.pem").string()},
                          &output),
              1);
    EXPECT_NE(output.find("EET authority"), std::string::npos) << output;
}

// The demo's way: the simulator issues the trader's certificate from an EET authority of its own,
// and a simulator on the same folder accepts it.
TEST(SimulatorProgram, IssuesTradersThatItAccepts)
{
    TempFolder folder;
    std::string output;
    // The password goes in through standard input, so it does not appear among the arguments. The
    // line end is not part of it, as the settings below show.
    ASSERT_EQ(run_program({EET_GATEWAY_SIM, "--make-cert", folder.path().string(), "--make-trader", "CZ00000019",
                           (folder / "obchodnik.p12").string()},
                          &output, "tajne heslo\n"),
              0)
        << output;
    struct stat info {};
    ASSERT_EQ(::stat((folder / "obchodnik.p12").c_str(), &info), 0);
    // The mask picks the rights of group and others: 0600 gives 0 and passes, while 0640 would
    // leave 0040. The trader's file and the authority's key are both held to this.
    EXPECT_EQ(info.st_mode & 0077, 0u);
    ASSERT_EQ(::stat((folder / "eet-ca-key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);

    config::Settings settings = playground_settings();
    settings.certifikat_soubor = "obchodnik.p12";
    settings.certifikat_heslo = "tajne heslo";
    RecordingDialogs dialogs;
    ASSERT_TRUE(make_signed_request(folder.path(), settings, receipt_121(), casovaeet(std::chrono::system_clock::now()),
                                    dialogs));
    // Another authority named alone: only the folder's own makes the trader acceptable.
    Simulator simulator({"--make-cert", folder.path().string(), "--eet-ca",
                         official("EET_CA1_Playground-ca.crt").string()});
    settings.brana_eet = simulator.url();
    settings.brana_ca = (folder / "brana-ca.pem").string();
    HttpHandle http;
    const std::string answer = Brana().poslinabranu(http, settings, false, folder.path()).text;
    EXPECT_TRUE(std::regex_search(answer, fik_shape)) << answer;
    EXPECT_THAT(warnings_in(answer), IsEmpty());

    // Without --make-cert there is no folder with an authority to issue from. That is reported
    // with code 2, and no file may be left behind.
    EXPECT_EQ(run_program({EET_GATEWAY_SIM, "--make-trader", "CZ00000019", (folder / "jiny.p12").string()}, &output,
                          "heslo\n"),
              2);
    EXPECT_FALSE(fs::exists(folder / "jiny.p12"));
}

// The key is written through a temporary file and renamed: had its mode ever been wider, a
// change of mode would follow (an attribute event); with the umask cleared nothing narrows it.
TEST(GatewayCertificates, KeyFileIsTheOwnersAloneFromItsCreation)
{
    TempFolder folder;
    // Non-blocking, so that the reading loop below ends once the queued events are used up instead
    // of waiting for more.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to stand before the files are made, or their creation would go unseen.
    ASSERT_GE(inotify_add_watch(watch, folder.path().c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB), 0);
    // The umask belongs to the whole process. It is put back right after the call and before the
    // next assertion, so a failure cannot leave it cleared for later tests.
    const mode_t mask = ::umask(0);
    sim::GatewayCertificateFiles files;
    const bool made = sim::ensure_gateway_certificates(folder.path(), files);
    ::umask(mask);
    ASSERT_TRUE(made);

    std::vector<std::string> key_events;
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        // One read may bring several events, each followed by a name of its own length, so the
        // step to the next is the header plus len.
        for (char* at = buffer; at < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            // An event about the watched folder itself has len 0 and no name after it.
            const std::string name = event->len ? event->name : "";
            // A search and not a comparison, so that the temporary file counts too: its name
            // contains that of the key file.
            if (name.find("brana-key.pem") != std::string::npos) {
                key_events.push_back((event->mask & IN_CREATE) ? "created" : (event->mask & IN_MOVED_TO) ? "renamed"
                                                                                                          : "mode changed");
            }
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    // Exactly these two and in this order. A chmod at any point would add "mode changed", and a
    // key written straight to its final name would lack "renamed".
    EXPECT_EQ(key_events, (std::vector<std::string>{"created", "renamed"}));
    struct stat info {};
    ASSERT_EQ(::stat(files.key.c_str(), &info), 0);
    // Compares the whole mode, special bits included. As the umask was 0, the narrow rights must
    // have been asked for at creation.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(Behaviour, ReadsTheControlWords)
{
    // The number stands for seconds, percent or error code, depending on the kind; an empty kind
    // means that the text must be refused.
    struct Case {
        const char* text;
        std::optional<Behaviour::Kind> kind;
        int number;
    };
    // A line end of either sort is allowed after the word. The refused ones are missing or extra
    // arguments, text where a number belongs, and values out of range: 100 percent is taken and
    // 101 is not, error 5 is taken and error 1000 is not.
    for (const Case& c : {Case{"answer", Behaviour::Kind::answer, 0}, Case{"silent\n", Behaviour::Kind::silent, 0},
                          Case{"http500\r\n", Behaviour::Kind::http500, 0}, Case{"delay 12", Behaviour::Kind::delay, 12},
                          Case{"error -1", Behaviour::Kind::error, -1}, Case{"error 5", Behaviour::Kind::error, 5},
                          Case{"garbage", Behaviour::Kind::garbage, 0}, Case{"garbage 200", Behaviour::Kind::garbage, 0},
                          Case{"tls", Behaviour::Kind::tls, 0}, Case{"cutoff\n", Behaviour::Kind::cutoff, 0},
                          Case{"mix 30 7", Behaviour::Kind::mix, 30}, Case{"mix 100 18446744073709551615", Behaviour::Kind::mix, 100},
                          Case{"delay", std::nullopt, 0}, Case{"delay x", std::nullopt, 0},
                          Case{"error 1000", std::nullopt, 0}, Case{"shout", std::nullopt, 0},
                          Case{"garbage 500", std::nullopt, 0}, Case{"mix 30", std::nullopt, 0},
                          Case{"mix 101 7", std::nullopt, 0}, Case{"mix -1 7", std::nullopt, 0},
                          Case{"mix 30 -7", std::nullopt, 0}, Case{"mix 30 7 x", std::nullopt, 0}}) {
        std::optional<Behaviour> b = sim::parse_behaviour(c.text);
        ASSERT_EQ(b.has_value(), c.kind.has_value()) << c.text;
        // Both sides are empty by now, so there are no fields to compare.
        if (!b) continue;
        EXPECT_EQ(b->kind, *c.kind) << c.text;
        const int number = b->kind == Behaviour::Kind::delay ? b->seconds
                           : b->kind == Behaviour::Kind::mix ? b->percent
                                                             : b->code;
        EXPECT_EQ(number, c.number) << c.text;
        // Both garbage forms share one kind, and this flag alone tells them apart. It must stay
        // false for all other words.
        EXPECT_EQ(b->in_http, std::string_view(c.text) == "garbage 200") << c.text;
    }
    EXPECT_EQ(sim::parse_behaviour("mix 30 7")->draw, 7u);
    // The largest unsigned 64-bit number has to come through whole, with no detour through a
    // signed or floating-point type.
    EXPECT_EQ(sim::parse_behaviour("mix 0 18446744073709551615")->draw, 18446744073709551615u);
}

// The mix draws each fault as often as the others, in its share of the requests, and the same
// draw number gives the same faults for the same request numbers.
TEST(Behaviour, MixDrawsEveryFaultInItsShareAndTheSameForTheSameDraw)
{
    // A share of 30 percent and the draw number 2026. The draw is fixed, so the counts below are
    // the same in each run and the tolerances cannot fail by chance.
    const Behaviour mix = *sim::parse_behaviour("mix 30 2026");
    std::map<std::string, int> tally;
    int short_delays = 0;
    std::vector<int> cut_lengths;
    for (int n = 1; n <= 20000; ++n) {
        const Behaviour drawn = sim::drawn_behaviour(mix, n);
        // A draw must end in a concrete behaviour, or the caller would have to draw again.
        ASSERT_NE(drawn.kind, Behaviour::Kind::mix);
        ++tally[sim::behaviour_name(drawn)];
        if (drawn.kind == Behaviour::Kind::delay) {
            // Drawn delays are short ones in milliseconds, unlike a told delay, which counts whole
            // seconds.
            EXPECT_EQ(drawn.seconds, 0);
            EXPECT_GE(drawn.milliseconds, 50);
            EXPECT_LE(drawn.milliseconds, 250);
            // Counts those under the middle of the range from 50 to 250.
            short_delays += drawn.milliseconds < 150;
        }
        if (drawn.kind == Behaviour::Kind::cutoff) {
            EXPECT_GE(drawn.kept_permille, 0);
            // The upper bound is left out, as keeping all 1000 thousandths would cut nothing off.
            EXPECT_LT(drawn.kept_permille, 1000);
            cut_lengths.push_back(drawn.kept_permille);
        }
        // Asking again with the same number must give the same fault, so the draw may not depend
        // on earlier calls.
        EXPECT_EQ(sim::behaviour_name(sim::drawn_behaviour(mix, n)), sim::behaviour_name(drawn));
    }
    const std::vector<std::string> faults = {"silent", "delay", "http500", "garbage", "garbage 200",
                                             "tls",    "error -1", "cutoff"};
    // The eight faults and "answer", nine names in all, so no unknown name turned up. This has to
    // come before the lookups below, because operator[] adds a missing name to the map.
    EXPECT_EQ(tally.size(), faults.size() + 1);
    // Of 20000 requests 70 percent are answered, which is 14000. The other 6000 are shared by
    // eight faults, 750 each. Both tolerances are about four and a half standard deviations.
    EXPECT_NEAR(tally["answer"], 14000, 300);
    for (const std::string& fault : faults) EXPECT_NEAR(tally[fault], 750, 120) << fault;
    EXPECT_GT(short_delays, 0);
    // With about 750 cutoffs over 1000 possible lengths, more than 100 different ones show that
    // the length is drawn as well.
    EXPECT_GT(std::set<int>(cut_lengths.begin(), cut_lengths.end()).size(), 100u);

    // Another draw gives other faults; the shares 0 and 100 never and always draw one.
    const Behaviour other = *sim::parse_behaviour("mix 30 2027");
    int differing = 0;
    for (int n = 1; n <= 1000; ++n)
        differing += sim::behaviour_name(sim::drawn_behaviour(mix, n)) != sim::behaviour_name(sim::drawn_behaviour(other, n));
    // Two independent draws would differ in about half of the 1000 requests, so 200 is a loose
    // limit that still fails if the draw number has hardly any effect.
    EXPECT_GT(differing, 200);
    // Both ends of the range are exact, not just likely, so each single request is checked.
    for (int n = 1; n <= 1000; ++n) {
        EXPECT_EQ(sim::drawn_behaviour(*sim::parse_behaviour("mix 0 1"), n).kind, Behaviour::Kind::answer);
        EXPECT_NE(sim::drawn_behaviour(*sim::parse_behaviour("mix 100 1"), n).kind, Behaviour::Kind::answer);
    }
    // Other behaviours are their own, whatever the number.
    EXPECT_EQ(sim::drawn_behaviour(*sim::parse_behaviour("delay 3"), 5).seconds, 3);
}

TEST(Behaviour, GarbageIsNeitherHttpNorMarkupAndTheSameForTheSameKey)
{
    std::set<std::string> seen;
    // The key alone decides the bytes, so these 200 keys test the same texts in each run.
    for (std::uint64_t key = 1; key <= 200; ++key) {
        const std::string bytes = sim::garbage_bytes(key);
        EXPECT_GE(bytes.size(), 64u);
        EXPECT_LE(bytes.size(), 1024u);
        // Without a single "<" the bytes cannot be taken for XML or HTML, and without "HTTP" they
        // cannot pass as a status line.
        EXPECT_EQ(bytes.find('<'), std::string::npos);
        EXPECT_EQ(bytes.find("HTTP"), std::string::npos);
        EXPECT_EQ(bytes, sim::garbage_bytes(key));
        seen.insert(bytes);
    }
    // A set drops duplicates, so the full size means that no two keys gave the same bytes.
    EXPECT_EQ(seen.size(), 200u);
    // Binary: zero bytes and bytes that are no ASCII.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& b) { return b.find('\0') != b.npos; }));
    // It is enough that some of the texts have such bytes, since a short one may lack them. The
    // cast is needed where char is signed, as bytes from 0x80 up would be negative there.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& b) {
        return std::any_of(b.begin(), b.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    }));
}

}  // namespace
}  // namespace nobrel::eet
