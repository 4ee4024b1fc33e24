#pragma once
#include <string>
#include <string_view>

namespace nobrel {

/// The text as a double-quoted JavaScript string literal that is safe inside a statement run in
/// the page, and inside an HTML script element: backslash, double quote, CR and LF (as \r and
/// \n), the other control characters, U+2028 and U+2029 are escaped, and "</" is written "<\/".
/// Everything else, UTF-8 letters included, is kept as it is.
std::string js_string_literal(std::string_view text);

}  // namespace nobrel
