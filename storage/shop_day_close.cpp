#include "storage/shop_day_close.h"

#include "core/local_time.h"
#include "receipts/daily_takings.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace nobrel::storage {
namespace {

bool identity_before(const TillIdentity& a, const TillIdentity& b)
{
    return std::tie(a.dic_popl, a.id_provoz, a.id_pokl) < std::tie(b.dic_popl, b.id_provoz, b.id_pokl);
}

}  // namespace

ShopDayClose shop_day_close(const CentralReportJournal& journal, const std::string& day)
{
    ShopDayClose figures;
    figures.shop.day = day;
    for (const ShopReceipt& sold : journal.shop_receipts_sold(day, day)) {
        add_to_day_close(figures.shop, sold.receipt);
        auto till = std::find_if(figures.tills.begin(), figures.tills.end(),
                                 [&](const TillDayClose& known) { return known.till == sold.till; });
        if (till == figures.tills.end()) till = figures.tills.insert(figures.tills.end(), TillDayClose{sold.till, {}, {}, 0, 0});
        if (till->count == 0) till->first_number = sold.own_number;
        till->last_number = sold.own_number;
        ++till->count;
        till->total += hundredths(sold.receipt.cenacelkem);
    }
    std::sort(figures.tills.begin(), figures.tills.end(),
              [](const TillDayClose& a, const TillDayClose& b) { return identity_before(a.till, b.till); });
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
    const long long start = receipts::starting_cash_halere(starting_cash).value_or(0);
    text += report_line("Počáteční stav v kasách", amount_text(start), width);
    text += report_line("Tržba obchodu", amount_text(figures.shop.total), width);
    text += report_line("V kasách má být", amount_text(start + figures.shop.total), width);
    return text;
}

}  // namespace nobrel::storage
