/*
 * Finds the program's folder through Linux's /proc link and tells a packaged one by its marker,
 * which must be a regular file, not a symbolic link.
 */
#include "core/program_folder.h"

#include <sys/stat.h>

namespace nobrel {

std::filesystem::path executable_folder()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

bool installed_by_package(const std::filesystem::path& program_folder)
{
    struct stat info {};
    return !program_folder.empty() && ::lstat((program_folder / package_marker).c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

}  // namespace nobrel
