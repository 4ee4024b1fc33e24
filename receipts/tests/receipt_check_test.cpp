/*
 * Decides whether a receipt may be sent, and checks the answer, the dialogs and the page scripts
 * that come with it. The total is examined for everyone; a VAT payer's receipt then goes through
 * either the recapitulation or, in par. 90 mode, the distribution of amounts. Till bundles the
 * settings, the recorders and a receipt that passes, and tests spoil one value at a time. Since
 * the check writes into the receipt, the table tests build a new Till for each case.
 */
#include "receipts/receipt_check.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace nobrel::testing {
namespace {

using receipts::uctenka;
using Box = RecordingDialogs::Box;

/// A VAT payer's receipt of 126.00 of 2023 (at the rates of the time) whose recapitulation adds
/// up; par. 90 mode off.
struct Till {
    Till()
    {
        settings.platce_dph = "1";
        settings.sazby_dph = rates_before_2024;
        // The three rates add up to 19.00 + 7.00 + 100.00 = 126.00, so any single change to an
        // amount below upsets the sum.
        receipt.cenacelkem = "126.00";
        receipt.fragment_dph10 = " zakl_dan3=\"17.27\" dan3=\"1.73\"";
        receipt.dph10zaklad = "17.27";
        receipt.dph10 = "1.73";
        receipt.dph15zaklad = "6.08";
        receipt.dph15 = "0.92";
        receipt.dph21zaklad = "82.64";
        receipt.dph21 = "17.36";
    }

    bool check(bool silent = false)
    {
        return receipts::zkontrolujuctenku(receipt, {settings, page, dialogs, silent});
    }

    // The order is 21, 15, 10 and 0 %, the same as in the receipt's par90 after the check. Calling
    // this also turns the mode on.
    void par90(double a21, double a15, double a10, double a0)
    {
        settings.pouzite_par_90 = true;
        settings.par90_amounts = {a21, a15, a10, a0};
    }

    std::vector<std::string> used_goods() const
    {
        return {receipt.pouzit_zboz1, receipt.pouzit_zboz2, receipt.pouzit_zboz3};
    }

