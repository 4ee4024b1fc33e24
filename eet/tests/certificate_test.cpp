#include "eet/certificate.h"

#include "core/testing/fixed_clock.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "eet/codec.h"
#include "eet/security_codes.h"
#include "eet/tests/eet_test_support.h"

#include <gtest/gtest.h>

namespace nobrel::eet {
namespace {

using namespace nobrel::eet::testing;
using nobrel::testing::FixedClock;
using nobrel::testing::RecordingDialogs;
using nobrel::testing::TempFolder;
using Box = RecordingDialogs::Box;
using namespace std::chrono_literals;

constexpr const char* missing_text =
    "Soubor s certifikátem nebyl nalezen. Prosím zkontrolujte, zda v konfiguračním souboru (na řádku "
    "certifikat_soubor) je správně uveden název souboru s certifikátem. Název souboru musí končit na .p12 (např. "
    "1234567890.p12). Program se nyní ukončí.";

TEST(Jecertifikat, OnlyAnExistingFileLetsTheExchangeGoOn)
{
    TempFolder folder;
    folder.write("obchodnik.p12", "x");
    fs::create_directory(folder / "slozka.p12");
    struct Case {
        std::string name;
        bool exists;
    };
    for (const Case& c : {Case{"obchodnik.p12", true}, Case{(folder / "obchodnik.p12").string(), true},
                          Case{"jiny.p12", false}, Case{"slozka.p12", false}, Case{"", false}}) {
        RecordingDialogs dialogs;
        EXPECT_EQ(jecertifikat(folder.path(), c.name, dialogs), c.exists) << c.name;
        if (c.exists) EXPECT_TRUE(dialogs.boxes.empty()) << c.name;
        else EXPECT_EQ(dialogs.boxes, (std::vector<Box>{{"message", "Chyba", missing_text}})) << c.name;
    }
}

struct ValidityCase {
    const char* name;
    std::chrono::seconds valid_until;  // from now
    std::vector<Box> boxes;
};

void PrintTo(const ValidityCase& c, std::ostream* os) { *os << c.name; }

class Validity : public ::testing::TestWithParam<ValidityCase> {};

// The real path: the PKCS #12 file gives certifikat.pem, which gives certifikatb64 and the check.
TEST_P(Validity, WarnsOnceWhenFewerThan30DaysAreLeft)
{
    TempFolder folder;
    X509Ptr cert = make_trader_p12(folder / "obchodnik.p12", GetParam().valid_until, "tajne");
    DeferredMessages messages;
    ASSERT_NE(spocitejkody(folder / "obchodnik.p12", "tajne", "a", folder / "certifikat.pem", messages), "nic");

    FixedClock clock(std::chrono::system_clock::now());
    RecordingDialogs dialogs;
    Certifikat certifikat;
    EXPECT_TRUE(certifikat.nacticertifikat(folder / "certifikat.pem", clock, dialogs));
    EXPECT_EQ(dialogs.boxes, GetParam().boxes);

    unsigned char* der = nullptr;
    int length = i2d_X509(cert.get(), &der);
    EXPECT_EQ(certifikat.certifikatb64(), base64_one_line(std::string_view(reinterpret_cast<char*>(der), length)));
    OPENSSL_free(der);

    // The second exchange of the run: no reading, no box.
    folder.write("certifikat.pem", "zmeneno");
    dialogs.boxes.clear();
    EXPECT_TRUE(certifikat.nacticertifikat(folder / "certifikat.pem", clock, dialogs));
    EXPECT_TRUE(dialogs.boxes.empty());
}

const std::string soon = "Certifikát brzy vyprší!";
const std::string soon_text = "Váš EET certifikát brzy vyprší! Zbývající počet dnů do expirace: ";
const std::string expired = "Certifikát vypršel!";
const std::string expired_text =
    "Váš EET certifikát vypršel! Přihlašte se na portál Finanční správy a vygenerujte si nový. Počet dní po platnosti: ";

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
    EXPECT_EQ(certifikat.certifikatb64().find_first_of("\r\n-"), std::string::npos);
    EXPECT_EQ(certifikat.certifikatb64(),
              element_in(read_file(official("CZ00000019.v3.valid.v3.1.1.xml")), "BinarySecurityToken"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Certifikát vypršel!");
    EXPECT_EQ(dialogs.boxes[0].text, expired_text + "10");
}

TEST(Nacticertifikat, UnreadableCertificateEndsThatExchangeOnly)
{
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
    folder.write("certifikat.pem", "-----BEGIN CERTIFICATE-----\nTmVuaSB0byBjZXJ0aWZpa2F0\n-----END CERTIFICATE-----\n");
    RecordingDialogs dialogs;
    Certifikat certifikat;
    EXPECT_FALSE(certifikat.nacticertifikat(folder / "certifikat.pem", clock, dialogs));
    EXPECT_EQ(dialogs.boxes, cannot);
    EXPECT_EQ(certifikat.certifikatb64(), "TmVuaSB0byBjZXJ0aWZpa2F0");
    // What was read stays for the run: later exchanges do not read or check again.
    dialogs.boxes.clear();
    EXPECT_TRUE(certifikat.nacticertifikat(folder / "certifikat.pem", clock, dialogs));
    EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
}  // namespace nobrel::eet
