/*
 * Runs one memory read at a time on a thread of its own. Start hands a Read over under the lock
 * and wakes the thread. Run takes the read, performs it outside the lock, stores the Result and
 * calls done_. Take hands the Result back once. A new read can start only after the previous
 * result has been taken.
 */
#include "inspect/LiveReadWorker.h"

#include <utility>

namespace kx {

LiveReadWorker::LiveReadWorker(std::function<void()> done) : done_(std::move(done)), thread_([this] { Run(); }) {}

LiveReadWorker::~LiveReadWorker()
{
    {
        std::lock_guard guard(lock_);
        // stop_ is set under the lock before the notify, so Run's wait cannot miss it. A read
        // already running finishes first, and join waits for it.
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool LiveReadWorker::Start(Read read)
{
    {
        std::lock_guard guard(lock_);
        // Refusing while a result waits keeps the single result slot from being overwritten before
        // Take.
        if (running_ || pending_ || result_ || stop_) return false;
        pending_ = std::move(read);
    }
    wake_.notify_all();
    return true;
}

bool LiveReadWorker::Busy() const
{
    std::lock_guard guard(lock_);
    return running_ || pending_.has_value() || result_.has_value();
}

std::optional<LiveReadWorker::Result> LiveReadWorker::Take()
{
    std::lock_guard guard(lock_);
    std::optional<Result> taken = std::move(result_);
    result_.reset();
    return taken;
}

void LiveReadWorker::Run()
{
    for (;;) {
        Read read;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stop_ || pending_.has_value(); });
            if (stop_) return;
            read = std::move(*pending_);
            pending_.reset();
            // running_ keeps Busy true in the gap between emptying pending_ and filling result_.
            running_ = true;
        }
        Result result;
        result.ticket = read.ticket;
        result.windowOffset = read.windowOffset;
        result.bytes.resize(read.length);
        const auto start = std::chrono::steady_clock::now();
        // A Read without a reader counts as a failed read, not as an error.
        result.ok = read.reader != nullptr && read.reader->Read(read.address, result.bytes);
        result.took = std::chrono::steady_clock::now() - start;
        // processAnswers is asked only after a failure; it lets StopAfterRead tell an ended
        // process from a vanished region.
        if (!result.ok && read.processAnswers) result.processAlive = read.processAnswers();
        result.reader = std::move(read.reader);
        {
            std::lock_guard guard(lock_);
            result_ = std::move(result);
            running_ = false;
        }
        // done_ runs outside the lock, so it may call Busy or Take without deadlocking on lock_.
        if (done_) done_();
    }
}

}  // namespace kx
