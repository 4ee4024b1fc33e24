/*
 * Checks the signing of a sale request from start to end. SetUp leaves a temporary folder holding
 * the trader's key file, the request in tmp.xml and its signed form in vystup.xml, whose text is
 * kept in signed_text. Later steps change tmp.xml, the key file or the password, run vlaknoxml on
 * the same folder and compare the outcome with signed_text. Good output is judged from outside, by
 * the schema and the xmlsec1 program; bad input comes from a table that pairs each kind of damage
 * with the message boxes it must lead to.
 */
#include "eet/signing.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "eet/tests/eet_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace nobrel::eet {
namespace {

using namespace nobrel::eet::testing;
using nobrel::testing::RecordingDialogs;
using nobrel::testing::TempFolder;

const std::string sale_time = "2024-01-15T11:00:00+01:00";

class Signing : public ::testing::Test {
protected:
    // The key file has to be in the folder before the request is made, because signing looks for
    // it there. A failed assertion here makes gtest skip the test body, so no test runs without a
    // signed request.
    void SetUp() override
    {
        fs::copy_file(official(playground_p12), folder / playground_p12);
        ASSERT_TRUE(make_signed_request(folder.path(), settings, receipt_121(), sale_time, dialogs));
        signed_text = folder.read("vystup.xml");
    }

    // Signs whatever tmp.xml holds now, with the key file in the folder, and puts the result in
    // vystup.xml. Nothing is rebuilt from the receipt.
    bool sign_again(RecordingDialogs& boxes, const std::string& password = "eet")
    {
        vlaknoxml signing(folder.path(), playground_p12, password);
        return signing.run(boxes);
    }

