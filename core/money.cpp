/*
 * Reads amount texts into scaled whole numbers and calculates with integers throughout, so no
 * binary fraction can creep into an amount. The trader's spelling is first normalised to the
 * host's, then both go through read_plain. A Decimal becomes haléře in shift_rounded, and fitting
 * refuses what is out of range. Amounts already in haléře are divided by divide_rounded, which
 * rounds the same way.
 */
#include "core/money.h"

#include <cstdlib>

namespace nobrel::money {
namespace {

// Two 18-digit numbers multiply to less than 10^36, which overflows long long but fits 128 bits.
__extension__ typedef __int128 wide;

// Any 18-digit number fits a long long, so read_plain can build its value without overflow.
constexpr int most_digits = 18;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

wide power_of_ten(int exponent)
{
    wide value = 1;
    for (int i = 0; i < exponent; ++i) value *= 10;
    return value;
}

/// value ÷ 10^exponent, half away from zero.
wide shift_rounded(wide value, int exponent)
{
    // A negative exponent means too few decimals, so the value is scaled up exactly.
    if (exponent <= 0) return value * power_of_ten(-exponent);
    const wide divisor = power_of_ten(exponent);
    const bool negative = value < 0;
    const wide magnitude = negative ? -value : value;
    wide quotient = magnitude / divisor;
    // Rounding the magnitude makes both signs symmetrical: 12345 with exponent 1 gives 1234
    // remainder 5, so 1235, and -12345 gives -1235.
    if ((magnitude % divisor) * 2 >= divisor) ++quotient;
    return negative ? -quotient : quotient;
}

std::optional<long long> fitting(wide value)
{
    // Checked while still wide, since narrowing first could turn a huge value into a plausible
    // one.
    if (value > largest_amount || value < -largest_amount) return std::nullopt;
    return static_cast<long long>(value);
}

/// Digits with at most one decimal mark ("." or, the trader's way, ","), a sign before them.
std::optional<Decimal> read_plain(std::string_view text)
{
    Decimal number;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int digits = 0;
    bool seen_mark = false;
    bool any_digit = false;
    for (char c : text) {
        if (is_digit(c)) {
            // Leading zeros do not use up the digit limit: "0.05" counts one digit and is read as
            // 5 with scale 2.
            if (digits > 0 || c != '0') ++digits;
            if (digits > most_digits) return std::nullopt;
            number.digits = number.digits * 10 + (c - '0');
            if (seen_mark) ++number.scale;
            any_digit = true;
        } else if (c == '.' && !seen_mark) {
            // Only a full stop counts as the mark here; without_thousands_spaces has already
            // replaced a trader's comma. A second mark is refused.
            seen_mark = true;
        } else {
            return std::nullopt;
        }
    }
    // ".5" and "5." pass, but an empty text, a lone sign or a lone mark does not.
    if (!any_digit) return std::nullopt;
    if (negative) number.digits = -number.digits;
    return number;
}

/// The whole part's thousands spaces taken out: "1 500" and "12 345 678" are numbers, "15 00" is not.
std::optional<std::string> without_thousands_spaces(std::string text)
{
    // A no-break space is two bytes in UTF-8; made plain, it follows the same grouping rules.
    for (std::size_t at; (at = text.find("\xC2\xA0")) != std::string::npos;) text.replace(at, 2, " ");
    for (char& c : text)
        if (c == ',') c = '.';
    const std::size_t mark = text.find('.');
    const std::size_t whole_end = mark == std::string::npos ? text.size() : mark;
    if (text.find(' ') == std::string::npos) return text;
    // Spaces may group the whole part only, so one after the decimal mark is refused.
    if (text.find(' ', whole_end) != std::string::npos) return std::nullopt;
    const std::size_t digits_start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    std::string out = text.substr(0, digits_start);
    std::size_t group_start = digits_start;
    bool first = true;
    // The <= matters: after a trailing space, as in "1 ", it allows one more round, which finds an
    // empty group and refuses the text.
    while (group_start <= whole_end) {
        std::size_t space = text.find(' ', group_start);
        if (space == std::string::npos || space > whole_end) space = whole_end;
        const std::size_t length = space - group_start;
        // The first group has one to three characters, each later one exactly three. Whether they
        // are digits is left to read_plain.
        if (length == 0 || length > 3 || (!first && length != 3)) return std::nullopt;
        out += text.substr(group_start, length);
        first = false;
        group_start = space + 1;
    }
    return out + text.substr(whole_end);
}

std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<Decimal> read_decimal(std::string_view text) { return read_plain(text); }

std::optional<Decimal> read_czech_decimal(std::string_view text)
{
    const auto plain = without_thousands_spaces(std::string(trimmed(text)));
    return plain ? read_plain(*plain) : std::nullopt;
}

std::optional<long long> halere(const Decimal& number)
{
    // Two decimals are haléře already, so only the scale beyond 2 is shifted away: "12.5" is 125
    // with scale 1, exponent -1, giving 1250.
    return fitting(shift_rounded(number.digits, number.scale - 2));
}

std::optional<long long> halere_of(std::string_view text)
{
    const auto number = read_decimal(text);
    return number ? halere(*number) : std::nullopt;
}

long long leading_halere(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || (text[start] >= '\t' && text[start] <= '\r'))) ++start;
    // Only finds where the number ends, so "12.50 x" passes "12.50" on and gives 1250.
    std::size_t end = start;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && is_digit(text[end])) ++end;
    }
    // Digits beyond what a till can count give nothing rather than a wrong amount.
    return halere_of(text.substr(start, end - start)).value_or(0);
}

