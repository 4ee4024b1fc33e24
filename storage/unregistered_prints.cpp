/*
 * Records printed receipts in a journal table, each row with receipt number, till, total and time
 * of printing. Both functions work on the caller's session, and the table has to be created before
 * the first row is added.
 */
#include "storage/unregistered_prints.h"

#include "core/code_pages.h"

#include <soci/soci.h>

namespace nobrel::storage {

void create_unregistered_prints_table(soci::session& db)
{
    // Harmless to repeat: an existing table is kept with its rows.
    db << "CREATE TABLE IF NOT EXISTS nezaevidovane_tisky (id INTEGER PRIMARY KEY, cislo_uctenky VARCHAR(50), "
          "id_pokl VARCHAR(50), celkem VARCHAR(20), vytisteno VARCHAR(30))";
}

void add_unregistered_print(soci::session& db, const std::string& cislo_uctenky, const std::string& id_pokl,
                            const std::string& celkem, const std::string& vytisteno)
{
    // The journal's texts are in the default code page, as in every other table.
    const std::string number = to_default_code_page(cislo_uctenky);
    const std::string till = to_default_code_page(id_pokl);
    // The total and the time are bound unconverted, so they should be plain ASCII.
    db << "INSERT INTO nezaevidovane_tisky (cislo_uctenky, id_pokl, celkem, vytisteno) VALUES (:c, :p, :k, :v)",
        soci::use(number), soci::use(till), soci::use(celkem), soci::use(vytisteno);
}

}  // namespace nobrel::storage
