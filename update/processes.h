#pragma once
#include <filesystem>
#include <string_view>

namespace nobrel::update {

/// Ends by force (SIGKILL) every process whose executable is named so, together with all the
/// processes it started and theirs, and waits (at most about two seconds) until they are gone,
/// so that their files can be replaced. The calling process is never ended.
void end_processes_named(std::string_view name, const std::filesystem::path& proc = "/proc");

}  // namespace nobrel::update
