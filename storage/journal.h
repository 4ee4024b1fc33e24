#pragma once
#include "core/user_dialogs.h"
#include "receipts/daily_takings.h"
#include "receipts/uctenka.h"
#include "storage/pending_writes.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace soci {
class session;
}

namespace nobrel::storage {

/// The query of the day's takings, LIKE with a bound pattern; an index on datum_uctenky keeps it
/// fast on a journal of many years.
inline constexpr const char* day_totals_query = "SELECT cenacelkem FROM uctenky WHERE datum_uctenky LIKE :pattern";

/// How long a statement waits for another program (a backup, the sqlite3 tool, a report) to
/// let go of the database before the journal keeps the write for later.
inline constexpr std::chrono::seconds journal_busy_timeout{5};

/// A request kept in a journal row because its queue file could not be written.
struct KeptRequest {
    std::string fallback;  ///< the queue file name the row carries (no such file exists)
    std::string xml;       ///< the request, as the queue file would have held it
};

/// The receipt journal data.sqlite (SQLite through SOCI), open for the whole run.
///
/// Text is stored in windows-1250, as in the journals of existing installations, and every value
/// is bound, never pasted into a statement. Nothing here throws: when the file cannot be opened or
/// a statement fails, the trader is told once in a message box and the program goes on; a closed
/// journal tries to open again at its next use.
///
/// A write that still finds the database held by another program after the busy timeout is
/// kept in the folder beside it (pending_folder) and written, in order, at the next use of the
/// journal; the trader hears of it only when it cannot be kept either.
class Journal final : public receipts::DayTotals {
public:
    /// Opens the file, creating it and its tables `uctenky` and `polozky` when missing, and
    /// writes what was kept from an earlier run.
    Journal(std::filesystem::path file, UserDialogs& dialogs, std::chrono::seconds busy_timeout = journal_busy_timeout);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    /// True while the database is open.
    bool is_open() const { return session_ != nullptr; }

    /// Stores a fresh exchange's receipt: its item rows (see item_rows) and its receipt row, in one
    /// transaction. Apostrophes of the items text become double quotes in both tables;
    /// datum_uctenky and datum_trzby both get datum_trzby, the exchange's casovaeet; xml is the
    /// receipt's xml (empty, unless its request could not be queued as a file), kept as the
    /// request's own UTF-8. True when stored or kept for later; false when neither (the trader
    /// has been told).
    bool zapisuctenku(const receipts::uctenka& receipt);

    /// Completes the rows of a resent receipt that was accepted or refused: datum_uctenky becomes
    /// the resend's casovaeet and fik_kod the FIK or the error text, in the rows whose fallback is
    /// the queue file's name without its folder. False when the update was neither made nor kept.
    bool doplnfik(const std::string& queue_file, const std::string& casovaeet, const std::string& fik_kod);

    /// The requests kept in rows (xml) that have no FIK or error text yet, in the order stored.
    /// Empty when the journal cannot be read; rows still kept beside it come once written.
    std::vector<KeptRequest> kept_requests();

    /// Nothing while writes wait beside the journal: the takings would come out short.
    std::optional<std::vector<std::string>> totals_like(const std::string& pattern) override;

    /// Called on the writing thread after every write that reached the database (the central
    /// journal's replication wakes up); it must return at once.
    void on_written(std::function<void()> hook) { written_ = std::move(hook); }

    /// Where writes wait that the database did not take in time: "<file name>-nezapsane".
    std::filesystem::path pending_folder() const { return pending_.folder(); }

private:
    bool open(bool tell_failure);
    void tell(const std::string& text);
    bool store(const PendingWrite& write);
    void write_now(const PendingWrite& write);
    bool write_pending();

    std::filesystem::path file_;
    UserDialogs& dialogs_;
    std::chrono::seconds busy_timeout_;
    PendingWrites pending_;
    std::unique_ptr<soci::session> session_;
    std::function<void()> written_;
};

}  // namespace nobrel::storage
