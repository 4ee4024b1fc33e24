// Preloaded into kalmora by the step campaign (step_campaign_test.cpp): counts the durable steps
// of a sale (every fsync and fdatasync, rename, connect and send) once the arming file exists,
// and kills the process with SIGKILL just before the chosen one.
//   NOBREL_STEP_ARM   the arming file: nothing is counted before it exists
//   NOBREL_STEP_KILL  "<kind>:<n>": kill before the n-th step of that kind (sync, rename, connect, send)
//   NOBREL_STEP_LOG   a file that gets one line per counted step, "<kind> <n>"
// Only a process named kalmora counts: the web engine's processes inherit the environment.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

enum Kind { sync_step, rename_step, connect_step, send_step, kinds };
const char* const kind_names[kinds] = {"sync", "rename", "connect", "send"};

struct Hook {
    bool active = false;
    std::string arm_file;
    int kill_kind = -1;
    long kill_at = 0;
    int log = -1;
    bool armed = false;
    long counts[kinds] = {};
    std::mutex lock;

    Hook()
    {
        if (std::strcmp(program_invocation_short_name, "kalmora") != 0) return;
        const char* arm = std::getenv("NOBREL_STEP_ARM");
        if (!arm || !*arm) return;
        arm_file = arm;
        active = true;
        if (const char* chosen = std::getenv("NOBREL_STEP_KILL")) {
            const std::string text = chosen;
            const auto colon = text.find(':');
            for (int k = 0; k < kinds && colon != std::string::npos; ++k)
                if (text.compare(0, colon, kind_names[k]) == 0) kill_kind = k;
            if (colon != std::string::npos) kill_at = std::atol(text.c_str() + colon + 1);
        }
        if (const char* file = std::getenv("NOBREL_STEP_LOG"))
            log = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
};

Hook& hook()
{
    static Hook instance;
    return instance;
}

void step(Kind kind)
{
    Hook& h = hook();
    if (!h.active) return;
    const int saved = errno;
    std::lock_guard<std::mutex> guard(h.lock);
    if (!h.armed) h.armed = ::access(h.arm_file.c_str(), F_OK) == 0;
    if (h.armed) {
        const long n = ++h.counts[kind];
        if (h.log >= 0) {
            char line[48];
            const int size = std::snprintf(line, sizeof line, "%s %ld\n", kind_names[kind], n);
            [[maybe_unused]] ssize_t ignored = ::write(h.log, line, static_cast<size_t>(size));
        }
        if (kind == h.kill_kind && n == h.kill_at) ::kill(::getpid(), SIGKILL);
    }
    errno = saved;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    step(sync_step);
    return real(fd);
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    step(sync_step);
    return real(fd);
}

int rename(const char* from, const char* to)
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    step(rename_step);
    return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to)
{
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    step(rename_step);
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags)
{
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    step(rename_step);
    return real(from_dir, from, to_dir, to, flags);
}

int connect(int fd, const struct sockaddr* address, socklen_t size)
{
    static const auto real = next<int (*)(int, const struct sockaddr*, socklen_t)>("connect");
    step(connect_step);
    return real(fd, address, size);
}

ssize_t send(int fd, const void* bytes, size_t size, int flags)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
    step(send_step);
    return real(fd, bytes, size, flags);
}

ssize_t sendto(int fd, const void* bytes, size_t size, int flags, const struct sockaddr* to, socklen_t to_size)
{
    static const auto real =
        next<ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t)>("sendto");
    step(send_step);
    return real(fd, bytes, size, flags, to, to_size);
}

}  // extern "C"
