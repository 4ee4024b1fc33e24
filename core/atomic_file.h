#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace nobrel {

/// Replaces the file's content with the bytes, all or nothing: a temporary file in the same
/// folder is written, flushed to disk and renamed over the target, then the folder is flushed.
/// A symbolic link to an existing file is followed, so the link stays; an existing file keeps
/// its permissions, a new one gets the usual ones (0666 less the umask). With a mode given (a
/// private key's 0600), the file has that mode less the umask from its creation on, whether it
/// existed or not, and is never readable more widely on its way.
/// Returns false when the new content is not in place; the old file is then untouched and no
/// temporary file is left. Once the rename has happened the result is true, even if the
/// folder flush fails (some file systems refuse it), since the new content is then in place.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           std::optional<mode_t> mode = std::nullopt);

/// The same without any flush, for files that need not survive a power cut (work files kept
/// for inspection): readers never see half a file, but after a power cut the old content, or
/// none, may stand there.
bool write_file_whole(const std::filesystem::path& target, std::string_view bytes);

/// write_file_whole, skipped when the file holds exactly these bytes already: replacing a file
/// through a rename costs the file system far more than reading it back.
bool write_file_whole_if_changed(const std::filesystem::path& target, std::string_view bytes);

/// The same for content that another writer makes (a database copy): `fill` writes the given
/// temporary file (created empty, in the target's folder) and returns whether it succeeded;
/// then the file is flushed and renamed over the target. False, and the target untouched,
/// when `fill` fails or the file cannot be put in place.
bool write_file_atomically(const std::filesystem::path& target,
                           const std::function<bool(const std::filesystem::path& temporary)>& fill);

/// Removes the temporary files that the writes above left in the folder, and in its folders one
/// level down, when their process was killed before the rename. A temporary file still being
/// written (by another process) or made since `started` stays. Returns the files removed.
std::vector<std::filesystem::path> remove_abandoned_temporaries(const std::filesystem::path& folder,
                                                                std::filesystem::file_time_type started);

}  // namespace nobrel
