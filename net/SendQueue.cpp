/*
 * Keeps one descriptor's outgoing pieces in order, each either an owned buffer or a PieceSource
 * produced one window at a time. Adders take only lock_, while Flush, TryFlush and Clear first
 * take flushing_, so only one flush runs and Clear waits for it. Each round of FlushHeld refills a
 * spent front window, gathers up to 16 unsent spans into one sendmsg or writev, then trims the
 * bytes written from the front. A made piece blocks everything behind it until all of it has gone
 * out.
 */
#include "net/SendQueue.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace kx {

namespace {
// Pieces handed to one sendmsg: a frame's length, header and payload go out together.
constexpr std::size_t kPiecesPerSend = 16;
}  // namespace

void SendQueue::Add(std::vector<std::uint8_t>&& piece)
{
    const std::lock_guard guard(lock_);
    const std::size_t size = piece.size();
    items_.push_back({std::move(piece), 0, nullptr, 0});
    bytes_ += size;
}

void SendQueue::Add(std::unique_ptr<PieceSource> source)
{
    if (!source) return;
    const std::lock_guard guard(lock_);
    // A source counts its whole Size(), not one window, so Bytes() weighs everything it will
    // produce.
    const std::size_t size = source->Size();
    items_.push_back({{}, 0, std::move(source), 0});
    bytes_ += size;
}

void SendQueue::Clear()
{
    // Same order as FlushHeld (flushing_ then lock_), so the two never deadlock.
    const std::lock_guard flushGuard(flushing_);
    const std::lock_guard guard(lock_);
    items_.clear();
    bytes_ = 0;
}

std::size_t SendQueue::Bytes() const
{
    const std::lock_guard guard(lock_);
    return bytes_;
}

bool SendQueue::Empty() const
{
    const std::lock_guard guard(lock_);
    return items_.empty();
}

std::size_t SendQueue::Count() const
{
    const std::lock_guard guard(lock_);
    return items_.size();
}

SendQueue::FlushResult SendQueue::Flush(int fd, bool socket)
{
    const std::lock_guard guard(flushing_);
    return FlushHeld(fd, socket);
}

std::optional<SendQueue::FlushResult> SendQueue::TryFlush(int fd, bool socket)
{
    const std::unique_lock guard(flushing_, std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    return FlushHeld(fd, socket);
}

void SendQueue::Refill(Item& item)
{
    // Example: Size 2.5 MiB with 2 MiB made gives n = min(1 MiB, 0.5 MiB) = 0.5 MiB.
    const std::size_t n = std::min(kSourceWindow, item.source->Size() - item.made);
    item.source->FillWindow(item.data, n);
    item.made += n;
    item.sent = 0;
}

SendQueue::FlushResult SendQueue::FlushHeld(int fd, bool socket)
{
    while (true) {
        std::array<iovec, kPiecesPerSend> pieces{};
        std::size_t count = 0;
        Item* front = nullptr;
        {
            const std::lock_guard guard(lock_);
            // The pointer stays valid after unlocking: pushes at the back keep deque references,
            // and only the flush holder pops or clears.
            if (!items_.empty()) front = &items_.front();
        }
        // A made piece at the front whose window is out gets its next one before the send.
        if (front != nullptr && front->sent == front->data.size() && front->Unmade()) Refill(*front);
        {
            const std::lock_guard guard(lock_);
            for (auto it = items_.begin(); it != items_.end() && count < pieces.size(); ++it) {
                if (it->data.size() != it->sent) {
                    pieces[count++] = {it->data.data() + it->sent, it->data.size() - it->sent};
                }
                // Nothing behind a made piece goes out before all of it has.
                if (it->Unmade()) break;
            }
            if (count == 0) {
                // The front source still has bytes to produce, so the next round refills it
                // instead of reporting Drained.
                if (!items_.empty() && items_.front().Unmade()) continue;  // a window still to make
                items_.clear();
                return FlushResult::Drained;
            }
        }
        ssize_t sent = 0;
        if (socket) {
            msghdr message{};
            message.msg_iov = pieces.data();
            message.msg_iovlen = count;
            sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            sent = ::writev(fd, pieces.data(), static_cast<int>(count));
        }
        if (sent < 0) {
            // Interrupted before anything was written; retry the same pieces.
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? FlushResult::Blocked : FlushResult::Failed;
        }
        auto left = static_cast<std::size_t>(sent);
        const std::lock_guard guard(lock_);
        bytes_ -= std::min(bytes_, left);
        while (!items_.empty()) {
            Item& item = items_.front();
            const std::size_t rest = item.data.size() - item.sent;
            // Example: with items of 10 and 20 bytes and 15 written, the first is popped, then the
            // second keeps sent = 5 and the channel counts as full.
            if (rest > left) {
                item.sent += left;
                return FlushResult::Blocked;
            }
            left -= rest;
            item.sent = item.data.size();
            if (item.Unmade()) break;  // its next window is made on the next round
            items_.pop_front();
            if (left == 0) break;
        }
    }
}

}  // namespace kx
