#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace nobrel::devices {

/// What a barcode reader hands to the main thread.
struct ReaderNote {
    enum class Kind { code, message };
    Kind kind;
    std::string text;  ///< the code read, or a message for a box with the caption "Message"
};

/// The one way between the barcode reader threads and the main thread.
///
/// The readers run detached for the whole run and never touch the window: they hand their
/// notes to `post`, which queues them for the main thread. When the window goes, close() makes
/// further notes go nowhere and wakes the readers from their pauses so that they end; each reader
/// keeps the link alive for as long as it runs.
class ReaderLink : public std::enable_shared_from_this<ReaderLink> {
public:
    /// `post` is called on a reader's thread, one note at a time, until close().
    explicit ReaderLink(std::function<void(ReaderNote)> post) : post_(std::move(post)) {}

    /// Runs the work on a detached thread of its own.
    void start(std::function<void(ReaderLink&)> work);

    /// A code read (reader thread).
    void code(std::string text) { deliver({ReaderNote::Kind::code, std::move(text)}); }
    /// A message for the trader, shown by the main thread (reader thread).
    void message(std::string text) { deliver({ReaderNote::Kind::message, std::move(text)}); }
    /// A reader's pause between two reads; false when the program is ending and the reader
    /// should end (reader thread).
    bool wait(std::chrono::milliseconds time);

    /// Delivers nothing more and asks the readers to end; waits up to `grace` for them (main
    /// thread, when the window closes). True when none is left running.
    bool close(std::chrono::milliseconds grace);

private:
    void deliver(ReaderNote note);

    std::function<void(ReaderNote)> post_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int running_ = 0;
};

}  // namespace nobrel::devices
