/*
 * Lets every matching line overwrite both the rates and the message, so the last one decides alone
 * and no earlier message outlives it.
 */
#include "config/vat_rates_setting.h"

#include "config/config_line.h"
#include "config/key_rules.h"

namespace nobrel::config {

VatRatesSetting read_vat_rates_setting(const std::filesystem::path& konfigurace)
{
    VatRatesSetting setting;
    auto lines = read_config_lines(konfigurace);
    if (!lines) return setting;
    for (const ConfigLine& line : *lines) {
        if (!rule_matches(Rule::sazby_dph, line.key)) continue;
        const VatRatesValue read = parse_vat_rates(line.value);
        // An unusable value brings back the default rates, not those of an earlier line.
        setting.rates = read.rates.value_or(VatRates{});
        setting.message = read.problem.empty() ? std::string() : vat_rates_message(line.value, read.problem);
    }
    return setting;
}

}  // namespace nobrel::config
