#include "storage/replication.h"

#include "core/code_pages.h"
#include "storage/database_error.h"
#include "storage/journal.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>

namespace nobrel::storage {
namespace {

const char* const create_state =
    "CREATE TABLE IF NOT EXISTS centralni_stav (klic TEXT PRIMARY KEY, hodnota TEXT NOT NULL)";
const char* const create_changes =
    "CREATE TABLE IF NOT EXISTS centralni_zmeny (id INTEGER PRIMARY KEY, verze INTEGER NOT NULL)";
// A resend's FIK changes a row that may have left already: the row is marked to go again. The
// version tells a change made while the row was on its way from the one that was sent.
const char* const create_change_trigger =
    "CREATE TRIGGER IF NOT EXISTS centralni_zmena AFTER UPDATE ON uctenky BEGIN "
    "INSERT INTO centralni_zmeny (id, verze) VALUES (NEW.id, 1) ON CONFLICT (id) DO UPDATE SET verze = verze + 1; END";

const char* const mark_receipts = "uctenky";
const char* const mark_items = "polozky";

enum TellIndex { tell_unreachable, tell_authentication, tell_statement, tell_other_journal };

int tell_index(CentralError::Kind kind)
{
    switch (kind) {
    case CentralError::Kind::unreachable: return tell_unreachable;
    case CentralError::Kind::authentication: return tell_authentication;
    case CentralError::Kind::statement: break;
    }
    return tell_statement;
}

std::optional<std::string> state_value(soci::session& db, const std::string& key)
{
    std::string value;
    soci::indicator state = soci::i_null;
    db << "SELECT hodnota FROM centralni_stav WHERE klic = :klic", soci::into(value, state), soci::use(key);
    if (!db.got_data() || state != soci::i_ok) return std::nullopt;
    return value;
}

void set_state(soci::session& db, const std::string& key, const std::string& value)
{
    db << "INSERT INTO centralni_stav (klic, hodnota) VALUES (:klic, :hodnota) "
          "ON CONFLICT (klic) DO UPDATE SET hodnota = excluded.hodnota",
        soci::use(key), soci::use(value);
}

long long state_number(soci::session& db, const std::string& key)
{
    return std::stoll(state_value(db, key).value_or("0"));
}

std::vector<std::string> local_columns(soci::session& db, const std::string& table)
{
    std::vector<std::string> columns;
    std::string name;
    soci::statement query = (db.prepare << "SELECT name FROM pragma_table_info(:t) ORDER BY cid", soci::into(name),
                             soci::use(table));
    query.execute();
    while (query.fetch()) columns.push_back(name);
    // The local id leads, whatever the order of the table.
    auto id = std::find(columns.begin(), columns.end(), "id");
    if (id != columns.end()) std::rotate(columns.begin(), id, id + 1);
    return columns;
}

/// Rows of the table as text: `extra` (an expression) first, then every column of the table, in
/// UTF-8 (the journal keeps its text in the default code page; `xml` is the request's own UTF-8).
JournalRows read_rows(soci::session& db, const std::string& table, const std::string& extra, const std::string& from,
                      long long bound, long long limit, std::vector<std::string>* extra_values)
{
    JournalRows rows;
    rows.columns = local_columns(db, table);
    std::string select = "SELECT " + extra;
    for (const auto& column : rows.columns) select += ", CAST(u.\"" + column + "\" AS TEXT)";
    select += " " + from;

    std::vector<std::string> values(rows.columns.size() + 1);
    std::vector<soci::indicator> states(values.size());
    soci::statement query(db);
    for (std::size_t i = 0; i < values.size(); ++i) query.exchange(soci::into(values[i], states[i]));
    query.exchange(soci::use(bound));
    query.exchange(soci::use(limit));
    query.alloc();
    query.prepare(select);
    query.define_and_bind();
    query.execute();
    while (query.fetch()) {
        if (extra_values) extra_values->push_back(states[0] == soci::i_ok ? values[0] : std::string());
        std::vector<std::optional<std::string>> row;
        for (std::size_t i = 0; i < rows.columns.size(); ++i) {
            if (states[i + 1] != soci::i_ok) {
                row.emplace_back();
                continue;
            }
            row.emplace_back(rows.columns[i] == "xml" ? values[i + 1] : from_default_code_page(values[i + 1]));
        }
        rows.rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

Replication::Replication(std::filesystem::path journal_file, ReplicationSettings settings, UserDialogs& dialogs,
                         bool start_worker)
    : journal_file_(std::move(journal_file)), settings_(std::move(settings)), dialogs_(dialogs)
{
    if (start_worker) worker_ = std::thread([this] { run(); });
}

Replication::~Replication()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeup_.notify_all();
    if (worker_.joinable()) worker_.join();
    for (auto& request : requests_) request.answer(std::nullopt);
}

void Replication::wake()
{
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wakeup_.notify_one();
}

void Replication::request_shop_totals(std::string pattern,
                                      std::function<void(std::optional<std::vector<std::string>>)> answer)
{
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({std::move(pattern), std::move(answer)});
    }
    wakeup_.notify_one();
}

void Replication::run()
{
    std::chrono::milliseconds retry = settings_.first_retry;
    std::chrono::milliseconds pause{0};
    bool failing = false;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // While the server is away, a sale does not start another attempt; a question does.
            wakeup_.wait_for(lock, pause, [&] { return stopping_ || !requests_.empty() || (woken_ && !failing); });
            if (woken_ && requests_.empty())
                wakeup_.wait_for(lock, settings_.settle, [&] { return stopping_ || !requests_.empty(); });
            if (stopping_) return;
            woken_ = false;
        }
        const bool all_sent = replicate_now();
        answer_requests(central_ != nullptr);
        failing = central_ == nullptr || !all_sent;
        if (!failing) {
            retry = settings_.first_retry;
            pause = settings_.idle_poll;
        } else {
            pause = retry;
            retry = std::min(retry * 2, settings_.last_retry);
        }
    }
}

