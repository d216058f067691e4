#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "memory/RangeReader.h"
#include "memory/Records.h"

namespace kx {

// Reads the live view's rows off the user's thread, for a source whose reads wait for a peer:
// one read at a time on a thread of its own, handed back whole. The reader travels with the read
// (a reader belongs to one thread at a time) and comes back with its result.
class LiveReadWorker {
public:
    struct Read {
        std::uint64_t ticket = 0;  // the caller's, to know a read it no longer wants
        std::unique_ptr<RangeReader> reader;
        Address address = 0;       // the range's first byte in the process
        Address windowOffset = 0;  // ... and in the window
        std::size_t length = 0;
        // Asked after a failed read: whether the process still answers.
        std::function<bool()> processAnswers;
    };
    struct Result {
        std::uint64_t ticket = 0;
        std::unique_ptr<RangeReader> reader;
        Address windowOffset = 0;
        bool ok = false;
        bool processAlive = true;
        std::vector<std::uint8_t> bytes;
        std::chrono::steady_clock::duration took{};
    };

    // done runs on the worker's thread once a result is ready to Take.
    explicit LiveReadWorker(std::function<void()> done);
    // Waits for a running read to end (its own time-out bounds it).
    ~LiveReadWorker();
    LiveReadWorker(const LiveReadWorker&) = delete;
    LiveReadWorker& operator=(const LiveReadWorker&) = delete;

    // False (nothing started) while a read runs or its result waits to be taken.
    [[nodiscard]] bool Start(Read read);
    [[nodiscard]] bool Busy() const;
    // The finished read, once.
    [[nodiscard]] std::optional<Result> Take();

private:
    void Run();

    std::function<void()> done_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::optional<Read> pending_;
    std::optional<Result> result_;
    bool running_ = false;
    bool stop_ = false;
    std::thread thread_;  // last: started when everything above exists
};

}  // namespace kx
