/*
 * Sends the rows of the till's SQLite journal to the shop's central journal in the background, and
 * answers questions about shop totals over the same connection. The worker in run() repeats
 * replicate_now(), which opens the local journal, connects and claims the till, then sends new
 * items, new receipts and changed receipts in batches. Progress is kept in the local journal and
 * moves after the server has taken the rows, so an interrupted run repeats rows rather than
 * skipping them. mutex_ guards the flags and the queue of questions; central_mutex_ guards
 * replacing the connection against the destructor, which aborts it from another thread.
 */
#include "storage/replication.h"

#include "core/code_pages.h"
#include "storage/database_error.h"
#include "storage/immediate_transaction.h"
#include "storage/journal.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

namespace nobrel::storage {
namespace {

// Holds both the identity of the journal (denik, soubor, predchozi_denik), the till it last
// claimed (dic_popl, id_provoz, id_pokl) and the send marks, each under its own key.
const char* const create_state =
    "CREATE TABLE IF NOT EXISTS centralni_stav (klic TEXT PRIMARY KEY, hodnota TEXT NOT NULL)";
// One row per changed receipt, however often it changed; the count of changes is in verze.
const char* const create_changes =
    "CREATE TABLE IF NOT EXISTS centralni_zmeny (id INTEGER PRIMARY KEY, verze INTEGER NOT NULL)";
// Which till the rows sent before a change of identity (or a restore, a copy) went under.
const char* const create_segments =
    "CREATE TABLE IF NOT EXISTS centralni_useky (poradi INTEGER PRIMARY KEY, do_uctenky INTEGER NOT NULL, "
    "do_polozky INTEGER NOT NULL, dic_popl TEXT NOT NULL, id_provoz TEXT NOT NULL, id_pokl TEXT NOT NULL)";
// A resend's FIK changes a row that may have left already: the row is marked to go again. The
// version tells a change made while the row was on its way from the one that was sent.
const char* const create_change_trigger =
    "CREATE TRIGGER IF NOT EXISTS centralni_zmena AFTER UPDATE ON uctenky BEGIN "
    "INSERT INTO centralni_zmeny (id, verze) VALUES (NEW.id, 1) ON CONFLICT (id) DO UPDATE SET verze = verze + 1; END";

// These two are keys in centralni_stav that happen to be spelled like the tables: the value is the
// highest local id of that table already sent.
const char* const mark_receipts = "uctenky";
const char* const mark_items = "polozky";

const char* const identity_fix =
    " Oprava: zapište do konfigurace.ini této pokladně nové označení id_pokl, které žádná pokladna obchodu nemá, a "
    "spusťte pokladnu znovu; účtenky, které ještě neodešly, se odešlou pod ním a odeslané zůstanou v centrálním deníku "
    "pod dosavadním.";

std::string till_text(const TillIdentity& till)
{
    return "Pokladna " + till.dic_popl + " / " + till.id_provoz + " / " + till.id_pokl;
}

std::optional<std::string> state_value(soci::session& db, const std::string& key)
{
    std::string value;
    soci::indicator state = soci::i_null;
    // A missing key and a NULL value both come back as nullopt; without got_data() a missing row
    // could not be told from a value.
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
    // A missing mark counts as 0, so a journal that has sent nothing starts with its first row. A
    // value that is not a number makes stoll throw, which callers handle like other local
    // failures.
    return std::stoll(state_value(db, key).value_or("0"));
}

long long max_id(soci::session& db, const std::string& table)
{
    long long id = 0;
    soci::indicator state = soci::i_null;
    // max() over an empty table still returns one row, holding NULL, so the indicator is what
    // tells "no rows", and 0 is returned. The table name goes into the statement as it is and must
    // come from the code's own constants.
    db << "SELECT max(id) FROM " + table, soci::into(id, state);
    return state == soci::i_ok ? id : 0;
}

/// The file itself, not its content: a copy or a file put in place by a restore is another
/// inode, and where the file system keeps it another birth time.
std::string file_marker(const std::filesystem::path& file)
{
    struct statx status {};
    // An empty marker means that the file could not be examined. open_local() then neither reports
    // a copy nor overwrites the marker it knows, so a passing failure is not mistaken for a
    // restored journal.
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_INO | STATX_BTIME, &status) != 0) return {};
    std::string marker = std::to_string(status.stx_dev_major) + ":" + std::to_string(status.stx_dev_minor) + ":" +
                         std::to_string(status.stx_ino);
    // The birth time is added when the file system reports it: a new file may get the inode number
    // of a deleted one, and this part still tells them apart.
    if (status.stx_mask & STATX_BTIME)
        marker += ":" + std::to_string(status.stx_btime.tv_sec) + "." + std::to_string(status.stx_btime.tv_nsec);
    return marker;
}

