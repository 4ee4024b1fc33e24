#pragma once
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nobrel::testing {

/// A child process with its standard output on a pipe; killed if the test leaves it running.
class Child {
public:
    Child(const std::string& program, const std::filesystem::path& folder, std::vector<std::string> args = {})
    {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            if (chdir(folder.c_str()) != 0) _exit(126);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    pid_t pid() const { return pid_; }

    /// Reads output until it contains the text or the time is up.
    bool read_until(const std::string& text, int timeout_ms)
    {
        while (output.find(text) == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return false;
            char buffer[512];
            ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    void signal(int number) { kill(pid_, number); }

    /// Waits for the end of the process; its exit status, or -1 on time-out or a signal.
    int wait_exit(int timeout_ms)
    {
        for (int waited = 0; waited < timeout_ms; waited += 50) {
            if (ended()) return exit_status_;
            usleep(50 * 1000);
        }
        return -1;
    }

    /// True once the process has ended (and was reaped); end_signal() tells by which signal.
    bool ended()
    {
        if (pid_ <= 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        end_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return true;
    }

    /// The signal that ended the process; 0 when it exited or still runs.
    int end_signal() const { return end_signal_; }

    std::string output;

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int exit_status_ = -1;
    int end_signal_ = 0;
};

/// Runs a shell command and returns what it wrote on standard output.
inline std::string run_command(const std::string& command)
{
    std::string result;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return result;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) result.append(buffer, n);
    pclose(p);
    return result;
}

}  // namespace nobrel::testing
