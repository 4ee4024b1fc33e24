#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nobrel::devices::test_support {

/// Points this process's libcups (and child processes) at `server` through CUPS_SERVER
/// for the object's lifetime, then restores what was there.
class ScopedCupsServer {
public:
    explicit ScopedCupsServer(const std::string& server);
    ~ScopedCupsServer();
    ScopedCupsServer(const ScopedCupsServer&) = delete;
    ScopedCupsServer& operator=(const ScopedCupsServer&) = delete;

private:
    std::optional<std::string> previous_;
};

/// A cupsd of its own, started as root in a fresh temporary directory that holds its
/// configuration, spool, cache, state and logs. It listens only on the Unix socket
/// `socket_path()` and never touches /etc/cups or /run/cups. While the object lives,
/// CUPS_SERVER points at it. cups-pdf queues write their PDFs into `pdf_directory()`.
///
/// The daemon dies with the thread that constructed the object, even when the test
/// process is killed, so construct it on a thread that outlives it (the test's own).
class PrivateCups {
public:
    struct Options {
        /// The server refuses CUPS-Get-Printers to everyone: a running CUPS that errs.
        bool refuse_printer_list = false;
    };

    PrivateCups();
    explicit PrivateCups(Options options);
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    const std::filesystem::path& socket_path() const { return socket_; }
    const std::filesystem::path& directory() const { return dir_; }
    pid_t pid() const { return pid_; }
    std::filesystem::path pdf_directory() const { return dir_ / "pdf"; }

    /// Adds an enabled, accepting cups-pdf queue.
    void add_pdf_printer(const std::string& name);
    /// Makes `name` the server's default destination.
    void set_default(const std::string& name);
    /// Waits until the server has no pending or processing job; false when `limit` ran out.
    bool wait_until_idle(std::chrono::seconds limit);
    /// The PDFs the cups-pdf queues wrote so far, sorted by name.
    std::vector<std::filesystem::path> pdf_files() const;
    /// The daemon's error log, for failure messages.
    std::string error_log() const;

private:
    void start(const Options& options);
    void stop() noexcept;
    std::string pdf_model();

    std::filesystem::path dir_;
    std::filesystem::path socket_;
    int lock_fd_ = -1;
    pid_t pid_ = -1;
    std::optional<std::string> model_;
    std::optional<ScopedCupsServer> server_;
};

}  // namespace nobrel::devices::test_support