bool Replication::open_local()
{
    if (local_) return true;
    try {
        const std::string path = journal_file_.string();
        if (path.find('"') != std::string::npos) return false;
        auto session = std::make_unique<soci::session>(*soci::factory_sqlite3(), "db=\"" + path + "\" timeout=5");
        soci::session& db = *session;
        {
            soci::transaction transaction(db);
            db << create_state;
            db << create_changes;
            db << create_change_trigger;
            // The journal keeps the till it started with: its rows are keyed so on the server.
            if (!state_value(db, "denik")) {
                db << "INSERT INTO centralni_stav (klic, hodnota) VALUES ('denik', lower(hex(randomblob(16))))";
                set_state(db, "dic_popl", settings_.till.dic_popl);
                set_state(db, "id_provoz", settings_.till.id_provoz);
                set_state(db, "id_pokl", settings_.till.id_pokl);
            }
            transaction.commit();
        }
        journal_id_ = state_value(db, "denik").value_or("");
        till_ = {state_value(db, "dic_popl").value_or(""), state_value(db, "id_provoz").value_or(""),
                 state_value(db, "id_pokl").value_or("")};
        local_ = std::move(session);
        return true;
    } catch (const std::exception&) {
        // The journal itself tells the trader about a journal it cannot open; this waits.
        return false;
    }
}

void Replication::tell_once(CentralError::Kind kind, const std::string& text)
{
    bool& told = told_[tell_index(kind)];
    if (told) return;
    told = true;
    dialogs_.message("Message", text);
}

bool Replication::connect()
{
    try {
        auto central = std::make_unique<CentralJournal>(settings_.connection);
        if (!central->claim(till_, journal_id_)) {
            if (!told_[tell_other_journal]) {
                told_[tell_other_journal] = true;
                dialogs_.message("Message", "Pokladna " + till_.dic_popl + " / " + till_.id_provoz + " / " + till_.id_pokl +
                                                " už do centrálního deníku zapisuje z jiné databáze účtenek. Účtenky této "
                                                "pokladny se do něj neodesílají, dokud technik neopraví označení "
                                                "pokladny (id_pokl) v konfigurace.ini; v pokladně zůstávají uložené.");
            }
            return false;
        }
        central_ = std::move(central);
        return true;
    } catch (const CentralError& error) {
        const std::string reason = error.kind() == CentralError::Kind::authentication
                                       ? "Centrální deník účtenek odmítl přihlášení pokladny ("
                                       : "Centrální deník účtenek není dostupný (";
        tell_once(error.kind(), reason + error.what() +
                                    "). Účtenky se dál ukládají v pokladně a odešlou se, jakmile bude dostupný.");
        return false;
    }
}

