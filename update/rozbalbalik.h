#pragma once
#include "update/console.h"

#include <cstdint>
#include <filesystem>
#include <string>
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

/// Bounds on what one package may write: a hostile or broken package must not fill the disk.
struct ExtractionLimits {
    uint64_t item_cap = uint64_t{256} << 20;  ///< the largest item a package may hold
    uint64_t reserve = uint64_t{32} << 20;    ///< left free on the disk after unpacking
};

/// How an extraction went.
struct ExtractionReport {
    bool finished = false;  ///< the method went through the whole package
    int written = 0;        ///< files and folders written
    int not_written = 0;    ///< items refused, skipped or failed, each listed as such

    /// Everything the package holds is in the folder.
    bool complete() const { return finished && not_written == 0; }
};

/// rozbal7z: unpacks the package as a 7z archive into the folder, listing every item on the
/// console; true when the archive was read to its end. Items are decoded into an unnamed file
/// of the folder first (never into memory), so that a damaged one leaves its old file as it was.
bool rozbal7z(const std::filesystem::path& package, const std::filesystem::path& folder, Console& console,
              ExtractionReport& report, const ExtractionLimits& limits = {});

/// rozbalzip: unpacks the package as a ZIP archive into the folder, listing every entry; an
/// entry that is not written is listed with the reason.
void rozbalzip(const std::filesystem::path& package, const std::filesystem::path& folder, Console& console,
               ExtractionReport& report, const ExtractionLimits& limits = {});

/// rozbalbalik: checks the package's sizes against the limits and the free space first (a
/// package that does not fit is not unpacked at all), then unpacks it as 7z, and when that
/// fails, as ZIP.
ExtractionReport rozbalbalik(const std::filesystem::path& package, const std::filesystem::path& folder,
                             Console& console, const ExtractionLimits& limits = {});

/// The name as the console shows it: control characters as C escapes ("\n", "\x1b"), so that
/// no name can start a line of its own.
std::string shown_name(std::string_view name);

}  // namespace nobrel::update
