/*
 * Creates and inspects files and folders beneath one root directory, held open as a descriptor for
 * the object's whole life. Names pass the textual check of is_safe_name first and are then
 * resolved by open_beneath, where the kernel enforces the boundary for symbolic links too.
 * make_parent_folders has to run before create_file when a name's folders may not exist yet. If
 * the root could not be opened, every operation reports failure, or an unknown size, instead of
 * using another folder.
 */
#include "update/output_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nobrel::update {
namespace {

int open_beneath(int folder, const std::string& name, unsigned long long flags, unsigned long long mode)
{
    // Zeroed because openat2 rejects unknown non-zero fields; it also rejects a mode without a
    // creating flag, hence the 0 passed by callers that only look up.
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        // At most 11 calls are made; after that the last error goes to the caller in errno.
        int fd = static_cast<int>(::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how));
        // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for a retry.
        if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || attempt == 10) return fd;
    }
}

std::string_view without_trailing_slashes(std::string_view name)
{
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    return name;
}

}  // namespace

bool is_safe_name(std::string_view name)
{
    if (name.empty() || name.front() == '/') return false;
    while (!name.empty()) {
        size_t slash = name.find('/');
        // Whole components are compared: "a/../b" is refused at its second part, while "..a"
        // passes. Without a slash, substr takes the rest of the name.
        if (name.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return true;
}

OutputFolder::OutputFolder(const std::filesystem::path& folder)
    : root_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
{
}

bool OutputFolder::make_folder(std::string_view name) const
{
    // "a/b/" has to become "a/b", or the part after the last slash would be empty and "b" never
    // created.
    name = without_trailing_slashes(name);
    if (!is_open() || !is_safe_name(name)) return false;
    size_t slash = name.rfind('/');
    std::string last(slash == std::string_view::npos ? name : name.substr(slash + 1));
    // Only the parent is resolved through open_beneath, as mkdirat does not follow a link in the
    // last component. A name without a slash uses a duplicate of the root, so that parent can
    // close its descriptor either way.
    FileDescriptor parent(slash == std::string_view::npos
                              ? ::dup(root_.get())
                              : open_beneath(root_.get(), std::string(name.substr(0, slash)), O_PATH | O_DIRECTORY, 0));
    if (!parent) return false;
    if (last == "." || last.empty()) return true;
    if (::mkdirat(parent.get(), last.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return false;
    // Something already has the name: it counts only if it leads to a folder inside the root, so a
    // file or an outward link gives false.
    FileDescriptor existing(open_beneath(root_.get(), std::string(name), O_PATH | O_DIRECTORY, 0));
    return static_cast<bool>(existing);
}

void OutputFolder::make_parent_folders(std::string_view name) const
{
    // For "a/b/c.txt" this makes "a", then "a/b". Results are ignored, since a missing folder
    // makes the later create_file fail.
    for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
        if (slash > 0) make_folder(name.substr(0, slash));
    }
}

FileDescriptor OutputFolder::create_file(std::string_view name, mode_t mode) const
{
    if (!is_open() || !is_safe_name(name)) {
        errno = EPERM;
        return FileDescriptor();
    }
    // O_NONBLOCK: opening a FIFO for writing would wait for a reader.
    FileDescriptor file(open_beneath(root_.get(), std::string(name), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, mode));
    if (!file) return file;
    struct stat info {};
    // Checked on the open descriptor, not the name, so nothing can be swapped in between the check
    // and the writing.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return FileDescriptor();
    }
    // Emptied only now, instead of with O_TRUNC at the open, so that the type is known before any
    // content is dropped.
    if (::ftruncate(file.get(), 0) != 0) return FileDescriptor();
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

bool OutputFolder::holds_special_file(std::string_view name) const
{
    if (!is_open() || !is_safe_name(name)) return false;
    // O_PATH locates the object without opening the device or FIFO itself, so the query cannot
    // block or trigger it. A missing name gives false.
    FileDescriptor existing(open_beneath(root_.get(), std::string(without_trailing_slashes(name)), O_PATH, 0));
    struct stat info {};
    return existing && ::fstat(existing.get(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool OutputFolder::is_file(std::string_view name, const struct stat& file) const
{
    if (!is_open() || !is_safe_name(name)) return false;
    FileDescriptor existing(open_beneath(root_.get(), std::string(without_trailing_slashes(name)), O_PATH, 0));
    struct stat info {};
    // Device and inode together identify a file, so another hard link or a symbolic link inside
    // the root matches as well.
    return existing && ::fstat(existing.get(), &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino;
}

FileDescriptor OutputFolder::unnamed_file() const
{
    if (!is_open()) return FileDescriptor();
    FileDescriptor file(::openat(root_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // These three errors mean that unnamed files are not supported here; others, such as a full
    // disk, are returned as they are.
    if (file || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return file;
    // File systems without unnamed files (FAT on a USB stick): a named one, unlinked at once.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = ".velmor-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        file = FileDescriptor(::openat(root_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file) {
            ::unlinkat(root_.get(), name.c_str(), 0);
            return file;
        }
        // A taken name moves on to the next number; any other error would recur, so the loop ends.
        if (errno != EEXIST) break;
    }
    return FileDescriptor();
}

uint64_t OutputFolder::free_bytes() const
{
    struct statvfs info {};
    if (!is_open() || ::fstatvfs(root_.get(), &info) != 0) return UINT64_MAX;
    // The block count is in units of f_frsize: 1000 blocks of 4096 bytes give 4096000. Widening
    // first keeps the product in 64 bits.
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace nobrel::update
