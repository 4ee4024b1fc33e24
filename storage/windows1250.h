#pragma once
#include <string>
#include <string_view>

namespace nobrel::storage {

/// UTF-8 text as windows-1250 bytes, the code page in which the journals of existing
/// installations hold their text; a character that the code page lacks becomes its nearest
/// form or "?", and a malformed byte "?".
std::string to_windows1250(std::string_view utf8);

/// windows-1250 bytes as UTF-8 text.
std::string from_windows1250(std::string_view bytes);

}  // namespace nobrel::storage
