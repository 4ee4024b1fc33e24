#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace soci {
class session;
}
struct pg_cancel;

namespace nobrel::storage {

/// The till a journal belongs to, as configured: together with a row's local id the key of
/// that row in the central journal.
struct TillIdentity {
    std::string dic_popl;
    std::string id_provoz;
    std::string id_pokl;
    bool operator==(const TillIdentity&) const = default;
};

/// Rows of one journal table as text (UTF-8), NULL as nullopt; the first column is the local id.
struct JournalRows {
    std::vector<std::string> columns;  ///< names, "id" first
    std::vector<std::vector<std::optional<std::string>>> rows;
};

/// What tells one receipt from another under the same local id: a row arriving with other
/// values is another receipt and never replaces the stored one.
struct ReceiptKey {
    long long mistni_id = 0;
    std::optional<std::string> cislo_uctenky;
    std::optional<std::string> datum_trzby;
    std::optional<std::string> bkp;
    bool operator==(const ReceiptKey&) const = default;
};

/// The central journal refused or lost the connection, or a statement failed there. The text
/// never holds the connection string (nor so the password).
class CentralError : public std::runtime_error {
public:
    /// `schema`: the server's tables need the shop's set-up step (an older schema, a column the
    /// till's role may not add).
    enum class Kind { unreachable, authentication, statement, schema };
    CentralError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

/// How long the central journal may take: the server ends a statement after `statement` (and a
/// transaction left idle as long); a server that does not even do that (a stopped backend) is
/// cut off by the till `grace` later.
struct CentralLimits {
    std::chrono::milliseconds statement{std::chrono::seconds(10)};
    std::chrono::milliseconds grace{std::chrono::seconds(3)};
};

/// The version of the central schema this build creates.
inline constexpr int central_schema_version = 2;

/// The shop's central journal on a PostgreSQL server (SOCI's PostgreSQL back end): receipts and
/// items of every till in the schema `nobrel`, keyed by the till's identity and the row's local
/// id. A row sent again updates itself; a row of another receipt under a stored key is refused
/// and logged on the server. Not thread-safe: one thread uses it, apart from `abort`.
class CentralJournal {
public:
    /// Connects with a libpq connection string (the password may be in it). A schema older than
    /// this build's is migrated when the role may do so; otherwise CentralError (schema).
    /// Throws CentralError.
    explicit CentralJournal(const std::string& connection, CentralLimits limits = {});
    ~CentralJournal();
    CentralJournal(const CentralJournal&) = delete;
    CentralJournal& operator=(const CentralJournal&) = delete;

    /// The shop's set-up step, run by the schema's owner: creates or migrates the schema and
    /// adds the given columns of the tills' tables. Throws CentralError.
    static void prepare(const std::string& connection, const std::vector<std::string>& receipt_columns,
                        const std::vector<std::string>& item_columns);

    /// From any thread: cancels the running statement and cuts the connection; every later
    /// call throws. For a program that ends.
    void abort();

    /// The journal registered as writing for the till, nullopt when none is.
    std::optional<std::string> owner(const TillIdentity& till);

    /// Registers the local journal as the one that writes for the till: when no journal does,
    /// or `predecessor` (the journal this one was restored or copied from) did. False when
    /// another journal writes for it.
    bool claim(const TillIdentity& till, const std::string& journal_id, const std::string& predecessor = {});

    /// The till's receipt (`uctenky`) or item row with the highest local id, nullopt when none.
    std::optional<ReceiptKey> last_row(const TillIdentity& till, const std::string& table);

    /// Stores rows of `uctenky` or `polozky` in one transaction. A row whose key holds another
    /// receipt is left as it is, logged on the server with `journal_id`, and its local id
    /// returned; the others are stored.
    std::vector<long long> store(const TillIdentity& till, const std::string& table, const JournalRows& rows,
                                 const std::string& journal_id = {});

    /// The whole shop's cenacelkem of every receipt sold (datum_trzby) on a day LIKE the pattern.
    std::vector<std::string> totals_like(const std::string& pattern);

