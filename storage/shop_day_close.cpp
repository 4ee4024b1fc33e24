/*
 * Turns the rows the central server has already summed for one day into the shop's figures, and
 * those figures into the printed report. shop_day_close finds each value by its column name, sorts
 * the rows by their kind into receipts without FIK, tills and the whole shop, and puts the tills
 * in order with till_before. shop_day_close_text then only formats that structure. The shop's
 * count and total come from the server's own row and are not added up again from the tills.
 * Neither function keeps state between calls.
 */
#include "storage/shop_day_close.h"

#include "core/local_time.h"
#include "receipts/daily_takings.h"

#include <algorithm>
#include <set>
#include <utility>

namespace nobrel::storage {
namespace {

/// Text with its runs of digits compared by value: "P2" before "P10", "07" as "7".
int natural_compare(const std::string& a, const std::string& b)
{
    // A plain range test: std::isdigit depends on the locale and is undefined for the negative
    // chars that UTF-8 bytes can give.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t end_a = i;
            std::size_t end_b = j;
            while (end_a < a.size() && digit(a[end_a])) ++end_a;
            while (end_b < b.size() && digit(b[end_b])) ++end_b;
            while (i + 1 < end_a && a[i] == '0') ++i;
            while (j + 1 < end_b && b[j] == '0') ++j;
            // With leading zeros skipped, the longer run is the larger number: "2" against "10" is
            // 1 digit against 2, so P2 comes first. Runs of equal length compare as text. Nothing
            // is converted, so a long number cannot overflow.
            if (end_a - i != end_b - j) return end_a - i < end_b - j ? -1 : 1;
            if (const int order = a.compare(i, end_a - i, b, j, end_b - j)) return order;
            i = end_a;
            j = end_b;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // Equal by value but perhaps not as text: "P07" and "P7" get here, and plain comparison puts
    // "P07" first. Only identical strings give 0, so till_before tells such tills apart and the
    // sorted order is fixed.
    return a.compare(b);
}

}  // namespace

bool till_before(const TillIdentity& a, const TillIdentity& b)
{
    // The pairs hold pointers, so no string is copied. The first identifier that differs decides;
    // equal identities give false, as std::sort requires.
    for (const auto& [x, y] : {std::pair{&a.dic_popl, &b.dic_popl}, std::pair{&a.id_provoz, &b.id_provoz},
                               std::pair{&a.id_pokl, &b.id_pokl}})
        if (const int order = natural_compare(*x, *y)) return order < 0;
    return false;
}

ShopDayClose shop_day_close(const CentralReportJournal& journal, const std::string& day)
{
    // The server sums; the till only reads the few rows of the answer.
    const JournalRows rows = journal.day_close_rows(day);
    // Looks a column up by name, so the order of the server's columns does not matter. A missing
    // one throws before a wrong value can be read.
    const auto column = [&](const std::string& name) {
        const auto found = std::find(rows.columns.begin(), rows.columns.end(), name);
        if (found == rows.columns.end()) throw CentralError(CentralError::Kind::statement, "chybí sloupec " + name);
        return static_cast<std::size_t>(found - rows.columns.begin());
    };
    const std::size_t kind = column("druh"), dic = column("pokladna_dic"), provoz = column("pokladna_provoz"),
                      pokl = column("pokladna_id"), count = column("pocet"), total = column("celkem"),
                      first_till = column("prvni_pokladna"), first = column("prvni"),
                      last_till = column("posledni_pokladna"), last = column("posledni"), fik = column("fik_kod");
    const auto text = [](const std::vector<std::optional<std::string>>& row, std::size_t at) {
        return row[at].value_or(std::string());
    };
    // A null becomes empty text, on which std::stoll throws, so the columns read through this must
    // hold a number.
    const auto whole = [&](const std::vector<std::optional<std::string>>& row, std::size_t at) {
        return std::stoll(text(row, at));
    };
    ShopDayClose figures;
    figures.shop.day = day;
    for (const auto& row : rows.rows) {
        const std::string what = text(row, kind);
        const TillIdentity till{text(row, dic), text(row, provoz), text(row, pokl)};
        if (what == "bez_fik") {
            std::string reason = reason_without_fik(text(row, fik));
            // A row for which reason_without_fik gives no text is left off the list. The others
            // are shown with their till, as in "P2/101".
            if (!reason.empty()) figures.shop.without_fik.push_back({till.id_pokl + "/" + text(row, first), std::move(reason), {}});
        } else if (what == "pokladna") {
            figures.tills.push_back({till, text(row, first), text(row, last), static_cast<std::size_t>(whole(row, count)),
                                     whole(row, total)});
        } else if (what == "obchod") {
            DayClose& shop = figures.shop;
            shop.count = static_cast<std::size_t>(whole(row, count));
            shop.total = whole(row, total);
            // With no receipts the two numbers stay empty; joining empty parts would print a lone
            // "/".
            if (shop.count > 0) {
                shop.first_number = text(row, first_till) + "/" + text(row, first);
                shop.last_number = text(row, last_till) + "/" + text(row, last);
            }
            // The statement's rates are the server's columns as the connection found them.
            for (const std::string& name : rows.columns) {
                if (!name.starts_with("sazba") || text(row, column(name)) != "true") continue;
                // "sazba21" gives "21", so the base is read from "zaklad21", the tax from "dph21",
                // and both are stored under rate 21.
                const std::string n = name.substr(5);
                shop.rates[std::stoi(n)] = {whole(row, column("zaklad" + n)), whole(row, column("dph" + n))};
            }
        }
    }
    std::sort(figures.tills.begin(), figures.tills.end(),
              [](const TillDayClose& a, const TillDayClose& b) { return till_before(a.till, b.till); });
    return figures;
}

std::string shop_day_close_text(const ShopDayClose& figures, int width, const std::string& starting_cash,
                                std::chrono::system_clock::time_point printed_at)
{
    if (width <= 0) width = default_report_width;
    const std::string rule = report_rule(width);
    std::string text = "UZÁVĚRKA OBCHODU " + czech_date(figures.shop.day) + "\r\n";
    text += "Vytištěno: " + local_time_text(printed_at, "%d.%m.%Y %H:%M:%S") + "\r\n";
    text += rule;
    // The trader's tax number only tells tills apart when the shop's tills report under several.
    std::set<std::string> traders;
    for (const TillDayClose& till : figures.tills) traders.insert(till.till.dic_popl);
    for (const TillDayClose& till : figures.tills) {
        std::string name = "Provozovna " + till.till.id_provoz + ", pokladna " + till.till.id_pokl;
        if (traders.size() > 1) name = till.till.dic_popl + ", " + name;
        for (const std::string& piece : cut_to_width(name, width)) text += piece + "\r\n";
        text += report_line("Počet účtenek", std::to_string(till.count), width);
        text += report_line("První účtenka", till.first_number, width);
        text += report_line("Poslední účtenka", till.last_number, width);
        text += report_line("Celkem Kč", amount_text(till.total), width);
        text += rule;
    }
    text += "Celý obchod\r\n";
    text += report_line("Počet pokladen", std::to_string(figures.tills.size()), width);
    text += report_line("Počet účtenek", std::to_string(figures.shop.count), width);
    text += rates_and_total_lines(figures.shop, width);
    text += rule;
    text += without_fik_lines(figures.shop, width);
    text += rule;
    // Starting cash that cannot be read counts as 0, so the report is still printed. Amounts are
    // in hundredths: 100000 at the start and 25050 in takings make 125050 in the tills.
    const long long start = receipts::starting_cash_halere(starting_cash).value_or(0);
    text += report_line("Počáteční stav v kasách", amount_text(start), width);
    text += report_line("Tržba obchodu", amount_text(figures.shop.total), width);
    text += report_line("V kasách má být", amount_text(start + figures.shop.total), width);
    return text;
}

}  // namespace nobrel::storage
