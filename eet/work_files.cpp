/*
 * Looks after files in the working folder: forces them to disk, reads them whole, names requests
 * that wait to be resent and lists those. Naming and listing both rely on queue_file_ending, so
 * changing it would hide files that are already queued. Only vyprazdnisoubor shows messages to the
 * user.
 */
#include "eet/work_files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

namespace nobrel::eet {

namespace fs = std::filesystem;

void vyprazdnisoubor(const fs::path& file, UserDialogs& dialogs)
{
    // Without O_CREAT a missing file counts as one that cannot be opened, and is not created.
    int fd = ::open(file.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        dialogs.message("Message", "Chyba při vyprázdnění paměti - nešlo otevřít soubor");
        return;
    }
    bool flushed = ::fsync(fd) == 0;
    if (::close(fd) != 0) flushed = false;
    if (!flushed) dialogs.message("Message", "chyba při vyprázdnění paměti");
}

std::string QueueNames::next(std::chrono::system_clock::time_point now, const fs::path& folder,
                             std::error_code& error)
{
    const long long second = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Numbering starts again with each new second. In second 1700000000 the first name is
    // "1700000000_odeslat.xml" and the next "1700000000-2_odeslat.xml".
    if (second != second_) {
        second_ = second;
        taken_in_second_ = 0;
    }
    for (;;) {
        ++taken_in_second_;
        std::string name = std::to_string(second);
        if (taken_in_second_ > 1) name += "-" + std::to_string(taken_in_second_);
        name += queue_file_ending;
        // A refused exchange names a queue file it never writes: the name still stays its own.
        const bool taken = fs::exists(folder / name, error);
        // An error now (EACCES, ELOOP …) would come again for every next number.
        if (!taken || error) return name;
    }
}

std::vector<fs::path> queue_files(const fs::path& folder)
{
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() < queue_file_ending.size() ||
            name.compare(name.size() - queue_file_ending.size(), queue_file_ending.size(), queue_file_ending) != 0)
            continue;
        std::error_code file_error;
        if (!it->is_regular_file(file_error)) continue;
        fs::file_time_type modified = it->last_write_time(file_error);
        // A file whose time cannot be read stays in the list and sorts as the oldest.
        if (file_error) modified = fs::file_time_type::min();
        found.emplace_back(modified, it->path());
    }
    // Pairs compare by time first and by path when the times are equal, which makes the order
    // repeatable.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> files;
    for (auto& entry : found) files.push_back(std::move(entry.second));
    return files;
}

bool read_bytes(const fs::path& file, std::string& bytes)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace nobrel::eet