    /// Every receipt of the shop whose datum_uctenky is LIKE the pattern ("2024-03-05%" a day,
    /// "2024-03-%" a month), by time of sale (datum_trzby), then till, then local id; the columns begin with the till's identity
    /// (pokladna_dic, pokladna_provoz, pokladna_id, mistni_id). For the whole shop's day close and
    /// the accountant's export.
    JournalRows receipts_like(const std::string& pattern);

    /// Every item row of the shop whose datum_trzby is LIKE the pattern, ordered like receipts_like.
    JournalRows items_like(const std::string& pattern);

    /// Every receipt of the shop sold (datum_trzby) on the days from `first_day` to `last_day`
    /// (both "YYYY-MM-DD"), columns and order as receipts_like.
    JournalRows receipts_sold(const std::string& first_day, const std::string& last_day);

    /// Every item row of the shop sold on those days, columns and order as receipts_like.
    JournalRows items_sold(const std::string& first_day, const std::string& last_day);

    /// The rows of `uctenky` or `polozky` sold on those days, one by one, in the order of
    /// receipts_sold, without holding them all: for a year's export.
    using RowVisitor = std::function<void(const std::vector<std::string>& columns,
                                          const std::vector<std::optional<std::string>>& row)>;
    void each_sold(const std::string& table, const std::string& first_day, const std::string& last_day,
                   const RowVisitor& visit);

    /// The whole shop's day close of a day ("YYYY-MM-DD") summed on the server, in one statement:
    /// amounts in whole haléře, each stored amount read as the till reads it (`hundredths`).
    /// Rows, by the column `druh`:
    /// - "obchod", once: `pocet`, `celkem`, the first and last receipt sold (`prvni_pokladna`,
    ///   `prvni`, `posledni_pokladna`, `posledni`), and for every rate N of the table `zakladN`,
    ///   `dphN` and `sazbaN` ("true" when a receipt of the day has the rate's base or VAT);
    /// - "pokladna", a row per till that sold (`pokladna_dic`, `pokladna_provoz`, `pokladna_id`),
    ///   the same columns for that till;
    /// - "bez_fik", a receipt whose `fik_kod` holds no FIK, with its till, `prvni` its number,
    ///   in the order sold.
    JournalRows day_close_rows(const std::string& day);

    /// The statement day_close_rows sends, for comparison.
    std::string day_close_statement(const std::string& day) const;

    /// The server's plan (EXPLAIN) of the query each_sold and the *_sold reads run.
    std::string sold_plan(const std::string& table, const std::string& first_day, const std::string& last_day);

    /// The names of the columns the server keeps for `uctenky` or `polozky`.
    std::vector<std::string> columns(const std::string& table);

private:
    class Watch;
    friend class Watch;

    int schema_version();
    void migrate();
    void add_missing_columns(const std::string& table, const std::vector<std::string>& columns);
    void select_each(const std::string& table, const std::string& condition, const std::vector<std::string>& values,
                     const RowVisitor& visit);
    JournalRows select_where(const std::string& table, const std::string& condition, std::vector<std::string> values);
    JournalRows select_sold(const std::string& table, const std::string& first_day, const std::string& last_day);
    JournalRows run_text_query(const std::string& query, std::vector<std::string> columns);
    [[noreturn]] void rethrow(const std::exception& error);
    void cut_off();
    void watch();
    void stop_watching();

    CentralLimits limits_;
    std::unique_ptr<soci::session> session_;
    std::vector<std::string> receipt_columns_;
    std::vector<std::string> item_columns_;

    // The watchdog: a statement running past its deadline, or an abort, cuts the connection.
    std::mutex watch_mutex_;
    std::condition_variable watch_wakeup_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool closing_ = false;
    std::atomic<bool> cut_{false};
    std::atomic<bool> timed_out_{false};
    std::uint64_t watched_ = 0;  ///< counts statements, so the watchdog knows a new deadline
    pg_cancel* cancel_ = nullptr;
    int socket_ = -1;
    std::thread watchdog_;
};

}  // namespace nobrel::storage
