/*
 * Checks the path from a PKCS #12 file and the text to be signed to the two codes, the trader's
 * certificate in PEM and the boxes shown on failure. spocitejkody returns both codes in one
 * string, or "nic" with a box left in the messages, and rozdel_kody splits that string again.
 * vlaknossl runs the same work on a thread and leaves showing the boxes to its caller. Reference
 * values come from an official signed sample, and one file is also taken through the complete
 * signing.
 */
#include "eet/security_codes.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "eet/codec.h"
#include "eet/openssl_handles.h"
#include "eet/tests/eet_test_support.h"

#include <openssl/pem.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace nobrel::eet {
namespace {

using namespace nobrel::eet::testing;
using nobrel::testing::TempFolder;

/// How the trader is told that the password does not open the file, and what to do.
constexpr const char* password_box_start =
    "Nelze otevřít certifikát. Zkontrolujte zadané heslo v konfiguračním souboru. Heslo k souboru ";
// Has to differ from the password text: the trader should look for another file here, not for
// another password.
constexpr const char* damaged_box_piece = "není certifikát PKCS #12 (.p12), nebo je poškozený.";

// The PEM blocks of certifikat.pem, as Base64 of DER.
std::vector<std::string> certificates_in(const fs::path& pem)
{
    std::vector<std::string> found;
    std::string text = read_file(pem);
    // A memory BIO reads from the string's own buffer without copying it, so text must stay alive
    // and unchanged until the loop ends.
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    // Each read takes the next certificate block and gives null when none is left. Blocks of other
    // kinds are skipped, so a private key in the file would go unnoticed here; the test below
    // searches for it separately.
    while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        unsigned char* der = nullptr;
        // With a null pointer passed in, OpenSSL allocates the buffer itself, and it has to be
        // released with OPENSSL_free.
        int length = i2d_X509(cert.get(), &der);
        found.push_back(base64_one_line(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(length))));
        OPENSSL_free(der);
    }
    return found;
}

TEST(Spocitejkody, GivesTheOfficialSamplesCodesAndOnlyTheTradersCertificate)
{
    TempFolder folder;
    std::string sample = read_file(official("CZ00000019.v3.valid.v3.1.1.xml"));
    // The order of the arguments is the order in the signed text. It is asserted before signing,
    // so a wrong text is reported as such and not as a puzzling difference between codes.
    std::string textpkp = make_textpkp(attribute_in(sample, "dic_popl"), attribute_in(sample, "id_provoz"),
                                       attribute_in(sample, "id_pokl"), attribute_in(sample, "porad_cis"),
                                       attribute_in(sample, "dat_trzby"), attribute_in(sample, "celk_trzba"));
    ASSERT_EQ(textpkp, "CZ00000019|141|1patro-vpravo|141-18543-05|2019-08-11T15:36:14+02:00|236.00");

    DeferredMessages messages;
    std::string kody = spocitejkody(official(playground_p12), "eet", textpkp, folder / "certifikat.pem", messages);
    // The result is the bkp first, then a comma, then the pkp, and it has to match the sample
    // character for character.
    EXPECT_EQ(kody, element_in(sample, "bkp") + "," + element_in(sample, "pkp"));
    EXPECT_TRUE(messages.boxes().empty());

    // The PKCS #12 file holds the authority's certificate too; only the trader's is written.
    std::string token = element_in(sample, "BinarySecurityToken");
    // The token in the sample is the Base64 of the certificate's DER, so this compares the
    // certificate itself, and the one-element vector also fixes how many are written.
    EXPECT_EQ(certificates_in(folder / "certifikat.pem"), std::vector<std::string>{token});
    EXPECT_EQ(read_file(folder / "certifikat.pem").find("PRIVATE"), std::string::npos);
}

TEST(Spocitejkody, SameTextSameCodesInTheirShapes)
{
    TempFolder folder;
    DeferredMessages messages;
    const std::string text = "CZ00000019|273|/5546/RO24|15|2024-01-15T11:00:00+01:00|100.00";
    std::string first = spocitejkody(official(playground_p12), "eet", text, folder / "certifikat.pem", messages);
    std::string again = spocitejkody(official(playground_p12), "eet", text, folder / "certifikat.pem", messages);
    EXPECT_EQ(first, again);
    auto kody = rozdel_kody(first);
    ASSERT_TRUE(kody);
    // Five groups of eight hexadecimal digits make 20 bytes.
    EXPECT_TRUE(std::regex_match(kody->bkp, std::regex("[0-9A-F]{8}(-[0-9A-F]{8}){4}"))) << kody->bkp;
    // A signature of 256 bytes takes 86 groups of four Base64 characters, the last one padded: 344
    // in one line.
    EXPECT_EQ(kody->pkp.size(), 344u);
    EXPECT_EQ(kody->pkp.find('\n'), std::string::npos);

    // What is printed is what is signed: 100 is another text than 100.00.
    std::string rounded = spocitejkody(official(playground_p12), "eet", text.substr(0, text.size() - 3),
                                       folder / "certifikat.pem", messages);
    EXPECT_NE(rounded, first);
}

struct RefusalCase {
    const char* name;
    const char* password;
    std::string file_bytes;  // empty: the playground file
    const char* told;        // a piece of the box's text
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, AsksForTheBoxAndGivesNic)
{
    TempFolder folder;
    fs::path p12 = official(playground_p12);
    if (!GetParam().file_bytes.empty()) {
        p12 = folder / "poskozeny.p12";
        write_file(p12, GetParam().file_bytes);
    }
    // Old content stands in for the certificate of an earlier success. A refusal must leave it as
    // it is, which the last check confirms.
    folder.write("certifikat.pem", "old");
    DeferredMessages messages;
    EXPECT_EQ(spocitejkody(p12, GetParam().password, "a|b", folder / "certifikat.pem", messages), "nic");
    // Exactly one box: the failure must neither pass in silence nor be reported twice.
    ASSERT_EQ(messages.boxes().size(), 1u);
    EXPECT_EQ(messages.boxes()[0].caption, "Chyba");
    EXPECT_THAT(messages.boxes()[0].text, ::testing::HasSubstr(GetParam().told));
    EXPECT_THAT(messages.boxes()[0].text, ::testing::Not(::testing::HasSubstr("ukončí")));
    EXPECT_EQ(folder.read("certifikat.pem"), "old");
}

