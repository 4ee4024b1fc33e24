#pragma once
#include "core/testing/child_process.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace nobrel::devices::test_support {

/// Standard output of a shell command line (poppler's pdftotext, pdfinfo, pdffonts).
using nobrel::testing::run_command;

/// A receipt with Czech letters and markup characters, as printing tests send it.
inline const std::string czech_receipt =
    "      Obchod U Lípy\n"
    "Položka            počet DPH   Kč\n"
    "Žluťoučký kůň          1  21  100\n"
    "Sýr & víno <Brie>      2  15    7\n"
    "Celkem Kč                  107.00\n"
    "\n"
    "Číslo účtenky: 125";

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

/// One word on a PDF page as pdftotext finds it, in points from the top left corner.
struct WordBox {
    double x_min, y_min, x_max, y_max;
    std::string text;
};

/// The words of a PDF with their boxes, entities in the text decoded.
inline std::vector<WordBox> word_boxes(const std::filesystem::path& pdf)
{
    const std::string boxes = run_command("pdftotext -bbox " + quoted(pdf) + " -");
    const std::regex pattern("<word xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" yMax=\"([-0-9.]+)\">([^<]*)</word>");
    std::vector<WordBox> words;
    for (std::sregex_iterator it(boxes.begin(), boxes.end(), pattern), end; it != end; ++it) {
        std::string text = (*it)[5];
        for (auto [entity, character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}})
            for (std::size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, std::string(entity).size(), character);
        words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), text});
    }
    return words;
}

/// Characters of a UTF-8 text.
inline double characters(const std::string& text)
{
    return static_cast<double>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

/// The text of a one-page PDF set upright in a fixed-width font, rebuilt exactly from the word
/// boxes: one character is the narrowest advance of any word, one line the smallest distance
/// between two lines (words whose boxes lie within half a line of each other share a line);
/// the leftmost word starts a line, the topmost the first line. Each line ends with a line feed.
inline std::string monospace_text(const std::filesystem::path& pdf)
{
    std::vector<WordBox> words = word_boxes(pdf);
    if (words.empty()) return {};
    double advance = 1e9, left = 1e9;
    for (const WordBox& w : words) {
        advance = std::min(advance, (w.x_max - w.x_min) / characters(w.text));
        left = std::min(left, w.x_min);
    }
    std::sort(words.begin(), words.end(), [](const WordBox& a, const WordBox& b) { return a.y_max < b.y_max; });
    std::vector<std::vector<const WordBox*>> lines;
    std::vector<double> line_bottoms;
    for (const WordBox& w : words) {
        if (lines.empty() || w.y_max - line_bottoms.back() > (w.y_max - w.y_min) / 2) {
            lines.emplace_back();
            line_bottoms.push_back(w.y_max);
        }
        lines.back().push_back(&w);
    }
    double pitch = 1e9;
    for (std::size_t i = 1; i < line_bottoms.size(); ++i) pitch = std::min(pitch, line_bottoms[i] - line_bottoms[i - 1]);
    std::string text;
    long row = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const long number = i == 0 ? 0 : std::lround((line_bottoms[i] - line_bottoms[0]) / pitch);
        for (; row < number; ++row) text += "\n";
        std::map<long, std::string> columns;
        for (const WordBox* w : lines[i]) columns[std::lround((w->x_min - left) / advance)] = w->text;
        std::string out;
        for (const auto& [column, word] : columns) {
            while (characters(out) < static_cast<double>(column)) out += ' ';
            out += word;
        }
        text += out + "\n";
        ++row;
    }
    return text;
}

/// The text of a PDF as pdftotext lays it out, each line without trailing spaces, without the
/// page breaks and the empty lines at the end.
inline std::string pdf_text(const std::filesystem::path& pdf)
{
    const std::string raw = run_command("pdftotext -layout -enc UTF-8 " + quoted(pdf) + " -");
    std::string text, line;
    for (char c : raw + "\n") {
        if (c == '\f') continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
        line.clear();
    }
    while (text.ends_with("\n\n")) text.pop_back();
    if (text == "\n") text.clear();
    return text;
}

/// A report's CR LF lines as pdf_text gives them, with line feeds only.
inline std::string with_line_feeds(std::string text)
{
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

/// One line of pdfinfo's report ("Title", "Subject" …), the value only; empty when missing.
inline std::string pdf_info(const std::filesystem::path& pdf, const std::string& key)
{
    const std::string info = run_command("pdfinfo -enc UTF-8 " + quoted(pdf));
    const std::size_t at = info.find("\n" + key + ":");
    const std::size_t start = info.starts_with(key + ":") ? 0 : at == std::string::npos ? at : at + 1;
    if (start == std::string::npos) return {};
    std::size_t value = start + key.size() + 1;
    while (value < info.size() && info[value] == ' ') ++value;
    return info.substr(value, info.find('\n', value) - value);
}

}  // namespace nobrel::devices::test_support