/// A column name in a statement of the local journal.
std::string local_quoted(const std::string& name)
{
    // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the name early.
    std::string text = "\"";
    for (char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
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
    // Only id moves; the other columns keep their order. store_rows() and send_changes() read the
    // first value of a row as its id, so they depend on this.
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
    // The cast lets one vector of strings receive columns of whatever type. NULL stays NULL
    // through it and is carried as an empty optional, apart from an empty text.
    for (const auto& column : rows.columns) select += ", CAST(u." + local_quoted(column) + " AS TEXT)";
    select += " " + from;

    // The statement keeps references to these elements, so both vectors get their full size before
    // the binding and must not grow afterwards. Element 0 belongs to the extra expression, which
    // shifts the columns by one.
    std::vector<std::string> values(rows.columns.size() + 1);
    std::vector<soci::indicator> states(values.size());
    soci::statement query(db);
    for (std::size_t i = 0; i < values.size(); ++i) query.exchange(soci::into(values[i], states[i]));
    // The two values are bound by position: the statement text in `from` must name the bound first
    // and the limit second.
    query.exchange(soci::use(bound));
    query.exchange(soci::use(limit));
    query.alloc();
    query.prepare(select);
    query.define_and_bind();
    query.execute();
    while (query.fetch()) {
        // One entry is added per row, with an empty string for NULL, so that extra_values and the
        // rows share their indexes.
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

/// The local row's key, as the server would hold it (UTF-8).
std::optional<ReceiptKey> local_key(soci::session& db, const std::string& table, long long id)
{
    std::string number, sold, bkp;
    soci::indicator number_state = soci::i_null, sold_state = soci::i_null, bkp_state = soci::i_null;
    // Items have no BKP column to read, so NULL is selected in its place and the same three
    // outputs serve both tables. A part that is NULL leaves its field in the key as it was
    // created.
    db << "SELECT cislo_uctenky, datum_trzby, " + std::string(table == "uctenky" ? "bkp" : "NULL") + " FROM " + table +
              " WHERE id = :id",
        soci::into(number, number_state), soci::into(sold, sold_state), soci::into(bkp, bkp_state), soci::use(id);
    if (!db.got_data()) return std::nullopt;
    ReceiptKey key{id, {}, {}, {}};
    if (number_state == soci::i_ok) key.cislo_uctenky = from_default_code_page(number);
    if (sold_state == soci::i_ok) key.datum_trzby = from_default_code_page(sold);
    if (bkp_state == soci::i_ok) key.bkp = from_default_code_page(bkp);
    return key;
}

/// A row the server refused: kept on the till, and nothing after it goes this run.
struct Refused {
    // This type does not derive from std::exception, so on its way out of store_rows() it passes
    // by the general handlers and reaches the clause for it in send_waiting().
    std::string table;
    long long id;
};

}  // namespace

Replication::Replication(std::filesystem::path journal_file, ReplicationSettings settings, UserDialogs& dialogs,
                         bool start_worker)
    : journal_file_(std::move(journal_file)), settings_(std::move(settings)), dialogs_(dialogs)
{
    // Before the first sale of this run: a restored or copied journal is told from its own
    // sales by the rows it held when it opened (the local journal only, never the server).
    (void)open_local();
    // The thread starts last, when the local journal has been tried and no other thread can touch
    // its state. A failed opening is not final, as replicate_now() tries again at each pass.
    if (start_worker) worker_ = std::thread([this] { run(); });
}

Replication::~Replication()
{
    {
        // The flag is set under the mutex so that the worker cannot test it, miss the change and
        // then sleep through the notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeup_.notify_all();
    {
        // A statement that waits for the server must not hold the program's end.
        std::lock_guard lock(central_mutex_);
        if (central_) central_->abort();
    }
    // After the join nobody else uses the queue, so the questions left in it are read without the
    // lock. They are answered with nullopt on this thread, and no caller is left waiting.
    if (worker_.joinable()) worker_.join();
    for (auto& request : requests_) request.answer(std::nullopt);
}

void Replication::wake()
{
    {
        // The flag outlives the notification: a sale reported while the worker is busy sending is
        // found at its next wait.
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
        // The answer is called later on the worker thread, or by the destructor, so it must not
        // count on the caller's thread. A question is answered after the sending pass it starts.
        requests_.push_back({std::move(pattern), std::move(answer)});
    }
    wakeup_.notify_one();
}

void Replication::run()
{
    std::chrono::milliseconds retry = settings_.first_retry;
    // A pause of zero makes the first pass start at once instead of waiting for a sale.
    std::chrono::milliseconds pause{0};
    bool failing = false;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // While the server is away, a sale does not start another attempt; a question does.
            wakeup_.wait_for(lock, pause, [&] { return stopping_ || !requests_.empty() || (woken_ && !failing); });
            // After a wake the worker holds back for the settle time, so that sales close together
            // share one pass. A question or the program's end cuts this short.
            if (woken_ && requests_.empty())
                wakeup_.wait_for(lock, settings_.settle, [&] { return stopping_ || !requests_.empty(); });
            if (stopping_) return;
            // Cleared before the pass, not after it: a sale that comes in during the pass sets it
            // again and gets a pass of its own.
            woken_ = false;
        }
        const bool all_sent = replicate_now();
        answer_requests(central_ != nullptr);
        // Checked after the questions were answered, because a failed question drops the
        // connection as well.
        failing = central_ == nullptr || !all_sent;
        if (!failing) {
            retry = settings_.first_retry;
            pause = settings_.idle_poll;
        } else {
            // The pause takes the present value before it is doubled. With a first retry of 1 s
            // and a last one of 5 s, the pauses are 1, 2, 4, 5, 5 s, and a pass without failure
            // returns to the first value.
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
        // The path stands between quotes in the connection string, so a quote within it would end
        // it early. Such a journal is not replicated.
        if (path.find('"') != std::string::npos) return false;
        auto session = std::make_unique<soci::session>(*soci::factory_sqlite3(), "db=\"" + path + "\" timeout=5");
        soci::session& db = *session;
        const std::string marker = file_marker(journal_file_);
        std::string copied_notice;
        {
            // The tables, the check for a restored file and the new identity are committed
            // together. Otherwise a program ended in between could leave the new file marker
            // stored without the record of whose rows the file holds, and the restore would not be
            // noticed again.
            ImmediateTransaction transaction(db);
            db << create_state;
            db << create_changes;
            db << create_segments;
            db << create_change_trigger;
            const auto journal_id = state_value(db, "denik");
            const auto known_marker = state_value(db, "soubor");
            // All parts must be known: a new journal has no stored marker yet, and an unreadable
            // file gives an empty one. Neither is taken for a copy.
            if (journal_id && known_marker && !marker.empty() && *known_marker != marker) {
                // Restored from a backup or copied: a journal of its own from now on. What it holds
                // stays with the till it was sold under.
                set_state(db, "predchozi_denik", *journal_id);
                const auto dic = state_value(db, "dic_popl");
                // connect() stores dic_popl after the till was claimed, so its absence means that
                // this journal never got that far and has no former till to keep its rows under.
                if (dic) {
                    // The bound is the highest id held, not the highest sent. In a restored
                    // journal with receipts up to 120 of which 90 were sent, receipts 91 to 120
                    // still go under the former till, and 121 is the first to go under the
                    // configured one.
                    const long long receipts_to = max_id(db, "uctenky");
                    const long long items_to = max_id(db, "polozky");
                    const std::string provoz = state_value(db, "id_provoz").value_or("");
                    const std::string pokl = state_value(db, "id_pokl").value_or("");
                    db << "INSERT INTO centralni_useky (do_uctenky, do_polozky, dic_popl, id_provoz, id_pokl) "
                          "VALUES (:u, :p, :dic, :provoz, :pokl)",
                        soci::use(receipts_to), soci::use(items_to), soci::use(*dic), soci::use(provoz), soci::use(pokl);
                    copied_notice = "Databáze účtenek byla obnovena ze zálohy nebo zkopírována. Účtenky, které už "
                                    "obsahuje, zůstávají v centrálním deníku pod pokladnou " + *dic + " / " + provoz +
                                    " / " + pokl + " a žádná jiná je nepřepíše; nové se odesílají pod označením z "
                                    "konfigurace.ini.";
                }
                // Removing denik makes the next statement create a new journal id. Removing the
                // till keeps the later comparison with the configuration from treating the same
                // rows a second time. The send marks stay, so sending goes on where the file had
                // left off.
                db << "DELETE FROM centralni_stav WHERE klic IN ('denik', 'dic_popl', 'id_provoz', 'id_pokl')";
            }
            if (!state_value(db, "denik"))
                db << "INSERT INTO centralni_stav (klic, hodnota) VALUES ('denik', lower(hex(randomblob(16))))";
            // Stored at each opening, so the next one compares with the file used now.
            if (!marker.empty()) set_state(db, "soubor", marker);
            // Sent under an identity the configuration no longer gives: those rows stay with it.
            const auto dic = state_value(db, "dic_popl");
            const TillIdentity sent_as{dic.value_or(""), state_value(db, "id_provoz").value_or(""),
                                       state_value(db, "id_pokl").value_or("")};
            if (dic && sent_as != settings_.till) {
                long long receipts_to = state_number(db, mark_receipts);
                long long items_to = state_number(db, mark_items);
                long long before_receipts = 0, before_items = 0;
                soci::indicator state = soci::i_null;
                db << "SELECT max(do_uctenky), max(do_polozky) FROM centralni_useky", soci::into(before_receipts, state),
                    soci::into(before_items);
                if (state == soci::i_ok) {
                    receipts_to = std::max(receipts_to, before_receipts);
                    items_to = std::max(items_to, before_items);
                }
                if (receipts_to > 0 || items_to > 0)
                    db << "INSERT INTO centralni_useky (do_uctenky, do_polozky, dic_popl, id_provoz, id_pokl) "
                          "VALUES (:u, :p, :dic, :provoz, :pokl)",
                        soci::use(receipts_to), soci::use(items_to), soci::use(sent_as.dic_popl),
                        soci::use(sent_as.id_provoz), soci::use(sent_as.id_pokl);
                db << "DELETE FROM centralni_stav WHERE klic IN ('dic_popl', 'id_provoz', 'id_pokl')";
            }
            transaction.commit();
        }
        // The session becomes the member after the commit. If loading the state then fails, the
        // handler below resets it and the next pass opens everything anew.
        local_ = std::move(session);
        load_local_state();
        if (!copied_notice.empty()) dialogs_.message("Message", copied_notice);
        return true;
    } catch (const std::exception&) {
        // The journal itself tells the trader about a journal it cannot open; this waits.
        local_.reset();
        return false;
    }
}

void Replication::load_local_state()
{
    soci::session& db = *local_;
    journal_id_ = state_value(db, "denik").value_or("");
    predecessor_ = state_value(db, "predchozi_denik").value_or("");
    segments_.clear();
    Segment segment;
    // till_of() takes the first segment that fits, so the order in which the segments were added
    // has to be kept. fetch() refills the one `segment`, and push_back stores a copy of it.
    soci::statement query = (db.prepare << "SELECT do_uctenky, do_polozky, dic_popl, id_provoz, id_pokl FROM centralni_useky "
                                           "ORDER BY poradi",
                             soci::into(segment.receipts_to), soci::into(segment.items_to),
                             soci::into(segment.till.dic_popl), soci::into(segment.till.id_provoz),
                             soci::into(segment.till.id_pokl));
    query.execute();
    while (query.fetch()) segments_.push_back(segment);
}

const TillIdentity& Replication::till_of(const std::string& table, long long local_id) const
{
    // Receipts and items are numbered apart, hence a bound for each. With segments ending at
    // receipts 80 and 120, receipt 80 belongs to the first till, 100 to the second, and 121 to the
    // configured one. The reference points into segments_ or settings_ and holds until the
    // segments are loaded again.
    for (const Segment& segment : segments_)
        if (local_id <= (table == "uctenky" ? segment.receipts_to : segment.items_to)) return segment.till;
    return settings_.till;
}

void Replication::tell_once(Told kind, const std::string& text)
{
    // Each kind of message is shown once in the life of this object. Failed attempts repeat for as
    // long as the cause lasts, and without this the trader would get the same dialog at each
    // retry.
    if (!told_.insert(kind).second) return;
    dialogs_.message("Message", text);
}

std::optional<long long> Replication::behind_server(CentralJournal& central)
{
    for (const char* table : {"uctenky", "polozky"}) {
        // The server's last row of this till must exist here with the same number, time and BKP.
        // If the server has receipt 150 and a restored journal ends at 120, the row is missing; if
        // new sales have since reached 150, the row exists but its key differs. Both return 150. A
        // table with no rows on the server proves nothing and is skipped.
        const auto last = central.last_row(settings_.till, table);
        if (!last) continue;
        const auto local = local_key(*local_, table, last->mistni_id);
        if (!local || *local != *last) return last->mistni_id;
    }
    return std::nullopt;
}

bool Replication::connect()
{
    const TillIdentity& till = settings_.till;
    try {
        // The connection is built before the lock is taken, so the destructor does not wait for
        // central_mutex_ while the server is slow to answer.
        auto central = std::make_unique<CentralJournal>(settings_.connection, settings_.limits);
        {
            std::lock_guard lock(central_mutex_);
            central_ = std::move(central);
        }
        const auto owner = central_->owner(till);
        // A till may be written by the journal that owns it or by the journal restored from that
        // owner's file, which knows the old id as its predecessor. The predecessor is tested for
        // being empty so that a journal without one does not match by accident.
        bool refused = owner && *owner != journal_id_ && (predecessor_.empty() || *owner != predecessor_);
        if (!refused) {
            // This comes before the claim, so a journal that is behind the server leaves the
            // ownership as it was.
            if (const auto behind = behind_server(*central_)) {
                tell_once(Told::behind,
                          "Databáze účtenek pokladny " + till.dic_popl + " / " + till.id_provoz + " / " + till.id_pokl +
                              " je starší než centrální deník (obnovená záloha nebo zkopírovaná složka): centrální deník "
                              "má od této pokladny pod místním číslem " + std::to_string(*behind) +
                              " účtenku, kterou databáze nemá. Účtenky této pokladny se do centrálního deníku "
                              "neodesílají, aby ji nepřepsaly; v pokladně zůstávají uložené." + identity_fix);
                drop_connection();
                return false;
            }
            // The claim can still be turned down although owner() raised no objection, and it then
            // ends in the same message.
            refused = !central_->claim(till, journal_id_, predecessor_);
        }
        if (refused) {
            tell_once(Told::other_journal, till_text(till) +
                                               " už do centrálního deníku zapisuje z jiné databáze účtenek. Účtenky této "
                                               "pokladny se do něj neodesílají, aby nepřepsaly účtenky té druhé; v "
                                               "pokladně zůstávají uložené." + identity_fix);
            drop_connection();
            return false;
        }
        // Claimed: what is sent from now on went under this identity.
        ImmediateTransaction transaction(*local_);
        // The three values are stored in one transaction because open_local() reads them as one
        // identity. If the local journal is busy here, the connection is dropped, and nothing is
        // sent before the identity is on record.
        set_state(*local_, "dic_popl", till.dic_popl);
        set_state(*local_, "id_provoz", till.id_provoz);
        set_state(*local_, "id_pokl", till.id_pokl);
        transaction.commit();
        return true;
    } catch (const CentralError& error) {
        // Without a connection run() counts the pass as failed and waits for the retry time, and
        // the next pass starts with all the checks again.
        drop_connection();
        switch (error.kind()) {
        case CentralError::Kind::authentication:
            tell_once(Told::authentication, "Centrální deník účtenek odmítl přihlášení pokladny (" + std::string(error.what()) +
                                                "). Účtenky se dál ukládají v pokladně a odešlou se, jakmile bude dostupný.");
            break;
        case CentralError::Kind::schema:
            tell_once(Told::schema, "Centrální deník účtenek nepřijímá účtenky této pokladny (" + std::string(error.what()) +
                                        ") Účtenky se dál ukládají v pokladně a odešlou se, jakmile bude připravený.");
            break;
        case CentralError::Kind::unreachable:
        case CentralError::Kind::statement:
            tell_once(Told::unreachable, "Centrální deník účtenek není dostupný (" + std::string(error.what()) +
                                             "). Účtenky se dál ukládají v pokladně a odešlou se, jakmile bude dostupný.");
            break;
        }
        return false;
    } catch (const std::exception&) {
        // The local journal is busy: the next pass tries again.
        drop_connection();
        return false;
    }
}

void Replication::drop_connection()
{
    // The lock keeps the destructor from aborting a connection that is being destroyed.
    std::lock_guard lock(central_mutex_);
    central_.reset();
}

bool Replication::replicate_now()
{
    // The local journal comes first: connect() needs its id, its predecessor and its rows for the
    // checks. An existing connection was claimed when it was made and is used again without
    // asking.
    if (!open_local()) return false;
    if (!central_ && !connect()) return false;
    return send_waiting();
}

bool Replication::send_waiting()
{
    // Sales kept beside the journal go to the shop too; the next pass tries again.
    (void)write_kept_writes(journal_file_);
    // A refused row or a server error drops the connection, so the next pass goes through
    // connect() and its checks again. A failure of the local journal keeps it, and the next pass
    // goes straight to sending.
    try {
        // Items before their receipt: a receipt on the server always has its items there.
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                // Tested once per round, so that a long backlog does not hold up the program's end
                // for longer than the batches in hand.
                if (stopping_) return false;
            }
            bool more = send_table("polozky", mark_items);
            // The call stands left of || so that it is made in each round; the other way round, a
            // full batch of items would skip the receipts. The loop ends after a round in which no
            // call filled its batch.
            more = send_table("uctenky", mark_receipts) || more;
            more = send_changes() || more;
            if (!more) return true;
        }
    } catch (const Refused& refused) {
        const TillIdentity& till = till_of(refused.table, refused.id);
        tell_once(Told::refused, "Centrální deník odmítl " + std::string(refused.table == "uctenky" ? "účtenku" : "položku") +
                                     " s místním číslem " + std::to_string(refused.id) + " pokladny " + till.dic_popl +
                                     " / " + till.id_provoz + " / " + till.id_pokl +
                                     ": pod tímto číslem už má jinou a ta zůstala. Tato účtenka zůstává uložená v pokladně "
                                     "a další se do centrálního deníku neodesílají." + identity_fix);
        // Dropping the connection marks the pass as failed. Later passes check the till again and
        // meet the same row, as the mark has stopped before it.
        drop_connection();
        return false;
    } catch (const CentralError& error) {
        if (error.kind() == CentralError::Kind::schema)
            tell_once(Told::schema, "Centrální deník účtenek nepřijímá účtenky této pokladny (" + std::string(error.what()) +
                                        ") Účtenky se dál ukládají v pokladně a odešlou se, jakmile bude připravený.");
        // Otherwise mostly the server going away: quiet; the next attempt connects again and says why not.
        drop_connection();
        return false;
    } catch (const std::exception&) {
        // The local journal is busy (another program holds it): the rows wait for the next pass.
        return false;
    }
}

