#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nobrel {

/// One line of a text file with the line break that ended it: "\r\n", "\n", "\r", or empty
/// for a last line without one.
struct TextLine {
    std::string text;
    std::string ending;

    bool operator==(const TextLine&) const = default;
};

/// What reading a text file found.
enum class TextFileState {
    missing,     ///< no file of that name
    unreadable,  ///< something is there but could not be read (a folder, no permission, an I/O error)
    read,        ///< read; lines holds its content
};

/// A text file decoded to UTF-8 and cut into lines.
struct TextFile {
    TextFileState state = TextFileState::missing;
    std::vector<TextLine> lines;
};

/// Reads a text file, detecting its encoding: a byte-order mark selects UTF-8, UTF-16 or UTF-32
/// (either byte order); without one the bytes are UTF-8 when valid, else ISO-8859-1.
TextFile read_text_file(const std::filesystem::path& path);
/// The same, leaving the file's bytes as read in `bytes`.
TextFile read_text_file(const std::filesystem::path& path, std::string& bytes);

/// Decodes a file's bytes to UTF-8 by the detection of read_text_file; the byte-order mark is
/// dropped and malformed units become U+FFFD.
std::string decode_text(std::string_view bytes);

/// Cuts text into lines at CR LF, LF and CR; a line break at the very end starts no further line.
std::vector<TextLine> split_lines(std::string_view text);

/// Joins lines back into text, each followed by its own ending.
std::string join_lines(const std::vector<TextLine>& lines);

}  // namespace nobrel
