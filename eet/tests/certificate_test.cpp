/*
 * Tests the two jobs of Certifikat: checking the trader's PKCS #12 file and naming what is wrong
 * with it, and loading the PEM certificate for an exchange with a warning about its expiry. Tests
 * work in temporary folders, mostly with certificates issued by the test authority, and a fixed
 * clock and recorded dialogs make day counts and boxes exact. Several call the same Certifikat
 * twice, because what it keeps from one call decides what the next one does.
 */
#include "eet/certificate.h"

#include "core/testing/fixed_clock.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "eet/codec.h"
#include "eet/security_codes.h"
#include "eet/tests/eet_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

namespace nobrel::eet {
namespace {

using namespace nobrel::eet::testing;
using nobrel::testing::FixedClock;
using nobrel::testing::RecordingDialogs;
using nobrel::testing::TempFolder;
using Box = RecordingDialogs::Box;
using namespace std::chrono_literals;

struct ProblemCase {
    const char* name;
    // Runs after a good obchodnik.p12 has been made, so a case can overwrite that file or put
    // another beside it.
    std::function<void(TempFolder&)> arrange;
    std::string soubor;
    std::string heslo;
    CertificateProblem problem;
    const char* told;  // a piece of the text; nullptr: nothing to tell
};

// GoogleTest finds this overload by argument lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

// Instantiated below with the prefix Files, so its cases run as Files/Zkontroluj and stay apart
// from the plain Zkontroluj tests further down.
class Zkontroluj : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(Zkontroluj, KeepsWhatStandsInTheWayOfRegistrationWithItsRemedy)
{
    TempFolder folder;
    make_trader_p12(folder / "obchodnik.p12", std::chrono::hours(24 * 365), "tajne");
    GetParam().arrange(folder);
    Certifikat certifikat;
    EXPECT_EQ(certifikat.problem(), CertificateProblem::none);  // nothing known before the first check
    EXPECT_EQ(certifikat.zkontroluj(folder.path(), GetParam().soubor, GetParam().heslo), GetParam().problem);
    // The result is kept as well as returned, so problem() can be asked later without another
    // check.
    EXPECT_EQ(certifikat.problem(), GetParam().problem);
    if (!GetParam().told) {
        EXPECT_EQ(certifikat.problem_text(), "");
        return;
    }
    EXPECT_THAT(certifikat.problem_text(), ::testing::HasSubstr(GetParam().told));
    EXPECT_THAT(certifikat.problem_text(), ::testing::EndsWith("Dokud to nebude opraveno, účtenky nelze zaevidovat v EET."));
    EXPECT_THAT(certifikat.problem_text(), ::testing::Not(::testing::HasSubstr("ukončí")));
    // The password is never shown.
    if (!GetParam().heslo.empty()) {
        // Guarded because an empty password would count as found in every text and fail the case.
        EXPECT_THAT(certifikat.problem_text(), ::testing::Not(::testing::HasSubstr(GetParam().heslo)));
    }
}

const auto nothing = [](TempFolder&) {};

// A case differs from the good one in its name, its password or the file's content. That separates
// a file that is absent, one that opens only with another password, one that is not PKCS #12 at
// all and one that cannot be read as a file.
INSTANTIATE_TEST_SUITE_P(
    Files, Zkontroluj,
    ::testing::Values(
        ProblemCase{"RightPassword", nothing, "obchodnik.p12", "tajne", CertificateProblem::none, nullptr},
        ProblemCase{"EmptyName", nothing, "", "tajne", CertificateProblem::missing, "na řádku certifikat_soubor"},
        ProblemCase{"NoSuchFile", nothing, "jiny.p12", "tajne", CertificateProblem::missing,
                    "Soubor s certifikátem nebyl nalezen. Prosím zkontrolujte, zda v konfiguračním souboru (na řádku "
                    "certifikat_soubor) je správně uveden název souboru s certifikátem. Název souboru musí končit na "
                    ".p12 (např. 1234567890.p12). Opravený název"},
        ProblemCase{"WrongPassword", nothing, "obchodnik.p12", "spatne", CertificateProblem::wrong_password,
                    "Nelze otevřít certifikát. Zkontrolujte zadané heslo v konfiguračním souboru. Heslo k souboru "
                    "obchodnik.p12 je na řádku certifikat_heslo v souboru konfigurace.ini"},
        ProblemCase{"EmptyPassword", nothing, "obchodnik.p12", "", CertificateProblem::wrong_password,
                    "Nelze otevřít certifikát."},
        ProblemCase{"NoPkcs12", [](TempFolder& f) { f.write("obchodnik.p12", "-----BEGIN CERTIFICATE-----\n"); },
                    "obchodnik.p12", "tajne", CertificateProblem::damaged, "není certifikát PKCS #12 (.p12)"},
        ProblemCase{"EmptyFile", [](TempFolder& f) { f.write("obchodnik.p12", ""); }, "obchodnik.p12", "tajne",
                    CertificateProblem::damaged, "nebo je poškozený"},
        ProblemCase{"AFolder", [](TempFolder& f) { fs::create_directory(f / "slozka.p12"); }, "slozka.p12", "tajne",
                    CertificateProblem::unreadable, "slozka.p12 nelze přečíst (je to složka, ne soubor)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Zkontroluj, AFileTheTraderMayNotReadIsToldAsSuch)
{
    // Permission bits do not stop root, so the check would find a readable file and the
    // expectation below could not hold.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempFolder folder;
    make_trader_p12(folder / "obchodnik.p12", std::chrono::hours(24 * 365), "tajne");
    // The file stays in the folder with no permissions, so the answer must be unreadable and not
    // missing.
    fs::permissions(folder / "obchodnik.p12", fs::perms::none);
    Certifikat certifikat;
    EXPECT_EQ(certifikat.zkontroluj(folder.path(), "obchodnik.p12", "tajne"), CertificateProblem::unreadable);
    EXPECT_THAT(certifikat.problem_text(), ::testing::HasSubstr("nelze přečíst (pokladna nemá právo ho číst)"));
}

TEST(Zkontroluj, AFilePutRightIsTakenAtTheNextCheckAndASpoiltOneToo)
{
    TempFolder folder;
    // The two files have different passwords. Under the name obchodnik.p12, the first fails with
    // "tajne" and the second opens with it, so only the file changes between the checks and the
    // arguments stay the same.
    make_trader_p12(folder / "jiny.p12", std::chrono::hours(24 * 365), "jine");
    make_trader_p12(folder / "dobry.p12", std::chrono::hours(24 * 365), "tajne");
    fs::copy_file(folder / "jiny.p12", folder / "obchodnik.p12");
    Certifikat certifikat;
    EXPECT_EQ(certifikat.zkontroluj(folder.path(), "obchodnik.p12", "tajne"), CertificateProblem::wrong_password);
    // Removed first because copy_file without options reports an error when the target exists.
    fs::remove(folder / "obchodnik.p12");
    fs::copy_file(folder / "dobry.p12", folder / "obchodnik.p12");
    EXPECT_EQ(certifikat.zkontroluj(folder.path(), "obchodnik.p12", "tajne"), CertificateProblem::none);
    EXPECT_EQ(certifikat.problem_text(), "");
    // The cache knows the good file by its stamp: a file put in its place is read again.
    fs::remove(folder / "obchodnik.p12");
    folder.write("obchodnik.p12", "poskozeno");
    EXPECT_EQ(certifikat.zkontroluj(folder.path(), "obchodnik.p12", "tajne"), CertificateProblem::damaged);
}

struct ValidityCase {
    const char* name;
    std::chrono::seconds valid_until;  // from now
    // The boxes expected at the first load, compared whole; an empty list means that nothing may
    // be shown.
    std::vector<Box> boxes;
};

void PrintTo(const ValidityCase& c, std::ostream* os) { *os << c.name; }

class Validity : public ::testing::TestWithParam<ValidityCase> {};

// The real path: the PKCS #12 file gives certifikat.pem, which gives certifikatb64 and the check.
TEST_P(Validity, WarnsOnceWhenFewerThan30DaysAreLeft)
{
    TempFolder folder;
    // The certificate is kept in memory so that the loaded text can be compared with its own DER
    // bytes, independently of the files in between.
    X509Ptr cert = make_trader_p12(folder / "obchodnik.p12", GetParam().valid_until, "tajne");
    DeferredMessages messages;
    // Called here for the certifikat.pem it leaves in the folder; the returned codes matter only
    // in not being "nic".
    ASSERT_NE(spocitejkody(folder / "obchodnik.p12", "tajne", "a", folder / "certifikat.pem", messages), "nic");

    // The clock is fixed slightly after the certificate was made, so a little less than
    // valid_until remains. The two spare hours in the cases near a day boundary keep that from
    // changing the day count.
    FixedClock clock(std::chrono::system_clock::now());
    RecordingDialogs dialogs;
    Certifikat certifikat;
    EXPECT_TRUE(certifikat.nacticertifikat(folder / "certifikat.pem", clock, dialogs));
    EXPECT_EQ(dialogs.boxes, GetParam().boxes);

    // With a null pointer i2d_X509 allocates the buffer itself, which is why it is released with
    // OPENSSL_free afterwards.
    unsigned char* der = nullptr;
    int length = i2d_X509(cert.get(), &der);
    EXPECT_EQ(certifikat.certifikatb64(), base64_one_line(std::string_view(reinterpret_cast<char*>(der), length)));
    OPENSSL_free(der);

    // The second exchange of the run: no reading, no box.
    folder.write("certifikat.pem", "zmeneno");
    // Emptied so that the last expectation sees only what the second call shows.
    dialogs.boxes.clear();
    EXPECT_TRUE(certifikat.nacticertifikat(folder / "certifikat.pem", clock, dialogs));
    EXPECT_TRUE(dialogs.boxes.empty());
}

const std::string soon = "Certifikát brzy vyprší!";
// Left open at the end: each case appends its number of days.
const std::string soon_text = "Váš EET certifikát brzy vyprší! Zbývající počet dnů do expirace: ";
const std::string expired = "Certifikát vypršel!";
const std::string expired_text =
    "Váš EET certifikát vypršel! Přihlašte se na portál Finanční správy a vygenerujte si nový. Počet dní po platnosti: ";

// Days are whole and cut towards zero. 30 days and 2 hours give 30 and no box, while 29 days and 2
// hours give 29 and a warning. Three hours before or after the end both give 0, so a certificate
// that ended hours ago is still told as expiring soon. Three days and 2 hours past the end give
// -3, told as expired with a 3.
INSTANTIATE_TEST_SUITE_P(
    Certificates, Validity,
    ::testing::Values(ValidityCase{"ValidForAYear", 24h * 365, {}},
                      ValidityCase{"ThirtyDaysLeft", 24h * 30 + 2h, {}},
                      ValidityCase{"TwentyNineDaysLeft", 24h * 29 + 2h, {{"message", soon, soon_text + "29"}}},
                      ValidityCase{"EndsWithinHours", 3h, {{"message", soon, soon_text + "0"}}},
                      ValidityCase{"ExpiredHoursAgo", -3h, {{"message", soon, soon_text + "0"}}},
                      ValidityCase{"ExpiredThreeDaysAgo", -(24h * 3 + 2h), {{"message", expired, expired_text + "3"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Nacticertifikat, PemLinesBecomeOneLineWithoutMarkers)
{
    TempFolder folder;
    DeferredMessages messages;
    ASSERT_NE(spocitejkody(official(playground_p12), "eet", "a", folder / "certifikat.pem", messages), "nic");
    // The playground certificate ended in 2022; the check still lets the exchange go on.
    RecordingDialogs dialogs;
    Certifikat certifikat;
    FixedClock clock(utc_moment("2022-08-18 20:23:42"));  // ten days and an hour after its end
    EXPECT_TRUE(certifikat.nacticertifikat(folder / "certifikat.pem", clock, dialogs));
    // Base64 has no dash, so a dash found here would be left from a BEGIN or END marker.
    EXPECT_EQ(certifikat.certifikatb64().find_first_of("\r\n-"), std::string::npos);
    // The official sample request carries the same certificate, so its token is an expected value
    // not computed by this code.
    EXPECT_EQ(certifikat.certifikatb64(),
              element_in(read_file(official("CZ00000019.v3.valid.v3.1.1.xml")), "BinarySecurityToken"));
    // An assertion that stops the test, since the next lines index the first box.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Certifikát vypršel!");
    EXPECT_EQ(dialogs.boxes[0].text, expired_text + "10");
}

TEST(Nacticertifikat, UnreadableCertificateEndsThatExchangeOnly)
{
    // The same single box is expected whether the file is absent or its content does not parse.
    const std::vector<Box> cannot = {{"message", "Message", "Nelze zpracovat certifikát pro kontrolu platnosti"}};
    FixedClock clock(std::chrono::system_clock::now());
    {
        TempFolder folder;  // no certifikat.pem at all
        RecordingDialogs dialogs;
        Certifikat certifikat;
        EXPECT_FALSE(certifikat.nacticertifikat(folder / "certifikat.pem", clock, dialogs));
        EXPECT_EQ(dialogs.boxes, cannot);
    }
    TempFolder folder;
    // The markers are in order but the body is no certificate, so taking out the text succeeds and
    // only the parsing fails.
    folder.write("certifikat.pem", "-----BEGIN CERTIFICATE-----\nTmVuaSB0byBjZXJ0aWZpa2F0\n-----END CERTIFICATE-----\n");
    RecordingDialogs dialogs;
    Certifikat certifikat;
    EXPECT_FALSE(certifikat.nacticertifikat(folder / "certifikat.pem", clock, dialogs));
    EXPECT_EQ(dialogs.boxes, cannot);
    // The text is kept although the call returned false, and that is why the next call returns
    // true without a box.
    EXPECT_EQ(certifikat.certifikatb64(), "TmVuaSB0byBjZXJ0aWZpa2F0");
    // What was read stays for the run: later exchanges do not read or check again.
    dialogs.boxes.clear();
    EXPECT_TRUE(certifikat.nacticertifikat(folder / "certifikat.pem", clock, dialogs));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST(Nacticertifikat, TheStartCheckTakesTheParsedCertificateSoTheFirstExchangeNeitherReadsNorWarns)
{
    TempFolder folder;
    X509Ptr cert = make_trader_p12(folder / "obchodnik.p12", std::chrono::hours(24 * 10 + 2), "tajne");
    // Opening the key gives the certificate's PEM text in memory, and this test never writes a
    // certifikat.pem.
    const OpenedKey opened = open_trader_key(folder / "obchodnik.p12", "tajne");
    ASSERT_TRUE(opened.key);
    FixedClock clock(std::chrono::system_clock::now());
    RecordingDialogs dialogs;
    Certifikat certifikat;
    EXPECT_TRUE(certifikat.nacticertifikat_text(opened.key->certificate_pem, clock, dialogs));
    // Ten days and 2 hours are left, so the warning comes at this start check and counts 10.
    EXPECT_EQ(dialogs.boxes, (std::vector<Box>{{"message", soon, soon_text + "10"}}));
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    EXPECT_EQ(certifikat.certifikatb64(), base64_one_line(std::string_view(reinterpret_cast<char*>(der), length)));
    OPENSSL_free(der);

    dialogs.boxes.clear();
    // A call that did try to read would return false and show a box, as the test above expects for
    // a missing file.
    EXPECT_TRUE(certifikat.nacticertifikat(folder / "certifikat.pem", clock, dialogs));  // no such file: not read
    EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
}  // namespace nobrel::eet
