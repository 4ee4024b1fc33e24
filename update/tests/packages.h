#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nobrel::update::testing {

/// Runs a program with its output discarded; its exit status, or -1.
int run_tool(const std::vector<std::string>& arguments, const std::filesystem::path& folder);

/// A 7z package of the items (paths relative to the source folder) made by Debian's 7z tool.
bool make_7z(const std::filesystem::path& source, const std::filesystem::path& package,
             const std::vector<std::string>& items, const std::vector<std::string>& options = {});
/// A ZIP package of the items made by Debian's zip tool (folders with their content).
bool make_zip(const std::filesystem::path& source, const std::filesystem::path& package,
              const std::vector<std::string>& items);

/// One entry of an archive written item by item, with any name.
struct ArchiveItem {
    enum class Kind { file, folder, link };
    std::string name;
    Kind kind = Kind::file;
    std::string content;  ///< a file's bytes, or a link's target
};

/// An archive of exactly these entries in libarchive's "7zip" or "zip" format; names are kept
/// as given, even those a packing tool would refuse.
void write_archive(const std::filesystem::path& package, const std::string& format,
                   const std::vector<ArchiveItem>& items);

/// A ZIP package as Windows makes it: stored file entries "made by" MS-DOS with the archive
/// attribute only, so that they carry no Unix mode.
void write_windows_zip(const std::filesystem::path& package, const std::vector<ArchiveItem>& files);

/// A ZIP package with one Deflate entry that states a size of stated_size bytes but inflates to
/// inflated_mib MiB of zeros: the stream is one compressed MiB repeated, so the file stays
/// about a thousandth of that.
void write_zip_bomb(const std::filesystem::path& package, const std::string& name, uint32_t stated_size,
                    uint32_t inflated_mib);

}  // namespace nobrel::update::testing
