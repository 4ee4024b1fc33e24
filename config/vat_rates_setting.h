#pragma once
#include "core/vat_rates.h"

#include <filesystem>
#include <string>

namespace nobrel::config {

/// The setting sazby_dph of a konfigurace.ini, as the program needs it before its window opens
/// (the journal gets columns for the rates when it opens).
struct VatRatesSetting {
    VatRates rates;       ///< the rates that apply: the setting's, else today's 21, 12 and 0
    std::string message;  ///< for the trader when the value cannot be used; else empty
};

/// Reads the last sazby_dph line of the file, the one the start-up run leaves in force.
VatRatesSetting read_vat_rates_setting(const std::filesystem::path& konfigurace);

}  // namespace nobrel::config
