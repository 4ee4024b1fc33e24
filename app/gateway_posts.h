#pragma once
#include "eet/eet_context.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace nobrel::app {

/// A sale's own post on a thread of its own while the window's events go on: the page shows
/// that it is sending and ignores further taps, timers and page events only queue.
eet::GatewayAnswer post_keeping_window_alive(const eet::PostWork& work);

/// The resends' posts, one at a time on a thread of their own; each answer goes back to the
/// main thread through `to_main`.
class BackgroundPosts {
public:
    explicit BackgroundPosts(std::function<void(std::function<void()>)> to_main) : to_main_(std::move(to_main)) {}
    ~BackgroundPosts() { stop(); }
    BackgroundPosts(const BackgroundPosts&) = delete;
    BackgroundPosts& operator=(const BackgroundPosts&) = delete;

    void post(eet::PostWork work, eet::AnswerStep then);
    /// Drops what waits and joins the thread; the caller makes a running post give up first.
    void stop();

private:
    void run();

    std::function<void(std::function<void()>)> to_main_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<eet::PostWork, eet::AnswerStep>> waiting_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace nobrel::app
