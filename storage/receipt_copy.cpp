/*
 * Builds the text of a receipt copy from a journal row, working in UTF-8 characters rather than
 * bytes so that Czech letters keep the columns straight. receipt_copy_text puts the parts in
 * order: heading and shop header, then the sums block, number, date and footer, then the codes.
 * The parts share one convention on line ends: the sums and codes blocks open with a line break
 * because the text before them does not end with one. The layout depends on the arguments alone,
 * as the time of the copy is passed in.
 */
#include "storage/receipt_copy.h"

#include "storage/day_close.h"
#include "storage/item_rows.h"

#include "core/local_time.h"
#include "core/utf8.h"

#include <algorithm>

namespace nobrel::storage {
namespace {

constexpr const char* line_break = "\r\n";

/// The UTF-8 characters of a text, one string each.
std::vector<std::string> characters(const std::string& text)
{
    // A byte of the form 10xxxxxx continues the character before it, so "č" (two bytes) becomes
    // one string. Such a byte at the very start has nothing to join and stands alone.
    std::vector<std::string> out;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80 && !out.empty()) out.back() += c;
        else out.emplace_back(1, c);
    }
    return out;
}

std::string joined(const std::vector<std::string>& pieces, std::size_t from, std::size_t to)
{
    std::string text;
    for (std::size_t i = from; i < std::min(to, pieces.size()); ++i) text += pieces[i];
    return text;
}

int length(const std::string& text) { return static_cast<int>(utf8_characters(text)); }

/// The page's pad to the right: spaces up to `column` characters; a longer text is broken after
/// width − 2 characters and its rest padded on the next line.
std::string pad_right(const std::string& text, int column, int width)
{
    // At width 40 and column 24, a text of 30 characters is longer than its column but shorter
    // than the cut of 38: it stays whole on its line, and the next line gets 24 spaces so that the
    // following column still starts in its place. Each recursion takes at least one character off,
    // and the test for an empty text ends it even when the column is negative.
    const int cut = width - 2;
    if (length(text) > column && cut > 0 && !text.empty()) {
        const auto chars = characters(text);
        const auto at = static_cast<std::size_t>(cut);
        return joined(chars, 0, at) + line_break + pad_right(joined(chars, at, chars.size()), column, width);
    }
    return text + std::string(static_cast<std::size_t>(std::max(column - length(text), 0)), ' ');
}

std::string pad_left(const std::string& text, int column)
{
    return std::string(static_cast<std::size_t>(std::max(column - length(text), 0)), ' ') + text;
}

std::string column_heading(int width)
{
    // At width 40 the columns are 24 + 6 + 3 + 7 = 40 characters.
    return pad_right("Položka", width - 16, width) + pad_right("počet", 6, width) + pad_left("DPH", 3) +
           pad_left("Kč", 7);
}

std::string sum_line(const std::string& label, const std::string& amount, int width)
{
    return pad_right(label, 12, width) + pad_left(amount, width - 12) + line_break;
}

std::string rate_line(const std::string& label, const std::string& base, const std::string& vat, int width)
{
    // The columns add up to the width: 10 + 10 + 1 + (width − 21), so at 40 the last one has 19.
    return pad_right(label, 10, width) + pad_right(base, 10, width) + " " + pad_right(vat, width - 21, width) +
           line_break;
}

/// A code cut into pieces of `room` characters, as the host hands it to the page.
std::vector<std::string> pieces(const std::string& code, int room) { return cut_to_width(code, std::max(room, 1)); }

std::string joined_by_breaks(const std::vector<std::string>& parts)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? line_break : "") + parts[i];
    return text;
}

std::string each_followed_by_break(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts) text += part + line_break;
    return text;
}

