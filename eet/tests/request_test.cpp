/*
 * Checks how a receipt becomes the XML request: the template, its filling, the identifiers and the
 * time text. The template tests pin the text in which vyplnpozadavek replaces placeholders; the
 * filling tests then look at the finished attributes, since optional ones have to vanish without a
 * trace. The time cases send the result of casovaeet through the same filling and validate it by
 * the schema, so a wrong offset format would show there too. Requests are compared as text, except
 * where namespaces need a real parser.
 */
#include "eet/request.h"

#include "core/testing/fixed_clock.h"
#include "eet/codec.h"
#include "eet/tests/eet_test_support.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>

namespace nobrel::eet {
namespace {

using namespace nobrel::eet::testing;
using std::chrono::system_clock;

// These values reappear literally in the expected Data element of the NonPayer case, so a change
// here has to be made there as well.
config::Settings shop_settings()
{
    config::Settings s;
    s.dic_popl = "CZ00000019";
    s.id_provoz = "273";
    s.id_pokl = "/5546/RO24";
    return s;
}

// Leaves the tax and used-goods fragments as a new receipt has them, which is what the NonPayer
// case relies on.
receipts::uctenka receipt(const std::string& number, const std::string& total)
{
    receipts::uctenka u;
    u.cislo_uctenky = number;
    u.cenacelkem = total;
    return u;
}

const Kody codes{"ABA7EB19-7AD8D753-60ED57B3-9AC9957E-C192030B", "cGtw"};

size_t count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping occurrences count too. None
    // of the pieces counted in these tests can overlap itself.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// The Hlavicka and Data elements as written.
std::string element_text(const std::string& request, const std::string& name)
{
    // The space after the name keeps a longer element name with the same beginning from matching.
    // The element must be self-closing, with no "/>" inside a value, because the first "/>" ends
    // it. If the element is missing, substr throws std::out_of_range and the test fails.
    size_t start = request.find("<" + name + " ");
    return request.substr(start, request.find("/>", start) + 2 - start);
}

TEST(Template, OneLineAfterTheDeclarationWithEveryPlaceholder)
{
    std::string t(sablonaeet);
    ASSERT_EQ(t.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap:Envelope ", 0), 0u);
    // One break follows the declaration and one ends the text, so the whole envelope stands on a
    // single line. Canonical XML keeps whitespace between elements, so indentation would become
    // part of what is digested and signed.
    EXPECT_EQ(count(t, "\n"), 2u);
    EXPECT_EQ(t.back(), '\n');
    EXPECT_EQ(count(t, "> "), 0u);
    EXPECT_EQ(count(t, " <"), 0u);

    // Two of the 25 names occur twice, because an identifier and the reference to it must get the
    // same value. That gives the 27 occurrences checked below, so a placeholder added to the
    // template has to be entered here and in that total.
    const std::map<std::string, size_t> placeholders = {
        {"qor_databinarysecuritytoken", 1}, {"qor_idbinarysecuritytoken", 2}, {"qor_idsignature", 1},
        {"qor_idreference", 2}, {"qor_idki", 1}, {"qor_idstr", 1}, {"qor_iduuid", 1}, {"qor_datapkp", 1},
        {"qor_databkp", 1}, {"qor_datumtrzby", 1}, {"qor_datumodeslani", 1}, {"qor_dic_popl", 1},
        {"qor_id_provoz", 1}, {"qor_celk_trzba", 1}, {"qor_id_pokl", 1}, {"qor_porad_cis", 1},
        {"qor_overeni", 1}, {"qor_dph0", 1}, {"qor_jinapolozka", 1}, {"qor_dph10", 1}, {"qor_dph15", 1},
        {"qor_dph21", 1}, {"qor_pouzit_zboz1", 1}, {"qor_pouzit_zboz2", 1}, {"qor_pouzit_zboz3", 1}};
    for (const auto& [name, times] : placeholders) EXPECT_EQ(count(t, name), times) << name;
    EXPECT_EQ(count(t, "qor_"), 27u);  // nothing else to replace

    // qor_overeni follows the closing quote without a space because its value brings its own
    // leading space. An empty value therefore leaves just "/>" behind.
    EXPECT_NE(t.find("<Hlavicka dat_odesl=\"qor_datumodeslani\" prvni_zaslani=\"true\" uuid_zpravy=\"qor_iduuid\"qor_overeni/>"),
              std::string::npos);
    // The tax and used-goods placeholders touch each other for the same reason. Their order in the
    // template, 0, 21, 15, 10, decides the order of the attributes in the request.
    EXPECT_NE(t.find("<Data celk_trzba=\"qor_celk_trzba\"qor_dph0qor_dph21qor_dph15qor_dph10qor_pouzit_zboz1qor_pouzit_"
                     "zboz2qor_pouzit_zboz3 dat_trzby=\"qor_datumtrzby\" dic_popl=\"qor_dic_popl\" id_pokl=\"qor_id_"
                     "pokl\" id_provoz=\"qor_id_provoz\" porad_cis=\"qor_porad_cis\" rezim=\"0\"qor_jinapolozka/>"),
              std::string::npos);
}

TEST(Template, ElementsAreInTheirPublishedNamespaces)
{
    // The template is filled before parsing: with placeholders directly after attribute values it
    // is not well-formed XML by itself.
    std::string request = vyplnpozadavek(receipt("1", "10.00"), codes, "TUlJ", "2024-01-15T11:00:00+01:00", shop_settings());
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(request.data(), static_cast<int>(request.size()), nullptr, nullptr, 0), xmlFreeDoc);
    ASSERT_TRUE(doc);

    const std::string soap = "http://schemas.xmlsoap.org/soap/envelope/";
    const std::string wsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
    const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
    const std::string ec = "http://www.w3.org/2001/10/xml-exc-c14n#";
    const std::string eet = "http://fs.mfcr.cz/eet/schema/v3";
    // In document order, parents before their children. Reference occurs in two namespaces, once
    // for the signed body and once for the certificate token, so the local name alone would not
    // tell them apart.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Envelope", soap}, {"Header", soap}, {"Security", wsse}, {"BinarySecurityToken", wsse},
        {"Signature", ds}, {"SignedInfo", ds}, {"CanonicalizationMethod", ds}, {"InclusiveNamespaces", ec},
        {"SignatureMethod", ds}, {"Reference", ds}, {"Transforms", ds}, {"Transform", ds},
        {"InclusiveNamespaces", ec}, {"DigestMethod", ds}, {"DigestValue", ds}, {"SignatureValue", ds},
        {"KeyInfo", ds}, {"SecurityTokenReference", wsse}, {"Reference", wsse}, {"Body", soap}, {"Trzba", eet},
        {"Hlavicka", eet}, {"Data", eet}, {"KontrolniKody", eet}, {"pkp", eet}, {"bkp", eet}};

