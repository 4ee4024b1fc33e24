#include "eet/answer.h"

#include "receipts/posix_regex.h"

namespace nobrel::eet {

Odpoved vyhodnot_odpoved(std::string_view answer_text)
{
    static const receipts::PosixRegex fik("fik=\"([a-zA-Z0-9_-]+)\"");
    static const receipts::PosixRegex chyba("<eet:Chyba[^>]*>(.*)</eet:Chyba>");
    if (auto found = fik.search(answer_text)) return {Odpoved::Outcome::accepted, (*found)[1]};
    // Code -1 asks for the message again later: the sale waits in the queue as without an answer.
    static const receipts::PosixRegex temporary("<eet:Chyba[^>]*[[:space:]]kod=\"-1\"");
    if (temporary.search(answer_text)) return {};
    if (auto found = chyba.search(answer_text)) return {Odpoved::Outcome::refused, (*found)[1]};
    return {};
}

}  // namespace nobrel::eet
