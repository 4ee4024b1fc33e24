/*
 * Carries a scanned code through trimming, optional typing into another window and the catalogue
 * lookup, then updates the learning state that CodeLearning::take later consumes.
 */
#include "devices/prectenkod.h"

namespace nobrel::devices {

std::string code_read(std::string_view text)
{
    const auto end = text.find_last_not_of(" \t\r\n\v\f");
    return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

void prectenkod(std::string_view text, ReadCodeTarget target)
{
    const std::string code = code_read(text);
    if (target.ctecka_vlozit && target.keys.focus_elsewhere()) {
        for (char c : code)
            if (c >= '0' && c <= '9') target.keys.type_keypad_digit(c - '0');
    }
    if (code.empty()) return;
    target.poslednikod = code;
    const bool known = target.catalogue.najdizbozi(code, target.page);
    if (!target.learning) return;
    CodeLearning& learning = *target.learning;
    // A known code only fills the fields; an unknown one read twice in a row gets what was keyed.
    learning.learnable = !known && learning.unknown == code ? code : std::string();
    // Changed only after the comparison above, which needs the previous reading: A, A makes A
    // learnable, while A, B, A does not.
    learning.unknown = known ? std::string() : code;
}

bool CodeLearning::take(const std::string& code)
{
    // A mismatch leaves the loop as it was.
    if (code.empty() || code != learnable) return false;
    learnable.clear();
    unknown.clear();
    return true;
}

}  // namespace nobrel::devices
