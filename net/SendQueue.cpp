#include "net/SendQueue.h"

#include <sys/socket.h>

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
    items_.push_back({std::move(piece), 0});
}

void SendQueue::Clear()
{
    const std::lock_guard guard(lock_);
    items_.clear();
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

SendQueue::FlushResult SendQueue::Flush(int socket)
{
    while (true) {
        std::array<iovec, kPiecesPerSend> pieces{};
        std::size_t count = 0;
        {
            const std::lock_guard guard(lock_);
            for (auto it = items_.begin(); it != items_.end() && count < pieces.size(); ++it) {
                if (it->data.size() == it->sent) continue;  // an empty piece
                pieces[count++] = {it->data.data() + it->sent, it->data.size() - it->sent};
            }
            if (count == 0) {
                items_.clear();
                return FlushResult::Drained;
            }
        }
        msghdr message{};
        message.msg_iov = pieces.data();
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? FlushResult::Blocked : FlushResult::Failed;
        }
        auto left = static_cast<std::size_t>(sent);
        const std::lock_guard guard(lock_);
        while (!items_.empty()) {
            Item& item = items_.front();
            const std::size_t rest = item.data.size() - item.sent;
            if (rest > left) {
                item.sent += left;
                return FlushResult::Blocked;
            }
            left -= rest;
            items_.pop_front();
            if (left == 0) break;
        }
    }
}

}  // namespace kx
