/*
 * Turns a receipt's items text into journal rows by gathering its lines in a buffer until the item
 * pattern matches, then cutting the match into item text and three numbers.
 */
#include "storage/item_rows.h"

#include "receipts/posix_regex.h"

#include <cctype>

namespace nobrel::storage {
namespace {

// The cast matters because std::isspace is undefined for negative values, which non-ASCII bytes
// have where char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trim(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::string journal_items_text(const std::string& polozky)
{
    std::string text = polozky;
    for (char& c : text)
        if (c == '\'') c = '"';
    return text;
}

std::vector<receipts::radekuctenky> item_rows(const receipts::uctenka& receipt)
{
    // Greedy: the item text takes all but the last three numbers of the line.
    static const receipts::PosixRegex item_line(
        "(.*)[[:space:]]+(-?[0-9\\.]+)[[:space:]]+(-?[0-9\\.]+)[[:space:]]+(-?[0-9\\.]+)[[:space:]]*");

    const std::string text = journal_items_text(receipt.polozky);
    std::vector<receipts::radekuctenky> rows;
    std::string joined;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        // On the last line end is text.size(), so start moves past it and the loop stops.
        start = end + 1;
        if (piece.empty()) continue;

        while (!joined.empty() && is_space(joined.back())) joined.pop_back();
        // With trailing blanks gone, "Dlouhy na " and "zev 1 21 50" join as "Dlouhy nazev 1 21
        // 50".
        joined += piece;
        // "Kava 2 1 21 50" gives the text "Kava 2" and the numbers 1, 21 and 50.
        if (auto m = item_line.search(trim(joined))) {
            rows.push_back({receipt.cislo_uctenky, receipt.datum_trzby, trim((*m)[1]), (*m)[2], (*m)[3], (*m)[4]});
            joined.clear();
        }
    }
    return rows;
}

}  // namespace nobrel::storage
