#include "storage/central_journal.h"

#include "storage/database_error.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <algorithm>

namespace nobrel::storage {
namespace {

const char* const till_key_columns[] = {"pokladna_dic", "pokladna_provoz", "pokladna_id", "mistni_id"};

// Three tills starting at once must not race each other creating the same tables.
const char* const migration_lock = "SELECT pg_advisory_xact_lock(74657201)";

const char* const create_version =
    "CREATE TABLE IF NOT EXISTS nobrel.verze_schematu (verze integer NOT NULL)";

// Version 1: the tills, and receipts and items keyed by till and local id. The journal's own
// columns are text as in the tills' journals; they are added as the tills bring them.
const char* const version1[] = {
    "CREATE TABLE IF NOT EXISTS nobrel.pokladny (pokladna_dic text NOT NULL, pokladna_provoz text NOT NULL, "
    "pokladna_id text NOT NULL, denik text NOT NULL, PRIMARY KEY (pokladna_dic, pokladna_provoz, pokladna_id))",
    "CREATE TABLE IF NOT EXISTS nobrel.uctenky (pokladna_dic text NOT NULL, pokladna_provoz text NOT NULL, "
    "pokladna_id text NOT NULL, mistni_id bigint NOT NULL, cislo_uctenky text, datum_uctenky text, datum_trzby text, "
    "cenacelkem text, fik_kod text, PRIMARY KEY (pokladna_dic, pokladna_provoz, pokladna_id, mistni_id))",
    "CREATE TABLE IF NOT EXISTS nobrel.polozky (pokladna_dic text NOT NULL, pokladna_provoz text NOT NULL, "
    "pokladna_id text NOT NULL, mistni_id bigint NOT NULL, cislo_uctenky text, datum_trzby text, "
    "PRIMARY KEY (pokladna_dic, pokladna_provoz, pokladna_id, mistni_id))",
    // The day's takings and the day close look up a day or a month of the whole shop.
    "CREATE INDEX IF NOT EXISTS uctenky_datum_uctenky ON nobrel.uctenky (datum_uctenky text_pattern_ops)",
    "CREATE INDEX IF NOT EXISTS uctenky_datum_trzby ON nobrel.uctenky (datum_trzby text_pattern_ops)",
    "CREATE INDEX IF NOT EXISTS polozky_datum_trzby ON nobrel.polozky (datum_trzby text_pattern_ops)",
};

/// Column names come from our own journal, but they go into statement text: only plain names.
bool plain_name(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

[[noreturn]] void rethrow_central(const std::exception& error)
{
    throw CentralError(CentralError::Kind::statement, database_error_text(error));
}

std::vector<std::string> table_columns(soci::session& db, const std::string& table)
{
    std::vector<std::string> columns;
    std::string name;
    soci::statement query = (db.prepare << "SELECT column_name FROM information_schema.columns "
                                           "WHERE table_schema = 'nobrel' AND table_name = :t ORDER BY ordinal_position",
                             soci::into(name), soci::use(table));
    query.execute();
    while (query.fetch()) columns.push_back(name);
    return columns;
}

}  // namespace

CentralJournal::CentralJournal(const std::string& connection)
{
    try {
        session_ = std::make_unique<soci::session>(*soci::factory_postgresql(), connection);
    } catch (const std::exception& error) {
        std::string text = database_error_text(error);
        // SOCI puts its own sentence before what the server or libpq said.
        const std::string prefix = "Cannot establish connection to the database.\n";
        if (text.starts_with(prefix)) text.erase(0, prefix.size());
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        const bool authentication = text.find("password") != std::string::npos ||
                                    text.find("authentication") != std::string::npos;
        throw CentralError(authentication ? CentralError::Kind::authentication : CentralError::Kind::unreachable, text);
    }
    try {
        *session_ << "SET client_encoding TO 'UTF8'";
        // libpq prints the server's notices ("already exists, skipping") on standard error.
        *session_ << "SET client_min_messages TO warning";
        migrate();
    } catch (const CentralError&) {
        throw;
    } catch (const std::exception& error) {
        rethrow_central(error);
    }
}

CentralJournal::~CentralJournal() = default;

void CentralJournal::migrate()
{
    soci::session& db = *session_;
    soci::transaction transaction(db);
    db << migration_lock;
    db << "CREATE SCHEMA IF NOT EXISTS nobrel";
    db << create_version;
    int version = 0;
    soci::indicator state = soci::i_null;
    db << "SELECT max(verze) FROM nobrel.verze_schematu", soci::into(version, state);
    if (state != soci::i_ok) version = 0;
    if (version > central_schema_version)
        throw CentralError(CentralError::Kind::statement,
                           "centrální deník má novější verzi schématu (" + std::to_string(version) +
                               "), než jakou zná tato pokladna (" + std::to_string(central_schema_version) + ")");
    if (version < 1) {
        for (const char* statement : version1) db << statement;
        db << "INSERT INTO nobrel.verze_schematu (verze) VALUES (1)";
    }
    transaction.commit();
    receipt_columns_ = table_columns(db, "uctenky");
    item_columns_ = table_columns(db, "polozky");
}

bool CentralJournal::claim(const TillIdentity& till, const std::string& journal_id)
{
    try {
        soci::session& db = *session_;
        db << "INSERT INTO nobrel.pokladny (pokladna_dic, pokladna_provoz, pokladna_id, denik) "
              "VALUES (:dic, :provoz, :pokl, :denik) ON CONFLICT DO NOTHING",
            soci::use(till.dic_popl), soci::use(till.id_provoz), soci::use(till.id_pokl), soci::use(journal_id);
        std::string owner;
        db << "SELECT denik FROM nobrel.pokladny WHERE pokladna_dic = :dic AND pokladna_provoz = :provoz "
              "AND pokladna_id = :pokl",
            soci::into(owner), soci::use(till.dic_popl), soci::use(till.id_provoz), soci::use(till.id_pokl);
        return owner == journal_id;
    } catch (const std::exception& error) {
        rethrow_central(error);
    }
}

void CentralJournal::add_missing_columns(const std::string& table, const std::vector<std::string>& columns)
{
    std::vector<std::string>& known = table == "uctenky" ? receipt_columns_ : item_columns_;
    for (const std::string& column : columns) {
        if (column == "id" || std::find(known.begin(), known.end(), column) != known.end()) continue;
        // A till of a newer version brings a column (a new VAT rate): the shop keeps it too.
        *session_ << "ALTER TABLE nobrel." + table + " ADD COLUMN IF NOT EXISTS " + quoted(column) + " text";
        known.push_back(column);
    }
}

void CentralJournal::store(const TillIdentity& till, const std::string& table, const JournalRows& rows)
{
    if (table != "uctenky" && table != "polozky") throw CentralError(CentralError::Kind::statement, "neznámá tabulka " + table);
    if (rows.rows.empty()) return;
    std::vector<std::size_t> sent;  // indexes of the columns that go to the server, "id" excluded
    for (std::size_t c = 0; c < rows.columns.size(); ++c)
        if (rows.columns[c] != "id" && plain_name(rows.columns[c])) sent.push_back(c);

    std::string names;
    for (const char* key : till_key_columns) names += std::string(names.empty() ? "" : ", ") + key;
    std::string updates;
    for (std::size_t c : sent) {
        names += ", " + quoted(rows.columns[c]);
        updates += std::string(updates.empty() ? "" : ", ") + quoted(rows.columns[c]) + " = EXCLUDED." + quoted(rows.columns[c]);
    }

    // One statement for the whole batch: one round trip, however many rows.
    std::string values;
    std::vector<std::string> texts;
    std::vector<soci::indicator> states;
    const std::size_t per_row = 4 + sent.size();
    texts.reserve(rows.rows.size() * per_row);
    states.reserve(rows.rows.size() * per_row);
    const std::size_t id_column = static_cast<std::size_t>(
        std::find(rows.columns.begin(), rows.columns.end(), "id") - rows.columns.begin());
    for (const auto& row : rows.rows) {
        values += values.empty() ? "(" : ", (";
        for (std::size_t k = 0; k < per_row; ++k) {
            values += (k ? ", :v" : ":v") + std::to_string(texts.size());
            if (k < 4) {
                const std::string* key[] = {&till.dic_popl, &till.id_provoz, &till.id_pokl, nullptr};
                const std::optional<std::string>& local_id = row.at(id_column);
                texts.push_back(k < 3 ? *key[k] : local_id.value_or(""));
                states.push_back(soci::i_ok);
            } else {
                const std::optional<std::string>& value = row.at(sent[k - 4]);
                texts.push_back(value.value_or(""));
                states.push_back(value ? soci::i_ok : soci::i_null);
            }
        }
        values += ")";
    }
    const std::string statement_text = "INSERT INTO nobrel." + table + " (" + names + ") VALUES " + values +
                                       " ON CONFLICT (pokladna_dic, pokladna_provoz, pokladna_id, mistni_id) DO " +
                                       (updates.empty() ? std::string("NOTHING") : "UPDATE SET " + updates);
    try {
        soci::session& db = *session_;
        soci::transaction transaction(db);
        std::vector<std::string> columns;
        for (std::size_t c : sent) columns.push_back(rows.columns[c]);
        add_missing_columns(table, columns);
        soci::statement insert(db);
        for (std::size_t i = 0; i < texts.size(); ++i) insert.exchange(soci::use(texts[i], states[i]));
        insert.alloc();
        insert.prepare(statement_text);
        insert.define_and_bind();
        insert.execute(true);
        transaction.commit();
    } catch (const std::exception& error) {
        // A column added in the failed transaction is gone again.
        receipt_columns_ = {};
        item_columns_ = {};
        try {
            receipt_columns_ = table_columns(*session_, "uctenky");
            item_columns_ = table_columns(*session_, "polozky");
        } catch (const std::exception&) {
            // The connection itself is gone; the caller connects again.
        }
        rethrow_central(error);
    }
}

std::vector<std::string> CentralJournal::totals_like(const std::string& pattern)
{
    try {
        std::vector<std::string> totals;
        std::string total;
        soci::indicator state = soci::i_ok;
        soci::statement query = (session_->prepare << "SELECT cenacelkem FROM nobrel.uctenky WHERE datum_trzby LIKE :pattern",
                                 soci::into(total, state), soci::use(pattern));
        query.execute();
        while (query.fetch()) totals.push_back(state == soci::i_ok ? total : std::string());
        return totals;
    } catch (const std::exception& error) {
        rethrow_central(error);
    }
}

JournalRows CentralJournal::select_where(const std::string& table, const std::string& condition,
                                         std::vector<std::string> arguments)
{
    try {
        JournalRows result;
        result.columns = table_columns(*session_, table);
        std::string names;
        for (const auto& name : result.columns) names += std::string(names.empty() ? "" : ", ") + "CAST(" + quoted(name) + " AS text)";
        std::vector<std::string> values(result.columns.size());
        std::vector<soci::indicator> states(result.columns.size());
        soci::statement query(*session_);
        for (std::size_t i = 0; i < values.size(); ++i) query.exchange(soci::into(values[i], states[i]));
        for (const auto& argument : arguments) query.exchange(soci::use(argument));
        query.alloc();
        // In the order the shop sold, byte order as the local journal compares. Qualified: a bare
        // name would sort by the text of the cast output column ("10" before "2").
        query.prepare("SELECT " + names + " FROM nobrel." + table + " AS r WHERE " + condition +
                      " ORDER BY r.datum_trzby COLLATE \"C\", r.pokladna_dic, r.pokladna_provoz, r.pokladna_id,"
                      " r.mistni_id");
        query.define_and_bind();
        query.execute();
        while (query.fetch()) {
            std::vector<std::optional<std::string>> row;
            for (std::size_t i = 0; i < values.size(); ++i)
                row.push_back(states[i] == soci::i_ok ? std::optional<std::string>(values[i]) : std::nullopt);
            result.rows.push_back(std::move(row));
        }
        return result;
    } catch (const std::exception& error) {
        rethrow_central(error);
    }
}

JournalRows CentralJournal::receipts_like(const std::string& pattern)
{
    return select_where("uctenky", "datum_uctenky LIKE :pattern", {pattern});
}

JournalRows CentralJournal::items_like(const std::string& pattern)
{
    return select_where("polozky", "datum_trzby LIKE :pattern", {pattern});
}

// Byte order, as the local journal compares: every time of the last day ("YYYY-MM-DDThh…")
// sorts before the day followed by "U", which a language's collation would not promise.
const char* const sold_between = "datum_trzby COLLATE \"C\" >= :first AND datum_trzby COLLATE \"C\" < :last";

JournalRows CentralJournal::receipts_sold(const std::string& first_day, const std::string& last_day)
{
    return select_where("uctenky", sold_between, {first_day, last_day + "U"});
}

JournalRows CentralJournal::items_sold(const std::string& first_day, const std::string& last_day)
{
    return select_where("polozky", sold_between, {first_day, last_day + "U"});
}

std::vector<std::string> CentralJournal::columns(const std::string& table)
{
    try {
        return table_columns(*session_, table);
    } catch (const std::exception& error) {
        rethrow_central(error);
    }
}

}  // namespace nobrel::storage
