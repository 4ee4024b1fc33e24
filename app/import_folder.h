#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nobrel::app {

/// Where imported files go once each of their receipts is journalled and printed (or told):
/// "<csv folder>/zpracovane". A file still in the csv folder is one whose import never ended.
inline constexpr const char* consumed_folder_name = "zpracovane";

/// The minimum quiet time of a file before it is imported, so that its writer can finish.
inline constexpr std::chrono::milliseconds import_quiet_time{1000};

/// Moves an imported file into the consumed folder beside it, under its own name or, when that
/// is taken, "<stem>-2<ext>", "<stem>-3<ext>", …; a rename, with both folders flushed so that
/// the move survives a power cut. Nothing when done, else why (Czech).
std::optional<std::string> consume_import_file(const std::filesystem::path& file);

/// The files waiting in the csv folder: regular files directly inside it, not hidden (a writer's
/// temporary such as ".x.csv.tmp"), oldest first (by modification time, then by name).
std::vector<std::filesystem::path> waiting_import_files(const std::filesystem::path& folder);

/// Watches the csv folder with inotify. A file is ready once its writer has closed it (or it was
/// moved in whole) and nothing has touched it for the quiet time since: a writer that keeps the
/// file open between slow writes is waited for, however slow. Reading never blocks; the owner
/// calls poll() often (a timer of the window).
class ImportFolderWatch {
public:
    using Clock = std::chrono::steady_clock;

    ImportFolderWatch(std::filesystem::path folder, std::chrono::milliseconds quiet = import_quiet_time);
    ~ImportFolderWatch();
    ImportFolderWatch(const ImportFolderWatch&) = delete;
    ImportFolderWatch& operator=(const ImportFolderWatch&) = delete;

    /// False when the folder could not be watched (missing, or no inotify).
    bool watching() const { return watch_ >= 0; }
    const std::filesystem::path& folder() const { return folder_; }

    /// Takes what inotify has reported, then returns the files that became ready, each once.
    std::vector<std::filesystem::path> poll(Clock::time_point now = Clock::now());

private:
    struct Pending {
        Clock::time_point last_change;
        bool closed = false;  ///< closed after writing, or moved in: whole unless touched again
    };
    void read_events(Clock::time_point now);

    std::filesystem::path folder_;
    std::chrono::milliseconds quiet_;
    int fd_ = -1;
    int watch_ = -1;
    std::map<std::string, Pending> pending_;
};

}  // namespace nobrel::app
