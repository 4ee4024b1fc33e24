#include "eet/simulator/gateway.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "eet/codec.h"
#include "eet/tests/eet_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace nobrel::eet {
namespace {

using namespace nobrel::eet::testing;
using nobrel::testing::RecordingDialogs;
using nobrel::testing::TempFolder;
using sim::Behaviour;

const std::regex fik_shape("<eet:Potvrzeni fik=\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}-[0-9a-f]{2}\" "
                           "test=\"true\"/>");

class Gateway : public ::testing::Test {
protected:
    // One gateway with its certificates for the whole suite: making RSA keys takes a while.
    static void SetUpTestSuite()
    {
        server = new TempFolder;
        ASSERT_TRUE(sim::ensure_gateway_certificates(server->path(), files));
        gateway = new sim::Gateway(official("EETXMLSchema.xsd"), read_file(files.certificate), read_file(files.key));
    }
    static void TearDownTestSuite()
    {
        delete gateway;
        delete server;
    }

    void SetUp() override
    {
        ASSERT_TRUE(gateway->ready());
        fs::copy_file(official(playground_p12), trader / playground_p12);
    }

    /// A request signed by the playground trader; `edit` may change tmp.xml before it is signed again.
    std::string signed_request(const config::Settings& settings,
                               const std::function<std::string(std::string)>& edit = nullptr)
    {
        RecordingDialogs dialogs;
        EXPECT_TRUE(make_signed_request(trader.path(), settings, receipt_121(), "2024-01-15T11:00:00+01:00", dialogs));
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

TEST_F(Gateway, AcceptsTheOfficialSampleWithASignedAnswerOfTheRealShape)
{
    std::string sample = read_file(official("CZ00000019.v3.valid.v3.1.1.xml"));
    sim::HttpReply reply = gateway->answer(sample, {});
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(std::regex_search(reply.body, fik_shape)) << reply.body;
    std::string errors;
    EXPECT_TRUE(valid_by_schema(reply.body, "Odpoved", &errors)) << errors;
    EXPECT_EQ(attribute_in(reply.body, "uuid_zpravy"), "878b2e10-c4a5-4f05-8c90-abc181cd6837");
    EXPECT_EQ(attribute_in(reply.body, "bkp"), "ABA7EB19-7AD8D753-60ED57B3-9AC9957E-C192030B");
    EXPECT_EQ(reply.body.find("Varovani"), std::string::npos);

    // Like answer-accepted.xml: the answer's body is signed with the gateway's certificate.
    server->write("odpoved.xml", reply.body);
    std::string output;
    EXPECT_TRUE(xmlsec1_verifies(*server / "odpoved.xml", files.certificate, &output)) << output;
}

struct Verdict {
    const char* name;
    std::function<config::Settings(config::Settings)> settings;
    std::function<std::string(std::string)> edit_before_signing;
    std::function<std::string(std::string)> edit_after_signing;
    std::string expected;  // a piece of the answer
};

void PrintTo(const Verdict& v, std::ostream* os) { *os << v.name; }

class Verdicts : public Gateway, public ::testing::WithParamInterface<Verdict> {};

TEST_P(Verdicts, AnswerWithTheGatewaysCode)
{
    const Verdict& v = GetParam();
    config::Settings settings = v.settings ? v.settings(playground_settings()) : playground_settings();
    std::string request = signed_request(settings, v.edit_before_signing);
    if (v.edit_after_signing) request = v.edit_after_signing(request);

    sim::HttpReply reply = gateway->answer(request, {});
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(v.expected), std::string::npos) << reply.body;
    std::string errors;
    EXPECT_TRUE(valid_by_schema(reply.body, "Odpoved", &errors)) << errors;
    EXPECT_EQ(attribute_in(reply.body, "uuid_zpravy"), attribute_in(request, "uuid_zpravy"));
}

std::string replace(std::string text, const std::string& pattern, const std::string& with)
{
    return std::regex_replace(text, std::regex(pattern), with);
}

// Codes of another sale, consistent with each other: BKP fits PKP, PKP does not fit this sale.
std::string codes_of_another_sale(std::string request)
{
    TempFolder folder;
    DeferredMessages messages;
    auto kody = rozdel_kody(spocitejkody(official(playground_p12), "eet", "CZ00000019|1|2|3|4|5.00",
                                         folder / "certifikat.pem", messages));
    request = replace(request, "<pkp ([^>]*)>[^<]*<", "<pkp $1>" + kody->pkp + "<");
    return replace(request, "<bkp ([^>]*)>[^<]*<", "<bkp $1>" + kody->bkp + "<");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Verdicts,
    ::testing::Values(
        Verdict{"Accepted", nullptr, nullptr, nullptr, "<eet:Potvrzeni fik=\""},
        Verdict{"VerificationModeIsCheckedOnly",
                [](config::Settings s) {
                    s.testovaci_odeslani = true;
                    return s;
                },
                nullptr, nullptr,
                "<eet:Chyba kod=\"0\" test=\"true\">Datovou zpravu evidovane trzby v overovacim modu se podarilo "
                "zpracovat</eet:Chyba>"},
        Verdict{"SchemaViolation",
                [](config::Settings s) {
                    s.dic_popl = "CZ12";
                    return s;
                },
                nullptr, nullptr, "<eet:Chyba kod=\"3\" test=\"true\">XML zprava nevyhovela kontrole XML schematu<"},
        Verdict{"AmountChangedAfterSigning", nullptr, nullptr,
                [](std::string r) { return replace(r, "celk_trzba=\"121.00\"", "celk_trzba=\"12.10\""); },
                "<eet:Chyba kod=\"4\" test=\"true\">Neplatny podpis SOAP zpravy<"},
        Verdict{"TokenOfAnotherCertificate", nullptr, nullptr,
                [](std::string r) {
                    std::string token = element_in(r, "BinarySecurityToken");
                    TempFolder folder;
                    X509Ptr cert = make_trader_p12(folder / "jiny.p12", std::chrono::hours(24), "x");
                    unsigned char* der = nullptr;
                    int length = i2d_X509(cert.get(), &der);
                    std::string replaced = base64_one_line(std::string_view(reinterpret_cast<char*>(der), length));
                    OPENSSL_free(der);
                    return r.replace(r.find(token), token.size(), replaced);
                },
                "<eet:Chyba kod=\"4\""},
        Verdict{"BkpNotOfThePkp", nullptr,
                [](std::string r) { return replace(r, "<bkp ([^>]*)>[0-9A-F]", "<bkp $1>0"); },
                nullptr, "<eet:Chyba kod=\"5\" test=\"true\">Neplatny kontrolni bezpecnostni kod poplatnika (BKP)<"},
        Verdict{"PkpOfAnotherSaleIsOnlyAWarning", nullptr, codes_of_another_sale, nullptr,
                "/><eet:Varovani kod_varov=\"3\">Chybna hodnota PKP</eet:Varovani></eet:Odpoved>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gateway, ToldBehavioursOverrideTheChecks)
{
    std::string request = signed_request(playground_settings());
    sim::HttpReply forced = gateway->answer(request, {Behaviour::Kind::error, 0, -1});
    EXPECT_EQ(forced.status, 200);
    // The real gateway writes this dash as a character reference.
    EXPECT_NE(forced.body.find("<eet:Chyba kod=\"-1\" test=\"true\">Docasna technicka chyba zpracovani &#8211; odeslete "
                               "prosim datovou zpravu pozdeji</eet:Chyba>"),
              std::string::npos)
        << forced.body;
    EXPECT_TRUE(valid_by_schema(forced.body, "Odpoved"));

    sim::HttpReply failing = gateway->answer(request, {Behaviour::Kind::http500});
    EXPECT_EQ(failing.status, 500);
    EXPECT_NE(failing.body.find("<soapenv:Fault>"), std::string::npos);

    EXPECT_EQ(gateway->answer("", {}).status, 500);
    EXPECT_EQ(gateway->answer("<a>not soap</a>", {}).status, 500);
}

TEST(Behaviour, ReadsTheControlWords)
{
    struct Case {
        const char* text;
        std::optional<Behaviour::Kind> kind;
        int number;
    };
    for (const Case& c : {Case{"answer", Behaviour::Kind::answer, 0}, Case{"silent\n", Behaviour::Kind::silent, 0},
                          Case{"http500\r\n", Behaviour::Kind::http500, 0}, Case{"delay 12", Behaviour::Kind::delay, 12},
                          Case{"error -1", Behaviour::Kind::error, -1}, Case{"error 5", Behaviour::Kind::error, 5},
                          Case{"delay", std::nullopt, 0}, Case{"delay x", std::nullopt, 0},
                          Case{"error 1000", std::nullopt, 0}, Case{"shout", std::nullopt, 0}}) {
        std::optional<Behaviour> b = sim::parse_behaviour(c.text);
        ASSERT_EQ(b.has_value(), c.kind.has_value()) << c.text;
        if (!b) continue;
        EXPECT_EQ(b->kind, *c.kind) << c.text;
        EXPECT_EQ(b->kind == Behaviour::Kind::delay ? b->seconds : b->code, c.number) << c.text;
    }
}

}  // namespace
}  // namespace nobrel::eet
