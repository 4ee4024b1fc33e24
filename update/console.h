#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace nobrel::update {

/// The update program's console: text out, screen control, keys in, pauses.
class Console {
public:
    virtual ~Console() = default;
    /// Writes UTF-8 text as the console can show it (see console_text).
    virtual void write(std::string_view text) = 0;
    /// Clears the screen and puts the cursor at the top left.
    virtual void clear() = 0;
    /// The column the next character goes to on the current line, from 0.
    virtual int column() const = 0;
    /// Puts the cursor at the column of the current line.
    virtual void move_to_column(int column) = 0;
    /// Switches key reading without echo and without Enter on or off.
    virtual void raw_keys(bool on) = 0;
    /// Waits at most the time for a key; true when a key is waiting to be read.
    virtual bool wait_for_key(std::chrono::milliseconds limit) = 0;
    /// Reads one waiting key without echo; -1 when there is none.
    virtual int read_key() = 0;
    /// Reads one line typed by the user (without its line end); empty at the end of input.
    virtual std::string read_line() = 0;
    /// Waits the time.
    virtual void pause(std::chrono::milliseconds time) = 0;
};

/// Switches raw key reading on for a scope.
class RawKeys {
public:
    explicit RawKeys(Console& console) : console_(console) { console_.raw_keys(true); }
    ~RawKeys() { console_.raw_keys(false); }
    RawKeys(const RawKeys&) = delete;
    RawKeys& operator=(const RawKeys&) = delete;

private:
    Console& console_;
};

}  // namespace nobrel::update
