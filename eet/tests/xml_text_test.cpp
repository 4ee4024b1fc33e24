/*
 * Checks that settings and receipt values survive the trip into the request's XML and back. The
 * parameterised test builds a whole request from awkward field values, parses it and compares the
 * attributes with the input, so the expected values are the plain ones and not their escaped form.
 * The remaining tests call data_attributes and xml_attribute_text directly, where the exact output
 * text matters.
 */
#include "eet/xml_text.h"

#include "eet/request.h"
#include "eet/tests/eet_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace nobrel::eet {
namespace {

using namespace nobrel::eet::testing;

// The plain fields serve both as input and as expected result. Only jinapolozka differs: it is
// attribute markup, so its parsed outcome has to be spelled out separately.
struct HostileCase {
    const char* name;
    std::string dic_popl;
    std::string id_provoz;
    std::string id_pokl;
    std::string cislo_uctenky;
    std::string jinapolozka;
    std::map<std::string, std::string> extra;  // what jinapolozka must come out as
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileValues : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileValues, TheRequestParsesAndEveryValueReadsBackAsItWas)
{
    const HostileCase& c = GetParam();
    config::Settings settings;
    settings.dic_popl = c.dic_popl;
    settings.id_provoz = c.id_provoz;
    settings.id_pokl = c.id_pokl;
    settings.jinapolozka = c.jinapolozka;
    receipts::uctenka receipt;
    receipt.cislo_uctenky = c.cislo_uctenky;
    receipt.cenacelkem = "100.00";
    const std::string request =
        vyplnpozadavek(receipt, {"ABA7EB19-7AD8D753-60ED57B3-9AC9957E-C192030B", "cGtw"}, "TUlJ",
                       "2024-07-15T12:00:00+02:00", settings);

    const auto data = data_as_parsed(request);
    // A fatal assertion, because the lines below dereference data.
    ASSERT_TRUE(data) << request;
    EXPECT_EQ(data->at("dic_popl"), c.dic_popl);
    EXPECT_EQ(data->at("id_provoz"), c.id_provoz);
    EXPECT_EQ(data->at("id_pokl"), c.id_pokl);
    EXPECT_EQ(data->at("porad_cis"), c.cislo_uctenky);
    EXPECT_EQ(data->at("celk_trzba"), "100.00");
    for (const auto& [name, value] : c.extra) EXPECT_EQ(data->at(name), value) << name;
    // The request fills seven attributes here, five of them compared above. The exact count
    // catches a value that breaks out of its quotes and adds an attribute: two entries in extra
    // must give 9.
    EXPECT_EQ(data->size(), 7 + c.extra.size());
}

// XML parsers turn a literal tab or line break inside an attribute into a space, so the third case
// holds only if those characters are written as references. In the fourth, a typed "&amp;" must
// return as five characters, not as one ampersand.
INSTANTIATE_TEST_SUITE_P(
    Request, HostileValues,
    ::testing::Values(
        HostileCase{"Ampersands", "CZ&1212121218", "1&1", "Kasa & spol", "12&3", "", {}},
        HostileCase{"MarkupAndQuotes", "CZ<b>", "\"11\"", "K'a\"s>a", "</Data><x a=\"", "", {}},
        HostileCase{"LineBreaksAndTabs", "CZ1\r\n2", "1\t1", "Kasa\n1", "7\r", "", {}},
        HostileCase{"EntitiesTypedAsText", "&amp;", "&#38;", "&lt;", "&quot;", "", {}},
        HostileCase{"JinapolozkaWithAnAmpersandAndAngleBrackets", "CZ1212121218", "11", "Kasa1", "5",
                    " poznamka=\"A & B <C>\" dalsi='x&y'", {{"poznamka", "A & B <C>"}, {"dalsi", "x&y"}}},
        HostileCase{"JinapolozkaWithReferencesAlreadyWritten", "CZ1212121218", "11", "Kasa1", "6",
                    " cerp_zuct=\"100.00\"\r\n urceno_cerp_zuct=\"A &amp; B &#38; &#x26;\"",
                    {{"cerp_zuct", "100.00"}, {"urceno_cerp_zuct", "A & B & &"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataAttributes, ASettingThatWorkedGoesOutByteForByte)
{
    // Spacing, both kinds of quote and existing references must stay as typed. A setting that is
    // empty or only white space is a valid list of no attributes, not a refusal.
    for (const std::string& setting :
         {std::string(), std::string(" cerp_zuct=\"100.00\""), std::string(" cerp_zuct=\"100.00\" urceno_cerp_zuct=\"20.00\""),
          std::string(" a = 'x &amp; y' \t b=\"&#x3C;\"  "), std::string("  ")}) {
        EXPECT_EQ(data_attributes(setting), setting) << setting;
    }
}

TEST(DataAttributes, TextThatIsNoListOfAttributesIsRefused)
{
    for (const std::string& setting :
         {std::string("cerp_zuct=\"1\""),         // no space before it
          std::string(" cerp_zuct"),              // no value
          std::string(" cerp_zuct=1"),            // no quotes
          std::string(" cerp_zuct=\"1"),          // not closed
          std::string(" a=\"1\"b=\"2\""),         // no space between
          std::string(" a=\"1\" a=\"2\""),        // named twice
          std::string(" rezim=\"1\""),            // the program's own
          std::string(" dic_popl=\"CZ1\""),       // the program's own
          std::string(" zakl_dan1=\"1\""),        // the program's own, from the receipt
          std::string(" /><x y=\"1\""),           // markup
          std::string(" 1a=\"1\"")}) {            // not a name
        EXPECT_EQ(data_attributes(setting), std::nullopt) << setting;
    }
}

TEST(XmlAttributeText, EscapesWhatAParserWouldChangeAndNothingElse)
{
    // The apostrophe stays as it is, since it cannot end a value that stands in double quotes.
    EXPECT_EQ(xml_attribute_text("a&b<c>d\"e'f\tg\rh\ni"), "a&amp;b&lt;c&gt;d&quot;e'f&#9;g&#13;h&#10;i");
    EXPECT_EQ(xml_attribute_text("Příliš žluťoučký kůň /5546/RO24"), "Příliš žluťoučký kůň /5546/RO24");
}

}  // namespace
}  // namespace nobrel::eet
