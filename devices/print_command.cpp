/*
 * Launches a shell command through two forks: the first child ends at once, so the command is
 * inherited by another process and the caller has only that short-lived child to reap.
 */
#include "devices/print_command.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nobrel::devices {

bool start_detached_command(const std::string& command, const std::filesystem::path& folder)
{
    // Everything is prepared before fork: between fork and exec only system calls follow.
    const std::string directory = folder.string();
    std::array<char*, 4> argv{const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                              nullptr};
    sigset_t all;
    sigemptyset(&all);

    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const pid_t grandchild = fork();
        // The exit status tells the parent whether the second fork worked.
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        setsid();
        if (chdir(directory.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // Keeps the caller's open files and ports from staying open in the command.
        close_range(3, ~0U, 0);
        // The set is empty, so this unblocks every signal; a blocked mask would survive exec.
        sigprocmask(SIG_SETMASK, &all, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execve("/bin/sh", argv.data(), environ);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace nobrel::devices
