#include "storage/waiting_receipts.h"

#include "core/code_pages.h"
#include "storage/journal.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <memory>
#include <set>
#include <stdexcept>

namespace nobrel::storage {
namespace {

/// The rows that wait, in an index of their own: few, so a close on a journal of many years
/// finds them without reading every row. The query's condition must be the index's as written.
const char* const create_waiting_index =
    "CREATE INDEX IF NOT EXISTS uctenky_cekajici_fik ON uctenky (datum_trzby) WHERE ifnull(fik_kod, '') = ''";

std::unique_ptr<soci::session> open_journal(const std::filesystem::path& journal, std::chrono::seconds busy_wait,
                                            bool read_only)
{
    try {
        return std::make_unique<soci::session>(*soci::factory_sqlite3(),
                                               "db=\"" + journal.string() + "\"" + (read_only ? " readonly=1" : "") +
                                                   " timeout=" + std::to_string(busy_wait.count()));
    } catch (const soci::soci_error& error) {
        throw std::runtime_error(error.what());
    }
}

}  // namespace

std::vector<WaitingReceipt> receipts_waiting_before(const std::filesystem::path& journal, const std::string& day)
{
    // Never creates a journal; the index is the only thing written.
    std::error_code error;
    if (!std::filesystem::is_regular_file(journal, error)) throw std::runtime_error("no journal " + journal.string());
    const auto db = open_journal(journal, journal_busy_timeout, false);
    try {
        *db << create_waiting_index;
    } catch (const soci::soci_error&) {
        // A journal held or read-only is still read, only more slowly.
    }
    std::vector<WaitingReceipt> waiting;
    try {
        // Every stored time of an earlier day ("YYYY-MM-DDThh…") sorts before the day itself.
        soci::rowset<soci::row> rows = (db->prepare << "SELECT cislo_uctenky, datum_trzby FROM uctenky WHERE "
                                                       "ifnull(fik_kod, '') = '' AND datum_trzby < :day "
                                                       "ORDER BY +id",  // "+": the few rows sorted, not the table scanned
                                        soci::use(day));
        for (const soci::row& row : rows)
            waiting.push_back({from_default_code_page(row.get<std::string>(0, "")), row.get<std::string>(1, "")});
    } catch (const soci::soci_error& error) {
        throw std::runtime_error(error.what());
    }
    return waiting;
}

std::map<std::string, std::string> numbers_of_queue_names(const std::filesystem::path& journal,
                                                          const std::vector<std::string>& queue_names,
                                                          std::chrono::seconds busy_wait)
{
    std::map<std::string, std::string> numbers;
    if (queue_names.empty()) return numbers;
    const std::set<std::string> wanted(queue_names.begin(), queue_names.end());
    const auto db = open_journal(journal, busy_wait, true);
    try {
        // One pass over the rows, however many names: a few late names and a week offline cost the same.
        soci::rowset<soci::row> rows =
            (db->prepare << "SELECT fallback, cislo_uctenky FROM uctenky WHERE ifnull(fallback, '') <> '' ORDER BY id");
        for (const soci::row& row : rows) {
            std::string name = from_default_code_page(row.get<std::string>(0, ""));
            if (wanted.contains(name)) numbers[std::move(name)] = from_default_code_page(row.get<std::string>(1, ""));
        }
    } catch (const soci::soci_error& error) {
        throw std::runtime_error(error.what());
    }
    return numbers;
}

}  // namespace nobrel::storage
