#pragma once
#include <string>
#include <string_view>

namespace nobrel::eet {

/// What vysledek.xml holds when the gateway gave no answer at all.
inline constexpr std::string_view no_connection_text =
    "Nepodařilo se spojit s EET bránou. Buď je systém nedostupný, nebo jde o chybu internetového připojení.";

/// What one exchange got from the gateway.
struct Odpoved {
    enum class Outcome {
        accepted,   ///< a FIK was found
        refused,    ///< the gateway's error text was found
        no_answer,  ///< neither, or the temporary error -1: send again later
    };
    Outcome outcome = Outcome::no_answer;
    std::string fik_kod;  ///< the FIK or the error text as the answer has it; empty without answer
};

/// Reads an answer text: the first fik="…" (letters, digits, "_" and "-") makes it accepted,
/// even beside an error; otherwise the text of <eet:Chyba …>…</eet:Chyba> (to the last closing
/// tag) makes it refused, unless its code is -1, the gateway's temporary error that asks for
/// the message again later; that, and anything else, the empty text included, is no answer.
Odpoved vyhodnot_odpoved(std::string_view answer_text);

}  // namespace nobrel::eet
