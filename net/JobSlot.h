#pragma once

#include <atomic>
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
