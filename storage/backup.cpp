#include "storage/backup.h"

#include "core/atomic_file.h"
#include "core/local_time.h"
#include "storage/journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <regex>

namespace nobrel::storage {
namespace {

namespace fs = std::filesystem;

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

Database open_database(const fs::path& file, int flags, std::string& error)
{
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    Database db(raw);
    if (result != SQLITE_OK) {
        error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result);
        return nullptr;
    }
    return db;
}

/// Copies the journal into `copy` page by page and checks what arrived.
bool copy_and_check(const fs::path& journal, const fs::path& copy, std::string& error)
{
    Database source = open_database(journal, SQLITE_OPEN_READONLY, error);
    if (!source) return false;
    // The till may be in the middle of a receipt: wait for it rather than fail.
    sqlite3_busy_timeout(source.get(), 5000);
    Database target = open_database(copy, SQLITE_OPEN_READWRITE, error);
    if (!target) return false;
    sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.get(), "main");
    if (!backup) {
        error = sqlite3_errmsg(target.get());
        return false;
    }
    int result = SQLITE_OK;
    do {
        result = sqlite3_backup_step(backup, -1);
        if (result == SQLITE_BUSY || result == SQLITE_LOCKED) sqlite3_sleep(50);
    } while (result == SQLITE_OK || result == SQLITE_BUSY || result == SQLITE_LOCKED);
    sqlite3_backup_finish(backup);
    if (result != SQLITE_DONE) {
        error = sqlite3_errstr(result);
        return false;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(target.get(), "PRAGMA integrity_check", -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        error = sqlite3_errmsg(target.get());
        return false;
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> check(raw, sqlite3_finalize);
    std::string verdict;
    if (sqlite3_step(check.get()) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
        verdict = text ? text : "";
    }
    if (verdict != "ok") {
        error = "kontrola kopie selhala" + (verdict.empty() ? std::string() : ": " + verdict);
        return false;
    }
    return true;
}

bool is_backup_name(const std::string& name)
{
    static const std::regex pattern("data-[0-9]{4}-[0-9]{2}-[0-9]{2}\\.sqlite");
    return std::regex_match(name, pattern);
}

}  // namespace

std::string backup_name(std::chrono::system_clock::time_point at)
{
    return local_time_text(at, "data-%Y-%m-%d.sqlite");
}

std::vector<fs::path> backups_in(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (is_backup_name(entry->path().filename().string())) found.push_back(entry->path());
    }
    // The date in the name sorts as it runs.
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::string> back_up_journal(const fs::path& journal, const fs::path& folder,
                                           std::chrono::system_clock::time_point at)
{
    // A sale kept beside the journal belongs in its backup; one still waiting stays beside it.
    (void)write_kept_writes(journal);
    std::error_code error;
    if (!fs::exists(journal, error)) return "databáze účtenek " + journal.string() + " neexistuje";
    fs::create_directories(folder, error);
    if (error) return "složku " + folder.string() + " nelze vytvořit (" + error.message() + ")";
    std::string failure;
    const fs::path target = folder / backup_name(at);
    const bool written = write_file_atomically(target, [&](const fs::path& temporary) {
        return copy_and_check(journal, temporary, failure);
    });
    if (!written) {
        if (failure.empty()) failure = "do složky nelze zapsat, nebo je plná";
        return "zálohu " + target.string() + " se nepodařilo uložit (" + failure + ")";
    }
    std::vector<fs::path> all = backups_in(folder);
    for (std::size_t i = 0; i + backups_kept < all.size(); ++i) fs::remove(all[i], error);
    return std::nullopt;
}

std::optional<std::string> Backups::back_up(std::chrono::system_clock::time_point at)
{
    std::string failures;
    for (const fs::path* folder : {&folder_, &second_folder_}) {
        if (folder->empty()) continue;
        if (auto failure = back_up_journal(journal_, *folder, at)) failures += (failures.empty() ? "" : "; ") + *failure;
    }
    if (failures.empty() || told_) return std::nullopt;
    told_ = true;
    return "Záloha databáze účtenek se nepodařila: " + failures +
           ". Prodej pokračuje normálně; zkontrolujte místo na disku a zálohovací složku.";
}

std::optional<std::string> Backups::back_up_first_of_day(std::chrono::system_clock::time_point at)
{
    std::error_code error;
    if (fs::exists(folder_ / backup_name(at), error)) return std::nullopt;
    return back_up(at);
}

}  // namespace nobrel::storage
