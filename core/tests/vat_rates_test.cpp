/*
 * Checks the path of a VAT rates setting: the defaults without one, values that parse_vat_rates
 * accepts, values that set nothing, values refused with their exact Czech reason, and the message
 * built around such a reason. The tables pair an input with its expected result, so a new case of
 * the same kind needs only a new row.
 */
#include "core/vat_rates.h"

#include <gtest/gtest.h>

namespace nobrel {
namespace {

TEST(VatRates, WithoutTheSettingTheRegisterOffersTodaysRates21_12And0)
{
    EXPECT_EQ(VatRates{}.by_role(), (std::vector<int>{21, 12, 0}));
    EXPECT_TRUE(VatRates{}.offers(0));
    EXPECT_FALSE(VatRates{}.offers(15)) << "abolished on 1 January 2024";
    EXPECT_FALSE(VatRates{}.offers(10));
    // With all three roles filled, by_role gives four entries.
    EXPECT_EQ(rates_before_2024.by_role(), (std::vector<int>{21, 15, 10, 0}));
}

TEST(VatRates, GoodValuesGiveTheRatesByRole)
{
    const std::pair<std::string, std::vector<int>> cases[] = {
        {"21;12;0", {21, 12, 0}},
        {"21;12", {21, 12, 0}},            // 0 is offered unwritten
        {"0;12;21", {21, 12, 0}},          // any order: the highest is the basic rate
        {" 21 ; 12 ;0 ", {21, 12, 0}},
        {"21;12;0;", {21, 12, 0}},         // a stray separator leaves an empty place
        {"21;15;10;0", {21, 15, 10, 0}},
        {"20;14;10;0", {20, 14, 10, 0}},
        {"23;5", {23, 5, 0}},
        {"21", {21, 0}},
        {"5;15", {15, 5, 0}},
        {"09;21", {21, 9, 0}},
    };
    for (const auto& [value, rates] : cases) {
        const VatRatesValue read = parse_vat_rates(value);
        // ASSERT ends the test here when there are no rates, because the next line dereferences
        // them.
        ASSERT_TRUE(read.rates) << value << ": " << read.problem;
        EXPECT_EQ(read.rates->by_role(), rates) << value;
        EXPECT_EQ(read.problem, "") << value;
    }
    // by_role cannot show which role a rate fills: 12 as the second reduced rate would give the
    // same list. So the fields are compared one by one.
    const auto today = parse_vat_rates("21;12;0").rates;
    EXPECT_EQ(today->basic, 21);
    EXPECT_EQ(today->first_reduced, 12);
    EXPECT_EQ(today->second_reduced, std::nullopt);
}

TEST(VatRates, AnEmptyValueSetsNothingAndIsNoProblem)
{
    // No piece is left once the spaces are trimmed. The result has neither rates nor a problem, so
    // a caller must look at both fields to tell it from a bad value.
    for (const char* value : {"", " ", ";", " ; "}) {
        const VatRatesValue read = parse_vat_rates(value);
        EXPECT_FALSE(read.rates) << value;
        EXPECT_EQ(read.problem, "") << value;
    }
}

TEST(VatRates, BadValuesSayWhy)
{
    // The reason quotes the first bad piece, already trimmed. Repeats are found by number, so
    // "0;00" counts as 0 twice, and they are reported before the rates are counted.
    const std::pair<std::string, std::string> cases[] = {
        {"21;12,5;0", "„12,5“ není celé číslo od 0 do 99"},
        {"21;12.5", "„12.5“ není celé číslo od 0 do 99"},
        {"21 %;12", "„21 %“ není celé číslo od 0 do 99"},
        {"21%", "„21%“ není celé číslo od 0 do 99"},
        {"dvacet", "„dvacet“ není celé číslo od 0 do 99"},
        {"-5;21", "„-5“ není celé číslo od 0 do 99"},
        {"100;21", "„100“ není celé číslo od 0 do 99"},
        {"21 12", "„21 12“ není celé číslo od 0 do 99"},
        {"21;12;21", "sazba 21 % je uvedena dvakrát"},
        {"21;0;0", "sazba 0 % je uvedena dvakrát"},
        {"21;12; 12", "sazba 12 % je uvedena dvakrát"},
        {"0", "chybí základní sazba (nenulová)"},
        {"0;00", "sazba 0 % je uvedena dvakrát"},
        {"21;15;12;10", "nejvýše jedna základní a dvě snížené sazby, k tomu 0"},
        {"21;15;12;10;0", "nejvýše jedna základní a dvě snížené sazby, k tomu 0"},
    };
    for (const auto& [value, problem] : cases) {
        const VatRatesValue read = parse_vat_rates(value);
        EXPECT_FALSE(read.rates) << value;
        EXPECT_EQ(read.problem, problem) << value;
    }
}

TEST(VatRates, TheMessageNamesTheValueAndTheRatesThatApply)
{
    EXPECT_EQ(vat_rates_message("21;21", "sazba 21 % je uvedena dvakrát"),
              "Nastavení sazby_dph = \"21;21\" nelze použít: sazba 21 % je uvedena dvakrát. "
              "Platí dnešní sazby DPH 21 %, 12 % a 0 %.");
}

}  // namespace
}  // namespace nobrel
