// What the Kasa boxes tell once a report went out.
#include "app/day_operations.h"

#include <gmock/gmock.h>

namespace nobrel::testing {
namespace {

// The two flags select one of four sentences. Saving without printing still names the file but
// adds the request to check the printer and print again.
TEST(ReportConfirmation, SaysWhatWasPrintedAndWhereThePdfWent)
{
    // The stray "/./" is deliberate: the expected texts hold the path without it, so the
    // confirmation must normalise the path before showing it.
    const std::filesystem::path pdf = "/home/obchodnik/Nobrel/./uctenky/uzaverka-2026-12-15.pdf";
    struct Case {
        bool printed;
        bool saved;
        std::string text;
    };
    const Case cases[] = {
        {true, true, "Uzávěrka vytištěna a uložena: /home/obchodnik/Nobrel/uctenky/uzaverka-2026-12-15.pdf"},
        {true, false, "Uzávěrka vytištěna."},
        {false, true,
         "Uzávěrka uložena: /home/obchodnik/Nobrel/uctenky/uzaverka-2026-12-15.pdf. Tiskárna ji nepřevzala: "
         "zkontrolujte tiskárnu a vytiskněte ji znovu."},
        {false, false, "Uzávěrka se nevytiskla: zkontrolujte tiskárnu a vytiskněte ji znovu."},
    };
    for (const Case& c : cases) {
        // An unsaved report is expressed by an empty optional, not by an empty path.
        devices::ReportOutcome outcome{true, c.printed, c.saved ? std::optional(pdf) : std::nullopt};
        EXPECT_EQ(app::report_confirmation("Uzávěrka", outcome), c.text);
    }
    // With no PDF the sentence ends after the printing, and a title ending in a number is used
    // unchanged.
    EXPECT_EQ(app::report_confirmation("Kopie účtenky 15", {true, true, std::nullopt}), "Kopie účtenky 15 vytištěna.");
}

TEST(ReportConfirmation, ReachesTheBoxAsAStringLiteral)
{
    // Quotes and the line break must be escaped to keep the JavaScript literal whole, and "</"
    // becomes "<\/" so that the text cannot end a script element.
    EXPECT_EQ(app::confirmation_call("kopieuctenky", "Kopie účtenky \"15\"</p>\nvytištěna."),
              "potvrzeni(\"kopieuctenky\", \"Kopie účtenky \\\"15\\\"<\\/p>\\nvytištěna.\");");
}

}  // namespace
}  // namespace nobrel::testing
