#include "update/terminal_console.h"

#include "update/console_text.h"

#include <cerrno>
#include <csignal>
#include <langinfo.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace nobrel::update {
namespace {

// The settings to give back when a signal ends the program while keys are raw; a signal
// handler may only reach plain static data.
termios saved_for_signal;
volatile sig_atomic_t restore_on_signal = 0;

void restore_and_end(int number)
{
    if (restore_on_signal) tcsetattr(STDIN_FILENO, TCSANOW, &saved_for_signal);
    std::signal(number, SIG_DFL);
    std::raise(number);
}

}  // namespace

TerminalConsole::TerminalConsole()
    : charset_(nl_langinfo(CODESET)), screen_(isatty(STDOUT_FILENO) == 1), keys_(isatty(STDIN_FILENO) == 1)
{
}

TerminalConsole::~TerminalConsole()
{
    raw_keys(false);
}

void TerminalConsole::write_bytes(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void TerminalConsole::write(std::string_view text)
{
    write_bytes(console_text(text, charset_));
    column_ = column_after(column_, text);
}

void TerminalConsole::clear()
{
    if (screen_) write_bytes("\x1b[2J\x1b[H");
    column_ = 0;
}

void TerminalConsole::move_to_column(int column)
{
    // Only a terminal can move back; elsewhere the text simply follows.
    if (screen_) write_bytes("\x1b[" + std::to_string(column + 1) + "G");
    column_ = column;
}

void TerminalConsole::raw_keys(bool on)
{
    if (!keys_ || on == raw_) return;
    if (on) {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        saved_for_signal = saved_;
        restore_on_signal = 1;
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(number, restore_and_end);
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
        raw_ = true;
    } else {
        // Keys left over (the rest of an arrow key's sequence) would reach the shell.
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        restore_on_signal = 0;
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(number, SIG_DFL);
        raw_ = false;
    }
}

bool TerminalConsole::wait_for_key(std::chrono::milliseconds limit)
{
    if (!keys_) {
        pause(limit);
        return false;
    }
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & POLLIN);
    }
}

int TerminalConsole::read_key()
{
    if (!keys_) return -1;
    unsigned char key = 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &key, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? key : -1;
    }
}

std::string TerminalConsole::read_line()
{
    // Byte by byte, so that nothing after the line is taken from the input.
    std::string line;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A terminal has echoed the line and its Enter; other input is shown here.
    if (!keys_) write(line + "\n");
    column_ = 0;
    return line;
}

void TerminalConsole::pause(std::chrono::milliseconds time)
{
    std::this_thread::sleep_for(time);
}

}  // namespace nobrel::update
