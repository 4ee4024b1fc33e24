#pragma once
#include <optional>
#include <string>
#include <vector>

namespace soci {
class session;
}

namespace nobrel::storage {

/// The journal's own record of which receipt rows reached paper: `vytistene_uctenky`, one row
/// per `uctenky.id`, so that the columns of `uctenky` stay as they are.
///
/// The rule: a registered row (FIK, or BKP and PKP while its request waits) is marked once its
/// receipt or a copy of it has been printed; a registered row without a mark is a sale the
/// trader never got on paper (the program ended during the sale) and is told at start-up.
/// Rows journalled before the table existed were printed by the version that kept no mark:
/// creating the table marks them all. Called inside the caller's transaction, so that the table
/// and its marks come together.
void create_printed_table(soci::session& db);

/// Marks printed the last row of that receipt number and till whose BKP starts with `bkp` (the
/// receipt shows the BKP cut into lines: its first piece is enough); nothing when there is none.
void mark_row_printed(soci::session& db, const std::string& cislo_uctenky, const std::string& id_pokl,
                      const std::string& bkp);

/// A registered receipt row that has no mark of having been printed.
struct UnprintedReceipt {
    std::string cislo_uctenky;
    std::string datum_trzby;  ///< as stored
    bool waiting = false;     ///< no FIK yet: its request waits in the queue
};

/// The registered rows without a mark, in the order journalled (at most `limit`).
std::vector<UnprintedReceipt> unprinted_rows(soci::session& db, int limit = 200);

/// The trader's one message about those receipts (Czech); nothing when there are none.
std::optional<std::string> unprinted_message(const std::vector<UnprintedReceipt>& receipts);

}  // namespace nobrel::storage
