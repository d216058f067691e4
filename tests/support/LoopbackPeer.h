/*
 * Builds and checks the framing that the link tests speak. Words and Framed produce little-endian
 * 32-bit words and length-prefixed frames, and RawPeer::ReceiveFrame reads the same layout back.
 * RecordingHandler keeps statuses, bodies and problems under one mutex and wakes its waiters after
 * each change, so tests block on a predicate instead of sleeping. RawListener binds a
 * kernel-chosen loopback port and hands each accepted socket to a RawPeer through Adopt, so a test
 * can play either end of a connection by hand. WaitUntil covers conditions that give no
 * notification by polling them every two milliseconds.
 */
#pragma once

// Helpers for the link tests: a handler that records what an endpoint reports, and a raw
// loopback peer that writes and reads exact bytes. Every wait is bounded.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/NetEndpoint.h"
#include "net/RequestHandler.h"
#include "platform/Socket.h"
#include "platform/UniqueFd.h"

namespace kx::test {

using Bytes = std::vector<std::uint8_t>;
// The default bound for every wait below; a condition that never holds fails after it instead of
// hanging the run.
inline constexpr auto kWait = std::chrono::seconds(10);

// Polls until done() holds, at most `most`; false on time-out.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds most = kWait)
{
    // The deadline is fixed once, so time spent inside done() counts against the bound as well.
    const auto until = std::chrono::steady_clock::now() + most;
    while (!done()) {
        // done() is checked before the clock, so a condition that already holds returns true even
        // with a zero bound.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each word goes out least significant byte first: Words({0x01020304}) gives the bytes 04 03 02
// 01.
inline Bytes Words(std::initializer_list<std::uint32_t> words)
{
    Bytes bytes;
    for (const std::uint32_t word : words) {
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    }
    return bytes;
}

inline Bytes Framed(const Bytes& body)
{
    // The prefix is the body's byte count as one little-endian word, so a three-byte body gets 03
    // 00 00 00 in front of it.
    Bytes frame = Words({static_cast<std::uint32_t>(body.size())});
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Records statuses and bodies; answers each body with itself when `echo` is set.
class RecordingHandler : public RequestHandler {
public:
    explicit RecordingHandler(bool echo = false) : echo_(echo) {}

    void OnLinkStatus(int status) override
    {
        {
            const std::lock_guard guard(lock_);
            statuses_.push_back(status);
        }
        // Notifying after the guard is released lets a woken waiter take the lock at once.
        changed_.notify_all();
    }
    void OnMessage(NetEndpoint& connection, const std::uint8_t* body, std::size_t length) override
    {
        // The echo is queued before the body is recorded, so a test that sees the body knows its
        // echo has already been handed to the endpoint.
        if (echo_) connection.SendFrame(body, length);
        {
            const std::lock_guard guard(lock_);
            bodies_.emplace_back(body, body + length);
        }
        changed_.notify_all();
    }

    void OnLinkProblem(LinkProblem problem, const std::string& /*detail*/) override
    {
        {
            const std::lock_guard guard(lock_);
            problems_.push_back(problem);
        }
        changed_.notify_all();
    }
    std::vector<LinkProblem> Problems()
    {
        const std::lock_guard guard(lock_);
        return problems_;
    }

    // The predicate gets statuses and bodies and runs under the lock, once at the start and again
    // on each notification. The result is the predicate's value when the wait ends, so a time-out
    // gives false unless the condition held at that moment.
    template <class Predicate>
    bool WaitFor(Predicate&& done, std::chrono::milliseconds most = kWait)
    {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, most, [&] { return done(statuses_, bodies_); });
    }
    bool WaitBodies(std::size_t count, std::chrono::milliseconds most = kWait)
    {
        return WaitFor([count](const auto&, const auto& bodies) { return bodies.size() >= count; }, most);
    }
    bool WaitStatus(int status, std::chrono::milliseconds most = kWait)
    {
        // Only the latest status counts: statuses 1 then 0 do not satisfy WaitStatus(1), which is
        // what WaitStatusSeen is for.
        return WaitFor(
            [status](const auto& statuses, const auto&) { return !statuses.empty() && statuses.back() == status; },
            most);
    }
    // The status came at some time, even if another has followed (a refused link is down again
    // at once).
    bool WaitStatusSeen(int status, std::chrono::milliseconds most = kWait)
    {
        return WaitFor(
            [status](const auto& statuses, const auto&) {
                return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
            },
            most);
    }
    std::vector<int> Statuses()
    {
        const std::lock_guard guard(lock_);
        return statuses_;
    }
    std::vector<Bytes> Bodies()
    {
        const std::lock_guard guard(lock_);
        return bodies_;
    }

private:
    bool echo_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> statuses_;
    std::vector<Bytes> bodies_;
    std::vector<LinkProblem> problems_;
};

// A blocking loopback socket driven byte by byte.
class RawPeer {
public:
    bool Connect(std::uint16_t port)
    {
        socket_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The loopback address with the caller's port.
        const sockaddr_in address = ToSockaddr({0x7F000001, port});
        const int on = 1;
        // Turning off Nagle's algorithm lets each small Send leave at once; a failure here is
        // ignored and only changes timing.
        static_cast<void>(::setsockopt(socket_.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
        // The connect blocks and is true only once the connection is established.
        return ::connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    void Adopt(UniqueFd socket) { socket_ = std::move(socket); }
    bool Send(const Bytes& bytes)
    {
        // One send call; a short write counts as failure and is not retried.
        return ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads exactly n bytes; false on end, error or time-out.
    bool Receive(std::size_t n, Bytes& into, std::chrono::milliseconds most = kWait)
    {
        into.assign(n, 0);
        std::size_t got = 0;
        const auto until = std::chrono::steady_clock::now() + most;
        while (got < n) {
            // The remaining time is recomputed each round, so several partial reads share one
            // bound: for n = 4, a read of 3 bytes and then one of 1 both fit within most.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !WaitReadable(socket_.Get(), left)) return false;
            const ssize_t r = ::recv(socket_.Get(), into.data() + got, n - got, 0);
            // Zero means the peer closed before n bytes arrived and a negative value is an error;
            // both end the read, leaving any partial bytes in into.
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    bool ReceiveFrame(Bytes& body, std::chrono::milliseconds most = kWait)
    {
        Bytes length;
        if (!Receive(4, length, most)) return false;
        // The top byte is widened before its shift, because shifting a promoted int left by 24
        // with the high bit set would overflow; the lower bytes stay in range as int.
        const std::uint32_t n =
            length[0] | length[1] << 8 | length[2] << 16 | static_cast<std::uint32_t>(length[3]) << 24;
        return Receive(n, body, most);
    }
    // True when the other side closed (end of stream) within the wait, no data before it.
    bool SeesClose(std::chrono::milliseconds most = kWait)
    {
        if (!WaitReadable(socket_.Get(), most)) return false;
        std::uint8_t byte = 0;
        // A byte that arrives means no close; a return of zero (end of stream) or an error counts
        // as one.
        return ::recv(socket_.Get(), &byte, 1, 0) <= 0;
    }
    void Close() { socket_.Reset(); }
    [[nodiscard]] int Fd() const { return socket_.Get(); }

private:
    UniqueFd socket_;
};

// A plain listener on a free loopback port, for playing the server's part by hand.
class RawListener {
public:
    RawListener()
    {
        std::string error;
        // Port 0 lets the kernel pick a free port, which is then read back from the bound socket.
        socket_ = ListenTcp({0x7F000001, 0}, error);
        port_ = LocalEndpoint(socket_.Get()).port;
    }
    [[nodiscard]] std::uint16_t Port() const { return port_; }
    bool Accept(RawPeer& peer, std::chrono::milliseconds most = kWait)
    {
        // Waiting for readability first bounds the accept, which would otherwise block.
        if (!WaitReadable(socket_.Get(), most)) return false;
        UniqueFd accepted(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted.Valid()) return false;
        peer.Adopt(std::move(accepted));
        return true;
    }

private:
    UniqueFd socket_;
    std::uint16_t port_ = 0;
};

}  // namespace kx::test
