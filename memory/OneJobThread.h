#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kx {

// A thread of its own that runs one job at a time: the caller hands a job over, does its own
// next step meanwhile (the next block) and then waits for it. The thread starts
// with the first job and ends with the object, after the job under way.
class OneJobThread {
public:
    OneJobThread() = default;
    ~OneJobThread()
    {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    OneJobThread(const OneJobThread&) = delete;
    OneJobThread& operator=(const OneJobThread&) = delete;

    // Hands a job over once the last one has been waited for. Throws std::system_error, and
    // runs nothing, when no thread can be started.
    void Start(std::function<void()> job)
    {
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        {
            std::lock_guard guard(lock_);
            job_ = std::move(job);
            pending_ = true;
        }
        changed_.notify_all();
    }
    // Returns once the job handed over last has run; at once when none is under way. What the
    // job wrote is the caller's to read after it.
    void Wait()
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return !pending_; });
    }

private:
    void Run()
    {
        std::unique_lock guard(lock_);
        while (true) {
            changed_.wait(guard, [this] { return pending_ || stop_; });
            if (!pending_) return;
            const std::function<void()> job = std::move(job_);
            guard.unlock();
            job();
            guard.lock();
            pending_ = false;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool pending_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kx
