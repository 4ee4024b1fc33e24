/*
 * Works out the cash that should be in the till and writes it into the page. The typed starting
 * cash is checked first and the typed day second, so the journal is asked only when both can be
 * used. The day's text becomes a LIKE pattern whose length tells whether it names a whole day.
 * Amounts stay whole haléře until the finished sum is formatted.
 */
#include "receipts/daily_takings.h"

#include "core/money.h"

#include <cctype>

namespace nobrel::receipts {
namespace {

std::string trim(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

/// Characters, not bytes: a Czech letter is one.
std::size_t characters(const std::string& utf8)
{
    std::size_t count = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

std::string day_pattern(const std::string& day)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // At least one piece is stored even for an empty text, so pieces[0] below exists. "5.3." gives
    // "5", "3" and an empty third piece, hence "-03-05%", which is_day_pattern turns down.
    while (pieces.size() < 3) {
        std::size_t dot = day.find('.', start);
        pieces.push_back(trim(day.substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    for (auto& piece : pieces)
        if (characters(piece) == 1) piece.insert(0, "0");

    std::string pattern = pieces[0] + "%";
    if (pieces.size() > 1) pattern = pieces[1] + "-" + pattern;
    if (pieces.size() > 2) pattern = pieces[2] + "-" + pattern;
    return pattern;
}

// Four characters for the year, two each for month and day, two hyphens and the "%" make 11.
bool is_day_pattern(const std::string& pattern) { return characters(pattern) == 11; }

std::optional<long long> starting_cash_halere(const std::string& text)
{
    if (text.find_first_not_of(" \t") == std::string::npos) return 0;
    const auto number = money::read_czech_decimal(text);
    return number ? money::halere(*number) : std::nullopt;
}

std::string starting_cash_message(const std::string& text)
{
    return "Počáteční stav v kase „" + text +
           "“ není částka. Zadejte ji číslicemi, např. 1500, 1 500 nebo 1000,50.";
}

void denni_trzba(DayTotals& journal, PageBridge& page, UserDialogs& dialogs, const std::string& starting_cash,
                 const std::string& day)
{
    const auto cash = starting_cash_halere(starting_cash);
    if (!cash) {
        dialogs.message("chyba", starting_cash_message(starting_cash));
        return;
    }
    const std::string pattern = day_pattern(day);
    if (!is_day_pattern(pattern)) {
        dialogs.message("chyba", "Zkontrolujte správnost datumu");
        return;
    }
    auto totals = journal.totals_like(pattern);
    // An empty list goes on, and the page then shows the starting cash alone.
    if (!totals) return;
    long long sum = *cash;
    for (const auto& total : *totals) sum += money::leading_halere(total);
    page.run_script("$(\"#vkasemabyt\").text(\"" + money::format(sum) + "\");");
}

}  // namespace nobrel::receipts
