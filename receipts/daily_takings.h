#pragma once
#include "core/page_bridge.h"
#include "core/user_dialogs.h"

#include <optional>
#include <string>
#include <vector>

namespace nobrel::receipts {

/// Where the takings get the receipt totals of a day from: the receipt journal.
class DayTotals {
public:
    virtual ~DayTotals() = default;
    /// The cenacelkem of every receipt sold (datum_trzby) on a day LIKE the pattern; nullopt when
    /// the query failed (the source has told the trader why).
    virtual std::optional<std::vector<std::string>> totals_like(const std::string& pattern) = 0;
};

/// The LIKE pattern of a day written day.month.year: "5.3.2024" gives "2024-03-05%". The text
/// is cut at every "." into at most three trimmed pieces, one-character pieces get a "0" in
/// front, and they are put together year first; other forms give patterns of other lengths.
std::string day_pattern(const std::string& day);

/// True for a pattern of a whole day, as day_pattern gives it for a day with a four-digit year.
bool is_day_pattern(const std::string& pattern);

/// The starting cash the trader typed, in haléře: spaces between thousands and a decimal comma
/// or full stop ("1 500", "1000,50"); empty is 0; nullopt for anything else, never another number.
std::optional<long long> starting_cash_halere(const std::string& text);

/// Why a starting cash cannot be read, for the trader.
std::string starting_cash_message(const std::string& text);

/// The cash that should be in the till: the starting cash plus the totals of the day's receipts,
/// written "%.2lf" into the page's `vkasemabyt`. A starting cash that is no amount is told to the
/// trader and asks nothing. The day's receipts are those sold that day (datum_trzby), as in the
/// day close. A day that does not give an 11-character
/// pattern is told to the trader ("Zkontrolujte správnost datumu") and asks nothing; a failed
/// query leaves the page as it was.
void denni_trzba(DayTotals& journal, PageBridge& page, UserDialogs& dialogs, const std::string& starting_cash,
                 const std::string& day);

}  // namespace nobrel::receipts
