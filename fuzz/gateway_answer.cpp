// Gateway answers: a FIK is taken only from a fik="…" attribute of FIK characters, and whatever
// the answer holds reaches the page only inside one string literal of one pridejfik call.
#include "core/percent.h"
#include "eet/answer.h"
#include "eet/page_texts.h"
#include "fuzz/script_oracle.h"

#include <algorithm>
#include <cstdint>

using namespace nobrel;

namespace {

std::string without_breaks(std::string text)
{
    std::erase(text, '\r');
    std::erase(text, '\n');
    return text;
}

bool fik_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int width = data[0] % 64;  // sirkaradku, including the widths too small for a prefix
    std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
    static fuzz::ScriptOracle oracle(R"(function pridejfik(text) { __record("pridejfik", arguments); })");

    auto odpoved = eet::vyhodnot_odpoved(answer);
    std::string statement;
    std::string expected;
    switch (odpoved.outcome) {
    case eet::Odpoved::Outcome::accepted:
        fuzz::require(!odpoved.fik_kod.empty() && std::all_of(odpoved.fik_kod.begin(), odpoved.fik_kod.end(), fik_character),
                      "a FIK with characters a FIK cannot have", answer);
        fuzz::require(answer.find("fik=\"" + odpoved.fik_kod + "\"") != std::string_view::npos,
                      "a FIK that is not an attribute of the answer", answer);
        statement = eet::pridejfik_fik_call(odpoved.fik_kod, width);
        expected = "fik: " + odpoved.fik_kod;
        break;
    case eet::Odpoved::Outcome::refused:
        fuzz::require(answer.find("<eet:Chyba") != std::string_view::npos &&
                          answer.find("</eet:Chyba>") != std::string_view::npos,
                      "an error text without the gateway's error element", answer);
        statement = eet::pridejfik_info_call(odpoved.fik_kod, width);
        expected = "info: " + without_breaks(odpoved.fik_kod);
        break;
    case eet::Odpoved::Outcome::no_answer:
        fuzz::require(odpoved.fik_kod.empty(), "no answer, yet a text for the page", answer);
        return 0;
    }
    // The engine reads the page's scripts as UTF-8; other bytes stay inside the literal anyway.
    if (!is_valid_utf8(statement)) return 0;
    auto result = oracle.run(statement);
    fuzz::require(result.ok, "the page statement does not run: " + result.error, answer);
    fuzz::require(result.calls.size() == 1 && result.calls[0].size() == 2 && result.calls[0][0] == "pridejfik",
                  "the answer made the page do more than one pridejfik call", answer);
    fuzz::require(result.calls[0][1].starts_with("\r\n") && without_breaks(result.calls[0][1]) == expected,
                  "the page got another text than the answer's", answer);
    return 0;
}
