#include "net/ServerLog.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

namespace kx {

namespace {
constexpr auto kStderrWait = std::chrono::milliseconds(200);
}  // namespace

struct ServerLog::Shared {
    Sink sink;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool stopping = false;
    bool finished = false;
    std::uint64_t dropped = 0;
    std::uint64_t droppedSaid = 0;
    std::atomic<bool> abandoned{false};  // the stop gave up waiting: stop writing

    // Standard error, a piece at a time while it takes them; given up once abandoned.
    void WriteStderr(const std::string& line) const
    {
        const std::string text = line + '\n';
        std::size_t at = 0;
        while (at < text.size() && !abandoned.load()) {
            pollfd out{STDERR_FILENO, POLLOUT, 0};
            const int ready = ::poll(&out, 1, static_cast<int>(kStderrWait.count()));
            if (ready < 0 && errno != EINTR) return;
            if (ready <= 0) continue;
            if ((out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
            const ssize_t n = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
            if (n < 0 && errno != EINTR && errno != EAGAIN) return;
            if (n > 0) at += static_cast<std::size_t>(n);
        }
    }

    void Run()
    {
        std::unique_lock guard(lock);
        while (true) {
            changed.wait(guard, [this] { return stopping || !lines.empty(); });
            if (lines.empty()) break;
            std::string line = std::move(lines.front());
            lines.pop_front();
            const bool sayDropped = lines.empty() && dropped > droppedSaid;
            const std::uint64_t droppedNow = dropped;
            guard.unlock();
            Write(line);
            if (sayDropped) {
                Write(std::to_string(droppedNow - droppedSaid) + " log lines were dropped (the log is read too slowly)");
            }
            guard.lock();
            if (sayDropped) droppedSaid = droppedNow;
        }
        finished = true;
        changed.notify_all();
    }

    void Write(const std::string& line) const
    {
        if (abandoned.load()) return;
        if (sink) {
            sink(line);
        } else {
            WriteStderr(line);
        }
    }
};

ServerLog::ServerLog(Sink sink, Limits limits)
    : shared_(std::make_shared<Shared>()), limits_(limits), periodStart_(std::chrono::steady_clock::now())
{
    shared_->sink = std::move(sink);
    try {
        std::thread([shared = shared_] { shared->Run(); }).detach();
    } catch (const std::system_error&) {
        // No writer: lines are dropped and counted.
        const std::lock_guard guard(shared_->lock);
        shared_->stopping = shared_->finished = true;
    }
}

ServerLog::~ServerLog()
{
    Stop();
}

void ServerLog::Say(std::string line)
{
    {
        const std::lock_guard guard(shared_->lock);
        if (shared_->stopping) return;
        if (shared_->lines.size() >= limits_.queuedLines) {
            ++shared_->dropped;
            return;
        }
        shared_->lines.push_back(std::move(line));
    }
    shared_->changed.notify_one();
}

void ServerLog::Refused(const std::string& peer, const std::string& reason)
{
    const std::lock_guard guard(refusedLock_);
    const auto found = refused_.find(peer);
    if (found != refused_.end()) {
        ++found->second.more;
        found->second.reason = reason;
        return;
    }
    if (refused_.size() >= limits_.refusedAddresses) {
        ++othersRefused_;
        return;
    }
    refused_.emplace(peer, RefusedPeer{0, reason});
    Say("refused " + peer + ": " + reason);
}

void ServerLog::SaySummaries()
{
    const std::lock_guard guard(refusedLock_);
    for (const auto& [peer, entry] : refused_) {
        if (entry.more == 0) continue;
        Say("refused " + std::to_string(entry.more) + " more connections from " + peer + " (" + entry.reason + ")");
    }
    if (othersRefused_ != 0) Say("refused " + std::to_string(othersRefused_) + " connections from other addresses");
    refused_.clear();
    othersRefused_ = 0;
}

void ServerLog::Tick(std::chrono::steady_clock::time_point now)
{
    if (now - periodStart_ < limits_.summaryPeriod) return;
    periodStart_ = now;
    SaySummaries();
}

void ServerLog::Stop()
{
    {
        const std::lock_guard guard(shared_->lock);
        if (shared_->stopping) return;
    }
    SaySummaries();
    std::unique_lock guard(shared_->lock);
    shared_->stopping = true;
    shared_->changed.notify_all();
    // The writer owns its share of the state, so a writer stuck on its reader can be left.
    if (!shared_->changed.wait_for(guard, limits_.stopGrace, [this] { return shared_->finished; })) {
        shared_->abandoned = true;
    }
}

std::uint64_t ServerLog::Dropped() const
{
    const std::lock_guard guard(shared_->lock);
    return shared_->dropped;
}

}  // namespace kx
