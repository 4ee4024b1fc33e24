#include "receipts/amounts.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <stdexcept>

namespace nobrel::receipts {
namespace {

// The toolkit sets the user's locale, in which strtod would want a decimal comma.
locale_t c_locale()
{
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (!l) throw std::runtime_error("the C locale is not available");
        return l;
    }();
    return locale;
}

struct Parsed {
    double value;
    std::size_t used;  // characters of the text that the number took
};

Parsed parse(std::string_view text)
{
    const std::string copy(text);  // strtod needs a terminating zero
    char* end = nullptr;
    double value = strtod_l(copy.c_str(), &end, c_locale());
    return {value, static_cast<std::size_t>(end - copy.c_str())};
}

}  // namespace

std::optional<double> read_number(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    Parsed p = parse(text);
    if (p.used != text.size() || !std::isfinite(p.value)) return std::nullopt;
    return p.value;
}

double read_number_prefix(std::string_view text)
{
    Parsed p = parse(text);
    return std::isfinite(p.value) ? p.value : 0.0;
}

std::optional<long long> to_hundredths(double amount)
{
    double scaled = std::round(amount * 100.0);
    // Far beyond any till, and still exact in a double.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 9e15) return std::nullopt;
    return static_cast<long long>(scaled);
}

std::string format_hundredths(long long hundredths)
{
    const bool negative = hundredths < 0;
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(hundredths) : static_cast<unsigned long long>(hundredths);
    std::string cents = std::to_string(magnitude % 100);
    if (cents.size() < 2) cents.insert(0, "0");
    return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + cents;
}

}  // namespace nobrel::receipts
