#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace kx {

// Work for one peer that outlives the request starting it (a search over a whole process). It
// runs on a thread of its own so that the connection keeps reading: a cancel reaches it, and the
// peer's other requests are answered meanwhile. One job at a time; the owner cancels and joins it
// before the connection goes away, so work for a peer that has left stops.
class JobSlot {
public:
    using Work = std::function<void(const std::atomic<bool>& cancelled)>;

    JobSlot() = default;
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;
    ~JobSlot() { CancelAndJoin(); }

    // Starts work on the slot's thread; false (nothing started) while another job runs.
    [[nodiscard]] bool Start(Work work);
    // As Start, but waits up to `wait` for a running job to end. A job counts as running until
    // its work returns, just after its done frame went out, so a peer that starts its next job on
    // that frame may find the last one still ending, the longer the busier the machine.
    [[nodiscard]] bool StartWhenFree(const Work& work, std::chrono::milliseconds wait = kEndingJobWait);

    // Far longer than a job takes from its done frame to its end, even on a loaded machine.
    static constexpr std::chrono::milliseconds kEndingJobWait{2000};
    // Asks the running job to stop at its next check; it still sends its done frame.
    void Cancel() { cancelled_.store(true); }
    // Cancels and waits for the job's end.
    void CancelAndJoin();
    [[nodiscard]] bool Running() const { return running_.load(); }

private:
    std::mutex lock_;  // guards thread_
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancelled_{false};
};

}  // namespace kx
