#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net/PieceSource.h"

namespace kx {

// Outgoing pieces of one endpoint, first in first out, with a lock of its own. Any thread adds;
// one flush at a time writes items out and removes them: the endpoint's thread, or a sender
// that finds no flush running (TryFlush).
class SendQueue {
public:
    // The most a made piece holds at once.
    static constexpr std::size_t kSourceWindow = std::size_t{1} << 20;

    void Add(std::vector<std::uint8_t>&& piece);
    void Add(std::unique_ptr<PieceSource> source);
    // Empties the queue; waits for a running flush, so no item is freed under it.
    void Clear();
    [[nodiscard]] bool Empty() const;
    [[nodiscard]] std::size_t Count() const;
    // Bytes still to go out: a made piece counts what it will produce, not the window it holds,
    // so a queued region read weighs as much as the region.
    [[nodiscard]] std::size_t Bytes() const;

    enum class FlushResult { Drained, Blocked, Failed };
    // Writes items out from their unsent bytes on, several at a time, until the queue is empty,
    // the channel would block, or a write fails. A partly written item stays at the front.
    // `socket` false: `fd` is a pipe (written with writev; the caller ignores SIGPIPE).
    [[nodiscard]] FlushResult Flush(int fd, bool socket = true);
    // Flush, unless another flush is running; then nothing (the caller wakes that flusher's
    // thread instead).
    [[nodiscard]] std::optional<FlushResult> TryFlush(int fd, bool socket = true);

private:
    struct Item {
        std::vector<std::uint8_t> data;  // a made piece: its current window
        std::size_t sent = 0;            // of data
        std::unique_ptr<PieceSource> source;
        std::size_t made = 0;  // bytes of the source filled so far
        [[nodiscard]] bool Unmade() const { return source && made < source->Size(); }
    };
    [[nodiscard]] FlushResult FlushHeld(int fd, bool socket);
    // The front item's next window, when its current one is out. Only the flusher touches the
    // front item's window, so this runs without the queue lock.
    static void Refill(Item& item);

    std::mutex flushing_;  // taken before lock_, held across the send
    mutable std::mutex lock_;
    std::deque<Item> items_;  // references stay valid while others push at the back
    std::size_t bytes_ = 0;   // what Bytes() says
};

}  // namespace kx
