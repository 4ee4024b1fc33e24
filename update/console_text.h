#pragma once
#include <string>
#include <string_view>

namespace nobrel::update {

/// UTF-8 text converted to the console's character set: a character the set lacks, a byte that
/// is no UTF-8, and a control character other than the line feed each become "_", so that
/// names from a package can neither garble the screen nor send it commands.
std::string console_text(std::string_view utf8, const std::string& charset);

/// The column after the UTF-8 text is written from the column on: a line feed starts again at 0,
/// every other character takes one column (console_text turns each into one character).
int column_after(int column, std::string_view utf8);

}  // namespace nobrel::update
