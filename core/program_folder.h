#pragma once
#include <filesystem>

namespace nobrel {

/// The folder of the running program's executable file; empty when it cannot be told.
std::filesystem::path executable_folder();

/// The file the Debian package puts into its program folder. Such a folder belongs to the
/// package manager: the programs never write into it, and updates come as packages.
inline constexpr const char* package_marker = "spravuje-balicek";

/// True when the program folder was installed by the Debian package (it holds the marker).
bool installed_by_package(const std::filesystem::path& program_folder);

}  // namespace nobrel
