#pragma once
#include <ctime>
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace nobrel {

/// A file's version as the file system shows it: a file replaced, rewritten or touched differs.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    /// The stamp of the file (a link followed) now; nothing when it cannot be looked at.
    static std::optional<FileStamp> of(const std::filesystem::path& file);
    /// The stamp of an open file.
    static std::optional<FileStamp> of(int fd);
    bool operator==(const FileStamp& other) const;
};

}  // namespace nobrel
