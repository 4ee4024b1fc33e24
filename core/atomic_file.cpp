#include "atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nobrel {
namespace {

namespace fs = std::filesystem;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    /// Closes now; false when the close reported an error (a late write failure on some systems).
    bool reset()
    {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

/// Removes the temporary file unless it has been renamed into place.
class TemporaryName {
public:
    explicit TemporaryName(fs::path path) : path_(std::move(path)) {}
    ~TemporaryName() { if (!kept_) ::unlink(path_.c_str()); }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

constexpr const char* temporary_pattern = R"(\..+\.tmp-[0-9a-f]{12})";

std::string random_suffix()
{
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix;
    auto value = generator();
    for (int i = 0; i < 12; ++i, value >>= 4) suffix += digits[value & 15];
    return suffix;
}

}  // namespace

namespace {

/// Creates the temporary file beside the target, lets `fill` write it (through the descriptor
/// or by the name), flushes it (when asked) and renames it over the target.
bool replace_atomically(const fs::path& requested, std::optional<mode_t> mode,
                        const std::function<bool(int fd, const fs::path& name)>& fill, bool flush = true)
{
    fs::path target = requested;
    std::error_code error;
    if (fs::is_symlink(target, error)) {
        fs::path resolved = fs::canonical(target, error);
        if (!error) target = resolved;
    }
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";

    int fd = -1;
    fs::path name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder / ("." + target.filename().string() + ".tmp-" + random_suffix());
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666));
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) return false;
    Fd file(fd);
    TemporaryName temporary(name);
    // Held while the file is written: a start-up clean-up then tells a write under way from one
    // that a killed process left.
    ::flock(file.get(), LOCK_EX | LOCK_NB);

    struct stat old {};
    if (!mode && ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (::fchmod(file.get(), old.st_mode & 07777) != 0) return false;
    }
    if (!fill(file.get(), name) || (flush && ::fsync(file.get()) != 0) || !file.reset()) return false;
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) return false;
    temporary.keep();
    if (!flush) return true;

    // Makes the rename itself durable; the new content is in place whatever this reports.
    Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
    return true;
}

}  // namespace

bool write_file_atomically(const fs::path& requested, std::string_view bytes, std::optional<mode_t> mode)
{
    return replace_atomically(requested, mode, [&](int fd, const fs::path&) { return write_all(fd, bytes); });
}

bool write_file_whole(const fs::path& target, std::string_view bytes)
{
    return replace_atomically(
        target, std::nullopt, [&](int fd, const fs::path&) { return write_all(fd, bytes); }, false);
}

bool write_file_whole_if_changed(const fs::path& target, std::string_view bytes)
{
    std::ifstream in(target, std::ios::binary);
    const std::string held{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return (in && !in.bad() && held == bytes) || write_file_whole(target, bytes);
}

bool write_file_atomically(const fs::path& target, const std::function<bool(const fs::path& temporary)>& fill)
{
    // The descriptor stays open meanwhile: the flush then covers what the writer put in by name.
    return replace_atomically(target, std::nullopt, [&](int, const fs::path& name) { return fill(name); });
}

std::vector<fs::path> remove_abandoned_temporaries(const fs::path& folder, fs::file_time_type started)
{
    static const std::regex temporary(temporary_pattern);
    std::vector<fs::path> removed;
    std::vector<fs::path> folders{folder};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_directory(error) && !entry.is_symlink(error)) folders.push_back(entry.path());
    for (const fs::path& place : folders) {
        for (const auto& entry : fs::directory_iterator(place, error)) {
            const fs::path& path = entry.path();
            if (!std::regex_match(path.filename().string(), temporary)) continue;
            if (entry.is_symlink(error) || !entry.is_regular_file(error)) continue;
            // Made since this process started: a write of this run, or of another one now.
            const fs::file_time_type modified = fs::last_write_time(path, error);
            if (error || modified >= started) continue;
            Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (file.get() < 0 || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // still being written
            if (::unlink(path.c_str()) == 0) removed.push_back(path);
        }
    }
    return removed;
}

}  // namespace nobrel
