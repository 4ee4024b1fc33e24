#include "eet/answer.h"

#include "receipts/posix_regex.h"

namespace nobrel::eet {

Odpoved vyhodnot_odpoved(std::string_view answer_text)
{
    static const receipts::PosixRegex fik("fik=\"([a-zA-Z0-9_-]+)\"");
    static const receipts::PosixRegex chyba("<eet:Chyba[^>]*>(.*)</eet:Chyba>");
    if (auto found = fik.search(answer_text)) return {Odpoved::Outcome::accepted, (*found)[1]};
    if (auto found = chyba.search(answer_text)) return {Odpoved::Outcome::refused, (*found)[1]};
    return {};
}

}  // namespace nobrel::eet
