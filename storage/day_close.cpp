/*
 * Adds up one day's receipts and items into DayClose and lays the figures out as fixed-width text.
 * Amounts are summed as whole hundredths and become text only when printed, so no rounding builds
 * up. day_close gathers the figures, add_earlier_waiting may then put older receipts in front, and
 * day_close_text only formats what it is given. day_close leaves printed_unregistered empty, so
 * its caller has to fill it before printing.
 */
#include "storage/day_close.h"

#include "core/local_time.h"
#include "core/utf8.h"
#include "receipts/daily_takings.h"

namespace nobrel::storage {

// Widths are counted in characters, not bytes, so "č" takes one column. At width 40 a label of 3
// and a value of 10 get 27 spaces between them.
std::string report_line(const std::string& label, const std::string& value, int width)
{
    const std::size_t columns = static_cast<std::size_t>(width);
    const std::size_t value_width = utf8_characters(value);
    const std::size_t used = utf8_characters(label) + value_width;
    // Tested first, so that columns - value_width below cannot wrap around as an unsigned number.
    if (value_width > columns) {
        std::string text = label + "\r\n";
        for (const std::string& piece : cut_to_width(value, width)) text += piece + "\r\n";
        return text;
    }
    // The extra 1 keeps at least one space between label and value: 39 characters of 40 still
    // share a line, 40 are split over two.
    if (used + 1 > columns) return label + "\r\n" + std::string(columns - value_width, ' ') + value + "\r\n";
    return label + std::string(columns - used, ' ') + value + "\r\n";
}

std::vector<std::string> cut_to_width(const std::string& text, int width)
{
    std::vector<std::string> lines;
    std::string current;
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a UTF-8 character. A line is broken only before a
        // byte that starts one, so "Kč 5" at width 2 gives "Kč" and " 5" with the "č" whole.
        if ((c & 0xC0) != 0x80) {
            if (count == width) {
                lines.push_back(current);
                current.clear();
                count = 0;
            }
            ++count;
        }
        current += text[i];
    }
    // An empty text still gives one empty line, so callers get at least one piece.
    if (!current.empty() || lines.empty()) lines.push_back(current);
    return lines;
}

std::string czech_date(const std::string& iso_day)
{
    if (iso_day.size() < 10) return iso_day;
    return iso_day.substr(8, 2) + "." + iso_day.substr(5, 2) + "." + iso_day.substr(0, 4);
}

std::string czech_time(const std::string& stored)
{
    // Whatever follows the seconds, such as "+01:00", is dropped without conversion: the clock
    // time is shown as stored.
    if (stored.size() < 19 || stored[10] != 'T') return stored;
    return czech_date(stored.substr(0, 10)) + " " + stored.substr(11, 8);
}

std::string reason_without_fik(const std::string& fik_kod)
{
    // An empty result means registered, and add_to_day_close relies on it to leave the receipt off
    // the list.
    if (is_fik(fik_kod)) return {};
    if (fik_kod.empty()) return "čeká na odeslání";
    return "odmítnuto: " + fik_kod;
}

// Receipts have to be added in the order sold, since the first and last numbers are simply those
// of the first and latest call.
void add_to_day_close(DayClose& figures, const JournalReceipt& receipt)
{
    if (figures.count == 0) figures.first_number = receipt.cislo_uctenky;
    figures.last_number = receipt.cislo_uctenky;
    ++figures.count;
    figures.total += hundredths(receipt.cenacelkem);
    for (const auto& [rate, amounts] : receipt.rates) {
        // A rate without any text gets no entry and so no line in the report; a stored zero amount
        // does get one.
        if (amounts.zaklad.empty() && amounts.dph.empty()) continue;
        DayClose::Amounts& sum = figures.rates[rate];
        sum.zaklad += hundredths(amounts.zaklad);
        sum.dph += hundredths(amounts.dph);
    }
    std::string reason = reason_without_fik(receipt.fik_kod);
    if (!reason.empty()) figures.without_fik.push_back({receipt.cislo_uctenky, std::move(reason), {}});
}

void add_earlier_waiting(DayClose& figures, const std::vector<WaitingReceipt>& earlier)
{
    // Collected first and inserted as one block, which keeps the earlier receipts in their own
    // order; inserting each at the front would reverse them.
    std::vector<ReceiptWithoutFik> listed;
    for (const WaitingReceipt& receipt : earlier)
        listed.push_back({receipt.cislo_uctenky, reason_without_fik({}), receipt.datum_trzby.substr(0, 10)});
    figures.without_fik.insert(figures.without_fik.begin(), listed.begin(), listed.end());
}

bool is_return(const receipts::radekuctenky& item)
{
    // The prefix ends in a space, so an item called just "Sleva Kč" with a negative amount still
    // counts as a return.
    return hundredths(item.cena) < 0 && !item.text.starts_with("Sleva Kč ");
}

