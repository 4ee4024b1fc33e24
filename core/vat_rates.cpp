/*
 * Reads the VAT rates setting and answers which rates are on offer. parse_vat_rates checks piece
 * by piece and returns at the first bad one; only after the loop does it count the rates and give
 * them roles by size. Zero is tracked apart from the others, because it is no role of its own and
 * by_role adds it in any case.
 */
#include "core/vat_rates.h"

#include <algorithm>
#include <functional>

namespace nobrel {
namespace {

std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::vector<int> VatRates::by_role() const
{
    std::vector<int> rates{basic};
    if (first_reduced) rates.push_back(*first_reduced);
    if (second_reduced) rates.push_back(*second_reduced);
    rates.push_back(0);
    return rates;
}

bool VatRates::offers(int rate) const
{
    const auto rates = by_role();
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

VatRatesValue parse_vat_rates(std::string_view value)
{
    std::vector<int> rates;
    bool zero = false;
    // The bound includes value.size(), so the place after a trailing ";" is visited as an empty
    // piece. The last piece sets start to size + 1, which ends the loop.
    for (std::size_t start = 0; start <= value.size();) {
        std::size_t end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view piece = trimmed(value.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        // Two digits at most: the receipt's rate column and the page's summing take no more.
        if (piece.size() > 2 || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {std::nullopt, "„" + std::string(piece) + "“ není celé číslo od 0 do 99"};
        // The check above leaves one or two digits, so stoi can neither throw nor overflow; "09"
        // gives 9.
        const int rate = std::stoi(std::string(piece));
        if ((rate == 0 && zero) || std::find(rates.begin(), rates.end(), rate) != rates.end())
            return {std::nullopt, "sazba " + std::to_string(rate) + " % je uvedena dvakrát"};
        if (rate == 0)
            zero = true;
        else
            rates.push_back(rate);
    }
    // Nothing written at all is no problem, while a lone "0" falls to the next line, as it names
    // no basic rate.
    if (rates.empty() && !zero) return {};
    if (rates.empty()) return {std::nullopt, "chybí základní sazba (nenulová)"};
    if (rates.size() > 3) return {std::nullopt, "nejvýše jedna základní a dvě snížené sazby, k tomu 0"};

    // Sorting downwards gives the roles by index: "5;15" becomes basic 15 and first reduced 5.
    std::sort(rates.begin(), rates.end(), std::greater<>());
    VatRates set{rates[0], std::nullopt, std::nullopt};
    if (rates.size() > 1) set.first_reduced = rates[1];
    if (rates.size() > 2) set.second_reduced = rates[2];
    return {set, {}};
}

std::string vat_rates_message(std::string_view value, const std::string& problem)
{
    return "Nastavení sazby_dph = \"" + std::string(value) + "\" nelze použít: " + problem +
           ". Platí dnešní sazby DPH 21 %, 12 % a 0 %.";
}

}  // namespace nobrel
