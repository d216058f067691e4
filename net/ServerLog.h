#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kx {

// The server's lines, written on a thread of their own: a log reader that does not keep up
// (stderr on a pipe nobody reads) never stops the threads that accept and serve. Lines beyond a
// bound are dropped and counted. Refusals are said once per peer address, then as a count at
// most once a minute, so a flood writes a few lines, not one per attempt.
class ServerLog {
public:
    using Sink = std::function<void(const std::string&)>;
    struct Limits {
        std::size_t queuedLines = 1024;
        std::size_t refusedAddresses = 4096;  // beyond: counted together
        std::chrono::milliseconds summaryPeriod{60000};
        // How long a stop waits for the writer to finish what is queued.
        std::chrono::milliseconds stopGrace{500};
    };

    // `sink` empty: standard error, written so that a stop never waits on it for long.
    explicit ServerLog(Sink sink, Limits limits);
    explicit ServerLog(Sink sink = {}) : ServerLog(std::move(sink), Limits{}) {}
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;
    ~ServerLog();

    // Queues a line; never waits for the writer.
    void Say(std::string line);
    // A refused peer: the line the first time `peer` is refused in a period, later only counted.
    void Refused(const std::string& peer, const std::string& reason);
    // Says the counts of a period that has ended; called on the accepting thread now and then.
    void Tick(std::chrono::steady_clock::time_point now);
    // Says the remaining counts, lets the writer finish within the grace and ends it.
    void Stop();

    // Lines dropped so far because the writer fell behind.
    [[nodiscard]] std::uint64_t Dropped() const;

private:
    struct Shared;
    struct RefusedPeer {
        std::uint64_t more = 0;  // refusals after the first of the period
        std::string reason;
    };
    void SaySummaries();

    std::shared_ptr<Shared> shared_;
    Limits limits_;
    std::mutex refusedLock_;
    std::map<std::string, RefusedPeer> refused_;
    std::uint64_t othersRefused_ = 0;
    std::chrono::steady_clock::time_point periodStart_;
};

}  // namespace kx
