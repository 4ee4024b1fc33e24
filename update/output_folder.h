#pragma once
#include "core/file_descriptor.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace nobrel::update {

using nobrel::FileDescriptor;

/// True for a relative name without a ".." component: one that cannot leave the folder by
/// its text alone. Empty and absolute names are refused.
bool is_safe_name(std::string_view name);

/// The folder a package is unpacked into. Every name is resolved inside it by the kernel
/// (openat2 with RESOLVE_BENEATH): neither "..", an absolute name nor a symbolic link, whether
/// in the package or already on the disk, can lead a write out of it.
class OutputFolder {
public:
    explicit OutputFolder(const std::filesystem::path& folder);
    bool is_open() const { return static_cast<bool>(root_); }

    /// Creates the folder of that name, its parent having to exist; true when it is there
    /// afterwards (also when it was there before).
    bool make_folder(std::string_view name) const;
    /// Creates the folders before every "/" of the name, in turn.
    void make_parent_folders(std::string_view name) const;
    /// Creates the file with the mode (less the umask) or empties the existing one, which keeps
    /// its own, for writing; not open on failure (errno set). Never blocks: what is there under
    /// the name and is no regular file (a FIFO, a device) is refused with errno EINVAL.
    FileDescriptor create_file(std::string_view name, mode_t mode = 0666) const;
    /// True when something other than a regular file or a folder is there under the name.
    bool holds_special_file(std::string_view name) const;
    /// True when the name leads to that very file (device and inode of the stat).
    bool is_file(std::string_view name, const struct stat& file) const;
    /// An unnamed file in the folder for reading and writing, gone once closed; not open on failure.
    FileDescriptor unnamed_file() const;
    /// Bytes that an unprivileged user may still write to the folder's file system; UINT64_MAX when unknown.
    uint64_t free_bytes() const;

private:
    FileDescriptor root_;
};

}  // namespace nobrel::update
