/*
 * Counts running readers and passes on their notes until closing, with one mutex and one condition
 * variable for both.
 */
#include "devices/reader_link.h"

#include <thread>

namespace nobrel::devices {

void ReaderLink::start(std::function<void(ReaderLink&)> work)
{
    {
        // Counted before the thread exists, so close() cannot miss a starting reader.
        std::lock_guard lock(mutex_);
        ++running_;
    }
    std::thread([link = shared_from_this(), work = std::move(work)] {
        work(*link);
        std::lock_guard lock(link->mutex_);
        --link->running_;
        link->changed_.notify_all();
    }).detach();
}

void ReaderLink::deliver(ReaderNote note)
{
    // Under the lock, so that nothing is posted once close() has returned.
    std::lock_guard lock(mutex_);
    // post_ runs with the mutex held: calling this link from it would deadlock.
    if (!closed_) post_(std::move(note));
}

bool ReaderLink::wait(std::chrono::milliseconds time)
{
    std::unique_lock lock(mutex_);
    // A finishing reader also notifies; the predicate keeps that from ending the pause.
    return !changed_.wait_for(lock, time, [this] { return closed_; });
}

bool ReaderLink::close(std::chrono::milliseconds grace)
{
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    return changed_.wait_for(lock, grace, [this] { return running_ == 0; });
}

}  // namespace nobrel::devices
