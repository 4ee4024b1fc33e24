#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nobrel::storage {

/// How many backups a folder keeps; the oldest go first.
inline constexpr std::size_t backups_kept = 30;

/// The list of what a backup holds, in the backup folder of each day.
inline constexpr const char* backup_manifest = "obsah.txt";

/// What a backup of a working folder holds. Names are relative to the working folder; a file
/// named by an absolute path (a certificate kept elsewhere) is kept under its file name.
struct BackupContents {
    /// SQLite files, copied through SQLite's online backup (consistent while the till writes) and
    /// checked with integrity_check. The first is the journal: it must exist, and the writes
    /// kept beside it ("<name>-nezapsane") go with it; the others are taken when they exist.
    std::vector<std::string> databases;
    /// Plain files, taken when they exist (settings, header, footer, text journal, certificate).
    std::vector<std::string> files;
    /// Every file of the working folder whose name ends so (the queue "_odeslat.xml").
    std::vector<std::string> endings;
};

/// The name of a day's backup folder: "2026-12-15" (local date).
std::string backup_name(std::chrono::system_clock::time_point at);

/// Backs the working folder up into `folder` as the backup of that day: the contents are copied
/// into a temporary folder beside it, each copy read back and checked against what was read
/// (databases also with integrity_check), listed with size and SHA-256 in obsah.txt, flushed,
/// and only then the folder is put in place by a rename (a backup of the same day is replaced).
/// Keeps the newest `backups_kept` backups and removes older ones and what a killed backup left.
/// Creates the folder. Nothing when all went well, else the reason (Czech). Databases are copied
/// a few pages at a time, so that a sale never waits for more than one step; a backup that
/// cannot finish within 10 minutes (sales changing the journal all along, or a program holding
/// it for 30 s) or that is asked to stop gives up and leaves nothing behind.
std::optional<std::string> back_up_folder(const std::filesystem::path& working_folder, const BackupContents& contents,
                                          const std::filesystem::path& folder,
                                          std::chrono::system_clock::time_point at,
                                          const std::atomic<bool>* stop = nullptr);

/// The backups in the folder, oldest first.
std::vector<std::filesystem::path> backups_in(const std::filesystem::path& folder);

/// One file of a backup as obsah.txt lists it.
struct BackupFile {
    std::string name;  ///< relative to the backup folder ("data.sqlite", "data.sqlite-nezapsane/0001")
    std::uintmax_t size = 0;
    std::string sha256;  ///< lower-case hexadecimal
    bool operator==(const BackupFile&) const = default;
};

/// The files obsah.txt lists; nothing when it is missing or unreadable.
std::optional<std::vector<BackupFile>> backup_files(const std::filesystem::path& backup);

/// Checks a backup folder against its obsah.txt (every file there, of its size and SHA-256, the
/// databases sound). Nothing when it is whole, else what is wrong (Czech).
std::optional<std::string> check_backup(const std::filesystem::path& backup);

/// The backups of a working folder: "zaloha" in it, and the trader's second folder when set.
/// A failed backup is told once per run of the program, and never stops the till. Safe to use
/// from a worker thread: backups run one at a time.
class Backups {
public:
    Backups(std::filesystem::path working_folder, BackupContents contents, std::filesystem::path folder,
            std::filesystem::path second_folder)
        : working_folder_(std::move(working_folder)), contents_(std::move(contents)), folder_(std::move(folder)),
          second_folder_(std::move(second_folder))
    {
    }

    /// Backs up into every folder. Returns the message for the trader when a backup failed
    /// for the first time in this run; nothing otherwise.
    std::optional<std::string> back_up(std::chrono::system_clock::time_point at);

    /// Backs up into each folder that has no backup of that day yet (the first start of a day).
    std::optional<std::string> back_up_first_of_day(std::chrono::system_clock::time_point at);

    /// Makes a backup running on another thread give up soon (the program ends); later ones too.
    void stop() { stop_ = true; }

private:
    std::optional<std::string> back_up_into(const std::vector<const std::filesystem::path*>& folders,
                                            std::chrono::system_clock::time_point at);

    std::filesystem::path working_folder_;
    BackupContents contents_;
    std::filesystem::path folder_;
    std::filesystem::path second_folder_;
    bool told_ = false;
    std::mutex running_;
    std::atomic<bool> stop_{false};
};

}  // namespace nobrel::storage