    config::Settings settings;
    RecordingPage page;
    RecordingDialogs dialogs;
    uctenka receipt;
};

// Inheriting from Till lets a test use its members directly, while the table tests can still
// create separate Till objects.
class ReceiptCheck : public ::testing::Test, protected Till {};

TEST_F(ReceiptCheck, ARecapitulationThatAddsUpToTheHundredthPasses)
{
    EXPECT_TRUE(check());
    // Emptying the receipt leaves the other rates blank. A blank base or VAT counts as nothing and
    // is no error, so 10.00 + 2.10 = 12.10 passes; a blank total would be a stop.
    receipt = {};
    receipt.cenacelkem = "12.10";
    receipt.dph21zaklad = "10.00";
    receipt.dph21 = "2.10";
    EXPECT_TRUE(check());
    receipt = {};
    // As doubles 0.1 + 0.2 is 0.30000000000000004.
    receipt.cenacelkem = "0.30";
    // Passes only because the sum is compared to the hundredth and not as raw doubles.
    receipt.dph21zaklad = "0.1";
    receipt.dph21 = "0.2";
    EXPECT_TRUE(check());
    EXPECT_THAT(dialogs.boxes, ::testing::IsEmpty());
    EXPECT_THAT(page.scripts, ::testing::IsEmpty());
}

// One way to make the check fail: the trigger spoils a receipt and settings that would otherwise
// pass, and the message is the one expected for it.
struct Stop {
    const char* message;
    std::function<void(uctenka&, config::Settings&)> trigger;
};

TEST_F(ReceiptCheck, EveryStopHasItsMessageAndIsSilentInSilentMode)
{
    const auto p90 = [](config::Settings& s, double total_covered) {
        s.pouzite_par_90 = true;
        s.par90_amounts = {total_covered, 0, 0, 0};
    };
    // Values are checked from the lowest rate up, and the first bad one ends the check with a
    // single message. The 0 % base is read out of its attribute text. In the par. 90 cases a
    // difference of 1.00 between total and amounts is a stop, for returns as well as for sales.
    const Stop stops[] = {
        {"Chyba v ceně celkem - neposílám", [](uctenka& r, config::Settings&) { r.cenacelkem = ""; }},
        {"Chyba v ceně celkem - neposílám", [](uctenka& r, config::Settings&) { r.cenacelkem = "126.00 Kč"; }},
        {"Chyba v položce Základ nepodléhající DPH",
         [](uctenka& r, config::Settings&) { r.fragment_dph0 = " zakl_nepodl_dph=\"1.2.3\""; }},
        {"Chyba v položce Základ DPH 10%", [](uctenka& r, config::Settings&) { r.dph10zaklad = "x"; }},
        {"Chyba v položce DPH 10%", [](uctenka& r, config::Settings&) { r.dph10 = "1.7.3"; }},
        {"Chyba v položce Základ DPH 15%", [](uctenka& r, config::Settings&) { r.dph15zaklad = "1.2.3"; }},
        {"Chyba v položce DPH 15%", [](uctenka& r, config::Settings&) { r.dph15 = "-"; }},
        {"Chyba v položce Základ DPH 21%", [](uctenka& r, config::Settings&) { r.dph21zaklad = "."; }},
        {"Chyba v položce DPH 21%", [](uctenka& r, config::Settings&) { r.dph21 = "17.36.1"; }},
        // The first value that does not convert decides.
        {"Chyba v položce Základ DPH 10%",
         [](uctenka& r, config::Settings&) {
             r.dph10zaklad = "x";
             r.dph21 = "y";
         }},
        {"Nesedí částka celkem na položky dle par. 90",
         [&](uctenka& r, config::Settings& s) {
             r.cenacelkem = "100.00";
             p90(s, 99.00);
         }},
        {"Nesedí částka celkem na položky dle par. 90",
         [&](uctenka& r, config::Settings& s) {
             r.cenacelkem = "-100.00";
             p90(s, -99.00);
         }},
    };
    for (const auto& stop : stops) {
        for (bool silent : {false, true}) {
            SCOPED_TRACE(std::string(stop.message) + (silent ? ", silent" : ""));
            // A new Till for both the loud and the silent run, so that boxes recorded in one
            // cannot show up in the other.
            Till fresh;
            stop.trigger(fresh.receipt, fresh.settings);
            EXPECT_FALSE(fresh.check(silent));
            if (silent)
                EXPECT_THAT(fresh.dialogs.boxes, ::testing::IsEmpty());
            else
                EXPECT_THAT(fresh.dialogs.boxes, ::testing::ElementsAre(Box{"message", "Message", stop.message}));
            EXPECT_THAT(fresh.page.scripts, ::testing::IsEmpty()) << "only No to the sum question empties the receipt";
        }
    }
}

// One hundredth of difference is enough for the question. Unlike the stops above, this is a
// choice: Yes sends the receipt as it is, and No also clears it from the page.
TEST_F(ReceiptCheck, ASumThatDiffersAsksAndNoEmptiesTheReceipt)
{
    receipt.cenacelkem = "126.01";
    const Box question{"question", "Nesedí součet", "Nesedí součet základ DPH + DPH na částku celkem. Pokračovat?"};

    dialogs.answers = {false};
    EXPECT_FALSE(check());
    EXPECT_THAT(dialogs.boxes, ::testing::ElementsAre(question));
    EXPECT_THAT(page.scripts, ::testing::ElementsAre("$(\"#ucet\").empty()"));

    dialogs.boxes.clear();
    page.scripts.clear();
    dialogs.answers = {true};
    EXPECT_TRUE(check());
    EXPECT_THAT(dialogs.boxes, ::testing::ElementsAre(question));
    EXPECT_THAT(page.scripts, ::testing::IsEmpty());

    // Silent mode answers "continue" without asking.
    dialogs.boxes.clear();
    // A differing sum passes in silent mode, whereas an unreadable value still fails there.
    EXPECT_TRUE(check(true));
    EXPECT_THAT(dialogs.boxes, ::testing::IsEmpty());
    EXPECT_THAT(page.scripts, ::testing::IsEmpty());
}

// The malformed VAT, the total that fits nothing and the par. 90 amounts would each matter for a
// payer. Here they are ignored, and no pouzit_zboz text is written.
TEST_F(ReceiptCheck, ANonPayerGetsNoVatCheck)
{
    settings.platce_dph = "0";
    receipt.dph21 = "1.2.3";
    receipt.cenacelkem = "999.00";
    par90(1, 0, 0, 0);
    EXPECT_TRUE(check());
    EXPECT_THAT(dialogs.boxes, ::testing::IsEmpty());
    EXPECT_THAT(used_goods(), ::testing::Each(""));
    receipt.cenacelkem = "";
    EXPECT_FALSE(check()) << "the total is checked for everyone";
}

struct Par90 {
    const char* what;
    const char* total;
    std::array<double, 4> amounts;  // 21, 15, 10, 0 %
    std::vector<std::string> used_goods;
    std::array<double, 4> sent;
};

// The difference between the total and the sum of the four amounts goes to the first amount, in
// the order 21, 15, 10, 0 %, that has the total's sign. Amounts of the other sign stay as they are
// and get no attribute.
TEST_F(ReceiptCheck, Par90PutsTheRestIntoTheFirstAmountOfTheTotalsSign)
{
    // In the second case 60 + 39.5 leaves 0.50, and 21 % is zero, so 15 % becomes 60.50. With 150
    // and −50 nothing is left over, and only the 150 is written as an attribute. Amounts above the
    // total are corrected downwards: 101 against 100.00 becomes 100. A total of zero has no sign,
    // so the amounts stay unchanged and no attribute is written.
    const Par90 cases[] = {
        {"rest to 21 %", "100.00", {99.40, 0, 0, 0}, {" pouzit_zboz1=\"100.00\"", "", ""}, {100, 0, 0, 0}},
        {"rest to the first positive", "100.00", {0, 60, 39.5, 0},
         {"", " pouzit_zboz2=\"60.50\"", " pouzit_zboz3=\"39.50\""}, {0, 60.5, 39.5, 0}},
        {"0 % has no attribute", "100.00", {50, 0, 0, 50}, {" pouzit_zboz1=\"50.00\"", "", ""}, {50, 0, 0, 50}},
        {"only the total's sign", "100.00", {150, -50, 0, 0}, {" pouzit_zboz1=\"150.00\"", "", ""}, {150, -50, 0, 0}},
        {"negative, exact", "-50.00", {-30, -20, 0, 0}, {" pouzit_zboz1=\"-30.00\"", " pouzit_zboz2=\"-20.00\"", ""},
         {-30, -20, 0, 0}},
        {"negative, rest to the first negative", "-100.00", {-99.5, 0, 0, 0}, {" pouzit_zboz1=\"-100.00\"", "", ""},
         {-100, 0, 0, 0}},
        {"a rest above the total is not a stop", "100.00", {101, 0, 0, 0}, {" pouzit_zboz1=\"100.00\"", "", ""},
         {100, 0, 0, 0}},
        {"zero total: nothing distributed", "0.00", {10, -10, 0, 0}, {"", "", ""}, {10, -10, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Till fresh;
        fresh.receipt.cenacelkem = c.total;
        fresh.receipt.dph21 = "not a number: par. 90 mode has no VAT check";
        fresh.par90(c.amounts[0], c.amounts[1], c.amounts[2], c.amounts[3]);
        EXPECT_TRUE(fresh.check());
        EXPECT_EQ(fresh.used_goods(), c.used_goods);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(fresh.receipt.par90[i], c.sent[i]) << i;
        EXPECT_THAT(fresh.dialogs.boxes, ::testing::IsEmpty());
    }
}

// The same receipt object goes through the check three times. The third amount is zero in the
// second run, so its attribute from the first must be emptied and not merely left unwritten.
TEST_F(ReceiptCheck, Par90FragmentsNeverSurviveFromTheReceiptBefore)
{
    receipt.cenacelkem = "30.00";
    par90(10, 10, 10, 0);
    ASSERT_TRUE(check());
    ASSERT_EQ(receipt.pouzit_zboz3, " pouzit_zboz3=\"10.00\"");

    receipt.cenacelkem = "20.00";
    par90(10, 10, 0, 0);
    ASSERT_TRUE(check());
    EXPECT_EQ(used_goods(), (std::vector<std::string>{" pouzit_zboz1=\"10.00\"", " pouzit_zboz2=\"10.00\"", ""}));

    // A stopped check leaves none either.
    receipt.cenacelkem = "";
    EXPECT_FALSE(check());
    EXPECT_THAT(used_goods(), ::testing::Each(""));
}

}  // namespace
}  // namespace nobrel::testing

namespace nobrel::testing {
namespace {

// The 12 % amounts live in dph_dalsi under the rate's number, while 21 % keeps its own fields.
// Both have to take part in the checks and in the sum.
TEST(ReceiptCheckWithTodaysRates, TheRatesOfTheSettingAreCheckedWithTheirOwnMessages)
{
    struct Case {
        const char* title;
        std::function<void(uctenka&)> change;
        bool passes;
        std::vector<Box> boxes;
    };
    // The unchanged receipt adds up: 12.50 + 1.50 + 37.19 + 7.81 = 59.00. With 1.51 the sum is
    // 59.01 and the question appears; no answer is queued, and the recorder then counts as No.
    const Case cases[] = {
        {"adds up", [](uctenka&) {}, true, {}},
        {"12 % base not a number", [](uctenka& r) { r.dph_dalsi[12].zaklad = "1.2.3"; }, false,
         {{"message", "Message", "Chyba v položce Základ DPH 12%"}}},
        {"12 % VAT not a number", [](uctenka& r) { r.dph_dalsi[12].dan = "x"; }, false,
         {{"message", "Message", "Chyba v položce DPH 12%"}}},
        {"12 % is checked before 21 %", [](uctenka& r) { r.dph_dalsi[12].dan = "x"; r.dph21 = "y"; }, false,
         {{"message", "Message", "Chyba v položce DPH 12%"}}},
        {"12 % counts in the sum", [](uctenka& r) { r.dph_dalsi[12].dan = "1.51"; }, false,
         {{"question", "Nesedí součet", "Nesedí součet základ DPH + DPH na částku celkem. Pokračovat?"}}},
        // 15 % is no rate of this register: a value left there is neither checked nor added.
        {"15 % is not looked at", [](uctenka& r) { r.dph15zaklad = "x"; }, true, {}},
    };
    for (const Case& c : cases) {
        Till till;
        till.settings.sazby_dph = VatRates{21, 12, std::nullopt};
        // Drops the 2023 receipt that Till starts with, whose 21 % values and total would
        // otherwise mix with these.
        till.receipt = {};
        till.receipt.cenacelkem = "59.00";
        till.receipt.dph_dalsi[12] = {"12.50", "1.50"};
        till.receipt.dph21zaklad = "37.19";
        till.receipt.dph21 = "7.81";
        c.change(till.receipt);
        EXPECT_EQ(till.check(), c.passes) << c.title;
        EXPECT_EQ(till.dialogs.boxes, c.boxes) << c.title;
    }
}

}  // namespace
}  // namespace nobrel::testing
