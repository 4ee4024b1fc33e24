/*
 * Decides whether a freshly read receipt may go on to be sent. zkontrolujuctenku resets what an
 * earlier check left, reads the total and then takes one path by the settings: a trader who pays
 * no VAT passes at once, the others go through check_par90 or check_vat. Both compare whole
 * hundredths, so no floating-point error enters the sums.
 */
#include "receipts/receipt_check.h"

#include "core/money.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nobrel::receipts {
namespace {

// Lets a refusal be one return statement: it shows the reason, unless the mode is silent, and
// yields false.
struct Stop {
    const CheckContext& context;
    bool operator()(const char* text) const
    {
        if (!context.tichyrezim) context.dialogs.message("Message", text);
        return false;
    }
};

/// " pouzit_zboz1=\"…\"" and its kin.
std::string used_goods_fragment(int number, long long hundredths)
{
    return " pouzit_zboz" + std::to_string(number) + "=\"" + money::format(hundredths) + "\"";
}

bool check_par90(uctenka& receipt, const CheckContext& context, long long total)
{
    // The page counts in hundredths and the host divided by 100: back to whole hundredths.
    std::array<long long, 4> amounts{};
    // Rounding matters, since 0.29 * 100.0 falls just below 29 and a plain cast would give 28.
    for (std::size_t i = 0; i < amounts.size(); ++i)
        amounts[i] = std::llround(context.settings.par90_amounts[i] * 100.0);

    const long long rest = total - amounts[0] - amounts[1] - amounts[2] - amounts[3];
    if ((total > 0 && rest >= 100) || (total < 0 && rest <= -100))
        return Stop{context}("Nesedí částka celkem na položky dle par. 90");

    if (total != 0) {
        const bool positive = total > 0;
        // With a total of 10050 and amounts 0, 6000, 4000 and 0, the rest of 50 makes the second
        // amount 6050. The fourth amount counts towards the rest but never receives it and has no
        // fragment.
        for (std::size_t i = 0; i < 3; ++i) {
            if (positive ? amounts[i] > 0 : amounts[i] < 0) {
                amounts[i] += rest;
                break;
            }
        }
        std::string* fragments[3] = {&receipt.pouzit_zboz1, &receipt.pouzit_zboz2, &receipt.pouzit_zboz3};
        for (std::size_t i = 0; i < 3; ++i)
            if (positive ? amounts[i] > 0 : amounts[i] < 0)
                *fragments[i] = used_goods_fragment(static_cast<int>(i) + 1, amounts[i]);
    }
    // Replaces the values copied by zkontrolujuctenku with the rounded ones, the rest included.
    for (std::size_t i = 0; i < amounts.size(); ++i) receipt.par90[i] = static_cast<double>(amounts[i]) / 100.0;
    return true;
}

/// The text between the first and the last double quote.
std::string quoted_value(const std::string& fragment)
{
    std::size_t first = fragment.find('"');
    std::size_t last = fragment.rfind('"');
    // Without quotes, or with a single one, there is no value and the result is empty.
    if (first == std::string::npos || last <= first) return {};
    return fragment.substr(first + 1, last - first - 1);
}

bool check_vat(const uctenka& receipt, const CheckContext& context, long long total)
{
    struct Value {
        std::string text;
        std::string message;
    };
    std::vector<Value> values{{quoted_value(receipt.fragment_dph0), "Chyba v položce Základ nepodléhající DPH"}};
    std::vector<int> rates = context.settings.sazby_dph.by_role();
    std::sort(rates.begin(), rates.end());
    for (int rate : rates) {
        // The 0 % base already heads the list.
        if (rate == 0) continue;
        const VatAmounts amounts = vat_amounts(receipt, rate);
        const std::string percent = std::to_string(rate) + "%";
        values.push_back({amounts.zaklad, "Chyba v položce Základ DPH " + percent});
        values.push_back({amounts.dan, "Chyba v položce DPH " + percent});
    }
    long long sum = 0;
    for (const auto& [text, message] : values) {
        // An empty value adds nothing and is no error, unlike text that is not a number.
        if (text.empty()) continue;
        auto hundredths = money::halere_of(text);
        if (!hundredths) return Stop{context}(message.c_str());
        sum += *hundredths;
    }
    // A base of 100.00 and VAT of 21.00 give 12100, which matches a total of 121.00. Silent mode
    // accepts a difference without asking.
    if (sum == total || context.tichyrezim) return true;
    if (context.dialogs.ask("Nesedí součet", "Nesedí součet základ DPH + DPH na částku celkem. Pokračovat?"))
        return true;
    context.page.run_script("$(\"#ucet\").empty()");
    return false;
}

}  // namespace

bool zkontrolujuctenku(uctenka& receipt, const CheckContext& context)
{
    // Cleared before anything can stop the check, so a refused receipt keeps no fragments from an
    // earlier one.
    receipt.pouzit_zboz1.clear();
    receipt.pouzit_zboz2.clear();
    receipt.pouzit_zboz3.clear();
    for (std::size_t i = 0; i < 4; ++i) receipt.par90[i] = context.settings.par90_amounts[i];

    auto total = money::halere_of(receipt.cenacelkem);
    if (!total) return Stop{context}("Chyba v ceně celkem - neposílám");

    if (context.settings.platce_dph != "1") return true;
    if (context.settings.pouzite_par_90) return check_par90(receipt, context, *total);
    return check_vat(receipt, context, *total);
}

}  // namespace nobrel::receipts
