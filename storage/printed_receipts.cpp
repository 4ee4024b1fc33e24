/*
 * Keeps the journal's printed marks and finds the registered rows that lack one.
 * create_printed_table has to run first, since the other statements use its table. After a print,
 * mark_row_printed adds the mark; the rows unprinted_rows returns are the input of
 * unprinted_message. Text bound to the database is turned into the default code page here and text
 * read from it is turned back, so callers do not deal with the stored encoding.
 */
#include "storage/printed_receipts.h"

#include "core/code_pages.h"
#include "storage/day_close.h"
#include "storage/journal_reading.h"

#include <soci/soci.h>

namespace nobrel::storage {
namespace {

// instr(...) = 1 is a plain prefix test without wildcards, and a row whose bkp is NULL does not
// pass it. When several rows fit, the highest id wins. OR IGNORE makes the printing of a further
// copy leave the existing mark alone instead of failing on the primary key.
const char* const mark_last_row =
    "INSERT OR IGNORE INTO vytistene_uctenky (uctenka_id) SELECT id FROM uctenky WHERE cislo_uctenky = :cislo "
    "AND id_pokl IS :pokl AND instr(bkp, :bkp) = 1 ORDER BY id DESC LIMIT 1";

// A row waits to be registered while its request is queued (a queue file or the request kept in it).
const char* const unmarked_rows =
    "SELECT ifnull(cislo_uctenky, ''), ifnull(datum_trzby, ''), ifnull(fik_kod, ''), ifnull(bkp, ''), "
    "ifnull(pkp, ''), CASE WHEN ifnull(fallback, '') <> '' OR ifnull(xml, '') <> '' THEN 1 ELSE 0 END "
    "FROM uctenky WHERE id NOT IN (SELECT uctenka_id FROM vytistene_uctenky) ORDER BY id";

}  // namespace

void create_printed_table(soci::session& db)
{
    // The table is looked up first, rather than created with IF NOT EXISTS, because the marking of
    // the old rows must happen once: repeated at a later opening, it would also mark sales that
    // never reached paper.
    int present = 0;
    db << "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'vytistene_uctenky'", soci::into(present);
    if (present == 0) {
        db << "CREATE TABLE vytistene_uctenky (uctenka_id INTEGER PRIMARY KEY)";
        db << "INSERT INTO vytistene_uctenky (uctenka_id) SELECT id FROM uctenky";
    }
}

void mark_row_printed(soci::session& db, const std::string& cislo_uctenky, const std::string& id_pokl,
                      const std::string& bkp)
{
    // An empty prefix would fit whatever BKP the rows of this number and till hold, so the last of
    // them would be marked without proof.
    if (bkp.empty()) return;  // not registered: nothing to tell at start-up either way
    const std::string number = to_default_code_page(cislo_uctenky);
    const std::string till = to_default_code_page(id_pokl);
    const std::string code = to_default_code_page(bkp);
    db << mark_last_row, soci::use(number), soci::use(till), soci::use(code);
}

std::vector<UnprintedReceipt> unprinted_rows(soci::session& db, int limit)
{
    std::vector<UnprintedReceipt> found;
    std::string number;
    std::string sold;
    std::string fik;
    std::string bkp;
    std::string pkp;
    int queued = 0;
    soci::statement query = (db.prepare << unmarked_rows, soci::into(number), soci::into(sold), soci::into(fik),
                             soci::into(bkp), soci::into(pkp), soci::into(queued));
    query.execute();
    // The limit counts the rows that qualify, not the rows read, and it is tested before fetch so
    // that no further row is read once it is reached.
    while (static_cast<int>(found.size()) < limit && query.fetch()) {
        // A row whose fik_kod holds an error text fails both tests and is passed over: it is not a
        // FIK, and a non-empty text rules out waiting.
        const bool waiting = fik.empty() && queued == 1 && !bkp.empty() && !pkp.empty();
        if (is_fik(fik) || waiting)
            found.push_back({from_default_code_page(number), from_default_code_page(sold), waiting});
    }
    return found;
}

std::optional<std::string> unprinted_message(const std::vector<UnprintedReceipt>& receipts)
{
    if (receipts.empty()) return std::nullopt;
    const bool one = receipts.size() == 1;
    bool waiting = false;
    std::string list;
    for (const UnprintedReceipt& receipt : receipts) {
        if (!list.empty()) list += ", ";
        list += "č. " + receipt.cislo_uctenky + " z " + czech_time(receipt.datum_trzby);
        if (receipt.waiting) list += " (čeká na odeslání do EET)";
        waiting = waiting || receipt.waiting;
    }
    // One sentence has to cover the whole list: with two receipts of which one waits, that one
    // carries its note in the list and the state says that they are registered or waiting.
    std::string state;
    if (one) state = waiting ? " čeká na zaevidování v EET" : " je zaevidovaná v EET";
    else state = waiting ? " jsou zaevidované v EET nebo na zaevidování čekají" : " jsou zaevidované v EET";
    const std::string it = one ? "ji" : "je";
    return (one ? "Účtenka " : "Účtenky ") + list + state + (one ? ", ale nevytiskla se" : ", ale nevytiskly se") +
           ": program byl ukončen během prodeje. Vytiskněte " + it +
           " v menu Kasa → „Kopie účtenky“ (zadejte číslo účtenky a stiskněte „Tisk kopie“). Znovu " + it +
           " nemarkujte ani neposílejte, " +
           (one ? "tržba by se zaevidovala dvakrát." : "tržby by se zaevidovaly dvakrát.");
}

}  // namespace nobrel::storage
