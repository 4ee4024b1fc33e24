#pragma once
#include "core/user_dialogs.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace nobrel::eet {

/// The ending of every queue file: a signed request that got no answer and waits to be resent.
inline constexpr std::string_view queue_file_ending = "_odeslat.xml";

/// Forces an existing file to disk (fsync). When it cannot be opened the box "Chyba při
/// vyprázdnění paměti - nešlo otevřít soubor" is shown, when the flush fails "chyba při
/// vyprázdnění paměti", both with the caption "Message"; the caller goes on either way.
void vyprazdnisoubor(const std::filesystem::path& file, UserDialogs& dialogs);

/// Makes the names of new queue files: the seconds since 1970 (UTC) and "_odeslat.xml". A name
/// that is taken, by a file in the folder or by an earlier name of this run, gets "-2", "-3" …
/// after the seconds, so no queue file is ever replaced.
class QueueNames {
public:
    /// A new name (without folder) for a queue file made now in the folder. When the folder
    /// cannot be looked at, error tells why and the name is one that only this run has not
    /// used yet.
    std::string next(std::chrono::system_clock::time_point now, const std::filesystem::path& folder,
                     std::error_code& error);

private:
    long long second_ = -1;
    int taken_in_second_ = 0;
};

/// Every queue file of the folder (not of its sub-folders) with its full path, oldest first
/// (by modification time, then by name).
std::vector<std::filesystem::path> queue_files(const std::filesystem::path& folder);

/// Reads a file's bytes whole; false when it cannot be read.
bool read_bytes(const std::filesystem::path& file, std::string& bytes);

}  // namespace nobrel::eet
