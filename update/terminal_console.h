#pragma once
#include "update/console.h"

#include <termios.h>

namespace nobrel::update {

/// The console of the running program: standard output for text (ANSI sequences for the screen
/// when it is a terminal), standard input for keys and lines. Keys are read only from a
/// terminal: on any other input no key is ever pressed.
class TerminalConsole final : public Console {
public:
    /// Takes the character set of the locale in force (call setlocale first).
    TerminalConsole();
    /// Gives the terminal its settings back.
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void write(std::string_view text) override;
    void clear() override;
    int column() const override { return column_; }
    void move_to_column(int column) override;
    void raw_keys(bool on) override;
    bool wait_for_key(std::chrono::milliseconds limit) override;
    int read_key() override;
    std::string read_line() override;
    void pause(std::chrono::milliseconds time) override;

private:
    void write_bytes(std::string_view bytes);

    std::string charset_;
    bool screen_;  ///< standard output is a terminal
    bool keys_;    ///< standard input is a terminal
    bool raw_ = false;
    termios saved_{};
    int column_ = 0;
};

}  // namespace nobrel::update
