/*
 * Copies a till's working folder into one folder per day and later checks such a folder against
 * its list. Backups runs back_up_folder for each target under one mutex; that function fills a
 * hidden BackupInProgress folder through copy_contents, and finish moves it into place. Databases
 * travel through SQLite's backup interface and plain files as bytes, and both end in add, which
 * flushes and hashes them for obsah.txt. Until the rename nothing under the day's name changes, so
 * a failure before it leaves an earlier backup of that day as it was. check_backup reads the same
 * list back.
 */
#include "storage/backup.h"

#include "core/local_time.h"
#include "storage/journal.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nobrel::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// sqlite3_close refuses a connection that still has an open statement or an unfinished backup, so
// both must be ended before a Database goes out of scope.
struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

Database open_database(const fs::path& file, int flags, std::string& error)
{
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    // SQLite may hand out a handle even when opening failed, and that handle must be closed too.
    // It is wrapped before the result is looked at.
    Database db(raw);
    if (result != SQLITE_OK) {
        // The message belongs to the handle, so it is copied into `error` before `db` closes it on
        // return. Without a handle only the result code can be put into words.
        error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result);
        return nullptr;
    }
    return db;
}

/// PRAGMA integrity_check of an open database; true for "ok".
bool is_sound(sqlite3* db, std::string& error)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        error = sqlite3_errmsg(db);
        return false;
    }
    // Declared after the failure branch, so the statement is finalized on each later return,
    // before the caller can close the connection.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> check(raw, sqlite3_finalize);
    std::string verdict;
    // One row is enough: a sound database answers with the single row "ok", a damaged one with
    // rows of problems, and the first of them goes into the message. A failed step leaves the
    // verdict empty, which counts as not sound.
    if (sqlite3_step(check.get()) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
        verdict = text ? text : "";
    }
    if (verdict == "ok") return true;
    error = "kontrola kopie selhala" + (verdict.empty() ? std::string() : ": " + verdict);
    return false;
}

/// Copies the database into `copy` a few pages at a time and checks what arrived. Between steps
/// the journal is free: a sale waits for one step at most (its pending lock turns the next step
/// away) and, when it changes the journal, the copy starts again; a sale always wins.
bool copy_and_check(const fs::path& database, const fs::path& copy, const std::atomic<bool>* stop, std::string& error)
{
    Database source = open_database(database, SQLITE_OPEN_READONLY, error);
    if (!source) return false;
    // The till may be in the middle of a receipt: wait for it rather than fail.
    sqlite3_busy_timeout(source.get(), 5000);
    // Declared after `source`, so it is closed first. The file is created here when it is not
    // there yet.
    Database target = open_database(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!target) return false;
    sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.get(), "main");
    if (!backup) {
        error = sqlite3_errmsg(target.get());
        return false;
    }
    // With 4096-byte pages one step copies 1 MiB. A larger number makes the copy quicker but holds
    // the source's read lock longer in each step.
    constexpr int pages_per_step = 256;
    int result = SQLITE_OK;
    // A program that holds the journal for good, or sales that never leave it alone, must not
    // keep a backup going without end.
    const auto started = std::chrono::steady_clock::now();
    // Two limits in one: 30 s without a successful step, and 10 minutes in all. A step that
    // succeeds at 9:45 would allow until 10:15, but the minimum below cuts that to 10:00.
    auto give_up = started + 30s;
    do {
        if (stop && stop->load()) {
            // The backup object must be finished on this path too, or neither connection could be
            // closed. The flag is read once per step, so a stop takes effect after the step under
            // way.
            sqlite3_backup_finish(backup);
            error = "záloha byla přerušena při ukončení programu";
            return false;
        }
        result = sqlite3_backup_step(backup, pages_per_step);
        if (result == SQLITE_OK) give_up = std::min(std::chrono::steady_clock::now() + 30s, started + 10min);
        // Busy and locked are passing states, so the loop tries again after a short sleep. Other
        // errors end the loop at once.
        if (result == SQLITE_BUSY || result == SQLITE_LOCKED) sqlite3_sleep(50);
    } while ((result == SQLITE_OK || result == SQLITE_BUSY || result == SQLITE_LOCKED) &&
             std::chrono::steady_clock::now() < give_up);
    sqlite3_backup_finish(backup);
    // SQLITE_DONE alone means that the whole database arrived. SQLITE_OK here means that steps
    // still succeeded when the time ran out; busy or locked means that the lock never came free in
    // time.
    if (result != SQLITE_DONE) {
        error = result == SQLITE_OK ? "databáze se po celou dobu zálohy měnila" : sqlite3_errstr(result);
        return false;
    }
    // A copy is one file, readable also where nothing can be written beside it (a write-ahead
    // log needs its side files).
    if (sqlite3_exec(target.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(target.get());
        return false;
    }
    return is_sound(target.get(), error);
}

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

