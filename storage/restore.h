#pragma once
#include <filesystem>
#include <string>

namespace nobrel::storage {

/// How a restore went.
struct RestoreResult {
    bool restored = false;
    std::string message;  ///< for the trader (Czech), either way
};

/// Restores a backup folder (see backup.h) into the working folder. The backup is checked
/// first; a working folder whose journal holds a receipt the backup lacks, or with writes
/// still kept beside its journal, is refused, so that no newer sale is lost. Files the backup
/// replaces are first moved into "obnova-<date and time>" in the working folder; the others
/// stay. Every file is put in place whole (temporary file, flush, rename). Run it while no
/// till works in that folder.
/// `journal` is the journal's name in both folders.
RestoreResult restore_backup(const std::filesystem::path& backup, const std::filesystem::path& working_folder,
                             const std::string& journal = "data.sqlite");

}  // namespace nobrel::storage