    TempFolder folder;
    config::Settings settings = playground_settings();
    RecordingDialogs dialogs;
    std::string signed_text;
};

TEST_F(Signing, SignedRequestMeetsTheSchemaAndVerifiesWithXmlsec1)
{
    // The search from position 0 matches only at the very start, so a byte order mark or blank
    // before the declaration fails.
    EXPECT_EQ(signed_text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap:Envelope", 0), 0u);
    std::string errors;
    EXPECT_TRUE(valid_by_schema(signed_text, "Trzba", &errors)) << errors;
    EXPECT_FALSE(element_in(signed_text, "DigestValue").empty());
    std::string signature = element_in(signed_text, "SignatureValue");
    std::erase(signature, '\n');  // xmlsec breaks Base64 into lines of 64
    // An RSA signature of 2048 bits has 256 bytes; Base64 turns each started group of 3 into 4
    // characters, so 86 groups give 344.
    EXPECT_EQ(signature.size(), 344u);

    std::string output;
    EXPECT_TRUE(xmlsec1_verifies(folder / "vystup.xml", folder / "certifikat.pem", &output)) << output;

    // The digest covers the body: a changed amount no longer verifies.
    std::string tampered = std::regex_replace(signed_text, std::regex("celk_trzba=\"121.00\""), "celk_trzba=\"12.10\"");
    // Had the pattern matched nothing, the text would still verify, so the change itself is
    // checked first.
    ASSERT_NE(tampered, signed_text);
    folder.write("zmeneny.xml", tampered);
    EXPECT_FALSE(xmlsec1_verifies(folder / "zmeneny.xml", folder / "certifikat.pem", &output)) << output;
}

TEST_F(Signing, SameRequestSameSignature)
{
    ASSERT_TRUE(sign_again(dialogs));
    // Comparing the whole text holds only while nothing random or dependent on the time enters the
    // signing step.
    EXPECT_EQ(folder.read("vystup.xml"), signed_text);
}

TEST_F(Signing, QueuedRequestIsSignedAnewAfterItsHeaderChanged)
{
    // A resend rewrites the header of the signed request and signs it again.
    std::string resend = std::regex_replace(signed_text, std::regex("dat_odesl=.*uuid_zpravy=\"[a-zA-Z0-9_-]+\""),
                                            "dat_odesl=\"2024-01-15T11:10:00+01:00\" prvni_zaslani=\"false\" "
                                            "uuid_zpravy=\"" + novyguid(GuidForm::message) + "\"");
    // This input already has its digest and signature filled in, unlike a fresh template. Signing
    // must replace the old values, which is why each element is counted below.
    folder.write("tmp.xml", resend);
    ASSERT_TRUE(sign_again(dialogs));
    std::string resigned = folder.read("vystup.xml");

    EXPECT_NE(element_in(resigned, "DigestValue"), element_in(signed_text, "DigestValue"));
    EXPECT_NE(element_in(resigned, "SignatureValue"), element_in(signed_text, "SignatureValue"));
    auto count = [&](const std::string& piece) {
        size_t n = 0;
        for (size_t at = resigned.find(piece); at != std::string::npos; at = resigned.find(piece, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<ds:DigestValue>"), 1u);
    EXPECT_EQ(count("<ds:SignatureValue>"), 1u);
    EXPECT_EQ(attribute_in(resigned, "prvni_zaslani"), "false");
    std::string output;
    EXPECT_TRUE(xmlsec1_verifies(folder / "vystup.xml", folder / "certifikat.pem", &output)) << output;
}

struct FailureCase {
    const char* name;
    // Runs after SetUp, so the damage is done to a folder that already holds a good vystup.xml.
    std::function<void(TempFolder&)> prepare;
    const char* password;
    std::vector<DeferredMessages::Box> boxes;
};

// gtest finds this by argument lookup and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SigningFailure : public Signing, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SigningFailure, ShowsItsBoxesOnTheCallersThreadAndKeepsTheOldOutput)
{
    GetParam().prepare(folder);
    // Notes the thread of each box as well. The boxes are expected both in messages() and on the
    // screen side, shown by the thread that called run.
    ThreadRecordingDialogs boxes;
    vlaknoxml signing(folder.path(), playground_p12, GetParam().password);
    EXPECT_FALSE(signing.run(boxes));
    EXPECT_EQ(signing.messages().boxes(), GetParam().boxes);
    ASSERT_EQ(boxes.boxes.size(), GetParam().boxes.size());
    for (const auto& box : boxes.boxes) EXPECT_EQ(box.thread, std::this_thread::get_id());
    // A failed run must leave the earlier signed request as it was.
    EXPECT_EQ(folder.read("vystup.xml"), signed_text);
}

const char* dll = "Zpráva z DLL";

// Replaces each match, and leaves the file's text unchanged if there is none. A dot does not match
// a line end, so a pattern with .* has to fit within one line.
void replace_in_tmp(TempFolder& folder, const std::string& pattern, const std::string& with)
{
    folder.write("tmp.xml", std::regex_replace(folder.read("tmp.xml"), std::regex(pattern), with));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SigningFailure,
    ::testing::Values(
        FailureCase{"WrongPassword", [](TempFolder&) {}, "spatne", {{dll, "Error: keys manager creation failed\n"}}},
        FailureCase{"MissingKeyFile", [](TempFolder& f) { fs::remove(f / playground_p12); }, "eet",
                    {{dll, "Error: keys manager creation failed\n"}}},
        FailureCase{"MissingRequest", [](TempFolder& f) { fs::remove(f / "tmp.xml"); }, "eet",
                    {{dll, "Error: failed to load template"}}},
        FailureCase{"EmptyRequest", [](TempFolder& f) { f.write("tmp.xml", ""); }, "eet",
                    {{dll, "Error: failed to load template"}}},
        FailureCase{"NoSignatureTemplate", [](TempFolder& f) { replace_in_tmp(f, "<ds:Signature .*</ds:Signature>", ""); },
                    "eet", {{dll, "Error: failed to load template"}}},
        FailureCase{"BodyIdUsedTwice",
                    [](TempFolder& f) {
                        // A second Body with the same Id inside the first: the declaration refuses the duplicate.
                        std::string text = f.read("tmp.xml");
                        std::smatch id;
                        std::regex_search(text, id, std::regex("wsu:Id=\"(id-[0-9A-F]+)\""));
                        // The captured group is the bare Id, so the inserted Body repeats the
                        // outer one exactly. It declares the wsu prefix itself, as the prefix need
                        // not be in scope at that place.
                        replace_in_tmp(f, "<Trzba ", "<Body xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
                                                     "oasis-200401-wss-wssecurity-utility-1.0.xsd\" wsu:Id=\"" +
                                                         id[1].str() + "\"/><Trzba ");
                    },
                    "eet", {{dll, "Error: failed to load template"}}},
        FailureCase{"ReferenceToNoBody",
                    [](TempFolder& f) { replace_in_tmp(f, "URI=\"#id-", "URI=\"#jine-id-"); }, "eet",
                    {{dll, "Error: signature failed"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nobrel::eet
