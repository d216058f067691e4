#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace kx {

// Outgoing pieces of one endpoint, first in first out, with a lock of its own. Any thread adds;
// only the endpoint's thread writes items out and removes them.
class SendQueue {
public:
    void Add(std::vector<std::uint8_t>&& piece);
    void Clear();
    [[nodiscard]] bool Empty() const;
    [[nodiscard]] std::size_t Count() const;

    enum class FlushResult { Drained, Blocked, Failed };
    // Writes items out from their unsent bytes on, several at a time, until the queue is empty,
    // the socket would block, or a send fails. A partly written item stays at the front.
    [[nodiscard]] FlushResult Flush(int socket);

private:
    struct Item {
        std::vector<std::uint8_t> data;
        std::size_t sent = 0;
    };
    mutable std::mutex lock_;
    std::deque<Item> items_;  // references stay valid while others push at the back
};

}  // namespace kx
