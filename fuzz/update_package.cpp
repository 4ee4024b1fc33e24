// Update packages: whatever the package holds, unpacking writes only regular files and
// folders inside the program folder, creates no link or device, and stays within a bound size.
#include "fuzz/script_oracle.h"
#include "update/rozbalbalik.h"
#include "update/tests/recording_console.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace nobrel;
namespace fs = std::filesystem;

namespace {

// 64 MiB (67108864 bytes), for all unpacked regular files together; the package itself is not
// counted.
constexpr uintmax_t size_bound = 64u << 20;

const fs::path& root()
{
    static const fs::path path = [] {
        char pattern[] = "/tmp/fuzz-update-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern must be a writable array.
        fs::path made = ::mkdtemp(pattern);
        std::atexit([] { fs::remove_all(root()); });
        return made;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path package = root() / "nobrelv2.upd";
    // Two levels below the root, so that an entry climbing by ".." or "../.." still lands where
    // the walk below sees it.
    const fs::path folder = root() / "program" / "nobrel";
    // Output of the previous input must go, or it would be counted and judged again.
    fs::remove_all(root() / "program");
    fs::create_directories(folder);
    { std::ofstream(package, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size); }

    update::testing::RecordingConsole console;
    update::rozbalbalik(package, folder, console);

    uintmax_t written = 0;
    for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        // Does not follow links, so a link shows up as a link and not as the file it points to.
        auto status = it->symlink_status();
        const std::string where = path.string();
        fuzz::require(status.type() == fs::file_type::regular || status.type() == fs::file_type::directory,
                      "unpacking made something that is neither a file nor a folder: " + where);
        // These two lie outside the program folder because the target made them itself.
        if (path == package || path == folder.parent_path()) continue;
        // Compares whole path components: a sibling "nobrel-x" becomes "../nobrel-x" and fails,
        // although its text starts like the folder's. The folder itself becomes "." and passes.
        auto relative = path.lexically_relative(folder);
        fuzz::require(!relative.empty() && *relative.begin() != "..", "unpacking wrote outside the folder: " + where);
        if (status.type() == fs::file_type::regular) written += it->file_size();
        fuzz::require((status.permissions() & (fs::perms::set_uid | fs::perms::set_gid)) == fs::perms::none,
                      "unpacking made a set-id file: " + where);
    }
    fuzz::require(written <= size_bound, "unpacking wrote more than the size bound");
    return 0;
}
