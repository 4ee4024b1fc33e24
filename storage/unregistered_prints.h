#pragma once
#include <string>

namespace soci {
class session;
}

namespace nobrel::storage {

/// Receipts the trader chose to print without registration (no FIK, no PKP and BKP):
/// `nezaevidovane_tisky`, one row per print, so that the day close can list their numbers.
void create_unregistered_prints_table(soci::session& db);

/// One print, its time as the journal keeps times of sale ("YYYY-MM-DDTHH:MM:SS+hh:mm").
void add_unregistered_print(soci::session& db, const std::string& cislo_uctenky, const std::string& id_pokl,
                            const std::string& celkem, const std::string& vytisteno);

}  // namespace nobrel::storage
