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
    target.poslednikod = code;
    target.catalogue.najdizbozi(code, target.page);
}

}  // namespace nobrel::devices
