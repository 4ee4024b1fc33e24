#pragma once
#include "update/console.h"

#include <filesystem>
#include <string_view>

namespace nobrel::update {

/// Result numbers of the 7z extraction (those of the LZMA SDK).
enum ResultNumber : int {
    result_ok = 0,
    result_data = 1,         ///< damaged data
    result_memory = 2,       ///< out of memory
    result_crc = 3,          ///< CRC error
    result_unsupported = 4,  ///< unsupported method, filter or encryption
    result_input_end = 6,    ///< the archive ends too early
    result_output = 11,      ///< the program's own output file failed
    result_archive = 16,     ///< damaged archive headers
    result_not_7z = 17,      ///< the file is no 7z archive
};

/// rozbal7z: unpacks the package as a 7z archive into the folder, listing every item on the
/// console; true when every item was unpacked.
bool rozbal7z(const std::filesystem::path& package, const std::filesystem::path& folder, Console& console);

/// rozbalzip: unpacks the package as a ZIP archive into the folder, listing every entry.
/// Entries that cannot be written are skipped without a word.
void rozbalzip(const std::filesystem::path& package, const std::filesystem::path& folder, Console& console);

/// rozbalbalik: the package as 7z, and when that fails, as ZIP.
void rozbalbalik(const std::filesystem::path& package, const std::filesystem::path& folder, Console& console);

}  // namespace nobrel::update
