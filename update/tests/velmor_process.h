#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nobrel::update::testing {

/// True when velmor can be given a PID namespace of its own here (unshare, as root or through
/// a user namespace). velmor ends every process named kalmora that it can see: in its own
/// namespace it sees only those the test started there, never another test's kalmora.
bool namespaces_available();

/// A program started in a folder, killed and reaped if the test leaves it running.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& folder);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    /// Waits until the process runs the program (its exec is done); false after ten seconds.
    bool wait_running() const;
    /// Waits for its end; the signal that ended it, 0 for a normal exit, -1 after the limit.
    int wait_signal(std::chrono::seconds limit);

private:
    std::string name_;
    pid_t pid_ = -1;
};

/// What a finished run of velmor left.
struct VelmorRun {
    int status = -1;     ///< exit status; -1 when it did not end by itself in time
    std::string output;  ///< standard output and standard error together
};

/// Runs a copy of velmor placed in the program folder, in its own PID namespace, with the input
/// piped to it and a UTF-8 locale; started in start_in when given, else in the folder. With a
/// kalmora_status file named, the folder's executable "kalmora" is started first in the same
/// namespace ("kalmora 60") and, once it ends, its shell exit status (137 for SIGKILL) is
/// written to that file.
VelmorRun run_velmor(const std::filesystem::path& folder, const std::string& input,
                     const std::filesystem::path& kalmora_status = {}, const std::filesystem::path& start_in = {});

/// velmor placed and run in the folder on a pseudo-terminal, in its own PID namespace, for typing keys.
/// Ended by force if the test leaves it running.
class VelmorTerminal {
public:
    explicit VelmorTerminal(const std::filesystem::path& folder);
    ~VelmorTerminal();
    VelmorTerminal(const VelmorTerminal&) = delete;
    VelmorTerminal& operator=(const VelmorTerminal&) = delete;

    /// Reads the screen output until it holds the text; false when the limit passes first.
    bool read_until(const std::string& text, std::chrono::seconds limit);
    /// Types the keys.
    void type(const std::string& keys);
    /// Reads everything until velmor ends; its exit status, -1 when it does not end in time.
    int finish(std::chrono::seconds limit);

    std::string output;

private:
    bool read_some(std::chrono::steady_clock::time_point until);

    pid_t pid_ = -1;
    int terminal_ = -1;
};

}  // namespace nobrel::update::testing
