#pragma once
// The host's money rules, the same as the page's (page/penize.js): every amount is a whole
// number of haléře; a product (quantity × unit price) is rounded once, to the haléř, half away
// from zero; VAT of a price including VAT follows the law: base = round(gross / (1 + rate)),
// VAT = gross − base, so the parts always add up and a return is the exact negative of a sale.
#include <optional>
#include <string>
#include <string_view>

namespace nobrel::money {

/// A decimal number as written: digits × 10^−scale ("12.50" is 1250 and 2).
struct Decimal {
    long long digits = 0;
    int scale = 0;

    bool operator==(const Decimal&) const = default;
};

/// A whole text written the host's way ("12.50", "-3", "0.125", "+7"): a full stop, no spaces;
/// nullopt for anything else or more than 18 digits.
std::optional<Decimal> read_decimal(std::string_view text);

/// A whole text written the trader's way: spaces (also no-break ones) between thousands, a
/// decimal comma or full stop ("1 500", "1000,50", "-12.5"); white space around it is allowed.
std::optional<Decimal> read_czech_decimal(std::string_view text);

/// The number rounded to whole haléře, half away from zero; nullopt when too large for a till.
std::optional<long long> halere(const Decimal& number);

/// A whole amount text written the host's way in haléře ("89.29" is 8929); nullopt when the text
/// is not wholly such a number.
std::optional<long long> halere_of(std::string_view text);

/// The amount at the start of a text, as a stored value is read (leading white space skipped,
/// the number ends where it cannot go on); 0 when the text does not begin with one.
long long leading_halere(std::string_view text);

/// quantity × unit price in haléře, rounded once, half away from zero; nullopt when too large.
std::optional<long long> line_amount(const Decimal& quantity, const Decimal& unit_price);

/// a ÷ b rounded to a whole number, half away from zero; b must be above 0.
long long divide_rounded(long long a, long long b);

/// Base and VAT of one rate, in haléře.
struct VatSplit {
    long long base = 0;
    long long vat = 0;

    bool operator==(const VatSplit&) const = default;
};

/// The law's split of a gross amount (price including VAT) at a rate in per cent: base =
/// gross ÷ (1 + rate) to the haléř, VAT the rest. With whole_crowns (zaokr_dph_cel) the VAT is
/// rounded to whole crowns instead and the base is the rest. 0 % is all base.
VatSplit split_vat(long long gross, int rate, bool whole_crowns = false);

/// Cash rounding: the total to whole crowns, half away from zero (99.50 gives 100.00, −2.50 −3.00).
long long round_to_crowns(long long halere);

/// "-12.30": two decimals with the given mark, no thousands separator, a minus when negative.
std::string format(long long halere, char decimal_mark = '.');

/// Far beyond any till, and still exact in a double: larger amounts are refused.
inline constexpr long long largest_amount = 900'000'000'000'000;

}  // namespace nobrel::money
