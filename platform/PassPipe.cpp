#include "platform/PassPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kx {

bool PassPipe::Open(std::size_t most)
{
    if (read_.Valid()) return true;
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_.Reset(ends[0]);
    write_.Reset(ends[1]);
    // A pipe the size of a move takes it in one step; a smaller one (a user's pipe limit) takes
    // it in more.
    const int size = most > INT_MAX ? INT_MAX : static_cast<int>(most);
    static_cast<void>(::fcntl(write_.Get(), F_SETPIPE_SZ, size));
    return true;
}

PassPipe::Moved PassPipe::Move(int from, int to, std::size_t most)
{
    Moved moved;
    if (!Open(most)) {
        moved.inError = errno;
        return moved;
    }
    ssize_t got = -1;
    do {
        got = ::splice(from, nullptr, write_.Get(), nullptr, most, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        moved.inError = errno;
        return moved;
    }
    if (got == 0) {
        moved.ended = true;
        return moved;
    }
    moved.in = static_cast<std::size_t>(got);
    while (moved.out < moved.in) {
        const ssize_t put = ::splice(read_.Get(), nullptr, to, nullptr, moved.in - moved.out, SPLICE_F_MOVE);
        if (put > 0) {
            moved.out += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) {
            // A destination that does not block is waited for as a write to one that does.
            pollfd entry{to, POLLOUT, 0};
            if (::poll(&entry, 1, -1) >= 0 || errno == EINTR) continue;
        }
        moved.outError = put < 0 ? errno : EIO;
        break;
    }
    return moved;
}

bool PassPipe::TakeBack(std::uint8_t* into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(read_.Get(), into + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

}  // namespace kx
