/*
 * Reads receipts, items and day closes from a SQLite journal and hands them out as UTF-8
 * structures. JournalReader::open deals with kept writes, opens the connection, checks for the
 * receipts table and adds indexes; the constructor then derives the VAT rates from the column
 * names. Those rates shape the SELECT in receipts_where, which receipts_sold and receipt_numbered
 * share. Statements go through prepare, bind_all and step, which turn SQLite errors into
 * exceptions; open alone turns them back into an error text. day_close_number also writes, inside
 * its own transaction.
 */
#include "storage/journal_reading.h"

#include "core/code_pages.h"
#include "core/money.h"
#include "storage/journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <regex>
#include <stdexcept>

namespace nobrel::storage {
namespace {

const char* const create_sale_index = "CREATE INDEX IF NOT EXISTS uctenky_datum_trzby ON uctenky (datum_trzby)";
const char* const create_item_sale_index =
    "CREATE INDEX IF NOT EXISTS polozky_datum_trzby ON polozky (datum_trzby)";

// Lets a unique_ptr finalize the statement on every way out, exceptions included.
struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Statement prepare(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        // The message belongs to the connection and may change with its next call; the exception
        // takes a copy.
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    return Statement(statement);
}

/// A column's text in UTF-8; the journal keeps its texts in windows-1250.
std::string column_text(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its byte count because fetching it may convert the value. The
    // pointer holds only until the next step or finalize, so the function returns a copy.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // SQL NULL arrives as a null pointer and becomes an empty string, so callers cannot tell the
    // two apart.
    if (!text) return {};
    const std::string_view bytes(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    // Most values are plain ASCII, the same in both; reports read hundreds of thousands of them.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(bytes);
    return from_default_code_page(bytes);
}

void bind_all(sqlite3* db, sqlite3_stmt* statement, const std::vector<std::string>& values)
{
    // SQLite counts parameters from 1, though it counts result columns from 0. SQLITE_TRANSIENT
    // makes it copy each value, so a temporary vector such as the one from day_range may be gone
    // before the first step.
    int index = 1;
    for (const auto& value : values) {
        if (sqlite3_bind_text(statement, index++, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
}

bool step(sqlite3* db, sqlite3_stmt* statement)
{
    // True means a row is ready to read, false that the statement has finished. Anything else
    // throws, including a lock that outlasted the busy timeout, so a report is never silently cut
    // short.
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw std::runtime_error(sqlite3_errmsg(db));
}

std::vector<int> rates_of(sqlite3* db)
{
    std::vector<std::string> names;
    // Column 1 of each table_info row is the column's name.
    Statement columns = prepare(db, "PRAGMA table_info(uctenky)");
    while (step(db, columns.get())) names.push_back(column_text(columns.get(), 1));
    return rates_of_columns(names);
}

/// The half-open range of stored sale times that covers the days: every time of the last day
/// ("YYYY-MM-DDThh…") sorts before the day followed by "U".
std::vector<std::string> day_range(const std::string& first_day, const std::string& last_day)
{
    // Meant for >= and <. For 2026-12-15, "2026-12-15T23:59:59" is inside because T sorts before
    // U, and "2026-12-16T00:00:00" is outside because 6 sorts after 5. Comparing the bare column,
    // without a function around it, lets the index on it serve the query.
    return {first_day, last_day + "U"};
}

}  // namespace

// sqlite3_close refuses while a statement is still open, so statements must not outlive the
// reader; the methods here keep them as locals.
void JournalReader::Closer::operator()(sqlite3* db) const { sqlite3_close(db); }

// The rates are read through db_, as the parameter has been moved from by then. This relies on db_
// being declared before rates_ in the class. The rates stay fixed for the reader's life, so a
// column added later is not noticed.
JournalReader::JournalReader(std::unique_ptr<sqlite3, Closer> db) : db_(std::move(db)), rates_(rates_of(db_.get())) {}
JournalReader::JournalReader(JournalReader&&) noexcept = default;
JournalReader& JournalReader::operator=(JournalReader&&) noexcept = default;
JournalReader::~JournalReader() = default;

std::optional<JournalReader> JournalReader::open(const std::filesystem::path& file, std::string& error)
{
    // A sale kept beside the journal (held by another program, closed) belongs in every report.
    if (auto waiting = write_kept_writes(file)) {
        // Opening stops with the reason here, rather than giving reports that lack those sales.
        error = *waiting;
        return std::nullopt;
    }
    sqlite3* raw = nullptr;
    // Without the CREATE flag a wrong path is an error; with it, SQLite would make a new empty
    // database there.
    const int result = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite usually hands back a handle even when opening fails, and it must be closed too, so it
    // gets its owner before the result is checked.
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (result != SQLITE_OK) {
        // The handle is null only when SQLite could not allocate it; then just the result code can
        // be put into words.
        error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result);
        return std::nullopt;
    }
    // The till may be writing a receipt right now.
    sqlite3_busy_timeout(db.get(), 5000);
    try {
        Statement has_table = prepare(db.get(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'uctenky'");
        // count(*) gives one row even when nothing matches, so it is the value 0 that tells of a
        // missing table.
        if (!step(db.get(), has_table.get()) || sqlite3_column_int(has_table.get(), 0) == 0) {
            error = "deník neobsahuje tabulku uctenky";
            return std::nullopt;
        }
        Statement has_items = prepare(db.get(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'polozky'");
        // A missing polozky does not stop the opening; its index is merely left out, as a null
        // entry in the list below.
        const bool items = step(db.get(), has_items.get()) && sqlite3_column_int(has_items.get(), 0) != 0;
        // Reports select by the time of sale; on a journal of years that needs its index.
        for (const char* index : {create_sale_index, create_number_index, items ? create_item_sale_index : nullptr}) {
            if (!index) continue;
            char* message = nullptr;
            // A journal on read-only media still reads, only more slowly.
            if (sqlite3_exec(db.get(), index, nullptr, nullptr, &message) != SQLITE_OK) sqlite3_free(message);
        }
        // The constructor queries the column names, so a failure there also ends in the catch
        // below.
        return JournalReader(std::move(db));
    } catch (const std::exception& failure) {
        error = failure.what();
        return std::nullopt;
    }
}

std::vector<JournalReceipt> JournalReader::receipts_where(const std::string& condition,
                                                          const std::vector<std::string>& values) const
{
    // These 13 columns are read by position below, as 0 to 12, so the list and the reads must
    // change together. The condition becomes part of the SQL as it stands; callers pass fixed text
    // with ?1, ?2 and give the values separately.
    std::string sql = "SELECT id, cislo_uctenky, datum_uctenky, datum_trzby, cenacelkem, fik_kod, bkp, pkp, polozky, "
                      "id_provoz, id_pokl, fallback, dic_popl";
    for (int rate : rates_) {
        sql += ", dph" + std::to_string(rate) + "zaklad";
        // The zero rate has no VAT column, so an empty constant stands in and each rate still
        // takes two columns. With rates 21 and 0, columns 13 and 14 are dph21zaklad and dph21, and
        // 15 and 16 are dph0zaklad and the empty text.
        sql += rate == 0 ? ", ''" : ", dph" + std::to_string(rate);
    }
    sql += " FROM uctenky WHERE " + condition;
    Statement query = prepare(db_.get(), sql);
    bind_all(db_.get(), query.get(), values);
    std::vector<JournalReceipt> receipts;
    while (step(db_.get(), query.get())) {
        sqlite3_stmt* row = query.get();
        JournalReceipt receipt;
        receipt.id = sqlite3_column_int64(row, 0);
        receipt.cislo_uctenky = column_text(row, 1);
        receipt.datum_uctenky = column_text(row, 2);
        receipt.datum_trzby = column_text(row, 3);
        receipt.cenacelkem = column_text(row, 4);
        receipt.fik_kod = column_text(row, 5);
        receipt.bkp = column_text(row, 6);
        receipt.pkp = column_text(row, 7);
        receipt.polozky = column_text(row, 8);
        receipt.id_provoz = column_text(row, 9);
        receipt.id_pokl = column_text(row, 10);
        receipt.fallback = column_text(row, 11);
        receipt.dic_popl = column_text(row, 12);
        // The first column after the fixed ones; it must equal their count.
        int column = 13;
        for (int rate : rates_) {
            RateAmounts amounts{column_text(row, column), column_text(row, column + 1)};
            column += 2;
            receipt.rates[rate] = std::move(amounts);
        }
        receipts.push_back(std::move(receipt));
    }
    return receipts;
}

std::vector<JournalReceipt> JournalReader::receipts_sold(const std::string& first_day, const std::string& last_day) const
{
    // A repeated number is dropped only against a later row of the same till and day, so the same
    // number on another day or till still counts.
    return receipts_where(std::string("datum_trzby >= ?1 AND datum_trzby < ?2 AND ") + last_row_of_number + " ORDER BY id",
                          day_range(first_day, last_day));
}

std::vector<receipts::radekuctenky> JournalReader::items_sold(const std::string& first_day, const std::string& last_day) const
{
    // The query drops an item when its receipt row has been replaced by a later one. If number 7
    // was journalled at 10:00 and again at 10:05 by one till, the 10:00 items go and the 10:05
    // items stay. An item without any receipt row stays as well.
    std::vector<receipts::radekuctenky> items;
    // An item row belongs to the receipt row of its number and time of sale.
    Statement query = prepare(db_.get(), std::string("SELECT cislo_uctenky, datum_trzby, text, pocet, dph, cena FROM polozky "
                                                     "WHERE datum_trzby >= ?1 AND datum_trzby < ?2 AND NOT EXISTS "
                                                     "(SELECT 1 FROM uctenky WHERE uctenky.cislo_uctenky = "
                                                     "polozky.cislo_uctenky AND uctenky.datum_trzby = polozky.datum_trzby "
                                                     "AND NOT ") + last_row_of_number + ") ORDER BY id");
    bind_all(db_.get(), query.get(), day_range(first_day, last_day));
    while (step(db_.get(), query.get())) {
        sqlite3_stmt* row = query.get();
        // The values are placed by position, so the SELECT must keep to the member order of
        // radekuctenky.
        items.push_back({column_text(row, 0), column_text(row, 1), column_text(row, 2), column_text(row, 3),
                         column_text(row, 4), column_text(row, 5)});
    }
    return items;
}

DayCloseNumber JournalReader::day_close_number(const std::string& day, const std::string& printed_at) const
{
    sqlite3* db = db_.get();
    auto exec = [db](const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            // The reason is copied before the message is freed, since SQLite allocated that
            // memory.
            const std::string reason = message ? message : sqlite3_errmsg(db);
            sqlite3_free(message);
            throw std::runtime_error(reason);
        }
    };
    // Taken before the read, so that two closes at once never get one number.
    exec("BEGIN IMMEDIATE");
    // From here each failure has to end the transaction; otherwise the connection would stay in
    // it, holding the write lock, and the next BEGIN would fail.
    try {
        // cislo is the table's rowid, so an insert without it takes the highest number plus one,
        // starting at 1. The UNIQUE day keeps one row per day.
        exec("CREATE TABLE IF NOT EXISTS uzaverky (cislo INTEGER PRIMARY KEY, den TEXT NOT NULL UNIQUE, "
             "prvni_tisk TEXT, tisku INTEGER NOT NULL)");
        DayCloseNumber taken;
        Statement known = prepare(db, "SELECT cislo, tisku FROM uzaverky WHERE den = ?1");
        bind_all(db, known.get(), {day});
        const bool closed_before = step(db, known.get());
        if (closed_before) {
            taken.number = sqlite3_column_int64(known.get(), 0);
            // The stored count covers earlier prints, so this one is one more: 1 stored gives
            // printing 2, and the update below stores 2.
            taken.printing = sqlite3_column_int(known.get(), 1) + 1;
        }
        // Ends the read before the same table is written and the transaction committed.
        known.reset();
        if (closed_before) {
            Statement counted = prepare(db, "UPDATE uzaverky SET tisku = tisku + 1 WHERE den = ?1");
            bind_all(db, counted.get(), {day});
            step(db, counted.get());
        } else {
            // The count starts at 1, which agrees with the default of printing in the result.
            Statement added = prepare(db, "INSERT INTO uzaverky (den, prvni_tisk, tisku) VALUES (?1, ?2, 1)");
            bind_all(db, added.get(), {day, printed_at});
            step(db, added.get());
            // The rowid just inserted is cislo itself, so no second query is needed.
            taken.number = sqlite3_last_insert_rowid(db);
        }
        // The number is handed out only once it is stored; a failing commit throws and leads to
        // the rollback.
        exec("COMMIT");
        return taken;
    } catch (...) {
        // Its result is ignored so that the first failure is the one passed on.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<std::string> JournalReader::unregistered_prints(const std::string& day) const
{
    sqlite3* db = db_.get();
    // A journal from before such prints were noted has none.
    Statement table = prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'nezaevidovane_tisky'");
    if (!step(db, table.get())) return {};
    // Grouping lists a number once and min(id) places it at its first print: prints A, B, A give
    // A, B.
    Statement printed = prepare(db, "SELECT cislo_uctenky FROM nezaevidovane_tisky WHERE substr(vytisteno, 1, 10) = ?1 "
                                    "GROUP BY cislo_uctenky ORDER BY min(id)");
    bind_all(db, printed.get(), {day});
    std::vector<std::string> numbers;
    while (step(db, printed.get())) numbers.push_back(column_text(printed.get(), 0));
    return numbers;
}

std::optional<JournalReceipt> JournalReader::receipt_numbered(const std::string& cislo_uctenky) const
{
    // The journal compares stored windows-1250 bytes, so the UTF-8 number is converted first. The
    // highest id wins here whatever the till or day, unlike in receipts_sold.
    auto found = receipts_where("cislo_uctenky = ?1 ORDER BY id DESC LIMIT 1", {to_default_code_page(cislo_uctenky)});
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::vector<int> rates_of_columns(const std::vector<std::string>& columns)
{
    std::vector<int> rates;
    // The whole name must match, so "dph21zaklad" counts and "dph21" does not; a rate is thus
    // found by its base column.
    static const std::regex base_column("dph([0-9]+)zaklad");
    for (const auto& name : columns) {
        std::smatch match;
        if (std::regex_match(name, match, base_column)) rates.push_back(std::stoi(match[1]));
    }
    // Sorting through reverse iterators puts the highest first: 0, 21, 15 becomes 21, 15, 0. It
    // also brings equal rates together, which std::unique needs.
    std::sort(rates.rbegin(), rates.rend());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

bool is_fik(const std::string& fik_kod)
{
    // 8-4-4-4-12-2 hexadecimal digits; checked by hand, as every exported receipt asks.
    static constexpr std::size_t groups[] = {8, 4, 4, 4, 12, 2};
    std::size_t at = 0;
    for (std::size_t group = 0; group < std::size(groups); ++group) {
        if (group > 0) {
            if (at >= fik_kod.size() || fik_kod[at] != '-') return false;
            ++at;
        }
        // The length is tested before the character is read, so a short or empty text returns
        // false without reading past its end.
        for (std::size_t i = 0; i < groups[group]; ++i, ++at)
            if (at >= fik_kod.size() || !std::isxdigit(static_cast<unsigned char>(fik_kod[at]))) return false;
    }
    // Refuses anything after the last group: a match is exactly 34 digits and 5 hyphens, 39
    // characters.
    return at == fik_kod.size();
}

long long hundredths(const std::string& amount) { return money::leading_halere(amount); }

std::string amount_text(long long hundredths, char decimal_mark) { return money::format(hundredths, decimal_mark); }

}  // namespace nobrel::storage
