/*
 * Runs gateway posts off the main thread in two ways. A sale's post gets its own thread while the
 * caller pumps window events until the answer is ready. Resends queue under one mutex for a single
 * worker, started by the first post, which hands each answer to to_main_; once stop() has run,
 * further posts are dropped.
 */
#include "app/gateway_posts.h"

#include <wx/evtloop.h>

#include <chrono>
#include <future>

namespace nobrel::app {

eet::GatewayAnswer post_keeping_window_alive(const eet::PostWork& work)
{
    std::packaged_task<eet::GatewayAnswer()> task(work);
    std::future<eet::GatewayAnswer> answer = task.get_future();
    std::thread poster(std::move(task));
    // Taps included: the page itself ignores the sale buttons while this runs, and a tap that
    // waited for the end would reach the page after it took taps again.
    while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_ALL);
    }
    poster.join();
    // Rethrows here whatever the work threw, since the packaged task stored it.
    return answer.get();
}

void BackgroundPosts::post(eet::PostWork work, eet::AnswerStep then)
{
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    waiting_.emplace_back(std::move(work), std::move(then));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
}

void BackgroundPosts::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void BackgroundPosts::run()
{
    for (;;) {
        std::pair<eet::PostWork, eet::AnswerStep> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // Runs with the mutex released, so post() can queue more during a slow exchange.
        eet::GatewayAnswer answer = next.first();
        to_main_([then = std::move(next.second), answer = std::move(answer)] { then(answer); });
    }
}

}  // namespace nobrel::app
