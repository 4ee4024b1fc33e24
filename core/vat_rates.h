#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nobrel {

/// The VAT rates the register offers, in whole per cent: a basic rate, up to two reduced rates
/// and 0 % (not subject to VAT), which is always offered. The basic rate goes to the request's
/// zakl_dan1/dan1, the first reduced to zakl_dan2/dan2, the second reduced to zakl_dan3/dan3.
/// Without sazby_dph the rates valid today (since 1 January 2024): 21 and 12 %. The rates before
/// (21, 15, 10 %) live on in old journals' columns, which reports read whatever is offered.
struct VatRates {
    int basic = 21;
    std::optional<int> first_reduced = 12;
    std::optional<int> second_reduced;

    /// Basic, first reduced, second reduced (those set), then 0: 21, 12, 0 by default.
    std::vector<int> by_role() const;
    /// True when the rate is one of by_role().
    bool offers(int rate) const;

    bool operator==(const VatRates&) const = default;
};

/// The rates before 1 January 2024 (21, 15, 10 and 0 %), as journals and catalogues of those years hold them.
inline constexpr VatRates rates_before_2024{21, 15, 10};

/// The setting sazby_dph read: its rates, or why it cannot be used.
struct VatRatesValue {
    std::optional<VatRates> rates;  ///< nothing when the value cannot be used
    std::string problem;            ///< in Czech, for the trader; empty when the rates are set
};

/// Reads a value such as "21;12;0": whole numbers 0 to 99 separated by ";" (spaces around them
/// and empty places are ignored), in any order, none twice, at least one and at most three of
/// them above 0. The highest is the basic rate, the next the first and the one after the second
/// reduced rate; 0 is offered whether written or not. An empty value sets nothing and is no problem.
VatRatesValue parse_vat_rates(std::string_view value);

/// The trader's message for a sazby_dph value that cannot be used, naming the rates that apply.
std::string vat_rates_message(std::string_view value, const std::string& problem);

}  // namespace nobrel