/// SHA-256 and size of the file; nothing when it cannot be read.
std::optional<BackupFile> digest_of(const fs::path& file, const std::string& name)
{
    std::ifstream in(file, std::ios::binary);
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    // A file that cannot be opened and a failed digest setup give the same answer, so callers can
    // say no more than that the file cannot be read.
    if (!in || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    BackupFile digest{name, 0, {}};
    char block[64 * 1024];
    // The last read comes up short and sets the stream's fail state, but gcount still tells what
    // arrived. A file of 150000 bytes is hashed as 65536, 65536 and 18928; an empty one gives size
    // 0 and the digest of no bytes.
    while (in) {
        in.read(block, sizeof block);
        const auto n = static_cast<size_t>(in.gcount());
        if (n > 0 && EVP_DigestUpdate(context.get(), block, n) != 1) return std::nullopt;
        digest.size += n;
    }
    // The loop ends on a read error as well as at the end of the file; without this test a
    // half-read file would get a digest that looks valid.
    if (in.bad()) return std::nullopt;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), value, &length) != 1) return std::nullopt;
    // Two digits per byte, a leading zero kept (10 becomes "0a"), so the 32 bytes give the 64
    // characters that backup_files insists on.
    for (unsigned int i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", value[i]);
        digest.sha256 += hex;
    }
    return digest;
}

// Folders are flushed with O_DIRECTORY added: fsync of a file does not promise that its name in
// the folder has reached the disk.
bool flush(const fs::path& path, int flags = O_RDONLY)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when fsync failed; an error from
    // either one counts.
    return ::close(fd) == 0 && flushed;
}

/// A copy is as private as its original (a certificate stays 0600).
void keep_permissions(const fs::path& original, const fs::path& copy)
{
    std::error_code error;
    const fs::perms permissions = fs::status(original, error).permissions();
    // The mask keeps the read, write and execute bits and drops set-user-id, set-group-id and
    // sticky. A failure is passed over and the copy keeps the mode it was created with.
    if (!error) fs::permissions(copy, permissions & fs::perms::all, error);
}

bool is_dated_name(const std::string& name)
{
    // The whole name must match, which keeps temporary folders such as ".2026-12-15.tmp-a1B2c3"
    // out of the list. The form alone is tested, not whether the date exists.
    static const std::regex pattern("[0-9]{4}-[0-9]{2}-[0-9]{2}");
    return std::regex_match(name, pattern);
}