void Replication::drop_connection() { central_.reset(); }

bool Replication::replicate_now()
{
    if (!open_local()) return false;
    if (!central_ && !connect()) return false;
    return send_waiting();
}

bool Replication::send_waiting()
{
    // Sales kept beside the journal go to the shop too; the next pass tries again.
    (void)write_kept_writes(journal_file_);
    try {
        // Items before their receipt: a receipt on the server always has its items there.
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return false;
            }
            bool more = send_table("polozky", mark_items);
            more = send_table("uctenky", mark_receipts) || more;
            more = send_changes() || more;
            if (!more) return true;
        }
    } catch (const CentralError&) {
        // Mostly the server going away: quiet; the next attempt connects again and says why not.
        drop_connection();
        return false;
    } catch (const std::exception&) {
        // The local journal is busy (another program holds it): the rows wait for the next pass.
        return false;
    }
}

bool Replication::send_table(const std::string& table, const std::string& mark_key)
{
    soci::session& db = *local_;
    const long long mark = state_number(db, mark_key);
    const long long limit = static_cast<long long>(settings_.batch_rows);
    JournalRows rows = read_rows(db, table, "NULL", "FROM " + table + " u WHERE u.id > :mark ORDER BY u.id LIMIT :n",
                                 mark, limit, nullptr);
    if (rows.rows.empty()) return false;
    central_->store(till_, table, rows);
    set_state(db, mark_key, *rows.rows.back().front());
    return static_cast<long long>(rows.rows.size()) == limit;
}

bool Replication::send_changes()
{
    soci::session& db = *local_;
    const long long mark = state_number(db, mark_receipts);
    const long long limit = static_cast<long long>(settings_.batch_rows);
    std::vector<std::string> versions;
    // Rows not sent yet go with their table; a change of such a row waits until they have.
    JournalRows rows = read_rows(db, "uctenky", "CAST(z.verze AS TEXT)",
                                 "FROM centralni_zmeny z JOIN uctenky u ON u.id = z.id WHERE z.id <= :mark "
                                 "ORDER BY z.id LIMIT :n",
                                 mark, limit, &versions);
    if (rows.rows.empty()) return false;
    central_->store(till_, "uctenky", rows);
    soci::transaction transaction(db);
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        const std::string id = *rows.rows[i].front();
        db << "DELETE FROM centralni_zmeny WHERE id = :id AND verze = :verze", soci::use(id), soci::use(versions[i]);
    }
    transaction.commit();
    return static_cast<long long>(rows.rows.size()) == limit;
}

void Replication::answer_requests(bool connected)
{
    std::deque<ShopTotalsRequest> requests;
    {
        std::lock_guard lock(mutex_);
        requests.swap(requests_);
    }
    for (auto& request : requests) {
        std::optional<std::vector<std::string>> totals;
        if (connected && central_) {
            try {
                totals = central_->totals_like(request.pattern);
            } catch (const CentralError&) {
                drop_connection();
            }
        }
        request.answer(std::move(totals));
    }
}

std::optional<ReplicationBacklog> Replication::backlog()
{
    try {
        auto session = std::make_unique<soci::session>(*soci::factory_sqlite3(),
                                                       "db=\"" + journal_file_.string() + "\" timeout=5");
        soci::session& db = *session;
        db << create_state;
        db << create_changes;
        ReplicationBacklog backlog;
        const long long receipts_mark = state_number(db, mark_receipts);
        const long long items_mark = state_number(db, mark_items);
        db << "SELECT count(*) FROM uctenky WHERE id > :mark", soci::into(backlog.receipts), soci::use(receipts_mark);
        db << "SELECT count(*) FROM polozky WHERE id > :mark", soci::into(backlog.items), soci::use(items_mark);
        db << "SELECT count(*) FROM centralni_zmeny WHERE id <= :mark", soci::into(backlog.changes),
            soci::use(receipts_mark);
        return backlog;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace nobrel::storage
