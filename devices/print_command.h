#pragma once
#include <filesystem>
#include <string>

namespace nobrel::devices {

/// Starts "/bin/sh -c" with the command line in the folder, detached: its input and output go
/// nowhere, it is not waited for, and it leaves no zombie behind (it is the child of a child
/// that has already ended). False when it could not be started at all.
bool start_detached_command(const std::string& command, const std::filesystem::path& folder);

}  // namespace nobrel::devices