/// A backup being made: a temporary folder beside the day's, removed unless put in place.
class BackupInProgress {
public:
    BackupInProgress(const fs::path& folder, const std::string& day)
    {
        // The temporary folder is made inside the target folder, so the later rename stays within
        // one file system. mkdtemp writes the final letters into `pattern` itself; on failure
        // path_ stays empty, which back_up_folder tests.
        std::string pattern = (folder / ("." + day + ".tmp-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~BackupInProgress()
    {
        std::error_code ignored;
        // finish clears path_ once the folder is in place, so this removes unfinished backups and
        // leaves finished ones alone.
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    BackupInProgress(const BackupInProgress&) = delete;
    BackupInProgress& operator=(const BackupInProgress&) = delete;

    const fs::path& path() const { return path_; }

    /// The file is in the temporary folder and flushed: lists it with its digest.
    bool add(const std::string& name, std::string& error)
    {
        // Flushed before hashing, so a write error that shows up at fsync stops the backup before
        // the file is listed.
        if (!flush(path_ / name)) {
            error = name + " nelze uložit";
            return false;
        }
        auto digest = digest_of(path_ / name, name);
        if (!digest) {
            error = name + " nelze přečíst zpět";
            return false;
        }
        listed_.push_back(*digest);
        return true;
    }

    /// Copies a plain file, checks the copy against what was read and lists it.
    bool add_copy(const fs::path& source, const std::string& name, std::string& error)
    {
        std::ifstream in(source, std::ios::binary);
        std::stringstream read;
        read << in.rdbuf();
        if (in.bad()) {
            error = source.string() + " nelze přečíst";
            return false;
        }
        // The whole file is held in memory, twice while it is compared, so this way suits small
        // files; databases go through copy_and_check.
        const std::string bytes = read.str();
        std::error_code ignored;
        // A name may carry a subfolder, as "data.sqlite-nezapsane/0001" does. An error is left to
        // the opening of the output below, which then fails.
        fs::create_directories((path_ / name).parent_path(), ignored);
        {
            std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out.flush()) {
                error = name + " nelze zapsat";
                return false;
            }
        }
        // Set before add, so that the flush there comes after the last change to the file. The
        // output stream is already closed by the end of its block.
        keep_permissions(source, path_ / name);
        if (!add(name, error)) return false;
        std::ifstream back(path_ / name, std::ios::binary);
        std::stringstream again;
        again << back.rdbuf();
        // add took its digest from the copy; this comparison ties that copy to the bytes read from
        // the source. On a difference the name is already listed, so the caller must abandon the
        // whole backup.
        if (again.str() != bytes) {
            error = "kopie " + name + " se liší od originálu";
            return false;
        }
        return true;
    }

    /// Writes obsah.txt, flushes the folder and puts it in place of the day's backup.
    bool finish(const fs::path& target, std::string& error)
    {
        std::ostringstream list;
        // One line per file: digest, size, name. The name stands last because it may contain
        // spaces; backup_files reads the same order.
        for (const BackupFile& file : listed_) list << file.sha256 << ' ' << file.size << ' ' << file.name << '\n';
        {
            std::ofstream out(path_ / backup_manifest, std::ios::binary | std::ios::trunc);
            out << list.str();
            if (!out.flush()) {
                error = "seznam zálohy nelze zapsat";
                return false;
            }
        }
        // The files were flushed by add, now the list and then the folder. The rename must come
        // after these, or a power cut could leave a day's folder with missing contents.
        if (!flush(path_ / backup_manifest) || !flush(path_, O_RDONLY | O_DIRECTORY)) {
            error = "zálohu nelze uložit na disk";
            return false;
        }
        // An earlier backup of the day is swapped out whole, then removed.
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0 &&
            ::rename(path_.c_str(), target.c_str()) != 0) {
            error = "zálohu nelze přejmenovat na " + target.string();
            return false;
        }
        std::error_code ignored;
        // After an exchange path_ holds the day's former backup; after a plain rename, used when
        // there was nothing to exchange with, it no longer exists.
        if (fs::exists(path_)) fs::remove_all(path_, ignored);
        path_.clear();
        // Makes the rename itself last through a power cut. The result does not count, since the
        // backup is already in place.
        flush(target.parent_path(), O_RDONLY | O_DIRECTORY);
        return true;
    }

private:
    fs::path path_;
    std::vector<BackupFile> listed_;
};

/// The working folder's files whose names end so.
std::vector<std::string> files_ending(const fs::path& folder, const std::vector<std::string>& endings)
{
    std::vector<std::string> names;
    std::error_code error;
    // increment with an error code ends the walk where ++ would throw. A folder that cannot be
    // opened gives an empty list.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        bool matches = std::any_of(endings.begin(), endings.end(), [&](const std::string& e) { return name.ends_with(e); });
        if (matches && entry->is_regular_file()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// Removes what a backup that was killed left in the folder (its temporary folder, an hour old).
void remove_abandoned(const fs::path& folder)
{
    std::error_code error;
    const auto hour_ago = fs::file_time_type::clock::now() - 1h;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code ignored;
        // The age limit protects a folder that another running program may still be filling. The
        // name must have both the leading dot and ".tmp-", as BackupInProgress makes it.
        if (name.starts_with(".") && name.find(".tmp-") != std::string::npos && entry->is_directory(ignored) &&
            entry->last_write_time(ignored) < hour_ago)
            fs::remove_all(entry->path(), ignored);
    }
}

std::optional<std::string> copy_contents(const fs::path& working, const BackupContents& contents,
                                         BackupInProgress& backup, const std::atomic<bool>* stop)
{
    std::string failure;
    for (size_t i = 0; i < contents.databases.size(); ++i) {
        const fs::path source = working / contents.databases[i];
        // A database is stored under its bare file name, so two databases with the same name in
        // different subfolders would collide.
        const std::string name = source.filename().string();
        std::error_code error;
        if (!fs::exists(source, error)) {
            // Only the first database is required; without it the backup would miss the receipts,
            // so the whole run fails.
            if (i == 0) return "databáze účtenek " + source.string() + " neexistuje";
            continue;
        }
        if (!copy_and_check(source, backup.path() / name, stop, failure)) return failure;
        // Done after copy_and_check has closed the copy and before add flushes it.
        keep_permissions(source, backup.path() / name);
        if (!backup.add(name, failure)) return failure;
        if (i > 0) continue;
        // Writes still kept beside the journal belong to it.
        const fs::path kept(source.string() + "-nezapsane");
        const std::string kept_name = kept.filename().string();
        if (!fs::is_directory(kept, error)) continue;
        // An empty folder of waiting writes still appears in the backup, although obsah.txt lists
        // files and so does not mention it.
        fs::create_directory(backup.path() / kept_name, error);
        for (fs::directory_iterator entry(kept, error), end; !error && entry != end; entry.increment(error)) {
            if (!entry->is_regular_file()) continue;
            if (!backup.add_copy(entry->path(), kept_name + "/" + entry->path().filename().string(), failure))
                return failure;
        }
    }
    std::vector<std::string> files = contents.files;
    for (const std::string& name : files_ending(working, contents.endings)) files.push_back(name);
    for (const std::string& file : files) {
        const fs::path source = working / file;
        std::error_code error;
        if (file.empty() || !fs::is_regular_file(source, error)) continue;
        // A file inside the working folder keeps its place there; one elsewhere comes under its name.
        const fs::path relative = fs::path(file).lexically_normal();
        // "certs/a.pem" keeps its subfolder; "../a.pem" and "/etc/a.pem" both become "a.pem".
        // Normalizing first matters: "certs/../../a.pem" turns into "../a.pem" and is seen to lie
        // outside.
        const bool inside = relative.is_relative() && *relative.begin() != "..";
        if (!backup.add_copy(source, inside ? relative.string() : source.filename().string(), failure)) return failure;
    }
    return std::nullopt;
}

}  // namespace

std::string backup_name(std::chrono::system_clock::time_point at)
{
    // The format must stay in step with is_dated_name; otherwise backups_in would not find new
    // backups and the old ones would not be pruned.
    return local_time_text(at, "%Y-%m-%d");
}

std::vector<fs::path> backups_in(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code ignored;
        if (is_dated_name(entry->path().filename().string()) && entry->is_directory(ignored))
            found.push_back(entry->path());
    }
    // The date in the name sorts as it runs.
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::string> back_up_folder(const fs::path& working_folder, const BackupContents& contents,
                                          const fs::path& folder, std::chrono::system_clock::time_point at,
                                          const std::atomic<bool>* stop)
{
    // A sale kept beside the journal belongs in its backup; one still waiting goes with it.
    if (!contents.databases.empty()) (void)write_kept_writes(working_folder / contents.databases.front());
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return "složku " + folder.string() + " nelze vytvořit (" + error.message() + ")";
    remove_abandoned(folder);
    const fs::path target = folder / backup_name(at);
    // Removes its temporary folder on each early return below. Once finish has succeeded its
    // destructor has nothing left to do.
    BackupInProgress backup(folder, backup_name(at));
    if (backup.path().empty()) return "do složky " + folder.string() + " nelze zapsat";
    std::string failure;
    if (auto problem = copy_contents(working_folder, contents, backup, stop)) {
        failure = *problem;
    } else if (!backup.finish(target, failure)) {
        if (failure.empty()) failure = "do složky nelze zapsat, nebo je plná";
    }
    if (!failure.empty()) return "zálohu " + target.string() + " se nepodařilo uložit (" + failure + ")";
    std::vector<fs::path> all = backups_in(folder);
    // With 32 backups, i = 0 and 1 go and 30 stay. Adding on the left avoids an unsigned
    // subtraction that would wrap when there are fewer than 30. Pruning is reached only after a
    // new backup is in place.
    for (std::size_t i = 0; i + backups_kept < all.size(); ++i) fs::remove_all(all[i], error);
    return std::nullopt;
}

std::optional<std::vector<BackupFile>> backup_files(const fs::path& backup)
{
    std::ifstream in(backup / backup_manifest, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<BackupFile> files;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        BackupFile file;
        fields >> file.sha256 >> file.size;
        // Skips the single space after the size, so that getline takes the rest of the line as the
        // name, inner spaces included.
        fields.get();
        std::getline(fields, file.name);
        // A size that is not a number stops here. A line that ends too early has reached its end
        // and passes, but leaves the name empty and fails the next test.
        if (!fields && !fields.eof()) return std::nullopt;
        if (file.sha256.size() != 64 || file.name.empty()) return std::nullopt;
        files.push_back(file);
    }
    return files;
}

std::optional<std::string> check_backup(const fs::path& backup)
{
    const auto files = backup_files(backup);
    if (!files) return "v záloze " + backup.string() + " chybí seznam souborů " + backup_manifest;
    for (const BackupFile& listed : *files) {
        const fs::path file = backup / listed.name;
        // Names come from the list: none may lead out of the backup.
        const fs::path relative(listed.name);
        // Joining an absolute path would replace the backup folder altogether, so it is refused
        // just as ".." is.
        if (relative.is_absolute() || std::any_of(relative.begin(), relative.end(), [](const fs::path& p) { return p == ".."; }))
            return "seznam zálohy obsahuje neplatný název " + listed.name;
        const auto found = digest_of(file, listed.name);
        if (!found) return "v záloze chybí soubor " + listed.name;
        // The comparison covers size and digest; the names are equal by construction. Files in the
        // folder that the list does not mention go unnoticed.
        if (*found != listed) return "soubor " + listed.name + " zálohy je poškozený";
        if (!listed.name.ends_with(".sqlite")) continue;
        std::string error;
        Database db = open_database(file, SQLITE_OPEN_READONLY, error);
        if (!db || !is_sound(db.get(), error)) return "databáze " + listed.name + " zálohy je poškozená (" + error + ")";
    }
    return std::nullopt;
}

std::optional<std::string> Backups::back_up_into(const std::vector<const fs::path*>& folders,
                                                 std::chrono::system_clock::time_point at)
{
    // Guards told_ as well as the copying, so two threads cannot both report the first failure.
    std::lock_guard one_at_a_time(running_);
    std::string failures;
    for (const fs::path* folder : folders) {
        // A folder that fails does not keep the next one from being backed up; the reasons are
        // joined with "; ".
        if (auto failure = back_up_folder(working_folder_, contents_, *folder, at, &stop_))
            failures += (failures.empty() ? "" : "; ") + *failure;
    }
    // A backup cut short by the end of the program is made at the next start.
    if (failures.empty() || told_ || stop_) return std::nullopt;
    told_ = true;
    return "Záloha pokladny se nepodařila: " + failures +
           ". Prodej pokračuje normálně; zkontrolujte místo na disku a zálohovací složku.";
}

std::optional<std::string> Backups::back_up(std::chrono::system_clock::time_point at)
{
    std::vector<const fs::path*> folders;
    // An empty path means that the folder is not set.
    for (const fs::path* folder : {&folder_, &second_folder_})
        if (!folder->empty()) folders.push_back(folder);
    return back_up_into(folders, at);
}

std::optional<std::string> Backups::back_up_first_of_day(std::chrono::system_clock::time_point at)
{
    std::vector<const fs::path*> folders;
    for (const fs::path* folder : {&folder_, &second_folder_}) {
        std::error_code error;
        // The dated folder appears only by the rename in finish, so its presence means that a
        // backup of the day was completed.
        if (!folder->empty() && !fs::exists(*folder / backup_name(at), error)) folders.push_back(folder);
    }
    return back_up_into(folders, at);
}

}  // namespace nobrel::storage
