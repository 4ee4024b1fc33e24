#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace nobrel::config {

// Both rewrites read konfigurace.ini with the encoding detection of every text file, replace each
// line whose start (compared with trailing white space removed, leading white space kept)
// matches the key, keep every line's own ending and write the whole file back in UTF-8
// without a byte-order mark, atomically. A missing file is treated as empty and created.
// A file that exists but cannot be read is left untouched and the result is false: the new
// setting then lives only in memory, which the caller must be able to tell the trader.

/// True when the value can stand inside its setting line: it holds no control character (CR,
/// LF, NUL or any other below U+0020), which could end the line and start a setting of its own.
bool fits_setting_line(std::string_view value);

/// Rewrites the tiskarna line(s) with the printer; false when the file could not be written.
/// Each line beginning "tiskarna" becomes: tiskarna = "<printer>" //Tiskarna, kam se ma tisknout.
/// No line is ever added. A printer that does not fit a setting line is never written (false).
bool rewrite_printer_line(const std::filesystem::path& file, const std::string& printer);

/// Turns a print toggle ("nasirku", "tiskpdf", "okrtisk") on or off in the file.
/// On: each line beginning with the key or "#" + key gets the toggle's on text; without such a
/// line, "\r\n" + key + " = \"1\"" is appended. An okrtisk line that is the file's first line
/// gets the on text without its final full stop. Off: each line beginning with the key (a
/// commented-out one does not) gets "#" + the on text; no line is added.
/// False when the file could not be written, or for any other key (the file is then untouched).
bool rewrite_toggle_line(const std::filesystem::path& file, const std::string& key, bool on);

}  // namespace nobrel::config
