#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kx {

// The sending side every endpoint shares. Senders never touch the socket: they queue pieces
// and wake the endpoint's thread. A frame sent in pieces is queued under SocketLock() so that
// it enters the queue as one uninterrupted run (socket lock first, then the queue's own lock).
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
    virtual int Stop() { return 1; }

    [[nodiscard]] std::recursive_mutex& SocketLock() noexcept { return socketLock_; }

private:
    std::recursive_mutex socketLock_;
};

}  // namespace kx