void Replication::store_rows(const std::string& table, const JournalRows& rows,
                             const std::function<void(long long)>& sent_up_to)
{
    // Consecutive rows of one till go together; a refused row stops the batch there.
    std::size_t begin = 0;
    // With a segment that ends at 80, rows 79, 80 and 81 go as two groups, {79, 80} under the
    // former till and {81} under the next. The callers order the rows by id, which lets a group's
    // last row stand for all before it.
    while (begin < rows.rows.size()) {
        const TillIdentity& till = till_of(table, std::stoll(*rows.rows[begin].front()));
        std::size_t end = begin + 1;
        while (end < rows.rows.size() && till_of(table, std::stoll(*rows.rows[end].front())) == till) ++end;
        JournalRows group{rows.columns, {rows.rows.begin() + static_cast<std::ptrdiff_t>(begin),
                                         rows.rows.begin() + static_cast<std::ptrdiff_t>(end)}};
        const std::vector<long long> refused = central_->store(till, table, group, journal_id_);
        if (!refused.empty()) {
            // In a group from 41 to 60 with 52 and 55 refused, progress is recorded up to 51 and
            // the exception names 52. The mark does not pass a refused row, since later runs look
            // only above it. With id 1 refused there is nothing before it to record.
            const long long first = *std::min_element(refused.begin(), refused.end());
            if (first > 1) sent_up_to(first - 1);
            throw Refused{table, first};
        }
        // Reported after the server has taken the group. If the program ends between the two, the
        // same rows are sent again.
        sent_up_to(std::stoll(*group.rows.back().front()));
        begin = end;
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
    store_rows(table, rows, [&](long long id) {
        // When the first row of a batch is refused, the id reported is the one before it, which
        // may be no higher than the mark already stored; the test avoids a needless write and
        // never moves the mark back.
        if (id > mark) set_state(db, mark_key, std::to_string(id));
    });
    // A full batch may have more behind it. With a batch of 100, exactly 100 waiting rows cost one
    // more query that finds none; 99 end it at once.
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
    // Kept outside the lambda because store_rows() may call it once per group: each call goes on
    // from the row where the last one stopped, and versions is read at the same index.
    std::size_t done = 0;
    const auto forget_sent = [&](long long up_to) {
        ImmediateTransaction transaction(db);
        for (; done < rows.rows.size() && std::stoll(*rows.rows[done].front()) <= up_to; ++done) {
            const std::string id = *rows.rows[done].front();
            // If the row was read at version 1 and changed to version 2 while on its way, nothing
            // is deleted and the receipt goes again in a later batch. Both values are bound as
            // text, and SQLite compares them as numbers because the columns are INTEGER.
            db << "DELETE FROM centralni_zmeny WHERE id = :id AND verze = :verze", soci::use(id), soci::use(versions[done]);
        }
        transaction.commit();
    };
    store_rows("uctenky", rows, forget_sent);
    return static_cast<long long>(rows.rows.size()) == limit;
}

void Replication::answer_requests(bool connected)
{
    std::deque<ShopTotalsRequest> requests;
    {
        std::lock_guard lock(mutex_);
        // The queue is emptied under the lock and answered outside it, so an answer may ask the
        // next question without blocking on the mutex, and callers need not wait for the server.
        requests.swap(requests_);
    }
    for (auto& request : requests) {
        std::optional<std::vector<std::string>> totals;
        if (connected && central_) {
            try {
                totals = central_->totals_like(request.pattern);
            } catch (const CentralError&) {
                // With the connection gone, the questions still in this batch find no central_ and
                // get nullopt, like the one that failed.
                drop_connection();
            }
        }
        request.answer(std::move(totals));
    }
}

std::optional<ReplicationBacklog> Replication::backlog()
{
    try {
        // A session of its own, apart from local_, keeps this count from sharing a database handle
        // with the worker.
        auto session = std::make_unique<soci::session>(*soci::factory_sqlite3(),
                                                       "db=\"" + journal_file_.string() + "\" timeout=5");
        soci::session& db = *session;
        // The two tables read below may not exist yet if the journal has not been opened for
        // replication. Without marks both count as 0, and the whole journal is reported as
        // waiting.
        db << create_state;
        db << create_changes;
        ReplicationBacklog backlog;
        const long long receipts_mark = state_number(db, mark_receipts);
        const long long items_mark = state_number(db, mark_items);
        db << "SELECT count(*) FROM uctenky WHERE id > :mark", soci::into(backlog.receipts), soci::use(receipts_mark);
        db << "SELECT count(*) FROM polozky WHERE id > :mark", soci::into(backlog.items), soci::use(items_mark);
        // Changes of rows above the mark are left out, as those receipts are already counted as
        // unsent.
        db << "SELECT count(*) FROM centralni_zmeny WHERE id <= :mark", soci::into(backlog.changes),
            soci::use(receipts_mark);
        return backlog;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> journal_columns(const std::filesystem::path& journal_file, const std::string& table)
{
    // Unlike backlog(), this lets a failure to open or read the journal reach the caller as an
    // exception. The names come with id first, in the order read_rows() uses.
    soci::session db(*soci::factory_sqlite3(), "db=\"" + journal_file.string() + "\" timeout=5");
    return local_columns(db, table);
}

}  // namespace nobrel::storage
