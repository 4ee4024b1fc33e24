#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nobrel::storage {

/// How many backups a folder keeps; the oldest go first.
inline constexpr std::size_t backups_kept = 30;

/// The name of a day's backup of the journal: "data-2026-12-15.sqlite" (local date).
std::string backup_name(std::chrono::system_clock::time_point at);

/// Copies the journal into the folder as the backup of that day, through SQLite's online backup
/// (a consistent copy while the till writes), checks the copy with integrity_check and only
/// then puts it in place (temporary file, flush, rename; a backup of the same day is replaced).
/// Keeps the newest `backups_kept` backups of the folder and removes older ones. Creates the
/// folder. Nothing when all went well, else the reason (Czech).
std::optional<std::string> back_up_journal(const std::filesystem::path& journal, const std::filesystem::path& folder,
                                           std::chrono::system_clock::time_point at);

/// The backups in the folder, oldest first.
std::vector<std::filesystem::path> backups_in(const std::filesystem::path& folder);

/// The backups of a working folder: "zaloha" in it, and the trader's second folder when set.
/// A failed backup is told once per run of the program, and never stops the till.
class Backups {
public:
    Backups(std::filesystem::path journal, std::filesystem::path folder, std::filesystem::path second_folder)
        : journal_(std::move(journal)), folder_(std::move(folder)), second_folder_(std::move(second_folder)) {}

    /// Backs up into every folder. Returns the message for the trader when a backup failed
    /// for the first time in this run; nothing otherwise.
    std::optional<std::string> back_up(std::chrono::system_clock::time_point at);

    /// Backs up only when the folder has no backup of that day yet (the first start of a day).
    std::optional<std::string> back_up_first_of_day(std::chrono::system_clock::time_point at);

private:
    std::filesystem::path journal_;
    std::filesystem::path folder_;
    std::filesystem::path second_folder_;
    bool told_ = false;
};

}  // namespace nobrel::storage
