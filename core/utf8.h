#pragma once
#include <string>
#include <string_view>

namespace nobrel {

/// Appends one character as UTF-8; a surrogate or a value beyond Unicode becomes U+FFFD.
void append_utf8(std::string& out, char32_t code);

/// Wide text (as the C library's wide strings hold it, one character each) as UTF-8.
std::string utf8_of_wide(std::wstring_view text);

/// The number of characters (code points) of UTF-8 text.
std::size_t utf8_characters(std::string_view text);

}  // namespace nobrel