// The two kinds of failure need different advice. A wrong or empty password on an intact file
// leads to the password text, while a file that cannot be parsed leads to the other text even
// though the password given is the right one. The truncated case keeps a genuine beginning, the
// first 2000 bytes, so a check of the start alone would not catch it.
INSTANTIATE_TEST_SUITE_P(Files, Refusal,
                         ::testing::Values(RefusalCase{"WrongPassword", "spatne", "", password_box_start},
                                           RefusalCase{"EmptyPassword", "", "", password_box_start},
                                           RefusalCase{"DamagedFile", "eet", std::string(3000, 'x'), damaged_box_piece},
                                           RefusalCase{"TruncatedFile", "eet",
                                                       read_file(official(playground_p12)).substr(0, 2000),
                                                       damaged_box_piece}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spocitejkody, CodesAndSigningOpenFilesEncryptedTheOldWay)
{
    TempFolder folder;
    X509Ptr cert = make_trader_p12(folder / "novy.p12", std::chrono::hours(24 * 100), "heslo");
    std::string output;
    // Unpack and pack again as `openssl pkcs12 -export -legacy` does (RC2-40); passwords go through stdin.
    ASSERT_EQ(run_program({"openssl", "pkcs12", "-in", (folder / "novy.p12").string(), "-nodes", "-passin", "stdin",
                           "-out", (folder / "klic.pem").string()},
                          &output, "heslo\n"),
              0)
        << output;
    // The input is the unencrypted PEM from the step before, so a password is needed just for the
    // output.
    ASSERT_EQ(run_program({"openssl", "pkcs12", "-export", "-legacy", "-in", (folder / "klic.pem").string(), "-passout",
                           "stdin", "-out", (folder / "stary.p12").string()},
                          &output, "heslo\n"),
              0)
        << output;
    ASSERT_EQ(run_program({"openssl", "pkcs12", "-in", (folder / "stary.p12").string(), "-info", "-noout", "-legacy",
                           "-passin", "stdin"},
                          &output, "heslo\n"),
              0);
    // Proves that the file really uses the old encryption; without this the rest could pass on a
    // modern file and test nothing new.
    ASSERT_NE(output.find("pbeWithSHA1And40BitRC2-CBC"), std::string::npos) << output;

    DeferredMessages messages;
    std::string kody = spocitejkody(folder / "stary.p12", "heslo", "a|b", folder / "certifikat.pem", messages);
    EXPECT_NE(kody, "nic");
    EXPECT_TRUE(messages.boxes().empty());
    EXPECT_EQ(certificates_in(folder / "certifikat.pem").size(), 1u);

    // The signing reads the file with xmlsec's own loader.
    config::Settings settings = playground_settings();
    // The name is relative to the folder handed to make_signed_request, which is also where the
    // signed vystup.xml is found afterwards.
    settings.certifikat_soubor = "stary.p12";
    settings.certifikat_heslo = "heslo";
    nobrel::testing::RecordingDialogs dialogs;
    EXPECT_TRUE(make_signed_request(folder.path(), settings, receipt_121(), "2024-01-15T11:00:00+01:00", dialogs));
    EXPECT_TRUE(xmlsec1_verifies(folder / "vystup.xml", folder / "certifikat.pem", &output)) << output;
}

TEST(Vlaknossl, ComputesOnItsThreadAndTheCallerShowsTheBoxes)
{
    TempFolder folder;
    fs::copy_file(official(playground_p12), folder / "obchodnik.p12");
    ThreadRecordingDialogs dialogs;

    vlaknossl good(folder.path(), "obchodnik.p12", "eet", "CZ00000019|1|2|3|4|5.00");
    // A result that splits into codes is proof enough of success here, as "nic" has no comma. The
    // certificate is written into the folder given to the constructor.
    EXPECT_TRUE(rozdel_kody(good.run(dialogs)));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(fs::exists(folder / "certifikat.pem"));

    vlaknossl bad(folder.path(), "obchodnik.p12", "spatne", "CZ00000019|1|2|3|4|5.00");
    EXPECT_EQ(bad.run(dialogs), "nic");
    // The successful run left no box, so the single one belongs to the second run.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Chyba");
    EXPECT_EQ(dialogs.boxes[0].text.rfind(password_box_start, 0), 0u) << dialogs.boxes[0].text;
    // The box has to be shown on the thread that called run, not on the one that computed the
    // codes.
    EXPECT_EQ(dialogs.boxes[0].thread, std::this_thread::get_id());
}

TEST(RozdelKody, SplitsAtTheFirstComma)
{
    EXPECT_FALSE(rozdel_kody("nic"));
    EXPECT_FALSE(rozdel_kody(""));
    // Later commas stay in the pkp. Text without a comma, such as "nic" or an empty string, gives
    // no codes, so callers need no separate test for a failure.
    auto kody = rozdel_kody("AAAA-BBBB,cGtw+/a=,x");
    ASSERT_TRUE(kody);
    EXPECT_EQ(kody->bkp, "AAAA-BBBB");
    EXPECT_EQ(kody->pkp, "cGtw+/a=,x");
}

}  // namespace
}  // namespace nobrel::eet
