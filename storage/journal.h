#pragma once
#include "core/user_dialogs.h"
#include "core/vat_rates.h"
#include "receipts/daily_takings.h"
#include "receipts/uctenka.h"
#include "storage/journal_reading.h"
#include "storage/pending_writes.h"
#include "storage/printed_receipts.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace soci {
class session;
}

namespace nobrel::storage {

/// The query of the day's takings, LIKE with a bound pattern, each number once
/// (last_row_of_number); by the time of sale, like the day close, so a receipt resent on a later
/// day stays in the day it was sold. An index on datum_trzby keeps it fast on a journal of many years.
inline const std::string day_totals_query =
    std::string("SELECT cenacelkem FROM uctenky WHERE datum_trzby LIKE :pattern AND ") + last_row_of_number;

/// How long a statement waits for another program (a backup, the sqlite3 tool, a report) to
/// let go of the database before the journal keeps the write for later.
inline constexpr std::chrono::seconds journal_busy_timeout{5};

/// The journal column of a rate's VAT base: "dph12zaklad".
inline std::string rate_base_column(int rate) { return "dph" + std::to_string(rate) + "zaklad"; }
/// The journal column of a rate's VAT: "dph12".
inline std::string rate_vat_column(int rate) { return "dph" + std::to_string(rate); }
/// False for 0, 10, 15 and 21 %, whose columns every journal has (and 0 % has no VAT column).
inline bool has_own_columns(int rate) { return rate != 0 && rate != 10 && rate != 15 && rate != 21; }

/// A request kept in a journal row because its queue file could not be written.
struct KeptRequest {
    std::string fallback;  ///< the queue file name the row carries (no such file exists)
    std::string xml;       ///< the request, as the queue file would have held it
};

/// A receipt number's registration as its journal row holds it.
struct RegisteredReceipt {
    std::string fik_kod;  ///< the FIK; empty while its request waits in the queue
    std::string bkp;
    std::string pkp;
};

/// What the journal says of a receipt number at a till.
struct NumberLookup {
    bool read = false;  ///< false: the journal could not be read, or writes still wait beside it
    std::optional<RegisteredReceipt> registered;  ///< its last row with a FIK or a waiting request
};

/// An imported receipt's row, found by its key.
struct ImportedReceipt {
    std::string cislo_uctenky;
    std::string bkp;
    bool printed = false;
};

/// What the journal says of an import key.
struct ImportLookup {
    bool read = false;  ///< false: the journal could not be read, or writes still wait beside it
    std::optional<ImportedReceipt> journalled;
};

/// The receipt journal data.sqlite (SQLite through SOCI), open for the whole run.
///
/// Text is stored in windows-1250, as in the journals of existing installations, and every value
/// is bound, never pasted into a statement. Nothing here throws: when the file cannot be opened or
/// a statement fails, the trader is told once in a message box and the program goes on; a closed
/// journal tries to open again at its next use.
///
/// A write that still finds the database held by another program after the busy timeout, that
/// the database refuses (a full disk, a read-only folder), or that finds the journal impossible
/// to open (locked, damaged), is kept in the folder beside it (pending_folder) and written, in
/// order, at the next use of the journal or at write_kept; when not even that folder takes it,
/// it waits in memory. The trader hears of every write the disk refused or a closed journal
/// kept, and of one waiting for another program only when it cannot be kept. A write the
/// database refuses for another reason is told and not kept.
///
/// A result (doplnfik) completes exactly one row, the last one of its queue file and BKP. One
/// that finds no row is never dropped: written at once, it leaves the queue file in place;
/// written from the folder, its file stays there as "<n>.txt.bez-radku". Either way the trader
/// is told once per run that the sale is registered and what to keep.
class Journal final : public receipts::DayTotals {
public:
    /// Opens the file, creating it and its tables `uctenky` and `polozky` when missing, and
    /// writes what was kept from an earlier run. The table has the columns of every journal
    /// (0, 10, 15 and 21 %) and no others.
    Journal(std::filesystem::path file, UserDialogs& dialogs, std::chrono::seconds busy_timeout = journal_busy_timeout);
    /// The same, and `uctenky` gets the columns dph<rate>zaklad and dph<rate> of each rate that
    /// has none (12 % for "21;12;0"), added to an existing journal too.
    Journal(std::filesystem::path file, UserDialogs& dialogs, const VatRates& rates,
            std::chrono::seconds busy_timeout = journal_busy_timeout);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    /// True while the database is open.
    bool is_open() const { return session_ != nullptr; }

    /// Stores a fresh exchange's receipt: its item rows (see item_rows), its receipt row and its
    /// import key, when it has one, in one transaction. Apostrophes of the items text become double quotes in both tables;
    /// datum_uctenky and datum_trzby both get datum_trzby, the exchange's casovaeet; xml is the
    /// receipt's xml (the request until an answer completes the row), kept as the request's own
    /// UTF-8. True when stored or kept on disk for later; false when it waits only
    /// in memory or the journal cannot be opened (the trader has been told).
    bool zapisuctenku(const receipts::uctenka& receipt);