    std::vector<std::pair<std::string, std::string>> found;
    // Siblings are followed by the loop and children by recursion, which gives document order. It
    // is a std::function because a lambda held in an auto variable could not name itself.
    std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr node) {
        for (; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            // An element without a namespace is recorded with an empty string, so it shows up as a
            // difference instead of dereferencing null.
            found.emplace_back(reinterpret_cast<const char*>(node->name),
                               node->ns ? reinterpret_cast<const char*>(node->ns->href) : "");
            walk(node->children);
        }
    };
    walk(xmlDocGetRootElement(doc.get()));
    EXPECT_EQ(found, expected);
}

// The expected texts are compared from both ends of Data: the start as a prefix, the end as
// everything from " rezim=" on. What lies between them is compared just as far as the start text
// reaches, which in NonPayer is up to porad_cis.
struct FillCase {
    const char* name;
    bool verification;
    receipts::uctenka receipt;
    std::string jinapolozka;
    std::string expected_data_start;  // Data up to dat_trzby
    std::string expected_data_end;    // from rezim on
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class Filling : public ::testing::TestWithParam<FillCase> {};

TEST_P(Filling, DataAndHeaderCarryExactlyTheReceiptsAttributes)
{
    const FillCase& c = GetParam();
    config::Settings settings = shop_settings();
    settings.testovaci_odeslani = c.verification;
    settings.jinapolozka = c.jinapolozka;
    std::string request = vyplnpozadavek(c.receipt, codes, "TUlJ", "2024-07-15T12:00:00+02:00", settings);

    std::string data = element_text(request, "Data");
    EXPECT_EQ(data.substr(0, c.expected_data_start.size()), c.expected_data_start) << data;
    // This comparison is exact to the closing "/>", so an unexpected attribute after rezim fails
    // the case. Without " rezim=" in the element, substr throws.
    EXPECT_EQ(data.substr(data.find(" rezim=")), c.expected_data_end) << data;

    std::string header = element_text(request, "Hlavicka");
    // The pattern is tied to the end of the element, so nothing may follow the uuid except the
    // verification flag.
    std::regex shape(c.verification ? "uuid_zpravy=\"[0-9a-f-]{36}\" overeni=\"true\"/>$" : "uuid_zpravy=\"[0-9a-f-]{36}\"/>$");
    EXPECT_TRUE(std::regex_search(header, shape)) << header;
    // Zero also rules out a placeholder left in place, since "qor_overeni" contains the counted
    // word.
    EXPECT_EQ(count(request, "overeni"), c.verification ? 1u : 0u);
}

// The parameters follow the order of the template: 0, 21, 15, 10, then used goods. Each non-empty
// fragment must begin with a space, because the template puts none before it; an empty one means
// the attributes are absent.
receipts::uctenka with_fragments(receipts::uctenka u, std::string dph0, std::string dph21, std::string dph15,
                                  std::string dph10, std::string zboz1 = {}, std::string zboz2 = {},
                                  std::string zboz3 = {})
{
    u.fragment_dph0 = std::move(dph0);
    u.fragment_dph21 = std::move(dph21);
    u.fragment_dph15 = std::move(dph15);
    u.fragment_dph10 = std::move(dph10);
    u.pouzit_zboz1 = std::move(zboz1);
    u.pouzit_zboz2 = std::move(zboz2);
    u.pouzit_zboz3 = std::move(zboz3);
    return u;
}

// In the last case the 10 % fragment appears twice: once at its own placeholder and once where
// jinapolozka brought in another qor_dph10. So a placeholder is replaced wherever it stands at
// that moment, while qor_dic_popl, whose turn is over, stays as literal text. Changing the order
// of the replacements would change this result.
INSTANTIATE_TEST_SUITE_P(
    Requests, Filling,
    ::testing::Values(
        FillCase{"NonPayer", false, receipt("7", "100.00"), "",
                 "<Data celk_trzba=\"100.00\" dat_trzby=\"2024-07-15T12:00:00+02:00\" dic_popl=\"CZ00000019\" "
                 "id_pokl=\"/5546/RO24\" id_provoz=\"273\" porad_cis=\"7\"",
                 " rezim=\"0\"/>"},
        FillCase{"Only21PercentInVerificationMode", true,
                 with_fragments(receipt("8", "121.00"), "", " zakl_dan1=\"100.00\" dan1=\"21.00\"", "", ""), "",
                 "<Data celk_trzba=\"121.00\" zakl_dan1=\"100.00\" dan1=\"21.00\" dat_trzby=", " rezim=\"0\"/>"},
        FillCase{"EveryRateUsedGoodsAndExtraAttributes", false,
                 with_fragments(receipt("9", "500.00"), " zakl_nepodl_dph=\"1.00\"", " zakl_dan1=\"2.00\" dan1=\"0.42\"",
                                " zakl_dan2=\"3.00\" dan2=\"0.45\"", " zakl_dan3=\"4.00\" dan3=\"0.40\"",
                                " pouzit_zboz1=\"5.00\"", " pouzit_zboz2=\"6.00\"", " pouzit_zboz3=\"7.00\""),
                 " cerp_zuct=\"100.00\" urceno_cerp_zuct=\"20.00\"",
                 "<Data celk_trzba=\"500.00\" zakl_nepodl_dph=\"1.00\" zakl_dan1=\"2.00\" dan1=\"0.42\" zakl_dan2=\"3.00\" "
                 "dan2=\"0.45\" zakl_dan3=\"4.00\" dan3=\"0.40\" pouzit_zboz1=\"5.00\" pouzit_zboz2=\"6.00\" "
                 "pouzit_zboz3=\"7.00\" dat_trzby=",
                 " rezim=\"0\" cerp_zuct=\"100.00\" urceno_cerp_zuct=\"20.00\"/>"},
        // jinapolozka is put in after dic_popl but before the 10 % fragment: only the later placeholder is replaced.
        FillCase{"ValuesAreSearchedForLaterPlaceholdersOnly", false,
                 with_fragments(receipt("10", "110.00"), "", "", "", " zakl_dan3=\"100.00\" dan3=\"10.00\""),
                 " x=\"qor_dic_popl\"qor_dph10", "<Data celk_trzba=\"110.00\" zakl_dan3=\"100.00\" dan3=\"10.00\" dat_trzby=",
                 " rezim=\"0\" x=\"qor_dic_popl\" zakl_dan3=\"100.00\" dan3=\"10.00\"/>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Filling, IdentifiersAreNewAndSharedByBothOfTheirPlaces)
{
    const std::string time = "2024-01-15T11:00:00+01:00";
    std::string first = vyplnpozadavek(receipt("1", "10.00"), codes, "TUlJ", time, shop_settings());
    std::string second = vyplnpozadavek(receipt("1", "10.00"), codes, "TUlJ", time, shop_settings());

    auto ids = [](const std::string& request) {
        // The matches hold iterators into the request, so that string has to outlive them; the
        // returned vector holds copies.
        std::smatch token, key_ref, reference, body, sig, ki, str, uuid;
        EXPECT_TRUE(std::regex_search(request, token, std::regex("wsu:Id=\"X509-([0-9A-F]{32})\"")));
        EXPECT_TRUE(std::regex_search(request, key_ref, std::regex("<wsse:Reference URI=\"#X509-([0-9A-F]{32})\"")));
        EXPECT_TRUE(std::regex_search(request, reference, std::regex("<ds:Reference URI=\"#id-([0-9A-F]{32})\"")));
        EXPECT_TRUE(std::regex_search(request, body, std::regex("<soap:Body [^>]*wsu:Id=\"id-([0-9A-F]{32})\"")));
        EXPECT_TRUE(std::regex_search(request, sig, std::regex("Id=\"SIG-([0-9A-F]{32})\"")));
        EXPECT_TRUE(std::regex_search(request, ki, std::regex("Id=\"KI-([0-9A-F]{32})\"")));
        EXPECT_TRUE(std::regex_search(request, str, std::regex("wsu:Id=\"STR-([0-9A-F]{32})\"")));
        EXPECT_TRUE(std::regex_search(request, uuid, std::regex("uuid_zpravy=\"([0-9a-f-]{36})\"")));
        // The key reference has to name the token and the signed reference has to name the body.
        // With differing identifiers neither could be resolved when the signature is verified.
        EXPECT_EQ(token[1], key_ref[1]);
        EXPECT_EQ(reference[1], body[1]);
        return std::vector<std::string>{token[1], reference[1], sig[1], ki[1], str[1], uuid[1]};
    };
    std::vector<std::string> all = ids(first);
    std::vector<std::string> more = ids(second);
    all.insert(all.end(), more.begin(), more.end());
    // Six identifiers from each of two requests made from the same input: 12 different values mean
    // that none is reused within a request or between the two.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 12u);

    // One time is passed in and written to both attributes, so here sending and sale carry the
    // same moment.
    EXPECT_EQ(attribute_in(first, "dat_odesl"), time);
    EXPECT_EQ(attribute_in(first, "dat_trzby"), time);
    EXPECT_EQ(element_in(first, "pkp"), codes.pkp);
    EXPECT_EQ(element_in(first, "bkp"), codes.bkp);
    EXPECT_EQ(element_in(first, "BinarySecurityToken"), "TUlJ");
}

TEST(Novyguid, RandomVersion4InBothForms)
{
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        std::string message = novyguid(GuidForm::message);
        std::string element = novyguid(GuidForm::element);
        // The third group starts with 4 for the version and the fourth with 8, 9, a or b for the
        // variant. The element form has the same 32 digits in upper case without dashes, so these
        // marks stand at positions 13 and 17.
        EXPECT_TRUE(std::regex_match(message, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << message;
        EXPECT_TRUE(std::regex_match(element, std::regex("[0-9A-F]{12}4[0-9A-F]{3}[89AB][0-9A-F]{15}"))) << element;
        seen.insert(message);
        seen.insert(element);
    }
    // 500 rounds give two values each. The dashes keep a message form from equalling an element
    // form, so the total proves that values differ within each form, not that the two calls of a
    // round are unrelated.
    EXPECT_EQ(seen.size(), 1000u);
}

struct ZoneCase {
    const char* name;
    const char* zone;
    const char* utc;  // the moment, as UTC "YYYY-MM-DD HH:MM:SS"
    const char* expected;
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

class Casovaeet : public ::testing::TestWithParam<ZoneCase> {};

// Tills run in any zone: every time carries the offset of its moment, and the gateway's schema takes it.
TEST_P(Casovaeet, LocalTimeWithTheOffsetOfThatMoment)
{
    // The zone has to be set before the conversion and stay set while it runs, as casovaeet gets
    // just the moment and takes the zone from the surroundings.
    ScopedTimeZone zone(GetParam().zone);
    const std::string time = casovaeet(utc_moment(GetParam().utc));
    EXPECT_EQ(time, GetParam().expected);

    // Codes and a token of the real shape, so that only the times can break the schema.
    const Kody real_shape{"ABA7EB19-7AD8D753-60ED57B3-9AC9957E-C192030B", base64_one_line(std::string(256, '\x5A'))};
    std::string request = vyplnpozadavek(receipt("1", "10.00"), real_shape, "TUlJ", time, shop_settings());
    // The filling must pass the time on unchanged; the schema check below then judges the very
    // text that casovaeet produced.
    EXPECT_EQ(attribute_in(request, "dat_trzby"), time);
    EXPECT_EQ(attribute_in(request, "dat_odesl"), time);
    std::string errors;
    EXPECT_TRUE(valid_by_schema(request, "Trzba", &errors)) << errors;
}

// The pairs around the clock changes matter most. On 2024-10-27 the UTC moments 00:30 and 01:30
// both read 02:30 in Prague, and just the offset, +02:00 or +01:00, tells them apart; in March one
// second leads from 01:59:59 to 03:00:00. Zones with half and quarter hours check the minutes of
// the offset: 10:00 UTC less 3:30 is 06:30 in Newfoundland. Several cases also move the date,
// forward or back.
INSTANTIATE_TEST_SUITE_P(
    Zones, Casovaeet,
    ::testing::Values(ZoneCase{"PragueWinter", "Europe/Prague", "2024-01-15 10:11:12", "2024-01-15T11:11:12+01:00"},
                      ZoneCase{"PragueSummer", "Europe/Prague", "2024-07-15 06:11:18", "2024-07-15T08:11:18+02:00"},
                      ZoneCase{"PragueSummerAcrossMidnight", "Europe/Prague", "2024-07-15 23:30:00",
                               "2024-07-16T01:30:00+02:00"},
                      ZoneCase{"PragueLastSecondOfWinterTime", "Europe/Prague", "2024-03-31 00:59:59",
                               "2024-03-31T01:59:59+01:00"},
                      ZoneCase{"PragueFirstSecondOfSummerTime", "Europe/Prague", "2024-03-31 01:00:00",
                               "2024-03-31T03:00:00+02:00"},
                      ZoneCase{"PragueRepeatedHourFirstTime", "Europe/Prague", "2024-10-27 00:30:00",
                               "2024-10-27T02:30:00+02:00"},
                      ZoneCase{"PragueRepeatedHourSecondTime", "Europe/Prague", "2024-10-27 01:30:00",
                               "2024-10-27T02:30:00+01:00"},
                      ZoneCase{"Utc", "UTC", "2024-07-15 10:00:00", "2024-07-15T10:00:00+00:00"},
                      ZoneCase{"NewYorkWinter", "America/New_York", "2024-01-15 10:00:00", "2024-01-15T05:00:00-05:00"},
                      ZoneCase{"NewYorkSummerAcrossMidnight", "America/New_York", "2024-07-15 02:00:00",
                               "2024-07-14T22:00:00-04:00"},
                      ZoneCase{"LondonSummer", "Europe/London", "2024-07-15 10:00:00", "2024-07-15T11:00:00+01:00"},
                      ZoneCase{"HelsinkiWinter", "Europe/Helsinki", "2024-01-15 10:00:00", "2024-01-15T12:00:00+02:00"},
                      ZoneCase{"KolkataHalfHour", "Asia/Kolkata", "2024-01-15 10:00:00", "2024-01-15T15:30:00+05:30"},
                      ZoneCase{"KathmanduQuarterHour", "Asia/Kathmandu", "2024-01-15 10:00:00",
                               "2024-01-15T15:45:00+05:45"},
                      ZoneCase{"NewfoundlandHalfHourWest", "America/St_Johns", "2024-01-15 10:00:00",
                               "2024-01-15T06:30:00-03:30"},
                      ZoneCase{"KiribatiFourteenHours", "Pacific/Kiritimati", "2024-01-15 10:00:00",
                               "2024-01-16T00:00:00+14:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the overload that takes a clock: the fixed moment 06:11:18 UTC becomes 08:11:18 in summer
// time.
TEST(Casovaeet, TakesTheClocksMoment)
{
    ScopedTimeZone zone("Europe/Prague");
    nobrel::testing::FixedClock clock(utc_moment("2020-09-30 06:11:18"));
    EXPECT_EQ(casovaeet(clock), "2020-09-30T08:11:18+02:00");
}

}  // namespace
}  // namespace nobrel::eet
