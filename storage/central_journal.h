#pragma once
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace soci {
class session;
}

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

/// The central journal refused or lost the connection, or a statement failed there. The text
/// never holds the connection string (nor so the password).
class CentralError : public std::runtime_error {
public:
    enum class Kind { unreachable, authentication, statement };
    CentralError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

/// The shop's central journal on a PostgreSQL server (SOCI's PostgreSQL back end): receipts and
/// items of every till in the schema `nobrel`, keyed by the till's identity and the row's local
/// id, so that a row sent again replaces itself. Every column a till's table has is kept; a
/// column the server has not seen yet is added on the way. Not thread-safe: one thread uses it.
class CentralJournal {
public:
    /// Connects with a libpq connection string (the password may be in it) and creates or
    /// migrates the schema. Throws CentralError.
    explicit CentralJournal(const std::string& connection);
    ~CentralJournal();
    CentralJournal(const CentralJournal&) = delete;
    CentralJournal& operator=(const CentralJournal&) = delete;

    /// Registers the local journal (its random id) as the one that writes for the till. False when
    /// another journal already does: its rows would be overwritten by this one's ids.
    bool claim(const TillIdentity& till, const std::string& journal_id);

    /// Stores rows of `uctenky` or `polozky` in one transaction, replacing rows stored before.
    void store(const TillIdentity& till, const std::string& table, const JournalRows& rows);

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

    /// The names of the columns the server keeps for `uctenky` or `polozky`.
    std::vector<std::string> columns(const std::string& table);

private:
    void migrate();
    void add_missing_columns(const std::string& table, const std::vector<std::string>& columns);
    JournalRows select_where(const std::string& table, const std::string& condition, std::vector<std::string> values);

    std::unique_ptr<soci::session> session_;
    std::vector<std::string> receipt_columns_;
    std::vector<std::string> item_columns_;
};

/// The version of the central schema this build creates.
inline constexpr int central_schema_version = 1;

}  // namespace nobrel::storage
