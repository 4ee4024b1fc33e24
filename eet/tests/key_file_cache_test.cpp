#include "eet/key_file_cache.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "eet/security_codes.h"
#include "eet/tests/eet_test_support.h"

#include <gtest/gtest.h>

namespace nobrel::eet {
namespace {

using namespace nobrel::eet::testing;
using namespace std::chrono_literals;
using nobrel::testing::RecordingDialogs;
using nobrel::testing::TempFolder;

/// What happens to the trader's PKCS #12 between two sales of one run.
enum class Change { replaced, rewritten_in_place, password_wrong };

struct KeyChange {
    const char* what;
    Change change;
};

// The key is parsed once per run; a changed file is read again, and a wrong password never signs
// with the key kept from before.
TEST(TraderKey, IsReadAgainOnlyWhenItsFileOrPasswordChanges)
{
    const KeyChange cases[] = {
        {"another file put in its place", Change::replaced},
        {"the same file written over", Change::rewritten_in_place},
        {"a wrong password", Change::password_wrong},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        config::Settings settings = playground_settings();
        settings.certifikat_soubor = "obchodnik.p12";
        settings.certifikat_heslo = "tajne";
        RecordingDialogs dialogs;
        make_trader_p12(folder / "obchodnik.p12", 24h * 365, "tajne");
        ASSERT_TRUE(make_signed_request(folder.path(), settings, receipt_121("1"), "2026-12-15T10:00:00+01:00", dialogs))
            << c.what;
        const std::string first_certificate = folder.read("certifikat.pem");
        ASSERT_TRUE(xmlsec1_verifies(folder / "vystup.xml", folder / "certifikat.pem")) << c.what;

        if (c.change == Change::password_wrong) {
            settings.certifikat_heslo = "spatne";
            EXPECT_FALSE(make_signed_request(folder.path(), settings, receipt_121("2"), "2026-12-15T10:01:00+01:00",
                                             dialogs))
                << c.what;
            ASSERT_FALSE(dialogs.boxes.empty()) << c.what;
            EXPECT_EQ(dialogs.boxes.back().caption, "Chyba") << c.what;
            // The right password again: the key is there as before.
            settings.certifikat_heslo = "tajne";
            dialogs.boxes.clear();
            ASSERT_TRUE(make_signed_request(folder.path(), settings, receipt_121("3"), "2026-12-15T10:02:00+01:00",
                                            dialogs))
                << c.what;
            EXPECT_EQ(folder.read("certifikat.pem"), first_certificate) << c.what;
            continue;
        }
        make_trader_p12(folder / "novy.p12", 24h * 365, "tajne");
        if (c.change == Change::replaced) {
            fs::rename(folder / "novy.p12", folder / "obchodnik.p12");
        } else {
            folder.write("obchodnik.p12", folder.read("novy.p12"));  // same file, new bytes
            // Written within one tick of the clock a copy could keep its time; no tool leaves it so.
            fs::last_write_time(folder / "obchodnik.p12", fs::last_write_time(folder / "novy.p12") + 1s);
        }
        ASSERT_TRUE(make_signed_request(folder.path(), settings, receipt_121("2"), "2026-12-15T10:01:00+01:00", dialogs))
            << c.what;
        EXPECT_NE(folder.read("certifikat.pem"), first_certificate) << c.what;
        EXPECT_TRUE(xmlsec1_verifies(folder / "vystup.xml", folder / "certifikat.pem")) << c.what;
        EXPECT_TRUE(dialogs.boxes.empty()) << c.what;
    }
}

}  // namespace
}  // namespace nobrel::eet
