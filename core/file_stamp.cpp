/*
 * Reduces stat and fstat results to the same stamp, so one taken by path can be compared with one
 * taken from an open descriptor. Anything but a regular file gives nothing.
 */
#include "core/file_stamp.h"

#include <sys/stat.h>

namespace nobrel {
namespace {

FileStamp stamp_of(const struct stat& now) { return FileStamp{now.st_dev, now.st_ino, now.st_size, now.st_mtim}; }

}  // namespace

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& file)
{
    struct stat now {};
    if (::stat(file.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return std::nullopt;
    return stamp_of(now);
}

std::optional<FileStamp> FileStamp::of(int fd)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) return std::nullopt;
    return stamp_of(now);
}

bool FileStamp::operator==(const FileStamp& other) const
{
    // Nanoseconds count too, so a same-size rewrite within one second can still show.
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

}  // namespace nobrel
