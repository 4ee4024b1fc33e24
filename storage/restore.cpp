/*
 * Puts a backup's files back into a working folder, refusing when that would lose receipts. The
 * checks come first and only read: the backup itself, the presence of the journal in it, then
 * whether the working folder holds sales that the backup lacks. Only after they pass are the files
 * to be replaced moved into a dated folder, and the backup's files copied in one by one. Each way
 * out returns a success flag with a Czech message for the trader.
 */
#include "storage/restore.h"

#include "core/atomic_file.h"
#include "core/local_time.h"
#include "storage/backup.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace nobrel::storage {
namespace {

namespace fs = std::filesystem;

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

Database open_read_only(const fs::path& file)
{
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Owned before the result is tested, because SQLite can hand back a handle even when opening
    // fails, and that handle must be closed too.
    Database db(raw);
    if (result != SQLITE_OK) return nullptr;
    // Waits up to five seconds for another connection's lock before a query fails as busy.
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

// Gives an empty pointer when the SQL does not compile, for example when the table is missing. A
// statement must be destroyed before its database, since sqlite3_close refuses while one is open;
// callers therefore declare the database first.
Statement prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        raw = nullptr;
    }
    return Statement(raw, sqlite3_finalize);
}

// SQL NULL becomes an empty string, so a caller that must tell the two apart checks the column
// type itself.
std::string column_text(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? text : "";
}

/// The working folder's newest receipt, when the backup lacks it; or writes still kept beside
/// its journal. Why the restore would lose a sale, or nothing.
std::optional<std::string> newer_sales(const fs::path& working, const fs::path& backup, const std::string& journal)
{
    std::error_code error;
    const fs::path kept(working / (journal + "-nezapsane"));
    if (fs::is_directory(kept, error) && !fs::is_empty(kept, error))
        return "v pracovní složce čekají nezapsané účtenky (složka " + kept.filename().string() +
               "); spusťte pokladnu, ať je zapíše, a obnovu opakujte";
    if (!fs::exists(working / journal, error)) return std::nullopt;
    Database current = open_read_only(working / journal);
    if (!current) return "deník účtenek " + (working / journal).string() + " nelze otevřít";
    Statement newest = prepare(current.get(),
                               "SELECT id, cislo_uctenky, datum_trzby, bkp FROM uctenky ORDER BY id DESC LIMIT 1");
    // A journal without receipts (or without the table) loses nothing.
    if (!newest || sqlite3_step(newest.get()) != SQLITE_ROW) return std::nullopt;
    // A backup journal that cannot be opened or queried leaves `same` empty and `found` false, so
    // the restore is refused rather than allowed.
    Database saved = open_read_only(backup / journal);
    Statement same = saved ? prepare(saved.get(), "SELECT count(*) FROM uctenky WHERE id = ? AND cislo_uctenky IS ? "
                                                  "AND datum_trzby IS ? AND bkp IS ?")
                           : Statement(nullptr, sqlite3_finalize);
    bool found = false;
    if (same) {
        sqlite3_bind_int64(same.get(), 1, sqlite3_column_int64(newest.get(), 0));
        // Columns 1 to 3 of the newest receipt go to parameters 2 to 4, as parameter 1 is the id:
        // bkp, column 3, binds to parameter 4. NULL is bound as NULL, and the query's IS then
        // matches it, which = would not.
        for (int i = 1; i <= 3; ++i) {
            if (sqlite3_column_type(newest.get(), i) == SQLITE_NULL) {
                sqlite3_bind_null(same.get(), i + 1);
            } else {
                // SQLITE_TRANSIENT makes SQLite copy the text, since the temporary string is gone
                // after this call.
                sqlite3_bind_text(same.get(), i + 1, column_text(newest.get(), i).c_str(), -1, SQLITE_TRANSIENT);
            }
        }
        found = sqlite3_step(same.get()) == SQLITE_ROW && sqlite3_column_int64(same.get(), 0) > 0;
    }
    if (found) return std::nullopt;
    return "pracovní složka má novější účtenky než záloha (poslední je č. " + column_text(newest.get(), 1) + " z " +
           column_text(newest.get(), 2) + "), obnova by je přepsala; obnovte zálohu do prázdné složky, nebo zvolte novější";
}

}  // namespace

RestoreResult restore_backup(const fs::path& backup, const fs::path& working_folder, const std::string& journal)
{
    const std::string refused = "Zálohu " + backup.string() + " nelze obnovit: ";
    if (auto problem = check_backup(backup)) return {false, refused + *problem + "."};
    const std::vector<BackupFile> files = *backup_files(backup);
    const bool has_journal =
        std::any_of(files.begin(), files.end(), [&](const BackupFile& file) { return file.name == journal; });
    if (!has_journal) return {false, refused + "chybí v ní deník účtenek " + journal + "."};
    if (auto newer = newer_sales(working_folder, backup, journal)) return {false, refused + *newer + "."};

    // What the backup replaces is kept, with the journal's own side files, which belong to the old journal.
    std::vector<std::string> replaced;
    for (const BackupFile& file : files) {
        replaced.push_back(file.name);
        // A write-ahead log left beside a restored database could be taken for its own. For
        // data.sqlite, the names data.sqlite-wal, data.sqlite-shm and data.sqlite-journal are
        // added.
        if (file.name.ends_with(".sqlite"))
            for (const char* side : {"-wal", "-shm", "-journal"}) replaced.push_back(file.name + side);
    }
    const fs::path aside = working_folder / ("obnova-" + local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d-%H%M%S"));
    int moved = 0;
    for (const std::string& name : replaced) {
        std::error_code error;
        // Names absent from the working folder are skipped, so restoring into an empty one moves
        // nothing and creates no dated folder.
        if (!fs::exists(working_folder / name, error)) continue;
        fs::create_directories((aside / name).parent_path(), error);
        // Overwrites the error of create_directories; if the folder could not be made, the rename
        // fails as well and reports it.
        fs::rename(working_folder / name, aside / name, error);
        if (error)
            return {false, refused + "soubor " + name + " nelze odložit do " + aside.filename().string() + " (" +
                               error.message() + ")."};
        ++moved;
    }
    for (const BackupFile& file : files) {
        std::error_code error;
        fs::create_directories((working_folder / file.name).parent_path(), error);
        // The callback fills the temporary file, permissions included, and returns false when a
        // step fails.
        const bool written = write_file_atomically(working_folder / file.name, [&](const fs::path& temporary) {
            std::error_code copy_error;
            if (!fs::copy_file(backup / file.name, temporary, fs::copy_options::overwrite_existing, copy_error))
                return false;
            // As private as it was backed up (a certificate 0600).
            fs::permissions(temporary, fs::status(backup / file.name, copy_error).permissions() & fs::perms::all, copy_error);
            return !copy_error;
        });
        // The dated folder is named only when something was moved, because otherwise it does not
        // exist.
        if (!written)
            return {false, "Obnova ze zálohy " + backup.string() + " se nepodařila u souboru " + file.name +
                               (moved > 0 ? "; původní soubory jsou ve složce " + aside.filename().string() : "") + "."};
    }
    std::string message = "Záloha " + backup.string() + " je obnovena do " + working_folder.string() + " (" +
                          std::to_string(files.size()) + " souborů).";
    if (moved > 0) message += " Původní soubory jsou ve složce " + aside.filename().string() + ".";
    return {true, message};
}

}  // namespace nobrel::storage
