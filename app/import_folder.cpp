/*
 * Finds import files that are complete and moves processed ones out of the way. Files already in
 * the folder come from a plain listing; later ones come from inotify events, which poll() gathers
 * by name until the file is closed and quiet. Neither of these moves a file: consume_import_file
 * does, by a rename that cannot replace an existing file.
 */
#include "app/import_folder.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nobrel::app {
namespace {

namespace fs = std::filesystem;

bool flush_folder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

/// A name in the consumed folder that no file has yet.
fs::path free_name(const fs::path& folder, const fs::path& name)
{
    std::error_code error;
    fs::path target = folder / name;
    // With a.csv and a-2.csv taken, n = 2 tries a-2.csv and n = 3 gives a-3.csv. symlink_status
    // does not follow links, so a dangling link counts as taken too.
    for (int n = 2; fs::exists(fs::symlink_status(target, error)); ++n)
        target = folder / (name.stem().string() + "-" + std::to_string(n) + name.extension().string());
    return target;
}

}  // namespace

std::optional<std::string> consume_import_file(const fs::path& file)
{
    const fs::path folder = file.parent_path() / consumed_folder_name;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return "Složku " + folder.string() + " nelze vytvořit (" + error.message() + "); zpracovaný soubor " +
               file.filename().string() + " zůstává ve složce csv a jeho účtenky se znovu nezaevidují.";
    // RENAME_NOREPLACE: another till's move under the same name must not be overwritten.
    const fs::path target = free_name(folder, file.filename());
    // A name taken since free_name looked makes this fail with EEXIST; the file then stays where
    // it was and the caller gets the message.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        return "Zpracovaný soubor " + file.filename().string() + " nelze přesunout do složky " + folder.string() +
               " (" + std::strerror(errno) + "); zůstává ve složce csv a jeho účtenky se znovu nezaevidují.";
    flush_folder(folder);
    flush_folder(file.parent_path());
    return std::nullopt;
}

std::vector<fs::path> waiting_import_files(const fs::path& folder)
{
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code error;
    // An error ends the listing with what was found so far; a missing folder gives an empty list.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        if (name.starts_with(".") || !it->is_regular_file(ignored)) continue;
        found.emplace_back(it->last_write_time(ignored), it->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> files;
    for (auto& [time, path] : found) files.push_back(std::move(path));
    return files;
}

ImportFolderWatch::ImportFolderWatch(fs::path folder, std::chrono::milliseconds quiet)
    : folder_(std::move(folder)), quiet_(quiet)
{
    // Non-blocking, so that read_events gets EAGAIN instead of stalling poll() when nothing has
    // happened.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    watch_ = ::inotify_add_watch(fd_, folder_.c_str(),
                                 IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                     IN_ONLYDIR);
}

ImportFolderWatch::~ImportFolderWatch()
{
    if (fd_ >= 0) ::close(fd_);
}

void ImportFolderWatch::read_events(Clock::time_point now)
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) return;  // EAGAIN: nothing more now
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length: the header is followed by len bytes of name, padding
            // included.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An event without a name concerns the watched folder itself or the queue, not a file
            // in it.
            if (event->len == 0 || (event->mask & IN_ISDIR)) continue;
            const std::string name = event->name;
            if (name.starts_with(".")) continue;  // a writer's temporary, moved in under its own name later
            if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                pending_.erase(name);
                continue;
            }
            Pending& file = pending_[name];
            file.last_change = now;
            // The latest event decides: a create or modify after a close clears the flag, so the
            // file waits for its next close.
            file.closed = (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0;
        }
    }
}

std::vector<fs::path> ImportFolderWatch::poll(Clock::time_point now)
{
    std::vector<fs::path> ready;
    if (!watching()) return ready;
    read_events(now);
    for (auto it = pending_.begin(); it != pending_.end();) {
        // Time counts from the poll that read the last event: with 1000 ms of quiet, a close read
        // at 5000 ms is not ready at 5900 but is at 6000.
        if (it->second.closed && now - it->second.last_change >= quiet_) {
            ready.push_back(folder_ / it->first);
            // Forgotten once returned; only a new event on that name brings it back.
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    return ready;
}

}  // namespace nobrel::app
