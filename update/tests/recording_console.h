/*
 * Replaces the terminal in tests, so that code written for a Console can run without a screen or
 * real time. A test fills the queues of input first, runs the code and then reads what was
 * recorded; output, column and pauses build up over the object's life.
 */
#pragma once
#include "update/console.h"
#include "update/console_text.h"

#include <deque>
#include <string>
#include <vector>

namespace nobrel::update::testing {

/// Keeps everything written (screen control as markers), answers keys and lines from queues,
/// and never waits: pauses are only recorded.
class RecordingConsole final : public Console {
public:
    explicit RecordingConsole(std::string charset = "UTF-8") : charset_(std::move(charset)) {}

    void write(std::string_view text) override
    {
        // The text is kept as the chosen charset would show it, while the column is worked out
        // from the unconverted text.
        output += console_text(text, charset_);
        column_ = column_after(column_, text);
    }
    void clear() override
    {
        output += "<clear>";
        column_ = 0;
    }
    int column() const override { return column_; }
    void move_to_column(int column) override
    {
        output += "<col " + std::to_string(column) + ">";
        column_ = column;
    }
    void raw_keys(bool on) override { raw_switches.push_back(on); }
    bool wait_for_key(std::chrono::milliseconds limit) override
    {
        // Looks at the queue without taking the key. With waits_before_key = 2 and a key queued,
        // two calls record their limit and return false, and the third returns true and records
        // nothing.
        if (!keys.empty() && waits_before_key == 0) return true;
        if (waits_before_key > 0) --waits_before_key;
        pauses.push_back(limit);
        return false;
    }
    int read_key() override
    {
        if (keys.empty()) return -1;
        int key = keys.front();
        keys.pop_front();
        return key;
    }
    std::string read_line() override
    {
        if (lines.empty()) return {};
        std::string line = lines.front();
        lines.pop_front();
        return line;
    }
    void pause(std::chrono::milliseconds time) override { pauses.push_back(time); }

    std::string output;
    std::deque<int> keys;
    int waits_before_key = 0;  ///< waits that see no key before the queued keys arrive
    std::deque<std::string> lines;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<bool> raw_switches;

private:
    std::string charset_;
    int column_ = 0;
};

}  // namespace nobrel::update::testing