DayClose day_close(const ReportJournal& journal, const std::string& day)
{
    DayClose figures;
    figures.day = day;
    for (const JournalReceipt& receipt : journal.receipts_sold(day, day)) add_to_day_close(figures, receipt);
    for (const receipts::radekuctenky& item : journal.items_sold(day, day)) {
        if (!is_return(item)) continue;
        // The sum is zero or negative. The receipts' totals already contain these amounts, so
        // total is not touched here.
        figures.returns += hundredths(item.cena);
        ++figures.returned_items;
    }
    return figures;
}

std::string report_rule(int width) { return std::string(static_cast<std::size_t>(width), '-') + "\r\n"; }

std::string rates_and_total_lines(const DayClose& figures, int width)
{
    std::string text;
    // Highest rate first, as on the receipt's recapitulation.
    for (auto rate = figures.rates.rbegin(); rate != figures.rates.rend(); ++rate) {
        const std::string name = std::to_string(rate->first) + " %";
        text += report_line("Základ DPH " + name, amount_text(rate->second.zaklad), width);
        // Rate 0 has only a base, so no tax line is printed for it.
        if (rate->first != 0) text += report_line("DPH " + name, amount_text(rate->second.dph), width);
    }
    text += report_line("Celkem Kč", amount_text(figures.total), width);
    return text;
}

std::string without_fik_lines(const DayClose& figures, int width)
{
    std::string text = report_line("Účtenky bez FIK", std::to_string(figures.without_fik.size()), width);
    for (const ReceiptWithoutFik& receipt : figures.without_fik) {
        // Only receipts of earlier days carry a day, so the day's own are listed without a date.
        const std::string sold = receipt.day.empty() ? std::string() : " z " + czech_date(receipt.day);
        for (const std::string& piece : cut_to_width("č. " + receipt.cislo_uctenky + sold + " " + receipt.reason, width))
            text += piece + "\r\n";
    }
    return text;
}

std::string day_close_text(const DayClose& figures, const DayCloseHeading& heading, int width,
                           const std::string& starting_cash, std::chrono::system_clock::time_point printed_at)
{
    // Has to precede report_rule and report_line, which convert the width to an unsigned size: a
    // negative one would become enormous.
    if (width <= 0) width = default_report_width;
    const std::string rule = report_rule(width);
    std::string text = "UZÁVĚRKA DNE " + czech_date(figures.day) + "\r\n";
    text += report_line("Uzávěrka č.", std::to_string(heading.number.number), width);
    // A later close of the same day says so: its number is the day's, not a new one.
    if (heading.number.printing > 1)
        text += report_line("Opakovaný tisk", std::to_string(heading.number.printing) + ".", width);
    text += report_line("DIČ", heading.dic_popl, width);
    text += report_line("Provozovna", heading.id_provoz, width);
    text += report_line("Pokladna", heading.id_pokl, width);
    text += "Vytištěno: " + local_time_text(printed_at, "%d.%m.%Y %H:%M:%S") + "\r\n";
    text += rule;
    text += report_line("Počet účtenek", std::to_string(figures.count), width);
    if (figures.count > 0) {
        text += report_line("První účtenka", figures.first_number, width);
        text += report_line("Poslední účtenka", figures.last_number, width);
    }
    text += rule;
    // Returns are negative, so subtracting them gives the sales before returns: a total of 80000
    // with returns of -20000 prints sales of 100000 hundredths, and the two lines add up to the
    // total again.
    text += report_line("Prodej Kč", amount_text(figures.total - figures.returns), width);
    text += report_line("Vratky Kč", amount_text(figures.returns), width);
    text += report_line("Vrácené položky", std::to_string(figures.returned_items), width);
    text += rule;
    text += rates_and_total_lines(figures, width);
    text += rule;
    text += without_fik_lines(figures, width);
    // This part is left out when there is nothing to list, unlike the receipts without FIK, whose
    // count is printed even when it is 0.
    if (!figures.printed_unregistered.empty()) {
        text += report_line("Vytištěno bez evidence", std::to_string(figures.printed_unregistered.size()), width);
        std::string numbers;
        for (const std::string& number : figures.printed_unregistered) numbers += (numbers.empty() ? "č. " : ", ") + number;
        for (const std::string& piece : cut_to_width(numbers, width)) text += piece + "\r\n";
    }
    text += rule;
    // When no amount can be had from the starting cash text, it counts as 0 and the expected cash
    // below equals the day's takings.
    const long long start = receipts::starting_cash_halere(starting_cash).value_or(0);
    text += report_line("Počáteční stav v kase", amount_text(start), width);
    text += report_line("Tržba dne", amount_text(figures.total), width);
    text += report_line("V kase má být", amount_text(start + figures.total), width);
    return text;
}

}  // namespace nobrel::storage
