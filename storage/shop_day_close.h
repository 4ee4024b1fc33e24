#pragma once
#include "storage/central_report_journal.h"
#include "storage/day_close.h"

#include <chrono>
#include <string>
#include <vector>

namespace nobrel::storage {

/// One till's part of the whole shop's day close.
struct TillDayClose {
    TillIdentity till;
    std::string first_number;  ///< the till's own numbers
    std::string last_number;
    std::size_t count = 0;
    long long total = 0;  ///< hundredths of a crown
};

/// The day close of every till of the shop, from the central journal.
struct ShopDayClose {
    DayClose shop;                    ///< the whole shop; receipt numbers shown with their till ("P2/101")
    std::vector<TillDayClose> tills;  ///< the tills that sold that day, by their identity
};

/// The order the report lists tills in: by trader, establishment and till, numbers within them
/// by value ("P2" before "P10").
bool till_before(const TillIdentity& a, const TillIdentity& b);

/// The shop's figures of the day ("YYYY-MM-DD"), summed by the server in one statement
/// (CentralJournal::day_close_rows): the till reads a row per till and one per receipt without
/// FIK. Throws CentralError when the server fails.
ShopDayClose shop_day_close(const CentralReportJournal& journal, const std::string& day);

/// The printed report of the shop, laid out like the till's day close (`width` characters a
/// line, 40 when not above 0, CR LF): every till's own figures, then the shop's rates and total,
/// its receipts without FIK and the cash the tills should hold together.
std::string shop_day_close_text(const ShopDayClose& figures, int width, const std::string& starting_cash,
                                std::chrono::system_clock::time_point printed_at);

}  // namespace nobrel::storage
