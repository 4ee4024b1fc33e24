#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nobrel {

/// The 8-bit code page in which printers get their bytes when nothing else is set.
inline constexpr int default_code_page = 1250;

/// The converter's name for a Windows code page number ("CP852", "ASCII" for 20127 …).
std::string code_page_name(int code_page);

/// UTF-8 text in the numbered code page; a character the page lacks becomes its nearest form,
/// else "?". nullopt when the system has no such code page.
std::optional<std::string> encode_in_code_page(std::string_view utf8, int code_page);

/// UTF-8 text as bytes of the default code page (windows-1250).
std::string to_default_code_page(std::string_view utf8);

/// Bytes of the default code page as UTF-8; a byte the page leaves undefined becomes the
/// control character of the same number, as on the system the program was first written for.
std::string from_default_code_page(std::string_view bytes);

/// One 7-bit ASCII byte for every character: a letter loses its diacritics (č → c, Ř → R),
/// a character without a one-letter ASCII form becomes "?".
std::string ascii_best_fit(std::string_view utf8);

}  // namespace nobrel
