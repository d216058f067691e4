#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "net/PieceSource.h"

namespace kx {

class JobSlot;

// The sending side every endpoint shares. Senders queue pieces; a whole frame from another
// thread is written out by that thread when no flush is running, and otherwise left to the
// endpoint's thread, which is woken. A frame sent in pieces is queued under SocketLock() so that
// it enters the queue as one uninterrupted run (socket lock first, then the queue's own locks).
class NetEndpoint {
public:
    NetEndpoint() = default;
    NetEndpoint(const NetEndpoint&) = delete;
    NetEndpoint& operator=(const NetEndpoint&) = delete;
    virtual ~NetEndpoint() = default;

    // Queues the 4-byte little-endian length and a copy of the body; wakes the thread. 1 or 0.
    virtual int SendFrame(const std::uint8_t* data, std::size_t length)
    {
        (void)data, (void)length;
        return 0;
    }
    // Queues a copy of one piece; wakes the thread only when flush is 1. 1 or 0.
    virtual int SendPiece(const std::uint8_t* data, std::size_t length, int flush)
    {
        (void)data, (void)length, (void)flush;
        return 0;
    }
    // Takes ownership of a payload instead of copying it (large read answers), same rules as
    // SendPiece. The base copies through SendPiece.
    virtual int SendPieceOwned(std::vector<std::uint8_t>&& data, int flush)
    {
        return SendPiece(data.data(), data.size(), flush);
    }
    // Queues a piece whose bytes are made as it goes out (a large region read a window at a
    // time), same rules as SendPiece. The base makes it whole and hands it to SendPieceOwned.
    virtual int SendPieceMade(std::unique_ptr<PieceSource> source, int flush)
    {
        if (!source) return 0;
        std::vector<std::uint8_t> bytes(source->Size());
        source->Fill(bytes);
        return SendPieceOwned(std::move(bytes), flush);
    }
    virtual int Stop() { return 1; }
    // For senders on other threads (a long job's results): waits until what is queued for the
    // peer is within the send bound, counting a made piece by what it will produce. False when
    // the deadline passed first or the peer has gone; the sender then stops.
    [[nodiscard]] virtual bool WaitForRoom(std::chrono::steady_clock::time_point deadline)
    {
        (void)deadline;
        return true;
    }
    // Where this peer's long jobs run; nullptr for an endpoint that runs them inline.
    [[nodiscard]] virtual JobSlot* Jobs() { return nullptr; }

    [[nodiscard]] std::recursive_mutex& SocketLock() noexcept { return socketLock_; }

private:
    std::recursive_mutex socketLock_;
};

}  // namespace kx
