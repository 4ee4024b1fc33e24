#include "devices/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace nobrel::devices {
namespace {

using Clock = std::chrono::steady_clock;

/// A deadline, or none when the limit is left out.
std::optional<Clock::time_point> deadline_after(long long milliseconds)
{
    if (milliseconds <= 0) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

/// Milliseconds for poll: -1 waits for ever, 0 means the time is up.
int poll_wait(const std::optional<Clock::time_point>& deadline)
{
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000'000));
}

/// Bytes pass as they are: no line-end translation either way, no echo, no line editing,
/// no signals; CLOCAL so that a port without modem lines does not wait for a carrier.
void make_raw(termios& t)
{
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
}

}  // namespace

std::optional<std::filesystem::path> SerialPortNames::device_of(std::string_view name) const
{
    if (!name.starts_with("COM")) return std::nullopt;
    const std::string_view digits = name.substr(3);
    if (digits.empty() || digits.size() > 9
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int number = std::stoi(std::string(digits));
    if (number < 1) return std::nullopt;
    const std::filesystem::path link = working_folder / ("com" + std::to_string(number));
    std::error_code error;
    if (std::filesystem::symlink_status(link, error).type() != std::filesystem::file_type::not_found)
        return link;
    const std::filesystem::path device = fallback_prefix + std::to_string(number - 1);
    // The kernel offers four 8250 ports whether or not a UART sits behind them; such a phantom
    // (type 0) would take every byte and print nowhere.
    std::ifstream type(tty_class / device.filename() / "type");
    int uart = -1;
    if (type >> uart && uart == 0) return std::nullopt;
    return device;
}

std::optional<SerialPort> SerialPort::open(const std::filesystem::path& device, SerialAccess access)
{
    // No O_CREAT: only an existing port opens. Non-blocking: time-outs are ours (poll).
    const int flags = (access == SerialAccess::write_only ? O_WRONLY : O_RDWR) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open(device.c_str(), flags);
    if (fd < 0) return std::nullopt;
    // The lock keeps out every open of ours, root's too; TIOCEXCL keeps out other programs.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const bool exclusive = isatty(fd) && ioctl(fd, TIOCEXCL) == 0;
    return SerialPort(fd, exclusive);
}

SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), exclusive_(other.exclusive_), timeouts_(other.timeouts_)
{
}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        exclusive_ = other.exclusive_;
        timeouts_ = other.timeouts_;
    }
    return *this;
}

SerialPort::~SerialPort() { close(); }

void SerialPort::close() noexcept
{
    if (fd_ < 0) return;
    // The exclusive mark stays on the terminal while others hold it open; lift it.
    if (exclusive_) ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

SerialSetup SerialPort::set_up(const SerialSettings& settings)
{
    SerialSetup result = SerialSetup::done;
    auto failed = [&](SerialSetup step) {
        if (result == SerialSetup::done) result = step;
    };
    termios line{};
    const bool have_line = tcgetattr(fd_, &line) == 0;
    if (settings.set_9600_8n1) {
        if (!have_line) {
            failed(SerialSetup::cannot_read_line);
        } else {
            cfsetispeed(&line, B9600);
            cfsetospeed(&line, B9600);
            line.c_cflag = (line.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB)) | CS8;
            make_raw(line);
            if (tcsetattr(fd_, TCSANOW, &line) != 0) failed(SerialSetup::cannot_set_line);
        }
    } else if (have_line) {
        make_raw(line);
        tcsetattr(fd_, TCSANOW, &line);
    }

    timeouts_ = settings.timeouts;
    // The driver must never hold a read back itself, so that the time-outs above rule it.
    if (have_line && tcgetattr(fd_, &line) == 0) {
        line.c_cc[VMIN] = 0;
        line.c_cc[VTIME] = 0;
        if (tcsetattr(fd_, TCSANOW, &line) != 0) failed(SerialSetup::cannot_set_timeouts);
    }
    return result;
}

bool SerialPort::write(std::string_view bytes)
{
    const auto deadline = deadline_after(static_cast<long long>(timeouts_.write_per_byte) * static_cast<long long>(bytes.size())
                                         + timeouts_.write_constant);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        const int wait = poll_wait(deadline);
        if (wait == 0) return false;
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, wait) == 0) return false;
    }
    return true;
}

std::string SerialPort::read(std::size_t max)
{
    const auto total = deadline_after(static_cast<long long>(timeouts_.read_per_byte) * static_cast<long long>(max)
                                      + timeouts_.read_constant);
    std::string bytes;
    char buffer[256];
    while (bytes.size() < max) {
        int wait = poll_wait(total);
        if (!bytes.empty() && timeouts_.between_bytes > 0)
            wait = wait < 0 ? timeouts_.between_bytes : std::min(wait, timeouts_.between_bytes);
        if (wait == 0) break;
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, max - bytes.size()));
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        break;  // end of file or a device error (a terminal hung up)
    }
    return bytes;
}

std::optional<SerialPort> open_serial_port(const SerialPortNames& names, std::string_view name,
                                           const SerialSettings& settings)
{
    const auto device = names.device_of(name);
    if (!device) return std::nullopt;
    auto port = SerialPort::open(*device, settings.access);
    if (port) port->set_up(settings);
    return port;
}

}  // namespace nobrel::devices
