/*
 * Starts programs for the tests and collects their output and exit status. Runs of velmor go
 * through unshare into a PID namespace of their own, where a shell script starts it, with either
 * pipes or a pseudo-terminal as its input and output. Waiting is bounded by a deadline on the
 * steady clock, and children that are still running are killed and reaped.
 */
#include "update/tests/velmor_process.h"

#include "update/tests/packages.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace nobrel::update::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The shell that runs inside the namespace: it starts the folder's kalmora when asked, waits
// until kalmora really runs (so that velmor cannot look before it exists), runs velmor, and
// reports how kalmora ended.
constexpr const char* script = R"sh(
if [ -n "$KALMORA_STATUS" ]; then
  "$PROGRAM/kalmora" 60 &
  k=$!
  n=0
  until [ "$(basename "$(readlink /proc/$k/exe)")" = kalmora ] || [ $n -ge 1000 ]; do sleep 0.01; n=$((n+1)); done
fi
"$VELMOR"
s=$?
if [ -n "$KALMORA_STATUS" ]; then wait $k; echo $? > "$KALMORA_STATUS"; fi
exit $s
)sh";

std::vector<std::string> namespace_command()
{
    std::vector<std::string> command = {"unshare"};
    // An ordinary user may create a PID namespace only inside a user namespace in which it is
    // mapped to root.
    if (geteuid() != 0) command.insert(command.end(), {"--user", "--map-root-user"});
    // A PID namespace takes effect for children only, hence the fork. With its own /proc mounted,
    // programs inside see just the processes of the namespace.
    command.insert(command.end(), {"--pid", "--fork", "--mount-proc", "--kill-child"});
    return command;
}

/// velmor finds its program folder from its own file: a copy of the build's velmor is put
/// into the folder (under a name of its own, since the folder's velmor1 is what an install moves).
fs::path place_velmor(const fs::path& folder)
{
    fs::path copy = folder / "velmor";
    fs::copy_file(VELMOR_PATH, copy, fs::copy_options::overwrite_existing);
    return copy;
}

/// In a forked child: becomes velmor's namespace, started in the start folder; never returns.
[[noreturn]] void exec_velmor(const fs::path& velmor, const fs::path& start_in, const fs::path& kalmora_status)
{
    if (chdir(start_in.c_str()) != 0) _exit(126);
    // The script gets its paths through the environment, so spaces or quotes in them need no
    // escaping.
    setenv("VELMOR", velmor.c_str(), 1);
    setenv("PROGRAM", velmor.parent_path().c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    if (kalmora_status.empty()) {
        // Removes a value the test process may have inherited, which would make the script start
        // kalmora.
        unsetenv("KALMORA_STATUS");
    } else {
        setenv("KALMORA_STATUS", kalmora_status.c_str(), 1);
    }
    std::vector<std::string> command = namespace_command();
    command.insert(command.end(), {"/bin/sh", "-c", script});
    // The pointers lead into the strings of command, which must not change between here and
    // execvp.
    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

void end_child(pid_t pid)
{
    // Must come before the kill: a pid of 0 would signal the caller's own process group, and -1
    // every process it may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);  // unshare --kill-child takes the namespace with it
    ::waitpid(pid, nullptr, 0);
}

// Asks every 10 ms until the child has ended or the deadline passes. Returns the exit status, or
// -1 when a signal ended the child, the time ran out or there is no such child.
int wait_exit(pid_t pid, Clock::time_point until)
{
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 || Clock::now() >= until) return -1;
        ::usleep(10000);
    }
}

}  // namespace

RunningProgram::RunningProgram(const fs::path& program, const std::vector<std::string>& arguments,
                               const fs::path& folder)
    : name_(program.filename().string())
{
    pid_ = fork();
    if (pid_ == 0) {
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        // The child leaves with _exit on failure, so it doesn't run the test process's exit
        // handlers or flush its copied buffers.
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

RunningProgram::~RunningProgram()
{
    end_child(pid_);
}

// Between fork and exec the child still shows the test program as its executable, so the existence
// of the process isn't enough and the file name is compared.
bool RunningProgram::wait_running() const
{
    auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        std::error_code error;
        fs::path executable = fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
        if (!error && executable.filename() == name_) return true;
        ::usleep(5000);
    }
    return false;
}

int RunningProgram::wait_signal(std::chrono::seconds limit)
{
    auto until = Clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // The process has been reaped and its number may be given to another one, so the
            // destructor must not signal it.
            pid_ = -1;
            return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        if (done < 0 || Clock::now() >= until) return -1;
        ::usleep(5000);
    }
}

bool namespaces_available()
{
    std::vector<std::string> command = namespace_command();
    // Tries the same unshare command as a real run, with a program that does nothing.
    command.push_back("true");
    return run_tool(command, "/") == 0;
}

VelmorRun run_velmor(const fs::path& folder, const std::string& input, const fs::path& kalmora_status,
                     const fs::path& start_in)
{
    const fs::path velmor = place_velmor(folder);
    // The close-on-exec flag drops the original pipe ends in the child and leaves the copies made
    // by dup2. Otherwise velmor would hold the write end of its own input and not see where it
    // ends.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        exec_velmor(velmor, start_in.empty() ? folder : start_in, kalmora_status);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The input is small enough for the pipe's buffer.
    [[maybe_unused]] ssize_t written = ::write(in[1], input.data(), input.size());
    ::close(in[1]);

    VelmorRun run;
    // One deadline covers the whole run. Reading stops earlier at the end of the output, once no
    // process holds the pipe's write end.
    auto until = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[4096];
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // The extra 5 seconds leave time to exit when reading has used up the first limit.
    run.status = wait_exit(pid, until + std::chrono::seconds(5));
    if (run.status < 0) end_child(pid);
    return run;
}

VelmorTerminal::VelmorTerminal(const fs::path& folder)
{
    const fs::path velmor = place_velmor(folder);
    // A fixed size of 80 by 25 keeps the layout independent of the terminal in which the tests
    // run.
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) exec_velmor(velmor, folder, {});
}

VelmorTerminal::~VelmorTerminal()
{
    // The program is ended first, while its terminal is still open.
    end_child(pid_);
    if (terminal_ >= 0) ::close(terminal_);
}

bool VelmorTerminal::read_some(Clock::time_point until)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{terminal_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(terminal_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the program and its namespace are gone
    output.append(buffer, static_cast<size_t>(n));
    return true;
}

bool VelmorTerminal::read_until(const std::string& text, std::chrono::seconds limit)
{
    // The limit covers all reads together and doesn't start again with new output. Text that has
    // already arrived counts too, since the search begins at the start of the output.
    auto until = Clock::now() + limit;
    while (output.find(text) == std::string::npos) {
        if (!read_some(until)) return false;
    }
    return true;
}

void VelmorTerminal::type(const std::string& keys)
{
    [[maybe_unused]] ssize_t written = ::write(terminal_, keys.data(), keys.size());
}

int VelmorTerminal::finish(std::chrono::seconds limit)
{
    auto until = Clock::now() + limit;
    // Reads until the terminal closes, so that the program can't block on a full buffer and its
    // last lines are kept. The exit is then awaited up to the same deadline.
    while (read_some(until)) {
    }
    int status = wait_exit(pid_, until);
    // A reaped process is forgotten, so that the destructor doesn't signal a number that may since
    // belong to another one.
    if (status >= 0) pid_ = -1;
    return status;
}

}  // namespace nobrel::update::testing
