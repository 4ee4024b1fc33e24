#pragma once
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace nobrel::devices::test_support {

/// A pseudo-terminal standing for a serial device: the program opens the terminal side (through
/// a link "comn" in a working folder), the test reads what arrives on the controlling side.
/// The test keeps the terminal side open too, so that its settings can be read and nothing is
/// lost when the program closes it. Both sides close with the object.
class Pty {
public:
    Pty()
    {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        name_ = ttyname(slave_);
    }
    ~Pty()
    {
        close(master_);
        close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& device() const { return name_; }

    /// Makes this terminal the port COMn of the working folder.
    void link_as(const std::filesystem::path& folder, int number) const
    {
        std::filesystem::create_symlink(name_, folder / ("com" + std::to_string(number)));
    }

    /// The terminal's current line settings.
    termios settings() const
    {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

    /// Waits until the program has set the terminal up (line editing off), so that what is sent
    /// from then on reaches it unchanged; false when that did not happen within the limit.
    bool wait_until_set_up(std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (settings().c_lflag & ICANON) {
            if (std::chrono::steady_clock::now() > end) return false;
            usleep(5000);
        }
        return true;
    }

    /// Reads what has arrived until `count` bytes are there or `limit` has passed without one
    /// more byte (the terminal passes bytes on asynchronously).
    std::string read(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        std::string bytes;
        while (bytes.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) break;
            char buffer[512];
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    /// Whatever else arrives within a short while; empty when nothing more came.
    std::string rest() const { return read(4096, std::chrono::milliseconds(200)); }

    /// Sends bytes to the program's side, as a device would.
    void send(const std::string& bytes) const { (void)!::write(master_, bytes.data(), bytes.size()); }

    /// Bytes sent that the program has not read yet.
    int unread() const
    {
        int count = 0;
        ioctl(slave_, FIONREAD, &count);
        return count;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

}  // namespace nobrel::devices::test_support
