/*
 * Checks the texts handed to the receipt page and the sorting of the gateway's answers. The first
 * cases cut plain text into pieces; the statement cases then show such pieces inside the quoted
 * argument of a page call, joined by escaped line breaks and measured against the paper width with
 * their labels. The later cases feed whole answers to vyhodnot_odpoved and compare the outcome
 * together with the one string that goes with it.
 */
#include "eet/answer.h"
#include "eet/page_texts.h"

#include "eet/tests/eet_test_support.h"

#include "core/utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nobrel::eet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct CutCase {
    const char* name;
    std::string text;
    int length;
    std::vector<std::string> pieces;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CutCase. A failure then shows the case's name instead of raw bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class Cutting : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cutting, TakesPiecesFromTheStartTheLastOneShorter)
{
    EXPECT_THAT(cut_into_pieces(GetParam().text, GetParam().length), ElementsAreArray(GetParam().pieces));
}

// 39 characters: with the label "fik: " it would need 44 columns, so at width 40 it has to be
// split.
const std::string fik39 = "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff";

// Lengths count characters, not bytes: "žluťoučký" has 9 characters in 13 UTF-8 bytes and gives 4
// + 4 + 1. A length of zero or below means no cutting, while empty text gives no piece at all
// rather than one empty piece.
INSTANTIATE_TEST_SUITE_P(
    Codes, Cutting,
    ::testing::Values(CutCase{"FikAtWidth40", fik39, 33, {fik39.substr(0, 33), "125-ff"}},
                      CutCase{"ExactMultiple", "abcdef", 3, {"abc", "def"}},
                      CutCase{"ShorterThanOnePiece", "abc", 10, {"abc"}},
                      CutCase{"Empty", "", 5, {}},
                      CutCase{"NoWidthKeepsOnePiece", "abcdef", 0, {"abcdef"}},
                      CutCase{"NegativeWidthKeepsOnePiece", "abcdef", -6, {"abcdef"}},
                      CutCase{"CzechLettersAreOneCharacterEach", "žluťoučký", 4, {"žluť", "oučk", "ý"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageTexts, StatementsHaveTheFormThePageExpects)
{
    const std::string bkp = "01234567-89ABCDEF-01234567-89ABCDEF-01234567";
    EXPECT_EQ(pridejfik_fik_call(fik39, 40),
              "pridejfik(\"\\r\\nfik: b3a09b52-7c87-4014-a496-4c7a53cf9\\r\\n125-ff\");");
    // The label "info: " takes 6 of the 16 columns, so the pieces are 10 characters long: 10 + 10
    // + 4. The later lines keep that length although no label stands before them.
    EXPECT_EQ(pridejfik_info_call("Kodovani XML neni platne", 16),
              "pridejfik(\"\\r\\ninfo: Kodovani X\\r\\nML neni pl\\r\\natne\");");
    EXPECT_EQ(pridejbkp_call(bkp, 40),
              "pridejbkp(\"bkp: 01234567-89ABCDEF-01234567-89ABCD\\r\\nEF-01234567\\r\\n\");");
    // Line breaks inside the Base64 are dropped before the cutting. The ten characters left make
    // two lines of the full width 5, because no label shares the first line.
    EXPECT_EQ(pridejpkp_call("AAAA\r\nBBBB\nCC", 5), "pridejpkp(\"AAAAB\\r\\nBBBCC\\r\\n\");");
    EXPECT_EQ(vymenitdatum_call("05.03.2024 10:15:00"), "vymenitdatum(\"05.03.2024 10:15:00\");");
    // Quote and backslash are escaped for the script string, and "</" becomes "<\/" because an
    // HTML parser would end the script element at "</script>". Width 0 leaves the text in one
    // piece.
    EXPECT_EQ(pridejfik_info_call("a\"b\\c</script>", 0), "pridejfik(\"\\r\\ninfo: a\\\"b\\\\c<\\/script>\");");
}

TEST(PageTexts, EveryLineOfTheCodesFitsThePaper)
{
    // The argument of a call, its escaped line breaks as lines.
    auto lines = [](std::string call) {
        call = call.substr(call.find("(\"") + 2);
        call.erase(call.rfind("\");"));
        std::vector<std::string> found;
        for (std::size_t start = 0;;) {
            const std::size_t end = call.find("\\r\\n", start);
            found.push_back(call.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) return found;
            // An escaped break is four characters in the call, not the two bytes of a real line
            // break. A break at the very start gives an empty first line, which fits any width.
            start = end + 4;
        }
    };
    // The accented letters take two bytes each, so counting bytes would report lines as too long
    // that do fit.
    const std::string error = "Neplatný podpis SOAP zprávy, zkontrolujte certifikát poplatníka a jeho platnost";
    for (int width : {32, 40, 48}) {
        for (const std::string& call :
             {pridejfik_fik_call(fik39, width), pridejfik_info_call(error, width),
              pridejbkp_call("01234567-89ABCDEF-01234567-89ABCDEF-01234567", width),
              pridejpkp_call(std::string(344, 'A'), width)}) {
            for (const std::string& line : lines(call))
                EXPECT_LE(utf8_characters(line), static_cast<std::size_t>(width)) << width << ": " << call;
        }
    }
}

TEST(PageTexts, DateTextIsLocalTimeWithTwoDigitFields)
{
    testing::ScopedTimeZone prague("Europe/Prague");
    EXPECT_EQ(receipt_date_text(testing::utc_moment("2024-03-05 09:05:07")), "05.03.2024 10:05:07");
    // Summer time adds two hours, which carries the moment into the next day and month.
    EXPECT_EQ(receipt_date_text(testing::utc_moment("2024-07-31 22:00:00")), "01.08.2024 00:00:00");
}

/// The official error answer with another error code.
std::string official_error_with_code(const std::string& code)
{
    std::string answer = testing::read_file(testing::official("answer-error.xml"));
    const size_t at = answer.find("kod=\"-1\"");
    if (at == std::string::npos) throw std::runtime_error("answer-error.xml changed");
    return answer.replace(at, 9, "kod=\"" + code + "\"");
}

struct AnswerCase {
    const char* name;
    std::string answer;
    Odpoved::Outcome outcome;
    // The fik when accepted, the text of the error element when refused, empty when there is no
    // answer.
    std::string fik_kod;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, FikFirstThenTheErrorElseNoAnswer)
{
    Odpoved odpoved = vyhodnot_odpoved(GetParam().answer);
    EXPECT_EQ(odpoved.outcome, GetParam().outcome);
    EXPECT_EQ(odpoved.fik_kod, GetParam().fik_kod);
}

// The cases fix the precedence: a fik wins even beside an error, then code -1 counts as no answer,
// then another error is a refusal. The code is compared whole and as an attribute, so "-10" is
// refused even though the element's text contains kod="-1".
INSTANTIATE_TEST_SUITE_P(
    Gateway, Answers,
    ::testing::Values(
        AnswerCase{"OfficialAccepted", testing::read_file(testing::official("answer-accepted.xml")),
                   Odpoved::Outcome::accepted,
                   testing::attribute_in(testing::read_file(testing::official("answer-accepted.xml")), "fik")},
        // The official error answer is the temporary error -1: send again later, as without an answer.
        AnswerCase{"OfficialTemporaryError", testing::read_file(testing::official("answer-error.xml")),
                   Odpoved::Outcome::no_answer, ""},
        AnswerCase{"OfficialAnswerWithAnotherErrorCode", official_error_with_code("8"), Odpoved::Outcome::refused,
                   testing::element_in(testing::read_file(testing::official("answer-error.xml")), "Chyba")},
        AnswerCase{"MinusOneOnlyAsTheCode", "<eet:Chyba kod=\"-10\" test=\"true\">kod=\"-1\"</eet:Chyba>",
                   Odpoved::Outcome::refused, "kod=\"-1\""},
        AnswerCase{"TemporaryErrorAmongOtherAttributes",
                   "<eet:Chyba test=\"true\"\r\n kod=\"-1\">Docasna technicka chyba</eet:Chyba>",
                   Odpoved::Outcome::no_answer, ""},
        AnswerCase{"FikBesideAnError",
                   "<eet:Chyba kod=\"0\">x</eet:Chyba><eet:Potvrzeni fik=\"ab-12_Z\" test=\"true\"/>",
                   Odpoved::Outcome::accepted, "ab-12_Z"},
        AnswerCase{"ErrorOverLines", "<eet:Chyba kod=\"3\" test=\"true\">prvni\r\ndruha</eet:Chyba>",
                   Odpoved::Outcome::refused, "prvni\r\ndruha"},
        AnswerCase{"Empty", "", Odpoved::Outcome::no_answer, ""},
        AnswerCase{"SomethingElse", "<html>502 Bad Gateway</html>", Odpoved::Outcome::no_answer, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nobrel::eet
