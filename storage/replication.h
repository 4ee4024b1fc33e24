#pragma once
#include "core/user_dialogs.h"
#include "storage/central_journal.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace soci {
class session;
}

namespace nobrel::storage {

/// How a till copies its journal to the shop's central journal.
struct ReplicationSettings {
    std::string connection;  ///< libpq connection string, password included: never shown or written
    TillIdentity till;       ///< the till's identity as configured: the rows not sent yet go under it
    CentralLimits limits = {};  ///< how long the server may take over a statement
    std::size_t batch_rows = 500;
    /// A sale wakes the worker this long after it: the rows of a busy moment go together, and the
    /// worker's own writes to the journal stay out of the way of the next sale's.
    std::chrono::milliseconds settle{std::chrono::milliseconds(150)};
    std::chrono::milliseconds idle_poll{std::chrono::seconds(10)};  ///< looks for rows nobody announced
    std::chrono::milliseconds first_retry{std::chrono::seconds(1)};
    std::chrono::milliseconds last_retry{std::chrono::minutes(2)};  ///< the backoff's ceiling
};

/// What the local journal still has to send, for tests and the trader's questions.
struct ReplicationBacklog {
    long long receipts = 0;  ///< rows of uctenky not yet sent
    long long items = 0;     ///< rows of polozky not yet sent
    long long changes = 0;   ///< sent rows of uctenky changed since (a FIK of a resend)
    bool operator==(const ReplicationBacklog&) const = default;
};

/// Copies the rows of the till's journal (data.sqlite) to the central journal, on a worker
/// thread of its own: in batches, in the order stored, with retries and a growing pause while the
/// server cannot be reached. What has been sent is marked in the journal itself (the table
/// `centralni_stav` holds the last id sent of each table; `centralni_zmeny`, filled by a trigger,
/// the receipt rows changed since), so a restart goes on where the last run stopped, and a row
/// sent twice (a run killed between the server's commit and the mark) is stored once.
///
/// A journal file knows whether it is the one it was (its inode and birth time): a journal restored
/// from a backup or copied takes a new id, and its rows up to then stay with the till they were
/// sold under. Rows already sent stay under the identity they went with when the configuration
/// changes (`centralni_useky`). The server never lets a row replace another receipt; a journal that
/// lacks what the server holds for its till, or a till another journal writes for, sends nothing
/// and the trader is told the fix.
///
/// The main thread only wakes the worker. A connection that fails is told to the trader once per
/// run and kind (refused, wrong password, a journal that is not this till's); the dialogs are
/// called from the worker thread and must pass the message on without waiting for the trader.
class Replication {
public:
    /// Starts the worker when `start_worker`; without it, `replicate_now` does the work (tests).
    Replication(std::filesystem::path journal_file, ReplicationSettings settings, UserDialogs& dialogs,
                bool start_worker = true);
    /// Stops the worker, cutting a statement that runs; rows not sent yet wait in the journal for
    /// the next run.
    ~Replication();
    Replication(const Replication&) = delete;
    Replication& operator=(const Replication&) = delete;

    /// Tells the worker that the journal has new rows; returns at once.
    void wake();

    /// One pass on the calling thread: sends what is waiting. True when nothing is left unsent.
    bool replicate_now();

    /// Asks for the whole shop's receipt totals of a day (a LIKE pattern of datum_uctenky); the
    /// answer comes on the worker thread, after this till's waiting rows have been sent, nullopt
    /// when the central journal cannot be reached.
    void request_shop_totals(std::string pattern,
                             std::function<void(std::optional<std::vector<std::string>>)> answer);

    /// What the journal still has to send; nullopt when it cannot be read.
    std::optional<ReplicationBacklog> backlog();

private:
    /// Rows up to these local ids went (or go) under that till.
    struct Segment {
        long long receipts_to = 0;
        long long items_to = 0;
        TillIdentity till;
    };
    enum class Told { unreachable, authentication, statement, schema, other_journal, behind, refused };

    struct ShopTotalsRequest {
        std::string pattern;
        std::function<void(std::optional<std::vector<std::string>>)> answer;
    };

    void run();
    bool open_local();
    void load_local_state();
    bool connect();
    std::optional<long long> behind_server(CentralJournal& central);
    bool send_waiting();
    bool send_table(const std::string& table, const std::string& mark_key);
    bool send_changes();
    void store_rows(const std::string& table, const JournalRows& rows, const std::function<void(long long)>& sent_up_to);
    const TillIdentity& till_of(const std::string& table, long long local_id) const;
    void answer_requests(bool connected);
    void tell_once(Told kind, const std::string& text);
    void drop_connection();

    std::filesystem::path journal_file_;
    ReplicationSettings settings_;
    UserDialogs& dialogs_;

    std::unique_ptr<soci::session> local_;
    std::mutex central_mutex_;  // guards the pointer, so that stopping can cut a running statement
    std::unique_ptr<CentralJournal> central_;
    std::string journal_id_;
    std::string predecessor_;  ///< the journal this one was restored or copied from
    std::vector<Segment> segments_;
    std::set<Told> told_;

    std::mutex mutex_;  // guards the wake flag, stop flag and requests
    std::condition_variable wakeup_;
    bool woken_ = false;
    bool stopping_ = false;
    std::deque<ShopTotalsRequest> requests_;
    std::thread worker_;
};

/// The columns of a journal table (`uctenky` or `polozky`) of that journal file, "id" first.
/// Throws when the file cannot be read.
std::vector<std::string> journal_columns(const std::filesystem::path& journal_file, const std::string& table);

}  // namespace nobrel::storage
