/*
 * Keeps a shop's shared journal in PostgreSQL, with the rows of many tills keyed by till identity
 * and local id. The constructor connects, starts a watchdog thread, brings the schema up to date
 * and caches the column lists from which later statements are built. Calls arm a Watch around
 * their server work; when its deadline passes, the watchdog shuts the socket so that the blocked
 * call returns, and cut_ makes later calls fail. store writes batches and reports refused rows.
 * Reads go through SOCI or, for the day close and sold rows, straight through libpq. rethrow turns
 * errors into CentralError.
 */
#include "storage/central_journal.h"

#include "storage/database_error.h"
#include "storage/journal_reading.h"

#include <libpq-fe.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <sys/socket.h>

#include <algorithm>
#include <set>

namespace nobrel::storage {
namespace {

// The order is that of the primary keys and of the values store puts first in each row. Changing
// it here alone would send values into the wrong columns.
const char* const till_key_columns[] = {"pokladna_dic", "pokladna_provoz", "pokladna_id", "mistni_id"};

// Two administrators or old tills migrating at once must not race each other.
const char* const migration_lock = "SELECT pg_advisory_xact_lock(74657201)";

// The table gains one row per version applied, so the current version is the highest number in it.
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
    // The day's takings look up a day of the whole shop.
    "CREATE INDEX IF NOT EXISTS uctenky_datum_uctenky ON nobrel.uctenky (datum_uctenky text_pattern_ops)",
    "CREATE INDEX IF NOT EXISTS uctenky_datum_trzby ON nobrel.uctenky (datum_trzby text_pattern_ops)",
    "CREATE INDEX IF NOT EXISTS polozky_datum_trzby ON nobrel.polozky (datum_trzby text_pattern_ops)",
};

// Version 2: a stored row is compared by its BKP too; refused rows are kept for the
// administrator and written to the server's log; the day close and the export read a range of
// times of sale in the order of these indexes, with no sort.
const char* const version2[] = {
    "ALTER TABLE nobrel.uctenky ADD COLUMN IF NOT EXISTS bkp text",
    "CREATE INDEX IF NOT EXISTS uctenky_prodej ON nobrel.uctenky "
    "(datum_trzby COLLATE \"C\", pokladna_dic, pokladna_provoz, pokladna_id, mistni_id)",
    "CREATE INDEX IF NOT EXISTS polozky_prodej ON nobrel.polozky "
    "(datum_trzby COLLATE \"C\", pokladna_dic, pokladna_provoz, pokladna_id, mistni_id)",
    "CREATE TABLE IF NOT EXISTS nobrel.odmitnute (cas timestamptz NOT NULL DEFAULT now(), pokladna_dic text NOT NULL, "
    "pokladna_provoz text NOT NULL, pokladna_id text NOT NULL, tabulka text NOT NULL, mistni_id bigint NOT NULL, "
    "denik text)",
    "CREATE OR REPLACE FUNCTION nobrel.odmitnuti_do_logu() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "RAISE WARNING 'nobrel: pokladna % / % / % poslala do tabulky % pod mistnim cislem % jiny radek, nez jaky je "
    "ulozen (denik %); ulozeny zustal', NEW.pokladna_dic, NEW.pokladna_provoz, NEW.pokladna_id, NEW.tabulka, "
    "NEW.mistni_id, NEW.denik; RETURN NEW; END $$",
    "DROP TRIGGER IF EXISTS odmitnuti_do_logu ON nobrel.odmitnute",
    "CREATE TRIGGER odmitnuti_do_logu AFTER INSERT ON nobrel.odmitnute FOR EACH ROW "
    "EXECUTE FUNCTION nobrel.odmitnuti_do_logu()",
    // A role listed here writes the rows of its own till only; a role not listed (one role for
    // the whole shop) writes any. Everyone reads the whole shop.
    "CREATE TABLE IF NOT EXISTS nobrel.role_pokladen (role name PRIMARY KEY, pokladna_dic text NOT NULL, "
    "pokladna_provoz text NOT NULL, pokladna_id text NOT NULL)",
    "CREATE OR REPLACE FUNCTION nobrel.smi_psat(dic text, provoz text, pokl text) RETURNS boolean LANGUAGE sql STABLE "
    "SECURITY DEFINER SET search_path = pg_catalog AS $$ SELECT NOT EXISTS (SELECT 1 FROM nobrel.role_pokladen r "
    "WHERE r.role = session_user) OR EXISTS (SELECT 1 FROM nobrel.role_pokladen r WHERE r.role = session_user AND "
    "r.pokladna_dic = dic AND r.pokladna_provoz = provoz AND r.pokladna_id = pokl) $$",
};

// Row-level security on every table a till writes, in the same version.
const char* const till_tables[] = {"pokladny", "uctenky", "polozky"};

/// A column name as an SQL identifier: any name, quotes doubled.
std::string quoted(const std::string& name)
{
    // Column names come from the tills and cannot be bound as parameters. A name such as a"b
    // becomes "a""b" and stays one identifier.
    std::string text = "\"";
    for (char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
}

/// The columns that tell one receipt (or item row) from another under the same local id.
std::vector<std::string> identifying_columns(const std::string& table)
{
    // Items have no bkp column in this schema, so number and time of sale must do for them.
    if (table == "uctenky") return {"cislo_uctenky", "datum_trzby", "bkp"};
    return {"cislo_uctenky", "datum_trzby"};
}

// Dropped columns stay in the catalogue and system columns have numbers below 1, so both are
// filtered out. A missing table gives an empty list. The caller must have a Watch armed.
std::vector<std::string> table_columns(soci::session& db, const std::string& table)
{
    std::vector<std::string> columns;
    std::string name;
    // The catalogue itself: information_schema's view costs more than a day's receipts.
    soci::statement query = (db.prepare << "SELECT a.attname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                                           "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'nobrel' AND "
                                           "c.relname = :t AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                             soci::into(name), soci::use(table));
    query.execute();
    while (query.fetch()) columns.push_back(name);
    return columns;
}

void check_table(const std::string& table)
{
    // The table name is pasted into SQL text, so public calls that take one from outside test it
    // here before building a statement.
    if (table != "uctenky" && table != "polozky") throw CentralError(CentralError::Kind::statement, "neznámá tabulka " + table);
}

/// A day "YYYY-MM-DD" (or the day followed by "U") as an SQL literal: checked, since a cursor's
/// statement takes no parameters.
std::string day_literal(const std::string& day)
{
    // With digits, "-" and "U" alone no quote can get in, so the text cannot end the literal. The
    // shape is not checked: an empty day passes and becomes ''.
    const bool valid = std::all_of(day.begin(), day.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == 'U'; });
    if (!valid) throw CentralError(CentralError::Kind::statement, "neplatný den " + day);
    return "'" + day + "'";
}

bool permission_denied(const std::string& text)
{
    // The wordings differ by operation: "must be owner" comes from ALTER TABLE and its like, while
    // the number is the SQLSTATE for insufficient privilege.
    return text.find("permission denied") != std::string::npos || text.find("must be owner") != std::string::npos ||
           text.find("42501") != std::string::npos;
}

const char* const setup_advice =
    "Správce obchodu připraví centrální deník příkazem kalmora --centralni-priprava (s rolí, která vlastní databázi).";

}  // namespace

/// Arms the watchdog for the statements of one call.
class CentralJournal::Watch {
public:
    // At most one Watch may be alive per journal: an inner one would clear the deadline on its way
    // out and leave the rest of the outer call unguarded. That is why helpers such as
    // add_missing_columns and schema_version arm none.
    explicit Watch(CentralJournal& journal) : journal_(journal)
    {
        // A connection once cut is not used again; the owner has to build a new CentralJournal.
        if (journal_.cut_) throw CentralError(CentralError::Kind::unreachable, "spojení s centrálním deníkem bylo ukončeno");
        {
            std::lock_guard lock(journal_.watch_mutex_);
            // The server's own statement_timeout should strike first, and the grace is added for
            // its answer to arrive. With 5000 ms and 2000 ms the server gives up at 5 s and the
            // watchdog at 7 s.
            journal_.deadline_ = std::chrono::steady_clock::now() + journal_.limits_.statement + journal_.limits_.grace;
            // The count tells the watchdog that a new call has begun, even when one deadline was
            // cleared and another set before it woke up.
            ++journal_.watched_;
        }
        journal_.watch_wakeup_.notify_all();
    }
    ~Watch()
    {
        std::lock_guard lock(journal_.watch_mutex_);
        // No wake-up is needed: the watchdog finds the deadline gone when it next looks and goes
        // back to waiting.
        journal_.deadline_.reset();
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    CentralJournal& journal_;
};

CentralJournal::CentralJournal(const std::string& connection, CentralLimits limits) : limits_(limits)
{
    try {
        // Connecting happens before the watchdog exists, so its duration is bounded by what the
        // connection text asks of libpq, not by `limits`.
        session_ = std::make_unique<soci::session>(*soci::factory_postgresql(), connection);
    } catch (const std::exception& error) {
        std::string text = database_error_text(error);
        // SOCI puts its own sentence before what the server or libpq said.
        const std::string prefix = "Cannot establish connection to the database.\n";
        if (text.starts_with(prefix)) text.erase(0, prefix.size());
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // The two kinds let the caller tell wrong credentials from a server that cannot be
        // reached. libpq gives just a text here, so the text is searched.
        const bool authentication = text.find("password") != std::string::npos ||
                                    text.find("authentication") != std::string::npos;
        throw CentralError(authentication ? CentralError::Kind::authentication : CentralError::Kind::unreachable, text);
    }
    auto* backend = static_cast<soci::postgresql_session_backend*>(session_->get_backend());
    // Taken now because the watchdog and abort run on other threads and must not touch the libpq
    // connection while a call is using it.
    socket_ = PQsocket(backend->conn_);
    cancel_ = PQgetCancel(backend->conn_);
    // From here on a failure must go through stop_watching: the destructor does not run for a
    // half-built object, and a joinable std::thread that is destroyed ends the program.
    watchdog_ = std::thread([this] { watch(); });
    try {
        Watch watch(*this);
        soci::session& db = *session_;
        db << "SET client_encoding TO 'UTF8'";
        // libpq prints the server's notices ("already exists, skipping") on standard error.
        db << "SET client_min_messages TO error";
        // The server ends what waits too long (a locked table), and a transaction left open.
        db << "SET statement_timeout = " + std::to_string(limits_.statement.count());
        // Longer than the statement limit by the grace. It frees the locks of a till that stopped
        // in the middle of a transaction. Both settings are plain numbers, which PostgreSQL takes
        // as milliseconds.
        db << "SET idle_in_transaction_session_timeout = " + std::to_string((limits_.statement + limits_.grace).count());
        const int version = schema_version();
        // A newer schema may hold rules this program does not know, so it refuses to work with it
        // rather than write by the old ones.
        if (version > central_schema_version)
            throw CentralError(CentralError::Kind::schema,
                               "centrální deník má novější verzi schématu (" + std::to_string(version) +
                                   "), než jakou zná tato pokladna (" + std::to_string(central_schema_version) + ")");
        if (version < central_schema_version) migrate();
        // Read after the migration, so the cache includes the columns that the migration has just
        // added.
        receipt_columns_ = table_columns(db, "uctenky");
        item_columns_ = table_columns(db, "polozky");
    } catch (const CentralError&) {
        stop_watching();
        throw;
    } catch (const std::exception& error) {
        // Joining the watchdog first means that timed_out_ and cut_ have their final values when
        // rethrow reads them.
        stop_watching();
        rethrow(error);
    }
}

CentralJournal::~CentralJournal() { stop_watching(); }

// Called from the destructor and from both failure paths of the constructor. The joinable test and
// the cleared pointer make a second call harmless.
void CentralJournal::stop_watching()
{
    {
        std::lock_guard lock(watch_mutex_);
        closing_ = true;
    }
    watch_wakeup_.notify_all();
    // The join must come outside the lock, since the watchdog needs the mutex to wake and leave
    // its loop.
    if (watchdog_.joinable()) watchdog_.join();
    // Freed after the join, when the watchdog can no longer hand it to a cancelling thread. It is
    // null when cut_off has already given it away.
    if (cancel_) PQfreeCancel(cancel_);
    cancel_ = nullptr;
}

void CentralJournal::watch()
{
    std::unique_lock lock(watch_mutex_);
    while (!closing_) {
        // No call is running, so there is nothing to time; a Watch or the shutdown wakes the
        // thread.
        if (!deadline_) {
            watch_wakeup_.wait(lock);
            continue;
        }
        // Both are copied because the wait gives up the mutex, and another call may replace the
        // members meanwhile.
        const auto deadline = *deadline_;
        const auto watched = watched_;
        // True means that the call ended, another began or the journal is closing, and the loop
        // looks again. False means that the deadline passed with the same call still running.
        if (watch_wakeup_.wait_until(lock, deadline, [&] { return closing_ || !deadline_ || watched_ != watched; }))
            continue;
        // A server that stopped answering (a stopped backend ends no statement itself).
        timed_out_ = true;
        deadline_.reset();
        // Runs with the mutex held, as in abort, so cancel_ cannot be handed over twice.
        cut_off();
    }
}

// Meant for another thread than the one blocked in a call: that call then fails, and rethrow
// reports the connection as ended.
void CentralJournal::abort()
{
    std::lock_guard lock(watch_mutex_);
    cut_off();
}

void CentralJournal::cut_off()
{
    // The exchange lets one caller through, so a timeout and an abort together shut the socket and
    // send the cancel request once.
    if (cut_.exchange(true)) return;
    // The socket first: the waiting call returns at once, whatever the cancel request meets.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    // shutdown, unlike close, leaves the descriptor number in libpq's hands, so it cannot be
    // reused for another file while the call is still returning.
    if (!cancel_) return;
    // The server ends the statement too; the request has its own connection, so it runs apart.
    std::thread([cancel = cancel_] {
        char error[256];
        PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
    }).detach();
    // The detached thread owns the request now and frees it; stop_watching must not do so again.
    cancel_ = nullptr;
}

void CentralJournal::rethrow(const std::exception& error)
{
    // Tested before cut_, because a timeout sets both and the reader should learn that the server
    // was silent. In either case the text from libpq would speak just of a lost connection.
    if (timed_out_)
        throw CentralError(CentralError::Kind::unreachable,
                           "centrální deník neodpověděl do " +
                               std::to_string((limits_.statement + limits_.grace).count() / 1000) + " s");
    if (cut_) throw CentralError(CentralError::Kind::unreachable, "spojení s centrálním deníkem bylo ukončeno");
    const std::string text = database_error_text(error);
    // A policy violation means that the role belongs to a different till. It is told apart from
    // missing rights, since the advice differs.
    if (text.find("row-level security") != std::string::npos)
        throw CentralError(CentralError::Kind::schema,
                           text + ". Role pokladny smí zapisovat jen účtenky své pokladny (tabulka nobrel.role_pokladen): "
                                  "zkontrolujte user a id_pokl v konfigurace.ini");
    if (permission_denied(text)) throw CentralError(CentralError::Kind::schema, text + ". " + setup_advice);
    throw CentralError(CentralError::Kind::statement, text);
}

int CentralJournal::schema_version()
{
    soci::session& db = *session_;
    int exists = 0;
    // to_regclass gives NULL for a missing table, where a plain SELECT would fail. Inside migrate
    // such an error would abort the whole transaction.
    db << "SELECT CASE WHEN to_regclass('nobrel.verze_schematu') IS NULL THEN 0 ELSE 1 END", soci::into(exists);
    if (!exists) return 0;
    int version = 0;
    soci::indicator state = soci::i_null;
    db << "SELECT max(verze) FROM nobrel.verze_schematu", soci::into(version, state);
    // max over an empty table is NULL, which counts as version 0; the indicator is there to take
    // that NULL, which SOCI otherwise reports as an error.
    return state == soci::i_ok ? version : 0;
}

// Runs under the Watch of the constructor. All steps share one transaction, so a failure part of
// the way leaves the schema at its former version.
void CentralJournal::migrate()
{
    soci::session& db = *session_;
    try {
        soci::transaction transaction(db);
        db << migration_lock;
        db << "CREATE SCHEMA IF NOT EXISTS nobrel";
        db << create_version;
        // Read again once the lock is held: another till may have finished the migration while
        // this one waited, and then both blocks below are skipped. From version 0 both run, from
        // version 1 just the second.
        const int version = schema_version();
        if (version < 1) {
            for (const char* statement : version1) db << statement;
            db << "INSERT INTO nobrel.verze_schematu (verze) VALUES (1)";
        }
        if (version < 2) {
            for (const char* statement : version2) db << statement;
            for (const std::string table : till_tables) {
                const std::string own = "nobrel.smi_psat(pokladna_dic, pokladna_provoz, pokladna_id)";
                db << "ALTER TABLE nobrel." + table + " ENABLE ROW LEVEL SECURITY";
                // CREATE POLICY has no IF NOT EXISTS, so the version test is what keeps a second
                // run from failing here. There is no policy for DELETE, which row-level security
                // takes as a refusal for roles it applies to.
                db << "CREATE POLICY cteni ON nobrel." + table + " FOR SELECT USING (true)";
                db << "CREATE POLICY zapis ON nobrel." + table + " FOR INSERT WITH CHECK (" + own + ")";
                // USING tests the row as stored and WITH CHECK the row as changed, so a till can
                // neither alter another's row nor turn its own into another's. nobrel.smi_psat
                // asks for session_user because current_user inside a SECURITY DEFINER function is
                // its owner.
                db << "CREATE POLICY zmena ON nobrel." + table + " FOR UPDATE USING (" + own + ") WITH CHECK (" + own + ")";
            }
            db << "INSERT INTO nobrel.verze_schematu (verze) VALUES (2)";
        }
        transaction.commit();
    } catch (const std::exception& error) {
        const std::string text = database_error_text(error);
        // A missing right gets advice for the administrator. Anything else goes on to the
        // constructor, where rethrow words it.
        if (!timed_out_ && !cut_ && permission_denied(text))
            throw CentralError(CentralError::Kind::schema, "centrální deník není připravený pro tuto verzi pokladny (" +
                                                               text + "). " + setup_advice);
        throw;
    }
}

void CentralJournal::prepare(const std::string& connection, const std::vector<std::string>& receipt_columns,
                             const std::vector<std::string>& item_columns)
{
    // The constructor has already migrated the schema, with the default limits, when this line is
    // done. The connection closes at the end of the function.
    CentralJournal central(connection);
    try {
        Watch watch(central);
        // Either all the columns appear or none. The transaction is declared after the Watch and
        // so is destroyed before it, which keeps a rollback inside the deadline.
        soci::transaction transaction(*central.session_);
        central.add_missing_columns("uctenky", receipt_columns);
        central.add_missing_columns("polozky", item_columns);
        transaction.commit();
    } catch (const CentralError&) {
        throw;
    } catch (const std::exception& error) {
        central.rethrow(error);
    }
}

std::optional<std::string> CentralJournal::owner(const TillIdentity& till)
{
    try {
        Watch watch(*this);
        std::string owner;
        *session_ << "SELECT denik FROM nobrel.pokladny WHERE pokladna_dic = :dic AND pokladna_provoz = :provoz "
                     "AND pokladna_id = :pokl",
            soci::into(owner), soci::use(till.dic_popl), soci::use(till.id_provoz), soci::use(till.id_pokl);
        // No value means that no journal has claimed this till yet, which is not an error.
        if (!session_->got_data()) return std::nullopt;
        return owner;
    } catch (const CentralError&) {
        throw;
    } catch (const std::exception& error) {
        rethrow(error);
    }
}

// One statement does the test and the write, so two journals claiming the same till at once cannot
// both win. A new till is inserted; a known one changes hands only if it belongs to this journal
// or to `predecessor`.
bool CentralJournal::claim(const TillIdentity& till, const std::string& journal_id, const std::string& predecessor)
{
    try {
        Watch watch(*this);
        // Taken over only from the journal this one was restored or copied from.
        std::string owner;
        *session_ << "INSERT INTO nobrel.pokladny AS p (pokladna_dic, pokladna_provoz, pokladna_id, denik) "
                     "VALUES (:dic, :provoz, :pokl, :denik) ON CONFLICT (pokladna_dic, pokladna_provoz, pokladna_id) "
                     "DO UPDATE SET denik = EXCLUDED.denik WHERE p.denik IN (EXCLUDED.denik, :predchozi) RETURNING denik",
            soci::into(owner), soci::use(till.dic_popl), soci::use(till.id_provoz), soci::use(till.id_pokl),
            soci::use(journal_id), soci::use(predecessor.empty() ? journal_id : predecessor);
        // When the WHERE is not met the upsert touches nothing and returns no row, so an unchanged
        // foreign owner shows as missing data. An empty predecessor is replaced by journal_id, so
        // it cannot match an owner with an empty name.
        return session_->got_data() && owner == journal_id;
    } catch (const CentralError&) {
        throw;
    } catch (const std::exception& error) {
        rethrow(error);
    }
}

// The row with the highest local id of this till. Items have no bkp, so NULL is selected in its
// place and both tables fill the same variables.
std::optional<ReceiptKey> CentralJournal::last_row(const TillIdentity& till, const std::string& table)
{
    check_table(table);
    try {
        Watch watch(*this);
        ReceiptKey key;
        std::string number, sold, bkp;
        // Each of these columns may be NULL. The indicator keeps that apart from an empty text,
        // and a field of the key is set only when there was a value.
        soci::indicator number_state = soci::i_null, sold_state = soci::i_null, bkp_state = soci::i_null;
        *session_ << "SELECT mistni_id, cislo_uctenky, datum_trzby, " + std::string(table == "uctenky" ? "bkp" : "NULL") +
                         " FROM nobrel." + table +
                         " WHERE pokladna_dic = :dic AND pokladna_provoz = :provoz AND pokladna_id = :pokl "
                         "ORDER BY mistni_id DESC LIMIT 1",
            soci::into(key.mistni_id), soci::into(number, number_state), soci::into(sold, sold_state),
            soci::into(bkp, bkp_state), soci::use(till.dic_popl), soci::use(till.id_provoz), soci::use(till.id_pokl);
        if (!session_->got_data()) return std::nullopt;
        if (number_state == soci::i_ok) key.cislo_uctenky = number;
        if (sold_state == soci::i_ok) key.datum_trzby = sold;
        if (bkp_state == soci::i_ok) key.bkp = bkp;
        return key;
    } catch (const CentralError&) {
        throw;
    } catch (const std::exception& error) {
        rethrow(error);
    }
}

// Runs inside the caller's transaction and Watch. The catalogue is asked nothing here: the cached
// list decides, and IF NOT EXISTS covers a column that another till has added since.
void CentralJournal::add_missing_columns(const std::string& table, const std::vector<std::string>& columns)
{
    std::vector<std::string>& known = table == "uctenky" ? receipt_columns_ : item_columns_;
    for (const std::string& column : columns) {
        // The till's own "id" is stored as mistni_id, so it must not become a column of its own.
        if (column == "id" || std::find(known.begin(), known.end(), column) != known.end()) continue;
        // A till of a newer version brings a column (a new VAT rate): the shop keeps it too.
        try {
            *session_ << "ALTER TABLE nobrel." + table + " ADD COLUMN IF NOT EXISTS " + quoted(column) + " text";
        } catch (const std::exception& error) {
            const std::string text = database_error_text(error);
            // The errors of a cut connection and others unrelated to rights go on unchanged, for
            // the caller's handler to word.
            if (timed_out_ || cut_ || !permission_denied(text)) throw;
            throw CentralError(CentralError::Kind::schema, "centrální deník nemá sloupec " + column + " tabulky " + table +
                                                               " a pokladna ho nesmí přidat. " + setup_advice);
        }
        // Noted before the transaction commits. store therefore reads both lists anew when its
        // transaction fails.
        known.push_back(column);
    }
}

// Upserts a batch and returns the local ids the server refused, because their key already holds a
// different receipt. Sending the same rows again is harmless: they match what is stored and are
// accepted. A local id may appear once in a batch, since PostgreSQL does not let one upsert change
// a row twice.
std::vector<long long> CentralJournal::store(const TillIdentity& till, const std::string& table, const JournalRows& rows,
                                             const std::string& journal_id)
{
    check_table(table);
    if (rows.rows.empty()) return {};
    std::vector<std::size_t> sent;  // indexes of the columns that go to the server, "id" excluded
    for (std::size_t c = 0; c < rows.columns.size(); ++c)
        if (rows.columns[c] != "id") sent.push_back(c);

    std::string names;
    for (const char* key : till_key_columns) names += std::string(names.empty() ? "" : ", ") + key;
    // Sets the id to the value it already has. This gives the list a first entry, so the commas
    // below need no special case.
    std::string updates = "mistni_id = EXCLUDED.mistni_id";
    for (std::size_t c : sent) {
        names += ", " + quoted(rows.columns[c]);
        const std::string name = quoted(rows.columns[c]);
        // A FIK once stored stays: an older copy of the row (a restored backup's) may lack it.
        if (rows.columns[c] == "fik_kod")
            updates += ", " + name + " = COALESCE(NULLIF(EXCLUDED." + name + ", ''), r." + name + ")";
        else
            updates += ", " + name + " = EXCLUDED." + name;
    }
    // The two lists stay open here and get their closing bracket in the statement. For receipts
    // they compare cislo_uctenky, datum_trzby and bkp of the stored row with those of the arriving
    // one.
    std::string stored = "(";
    std::string arriving = "(";
    for (const std::string& column : identifying_columns(table)) {
        stored += std::string(stored.size() > 1 ? ", " : "") + "r." + quoted(column);
        arriving += std::string(arriving.size() > 1 ? ", " : "") + "EXCLUDED." + quoted(column);
    }

    // One statement for the whole batch: one round trip, however many rows.
    std::string values;
    std::vector<std::string> texts;
    std::vector<soci::indicator> states;
    // The four key values and then the sent columns. PostgreSQL takes at most 65535 parameters in
    // a statement, so with 30 per row a batch can hold 2184 rows.
    const std::size_t per_row = 4 + sent.size();
    texts.reserve(rows.rows.size() * per_row);
    states.reserve(rows.rows.size() * per_row);
    // Without an "id" column this is one past the end, and row.at then throws before anything is
    // sent.
    const std::size_t id_column = static_cast<std::size_t>(
        std::find(rows.columns.begin(), rows.columns.end(), "id") - rows.columns.begin());
    std::vector<long long> local_ids;
    for (const auto& row : rows.rows) {
        values += values.empty() ? "(" : ", (";
        const std::optional<std::string>& local_id = row.at(id_column);
        local_ids.push_back(std::stoll(local_id.value_or("0")));
        for (std::size_t k = 0; k < per_row; ++k) {
            // Numbered by the values gathered so far, so the names run on across rows: with 6 per
            // row the second row starts at :v6. The values are bound by position and must be
            // pushed in the same order.
            values += (k ? ", :v" : ":v") + std::to_string(texts.size());
            if (k < 4) {
                // The fourth entry is a placeholder: the local id comes from the row itself and is
                // sent as text.
                const std::string* key[] = {&till.dic_popl, &till.id_provoz, &till.id_pokl, nullptr};
                texts.push_back(k < 3 ? *key[k] : local_id.value_or(""));
                states.push_back(soci::i_ok);
            } else {
                const std::optional<std::string>& value = row.at(sent[k - 4]);
                texts.push_back(value.value_or(""));
                // A missing value still takes a place in `texts`, so texts[i] and states[i] belong
                // to the same placeholder; the indicator turns it into NULL.
                states.push_back(value ? soci::i_ok : soci::i_null);
            }
        }
        values += ")";
    }
    // A key that holds another receipt keeps it: the row is not returned, so it is told.
    const std::string statement_text = "INSERT INTO nobrel." + table + " AS r (" + names + ") VALUES " + values +
                                       " ON CONFLICT (pokladna_dic, pokladna_provoz, pokladna_id, mistni_id) DO UPDATE SET " +
                                       updates + " WHERE " + stored + ") IS NOT DISTINCT FROM " + arriving +
                                       ") RETURNING mistni_id";
    try {
        // Arms one deadline for the whole transaction: new columns, the batch, the refused rows
        // and the commit share it.
        Watch watch(*this);
        soci::session& db = *session_;
        soci::transaction transaction(db);
        std::vector<std::string> columns;
        for (std::size_t c : sent) columns.push_back(rows.columns[c]);
        // Must come before the INSERT, which names these columns. In the same transaction, they
        // vanish again if the batch fails.
        add_missing_columns(table, columns);
        long long accepted_id = 0;
        soci::statement insert(db);
        insert.exchange(soci::into(accepted_id));
        // SOCI keeps references to these strings and indicators, so both vectors must stay
        // unchanged until execute has run.
        for (std::size_t i = 0; i < texts.size(); ++i) insert.exchange(soci::use(texts[i], states[i]));
        insert.alloc();
        insert.prepare(statement_text);
        // SOCI needs this order: the exchanges first, then alloc, prepare, define_and_bind and
        // execute.
        insert.define_and_bind();
        insert.execute();
        std::set<long long> accepted;
        while (insert.fetch()) accepted.insert(accepted_id);
        // The difference between what was sent and what came back: with 7, 8 and 9 sent and 7 and
        // 9 returned, 8 was refused.
        std::vector<long long> refused;
        for (long long id : local_ids)
            if (!accepted.contains(id)) refused.push_back(id);
        // Written in the same transaction as the accepted rows, so both are kept or neither. The
        // trigger on this table puts each refusal into the server's log.
        for (long long id : refused)
            db << "INSERT INTO nobrel.odmitnute (pokladna_dic, pokladna_provoz, pokladna_id, tabulka, mistni_id, denik) "
                  "VALUES (:dic, :provoz, :pokl, :tabulka, :id, :denik)",
                soci::use(till.dic_popl), soci::use(till.id_provoz), soci::use(till.id_pokl), soci::use(table),
                soci::use(id), soci::use(journal_id);
        transaction.commit();
        return refused;
    } catch (const std::exception& error) {
        // A column added in the failed transaction is gone again.
        receipt_columns_ = {};
        item_columns_ = {};
        try {
            if (!cut_) {
                Watch watch(*this);
                receipt_columns_ = table_columns(*session_, "uctenky");
                item_columns_ = table_columns(*session_, "polozky");
            }
        } catch (const std::exception&) {
            // The connection itself is gone; the caller connects again.
        }
        // Passed on as it was, or rethrow would wrap it again and lose its kind, for example
        // schema, which the caller may act on.
        if (const auto* central = dynamic_cast<const CentralError*>(&error)) throw *central;
        rethrow(error);
    }
}

// A receipt with no total gives an empty string, so the list has one entry for each matching
// receipt.
std::vector<std::string> CentralJournal::totals_like(const std::string& pattern)
{
    try {
        Watch watch(*this);
        std::vector<std::string> totals;
        std::string total;
        soci::indicator state = soci::i_ok;
        soci::statement query = (session_->prepare << "SELECT cenacelkem FROM nobrel.uctenky WHERE datum_trzby LIKE :pattern",
                                 soci::into(total, state), soci::use(pattern));
        query.execute();
        while (query.fetch()) totals.push_back(state == soci::i_ok ? total : std::string());
        return totals;
    } catch (const CentralError&) {
        throw;
    } catch (const std::exception& error) {
        rethrow(error);
    }
}

namespace {

/// The select list of every column as text, and the order the shop sold in, byte order as the
/// local journal compares. Qualified: a bare name would sort by the text of the cast output
/// column ("10" before "2").
std::string select_list(const std::vector<std::string>& columns)
{
    std::string names;
    // Casting to text lets all columns be read into strings, including the bigint local id, in the
    // same form as the till's own journal.
    for (const auto& name : columns) names += std::string(names.empty() ? "" : ", ") + "CAST(r." + quoted(name) + " AS text)";
    return names;
}

// The till and the local id break ties between sales of the same time, so the order is fully
// determined. It matches the indexes ending in _prodej; another order or collation would make the
// server sort.
const char* const sold_order =
    " ORDER BY r.datum_trzby COLLATE \"C\", r.pokladna_dic, r.pokladna_provoz, r.pokladna_id, r.mistni_id";

/// The rows sold on those days, days as literals (a cursor's statement takes no parameters).
std::string sold_query(const std::vector<std::string>& columns, const std::string& table, const std::string& first_day,
                       const std::string& last_day)
{
    // The upper bound works by byte order: "T" sorts before "U", so "2026-12-15T23:59:59" lies
    // below "2026-12-15U" while "2026-12-16" lies above it. The last day is thus included, and
    // "2026-12" given for both ends takes the whole month.
    return "SELECT " + select_list(columns) + " FROM nobrel." + table + " AS r WHERE r.datum_trzby COLLATE \"C\" >= " +
           day_literal(first_day) + " AND r.datum_trzby COLLATE \"C\" < " + day_literal(last_day + "U") + sold_order;
}

/// Reads every row of a prepared query into `visit`, with one text per column.
void fetch_rows(soci::statement& query, std::vector<std::string>& values, std::vector<soci::indicator>& states,
                const std::vector<std::string>& columns, const CentralJournal::RowVisitor& visit, std::size_t* count)
{
    // One row is reused for all calls, so a visitor that wants to keep it must copy it.
    std::vector<std::optional<std::string>> row(values.size());
    // Each fetch overwrites `values` and `states`, which the caller has bound to the query; their
    // sizes must not change while it runs.
    while (query.fetch()) {
        for (std::size_t i = 0; i < values.size(); ++i)
            row[i] = states[i] == soci::i_ok ? std::optional<std::string>(values[i]) : std::nullopt;
        visit(columns, row);
        if (count) ++*count;
    }
}

}  // namespace

// `condition` goes into the statement as it stands and must be fixed text from this class. What
// comes from outside belongs in `arguments`, bound in the order of the placeholders.
void CentralJournal::select_each(const std::string& table, const std::string& condition,
                                 const std::vector<std::string>& arguments, const RowVisitor& visit)
{
    try {
        Watch watch(*this);
        // As the connection found them: a report's connection is its own.
        const std::vector<std::string>& columns = table == "uctenky" ? receipt_columns_ : item_columns_;
        std::vector<std::string> values(columns.size());
        std::vector<soci::indicator> states(columns.size());
        soci::statement query(*session_);
        // One output per column, in the order of select_list, which is built from the same column
        // list.
        for (std::size_t i = 0; i < values.size(); ++i) query.exchange(soci::into(values[i], states[i]));
        for (const auto& argument : arguments) query.exchange(soci::use(argument));
        query.alloc();
        query.prepare("SELECT " + select_list(columns) + " FROM nobrel." + table + " AS r WHERE " + condition + sold_order);
        query.define_and_bind();
        query.execute();
        fetch_rows(query, values, states, columns, visit, nullptr);
    } catch (const CentralError&) {
        throw;
    } catch (const std::exception& error) {
        rethrow(error);
    }
}

JournalRows CentralJournal::select_where(const std::string& table, const std::string& condition,
                                         std::vector<std::string> arguments)
{
    JournalRows result;
    select_each(table, condition, arguments, [&](const std::vector<std::string>& columns, const auto& row) {
        result.rows.push_back(row);
        if (result.columns.empty()) result.columns = columns;
    });
    // With no rows the visitor never ran, so the names are asked for separately. By then
    // select_each has released its Watch, and columns can arm its own.
    if (result.columns.empty()) result.columns = columns(table);
    return result;
}

JournalRows CentralJournal::receipts_like(const std::string& pattern)
{
    // Receipts are searched by datum_uctenky, items by datum_trzby, since the polozky table has no
    // receipt date of its own.
    return select_where("uctenky", "datum_uctenky LIKE :pattern", {pattern});
}

JournalRows CentralJournal::items_like(const std::string& pattern)
{
    return select_where("polozky", "datum_trzby LIKE :pattern", {pattern});
}

JournalRows CentralJournal::receipts_sold(const std::string& first_day, const std::string& last_day)
{
    return select_sold("uctenky", first_day, last_day);
}

JournalRows CentralJournal::items_sold(const std::string& first_day, const std::string& last_day)
{
    return select_sold("polozky", first_day, last_day);
}

JournalRows CentralJournal::select_sold(const std::string& table, const std::string& first_day, const std::string& last_day)
{
    check_table(table);
    // Uses the cached names, which saves a query; they also become the headings of the result, so
    // even an empty one has its columns.
    const std::vector<std::string>& columns = table == "uctenky" ? receipt_columns_ : item_columns_;
    return run_text_query(sold_query(columns, table, first_day, last_day), columns);
}

// The empty list tells run_text_query to take the names from the server's answer, since they
// depend on the VAT rates found.
JournalRows CentralJournal::day_close_rows(const std::string& day) { return run_text_query(day_close_statement(day), {}); }

// PQexec sends the text with no parameters, so values in it must already be checked literals, as
// day_literal makes them. When `columns` is given it must match the select list in number and
// order.
JournalRows CentralJournal::run_text_query(const std::string& query, std::vector<std::string> columns)
{
    JournalRows result;
    result.columns = std::move(columns);
    Watch watch(*this);
    // One round trip with text results, as psql would: the day close waits for nothing more.
    auto* backend = static_cast<soci::postgresql_session_backend*>(session_->get_backend());
    // A null answer is possible, when memory runs out or the query could not be sent.
    // PQresultStatus reads it as a fatal error, and the message then comes from the connection.
    std::unique_ptr<PGresult, void (*)(PGresult*)> answer(PQexec(backend->conn_, query.c_str()), PQclear);
    if (PQresultStatus(answer.get()) != PGRES_TUPLES_OK) {
        std::string text = answer ? PQresultErrorMessage(answer.get()) : PQerrorMessage(backend->conn_);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // Wrapped as a plain exception so that timeouts, cuts and missing rights are worded in one
        // place.
        rethrow(std::runtime_error(text));
    }
    const int rows = PQntuples(answer.get());
    const int fields = PQnfields(answer.get());
    if (result.columns.empty())
        for (int f = 0; f < fields; ++f) result.columns.emplace_back(PQfname(answer.get(), f));
    result.rows.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        // The fields start out without a value, so a NULL needs no action below and stays distinct
        // from an empty text.
        std::vector<std::optional<std::string>>& row = result.rows.emplace_back(static_cast<std::size_t>(fields));
        for (int f = 0; f < fields; ++f)
            if (!PQgetisnull(answer.get(), r, f))
                row[static_cast<std::size_t>(f)].emplace(PQgetvalue(answer.get(), r, f),
                                                         static_cast<std::size_t>(PQgetlength(answer.get(), r, f)));
    }
    return result;
}

namespace {

/// The number at the start of a stored amount as the till reads it (money::leading_halere):
/// white space skipped, a sign, digits with at most one full stop; NULL when there is none.
const char* const leading_number = "'^[ \\t\\n\\v\\f\\r]*([+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+))'";

/// Haléře of a stored amount, as the till reads it (money::leading_halere): an amount written as
/// the till writes it ("-12.30") at once, anything else through leading_number, rounded half away
/// from zero as numeric rounds; 0 for no number, for more than 18 digits from the first non-zero
/// one, or beyond money::largest_amount. Exact decimals throughout, never floating point.
std::string halere_of(const std::string& stored)
{
    // substring returns what the bracketed group matched, so the leading white space is left out
    // and what follows the number is ignored.
    const std::string number = "substring(" + stored + " FROM " + leading_number + ")";
    // The branches are tried in order, so a cast is reached only by text the earlier tests let
    // through. "-12.30" loses its point and becomes -1230 at once; "12,5" is read as 12 and gives
    // 1200; "7.005" is rounded to 7.01 and gives 701; "abc" gives 0.
    return "CASE WHEN " + stored + " IS NULL OR " + stored + " = '' THEN 0 WHEN " + stored +
           " ~ '^-?[0-9]{1,12}\\.[0-9][0-9]$' THEN replace(" + stored + ", '.', '')::bigint "
           "WHEN " + number + " IS NULL OR length(ltrim(translate(" + number + ", '+-.', ''), '0')) > 18 THEN 0 "
           "WHEN abs(round(" + number + "::numeric, 2)) > 9000000000000 THEN 0 ELSE (round(" + number +
           "::numeric, 2) * 100)::bigint END";
}

const char* const fik_pattern =
    "'^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}-[0-9A-Fa-f]{2}$'";

}  // namespace

// Builds one statement whose answer has three kinds of row, told apart by druh: totals per till,
// totals of the shop, and receipts without a valid FIK. The text depends on the cached receipt
// columns, because a rate that no till has brought yet has no columns.
std::string CentralJournal::day_close_statement(const std::string& day) const
{
    const auto has = [&](const std::string& column) {
        return std::find(receipt_columns_.begin(), receipt_columns_.end(), column) != receipt_columns_.end();
    };
    // A missing column becomes a NULL under the same alias, so the outer query need not know which
    // ones exist.
    const auto column_of = [&](const std::string& column) {
        return has(column) ? "r." + quoted(column) : std::string("NULL::text");
    };
    // Tells whether a receipt holds anything for a rate. A rate with amounts that add up to 0
    // still counts as used, which the sum alone could not show.
    const auto stored = [&](const std::string& column) {
        return has(column) ? "coalesce(r." + quoted(column) + ", '') <> ''" : std::string("false");
    };
    // The day's rows once, for both halves of the answer.
    std::string day_rows = "SELECT r.pokladna_dic, r.pokladna_provoz, r.pokladna_id, r.cislo_uctenky, r.fik_kod, "
                           "row_number() OVER (" + std::string(sold_order).substr(1) + ") AS poradi, " +
                           column_of("cenacelkem") + " AS celkem";
    // Everything but poradi is text, to suit run_text_query. First and last receipts are picked by
    // poradi, the order of sale, and coalesce turns the empty sum of a day without receipts into
    // 0.
    std::string sums = "count(*)::text AS pocet, coalesce(sum(" + halere_of("celkem") + "), 0)::text AS celkem, "
                       "(array_agg(pokladna_id ORDER BY poradi))[1] AS prvni_pokladna, "
                       "(array_agg(cislo_uctenky ORDER BY poradi))[1] AS prvni, "
                       "(array_agg(pokladna_id ORDER BY poradi DESC))[1] AS posledni_pokladna, "
                       "(array_agg(cislo_uctenky ORDER BY poradi DESC))[1] AS posledni, "
                       "NULL::text AS fik_kod, NULL::bigint AS poradi";
    std::string no_sums;
    for (int rate : rates_of_columns(receipt_columns_)) {
        const std::string n = std::to_string(rate);
        // Rate 0 has a base but no tax column. Rate 21 reads dph21zaklad and dph21 and yields
        // zaklad21, dph21 and sazba21.
        const std::string vat = rate == 0 ? std::string() : "dph" + n;
        day_rows += ", " + column_of("dph" + n + "zaklad") + " AS zaklad" + n + ", " +
                    (vat.empty() ? std::string("NULL::text") : column_of(vat)) + " AS dph" + n + ", " +
                    stored("dph" + n + "zaklad") + (vat.empty() ? std::string() : " OR " + stored(vat)) + " AS sazba" + n;
        sums += ", coalesce(sum(" + halere_of("zaklad" + n) + "), 0)::text AS zaklad" + n + ", coalesce(sum(" +
                halere_of("dph" + n) + "), 0)::text AS dph" + n + ", coalesce(bool_or(sazba" + n + "), false)::text AS sazba" + n;
        // The list of receipts has no sums. The halves of a UNION need the same number of columns,
        // so it gets three NULLs for the three columns each rate adds.
        no_sums += ", NULL, NULL, NULL";
    }
    day_rows += " FROM nobrel.uctenky AS r WHERE r.datum_trzby COLLATE \"C\" >= " + day_literal(day) +
                " AND r.datum_trzby COLLATE \"C\" < " + day_literal(day + "U");
    // The empty grouping set gives the shop's row even on a day with no sale, with a count of 0.
    // An empty FIK fails the pattern and is listed like a missing one. Sorting by druh puts
    // bez_fik first, then obchod, then pokladna.
    return "WITH den AS MATERIALIZED (" + day_rows + ") "
           "SELECT CASE WHEN grouping(pokladna_dic, pokladna_provoz, pokladna_id) = 0 THEN 'pokladna' ELSE 'obchod' END "
           "AS druh, pokladna_dic, pokladna_provoz, pokladna_id, " + sums +
           " FROM den GROUP BY GROUPING SETS ((pokladna_dic, pokladna_provoz, pokladna_id), ()) "
           "UNION ALL SELECT 'bez_fik', pokladna_dic, pokladna_provoz, pokladna_id, NULL, NULL, NULL, cislo_uctenky, NULL, "
           "NULL, fik_kod, poradi" + no_sums + " FROM den WHERE fik_kod IS NULL OR fik_kod !~ " + fik_pattern +
           " ORDER BY druh, poradi";
}

void CentralJournal::each_sold(const std::string& table, const std::string& first_day, const std::string& last_day,
                               const RowVisitor& visit)
{
    check_table(table);
    try {
        soci::session& db = *session_;
        std::vector<std::string> columns;
        {
            Watch watch(*this);
            // Read afresh, so columns added since this connection was opened get into the export
            // too.
            columns = table_columns(db, table);
        }
        // A cursor hands the rows over a batch at a time: a year's export never holds them all.
        soci::transaction transaction(db);
        {
            Watch watch(*this);
            // The cursor lives only as long as its transaction, so all the fetching has to happen
            // before the commit.
            db << "DECLARE vyvoz NO SCROLL CURSOR FOR " + sold_query(columns, table, first_day, last_day);
        }
        // Bound once and refilled for each row of each batch; the same prepared FETCH is executed
        // again and again.
        std::vector<std::string> values(columns.size());
        std::vector<soci::indicator> states(columns.size());
        soci::statement fetch(db);
        for (std::size_t i = 0; i < values.size(); ++i) fetch.exchange(soci::into(values[i], states[i]));
        fetch.alloc();
        fetch.prepare("FETCH 2000 FROM vyvoz");
        fetch.define_and_bind();
        for (;;) {
            std::size_t count = 0;
            {
                // Each batch has its own bound; writing the file between them does not count.
                Watch watch(*this);
                fetch.execute();
                fetch_rows(fetch, values, states, columns, visit, &count);
            }
            // An empty batch marks the end. For 4500 rows the batches are 2000, 2000 and 500, and
            // a fourth fetch finds nothing.
            if (count == 0) break;
        }
        db << "CLOSE vyvoz";
        transaction.commit();
    } catch (const CentralError&) {
        throw;
    } catch (const std::exception& error) {
        rethrow(error);
    }
}

// Shows how the server would run the query of each_sold, for example whether it uses the index or
// sorts. EXPLAIN without ANALYZE does not execute it.
std::string CentralJournal::sold_plan(const std::string& table, const std::string& first_day, const std::string& last_day)
{
    check_table(table);
    try {
        Watch watch(*this);
        std::string plan;
        std::string line;
        soci::statement query = (session_->prepare << "EXPLAIN " + sold_query(table_columns(*session_, table), table,
                                                                              first_day, last_day),
                                 soci::into(line));
        query.execute();
        while (query.fetch()) plan += line + "\n";
        return plan;
    } catch (const CentralError&) {
        throw;
    } catch (const std::exception& error) {
        rethrow(error);
    }
}

// Asks the server instead of the cache. It arms its own Watch, so it must not be called while
// another is alive; inside such calls table_columns is used directly.
std::vector<std::string> CentralJournal::columns(const std::string& table)
{
    try {
        Watch watch(*this);
        return table_columns(*session_, table);
    } catch (const CentralError&) {
        throw;
    } catch (const std::exception& error) {
        rethrow(error);
    }
}

}  // namespace nobrel::storage
