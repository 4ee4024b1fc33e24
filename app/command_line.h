#pragma once
#include <optional>
#include <string>

namespace nobrel::app {

/// What the command line asks for before any window opens.
struct CommandLineResult {
    std::string output;   ///< text for standard output (or standard error when status != 0)
    int status = 0;
};

/// Parses kalmora's options with the toolkit's parser. Nothing (no value) means: start the
/// cash register; a value means print its text and exit with its status, without a display.
std::optional<CommandLineResult> parse_command_line(int argc, char** argv);

}  // namespace nobrel::app