    /// Completes the row of a resent receipt that was accepted or refused: datum_uctenky becomes
    /// the resend's casovaeet and fik_kod the FIK or the error text, in the last row whose
    /// fallback is the queue file's name without its folder and, when `bkp` is given, whose BKP
    /// it is. True when that row took it or the update is kept on disk for later; false when no
    /// row matched (the trader has been told; keep the queue file) or it was not kept.
    bool doplnfik(const std::string& queue_file, const std::string& casovaeet, const std::string& fik_kod,
                  const std::string& bkp = {}, const std::string& cislo_uctenky = {});

    /// Completes the row of a fresh exchange, journalled before its first send under the queue
    /// name `fallback` with its request: the gateway's answer `fik_kod` (FIK or error text) goes
    /// in and the row's queue name and request go, in the last row of that name and BKP. True
    /// when that row took it (or had it already) or the write is kept on disk for later; false
    /// when no row matched (the trader has been told) or it was not kept.
    bool complete_fresh(const std::string& fallback, const std::string& bkp, const std::string& fik_kod,
                        const std::string& cislo_uctenky);

    /// The row journalled with that import key (uctenka::import_key), if any; kept writes go first.
    ImportLookup imported_receipt(const std::string& import_key);

    /// Notes a receipt printed without registration after the trader confirmed it, for the day
    /// close; `vytisteno` as times of sale are kept. False when it could not be written now.
    bool note_unregistered_print(const std::string& cislo_uctenky, const std::string& id_pokl,
                                 const std::string& celkem, const std::string& vytisteno);

    /// Marks the last row of that receipt number, till and BKP (or its first printed piece)
    /// printed (see printed_receipts.h), once its receipt or a copy came out of the printer.
    /// Never waits for another program: a busy journal gets the mark from the kept writes.
    /// True when marked or kept on disk.
    bool mark_printed(const std::string& cislo_uctenky, const std::string& id_pokl, const std::string& bkp);

    /// The registered rows that were never marked printed, for the start-up message; empty when
    /// there are none or the journal cannot be read now (marks still kept beside it come first).
    std::vector<UnprintedReceipt> unprinted_receipts();

    /// Writes what waits beside the journal or in memory, without waiting for another program
    /// (a timer calls it every few seconds). True when nothing waits any more.
    bool write_kept();

    /// What waits only in memory, for the trader at closing ("účtenka 15 (55.00 Kč)" …); empty
    /// when every write is in the journal or kept on disk.
    std::vector<std::string> held_in_memory() const;

    /// The requests kept in rows (xml) that have no FIK or error text yet, in the order stored.
    /// Empty when the journal cannot be read; rows still kept beside it come once written.
    std::vector<KeptRequest> kept_requests();

    /// The last row of that receipt number and till (id_pokl) that is registered (a FIK) or waits
    /// to be (no FIK or error text yet, its request queued); writes kept beside the journal go in
    /// first. A number found here must never be registered again.
    NumberLookup registered_receipt(const std::string& cislo_uctenky, const std::string& id_pokl);

    /// Nothing while writes wait beside the journal: the takings would come out short.
    std::optional<std::vector<std::string>> totals_like(const std::string& pattern) override;

    /// Called on the writing thread after every write that reached the database (the central
    /// journal's replication wakes up); it must return at once.
    void on_written(std::function<void()> hook) { written_ = std::move(hook); }

    /// Where writes wait that the database did not take in time: "<file name>-nezapsane".
    std::filesystem::path pending_folder() const { return pending_.folder(); }

private:
    bool open(bool tell_failure, std::chrono::milliseconds wait);
    void tell(const std::string& text);
    bool store(const PendingWrite& write);
    /// `from_file`: the write comes from a kept file, which a kill may have left behind after
    /// its rows were committed. False when a result found no row to complete.
    bool write_now(const PendingWrite& write, bool from_file = false);
    bool write_pending();
    /// Tells, once per run, of each result kept beside the journal that found no row.
    void tell_rowless_results();
    /// Tells, once per run and queue file, of a result that found no row while its queue file stays.
    void tell_rowless(const PendingWrite& write);

    std::filesystem::path file_;
    UserDialogs& dialogs_;
    std::chrono::seconds busy_timeout_;
    PendingWrites pending_;
    std::unique_ptr<soci::session> session_;
    std::deque<PendingWrite> unwritten_;  ///< kept nowhere on disk; after every kept file
    std::string failure_;                 ///< why the database refused the last write, when not busy
    std::vector<int> further_rates_;  ///< rates beyond 0, 10, 15 and 21 %, with columns of their own
    std::function<void()> written_;
    std::set<std::string> told_rowless_;  ///< queue files and kept files already told of having no row
};

/// Writes the writes kept beside the journal file, if any, so that a reader on a connection of
/// its own (report, export, copy, backup, replication) finds every sale. Nothing when nothing
/// waits beside the file any more; else why (Czech), with what the journal had to say.
std::optional<std::string> write_kept_writes(const std::filesystem::path& file);

}  // namespace nobrel::storage