std::optional<long long> line_amount(const Decimal& quantity, const Decimal& unit_price)
{
    // The exact product is rounded just once: 1.5 × 33.33 is 15 × 3333 = 49995 with scale 3, which
    // gives 5000 haléře.
    const wide product = static_cast<wide>(quantity.digits) * unit_price.digits;
    return fitting(shift_rounded(product, quantity.scale + unit_price.scale - 2));
}

long long divide_rounded(long long a, long long b)
{
    const bool negative = a < 0;
    // Negating as unsigned is defined even for the smallest long long, whose positive counterpart
    // does not exist.
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(a) : static_cast<unsigned long long>(a);
    const unsigned long long divisor = static_cast<unsigned long long>(b);
    unsigned long long quotient = magnitude / divisor;
    if ((magnitude % divisor) * 2 >= divisor) ++quotient;
    return negative ? -static_cast<long long>(quotient) : static_cast<long long>(quotient);
}

VatSplit split_vat(long long gross, int rate, bool whole_crowns)
{
    if (rate == 0) return {gross, 0};
    if (whole_crowns) {
        // The extra 100 in the divisor gives the VAT in crowns, and the last factor returns it to
        // haléře: 9990 at 21 % gives 17 crowns, so VAT 1700 and base 8290.
        const long long vat = divide_rounded(gross * rate, (100 + rate) * 100LL) * 100;
        return {gross - vat, vat};
    }
    // 9990 at 21 % gives 999000 / 121, rounded to 8256, and leaves VAT 1734. Taking the VAT as the
    // remainder keeps the sum exact.
    const long long base = divide_rounded(gross * 100, 100 + rate);
    return {base, gross - base};
}

long long round_to_crowns(long long halere) { return divide_rounded(halere, 100) * 100; }

std::string format(long long halere, char decimal_mark)
{
    const bool negative = halere < 0;
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(halere) : static_cast<unsigned long long>(halere);
    std::string cents = std::to_string(magnitude % 100);
    if (cents.size() < 2) cents.insert(0, "0");
    // The sign is written separately because the whole part may be 0: -5 becomes "-0.05".
    return (negative ? "-" : "") + std::to_string(magnitude / 100) + decimal_mark + cents;
}

}  // namespace nobrel::money
