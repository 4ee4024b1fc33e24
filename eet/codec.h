#pragma once
#include <string>
#include <string_view>

namespace nobrel::eet {

/// Base64 without line breaks.
std::string base64_one_line(std::string_view bytes);

/// Decodes Base64 without whitespace; false for text that is not Base64.
bool decode_base64(std::string_view text, std::string& bytes);

/// Upper-case hexadecimal, two digits a byte.
std::string hex_upper(std::string_view bytes);

}  // namespace nobrel::eet
