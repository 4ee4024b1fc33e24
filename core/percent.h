#pragma once
#include <string>
#include <string_view>

namespace nobrel {

/// Replaces every "%" followed by two hexadecimal digits by that byte; everything else stays.
std::string percent_decode(std::string_view text);

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace nobrel
