#include "net/JobSlot.h"

#include <thread>
#include <utility>

namespace kx {

bool JobSlot::Start(Work work)
{
    std::lock_guard guard(lock_);
    if (running_.load()) return false;
    // The thread of a job that ended by itself is joined before the next one takes its place.
    if (thread_.joinable()) thread_.join();
    cancelled_.store(false);
    running_.store(true);
    thread_ = std::thread([this, work = std::move(work)] {
        work(cancelled_);
        running_.store(false);
    });
    return true;
}

bool JobSlot::StartWhenFree(const Work& work, std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (Start(work)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void JobSlot::CancelAndJoin()
{
    std::lock_guard guard(lock_);
    cancelled_.store(true);
    if (thread_.joinable()) thread_.join();
    running_.store(false);
}

}  // namespace kx