/// The lines of a stored text, whatever its line ends.
std::vector<std::string> lines_of(const std::string& text)
{
    // At least one line comes back, even for an empty text, and a text that ends with a line break
    // gives an empty last line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

/// The items block, sum, rounding and total, and the VAT recapitulation of the row.
std::string sums_of(const JournalReceipt& receipt, int width)
{
    receipts::uctenka stored;
    stored.polozky = receipt.polozky;
    std::string text;
    long long sum = 0;
    const auto rows = item_rows(stored);
    for (const receipts::radekuctenky& row : rows) sum += hundredths(row.cena);
    // The lines as they were printed when they fit the paper (the journal's rows join a name
    // broken at a space without it); a receipt printed wider is laid out anew from its rows.
    const auto printed = lines_of(receipt.polozky);
    if (std::all_of(printed.begin(), printed.end(), [width](const std::string& line) { return length(line) <= width; })) {
        for (const std::string& line : printed) text += line_break + line;
    } else {
        for (const receipts::radekuctenky& row : rows)
            text += line_break + item_line(row.text, row.pocet, row.dph, row.cena, width);
    }
    text += line_break + pad_right(" ", width - 15, width) + "---------------" + line_break;
    text += sum_line("Součet Kč", amount_text(sum), width);
    const long long total = hundredths(receipt.cenacelkem);
    // In hundredths: a sum of 12345 with a total of 12300 shows a rounding of −45; 12300 with
    // 12300 shows a zero rounding; 12345 with 12345 shows no line. A total that differs from the
    // sum gets the line even when it is not in whole crowns.
    if (total != sum || total % 100 == 0) text += sum_line("Zaokrouhlení", amount_text(total - sum), width);
    text += sum_line("Celkem Kč", receipt.cenacelkem, width);
    std::string rates;
    for (const auto& [rate, amounts] : receipt.rates) {
        if (amounts.zaklad.empty() && amounts.dph.empty()) continue;
        rates += rate_line("DPH " + std::to_string(rate) + "%", amounts.zaklad, rate == 0 ? "0.00" : amounts.dph, width);
    }
    // The heading depends on the collected lines, so a row with no stored rates gets no empty
    // recapitulation.
    if (!rates.empty())
        text += std::string(line_break) + "DPH rekapitulace" + line_break + pad_right(" ", 10, width) +
                pad_right("Brutto", 10, width) + " " + pad_right("DPH", width - 21, width) + line_break + rates;
    return text;
}

/// What the exchange added to the page: FIK or error text, BKP, premises, till, mode, and the
/// PKP while there is no FIK.
std::string codes_of(const JournalReceipt& receipt, int width)
{
    std::string text;
    // The stored field holds either a FIK or an error text, and is_fik decides which label it gets
    // and whether the PKP follows below. An empty field prints neither label; the line break after
    // this choice then just ends the footer's last line.
    const bool fik = is_fik(receipt.fik_kod);
    if (fik) text += std::string(line_break) + "fik: " + joined_by_breaks(pieces(receipt.fik_kod, width - 7));
    else if (!receipt.fik_kod.empty())
        text += std::string(line_break) + "info: " + joined_by_breaks(pieces(receipt.fik_kod, width - 6));
    text += line_break;
    if (!receipt.bkp.empty()) text += "bkp: " + each_followed_by_break(pieces(receipt.bkp, width - 7));
    text += wrapped_lines("Provozovna: " + receipt.id_provoz, width) + line_break;
    text += wrapped_lines("Pokladna: " + receipt.id_pokl, width) + line_break;
    text += std::string("Režim tržby: běžný") + line_break;
    if (!fik && !receipt.pkp.empty()) {
        // Line ends inside the stored PKP are taken out first, so that the pieces fill the whole
        // width instead of breaking at the old places too.
        std::string one_line = receipt.pkp;
        std::erase(one_line, '\r');
        std::erase(one_line, '\n');
        text += std::string("pkp:") + line_break + each_followed_by_break(pieces(one_line, width));
    }
    return text;
}

}  // namespace

std::string wrapped_lines(const std::string& text, int width)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find_first_of("\r\n", start);
        auto chars = characters(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // A width of 0 or less leaves the lines unbroken; without this test the loop would cut off
        // nothing and never end.
        while (width > 0 && chars.size() > static_cast<std::size_t>(width)) {
            // The last space at a place up to the width itself, as the page's lastIndexOf finds it.
            std::size_t space = static_cast<std::size_t>(width);
            while (space > 0 && chars[space] != " ") --space;
            // With width 10, "Dobrý den všem" has a space at index 9: the line is "Dobrý den", the
            // space is dropped and "všem" remains. The search starts at index 10, one past the
            // last printable place, so a word that ends exactly at the width stays whole. A space
            // at index 0 counts as none, as breaking there would give an empty line.
            if (space == 0) {
                lines.push_back(joined(chars, 0, static_cast<std::size_t>(width)));
                chars.erase(chars.begin(), chars.begin() + width);
            } else {
                lines.push_back(joined(chars, 0, space));
                chars.erase(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(space) + 1);
            }
        }
        lines.push_back(joined(chars, 0, chars.size()));
        if (end == std::string::npos) break;
        // CR LF is one break; a lone CR or LF is one as well, so empty lines in the text are kept.
        start = end + (text.compare(end, 2, line_break) == 0 ? 2 : 1);
    }
    return joined_by_breaks(lines);
}

std::string item_line(const std::string& text, const std::string& quantity, const std::string& vat,
                      const std::string& amount, int width)
{
    // At width 40 the end takes 1 + 2 + 1 + 6 = 10 characters and the text 25, which with a space
    // and a quantity of 4 makes 40. An amount of 10 characters lengthens the end to 14 and cuts
    // the text column to 21. A long quantity narrows the text further only when it would not fit
    // beside it, here from 15 characters on.
    const std::string end = " " + pad_left(vat, 2) + " " + pad_left(amount, 6);
    int column = width - 5 - length(end);
    if (length(quantity) > 4) column = std::min(column, width - 1 - length(quantity));
    return pad_right(text, std::max(column, 1), width) + " " + pad_right(quantity, 4, width) + end;
}

std::string receipt_copy_text(const JournalReceipt& receipt, const ShopTexts& shop, int width,
                              std::chrono::system_clock::time_point copied_at)
{
    if (width <= 0) width = default_report_width;
    // At width 40 there are 35 stars, 17 before the word and 18 after it.
    const int stars = std::max(width - 5, 0);
    std::string text = std::string(static_cast<std::size_t>(stars / 2), '*') + "KOPIE" +
                       std::string(static_cast<std::size_t>(stars - stars / 2), '*') + line_break;
    text += wrapped_lines("Kopie vytištěna: " + local_time_text(copied_at, "%d.%m.%Y %H:%M:%S"), width) + line_break;

    std::string header = shop.header;
    if (!shop.header_has_vat_number && !receipt.dic_popl.empty()) header += std::string(line_break) + "DIČ: " + receipt.dic_popl;
    // The second line break leaves an empty line between the header and the column heading.
    text += wrapped_lines(header, width) + line_break + line_break + column_heading(width);
    text += sums_of(receipt, width);
    text += std::string(line_break) + wrapped_lines("Číslo účtenky: " + receipt.cislo_uctenky, width) + line_break;
    text += "Datum: " + czech_time(receipt.datum_trzby) + line_break;
    text += wrapped_lines(shop.footer, width);
    text += codes_of(receipt, width);
    return text;
}

}  // namespace nobrel::storage
