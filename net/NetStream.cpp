#include "net/NetStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/Wire.h"

namespace kx {

using namespace wire;

NetStream::NetStream(PassTiming timing, std::uint64_t maxBody, std::size_t receiveChunk)
    : timing_(timing), reassembler_(maxBody), receiveBuffer_(receiveChunk)
{
}

void NetStream::PushFromSender()
{
    if (threadId_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return;
    // The socket is attached and closed under the socket lock the caller holds.
    if (socket_.Valid() && queue_.TryFlush(socket_.Get()) == SendQueue::FlushResult::Drained) return;
    wake_.Signal();
}

int NetStream::SendFrame(const std::uint8_t* data, std::size_t length)
{
    if (length > UINT32_MAX) return 0;
    const std::lock_guard guard(SocketLock());
    const auto prefix = FrameLength(static_cast<std::uint32_t>(length));
    queue_.Add({prefix.begin(), prefix.end()});
    queue_.Add(std::vector<std::uint8_t>(data, data + length));
    PushFromSender();
    return 1;
}

int NetStream::SendPiece(const std::uint8_t* data, std::size_t length, int flush)
{
    return SendPieceOwned(std::vector<std::uint8_t>(data, data + length), flush);
}

int NetStream::SendPieceOwned(std::vector<std::uint8_t>&& data, int flush)
{
    const std::lock_guard guard(SocketLock());
    queue_.Add(std::move(data));
    if (flush == 1) PushFromSender();
    return 1;
}

int NetStream::SendPieceMade(std::unique_ptr<PieceSource> source, int flush)
{
    if (!source) return 0;
    const std::lock_guard guard(SocketLock());
    queue_.Add(std::move(source));
    if (flush == 1) PushFromSender();
    return 1;
}

void NetStream::AttachSocket(UniqueFd socket)
{
    const std::lock_guard guard(SocketLock());
    socket_ = std::move(socket);
    closeRequested_ = false;
    reassembler_.Reset();
}

void NetStream::CloseSocket()
{
    const std::lock_guard guard(SocketLock());
    socket_.Reset();
    reassembler_.Reset();
}

NetStream::ReceiveOutcome NetStream::ReceiveStep()
{
    // A placed body's bytes are received where they will stay, without a copy on the way.
    const std::span<std::uint8_t> room = reassembler_.PlacedRoom();
    const bool placed = !room.empty();
    const ssize_t got = placed ? ::recv(socket_.Get(), room.data(), room.size(), MSG_DONTWAIT)
                               : ::recv(socket_.Get(), receiveBuffer_.data(), receiveBuffer_.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return ReceiveOutcome::More;
    if (got <= 0) return ReceiveOutcome::Closed;  // the peer's end (0) or a failure
    const auto status = placed ? reassembler_.Advance(static_cast<std::size_t>(got))
                               : reassembler_.Feed({receiveBuffer_.data(), static_cast<std::size_t>(got)},
                                                   [this](std::span<const std::uint8_t> body) {
                                                       Deliver(body.data(), body.size());
                                                       return !closeRequested_;
                                                   });
    switch (status) {
        case FrameReassembler::Status::Ok:
            return ReceiveOutcome::More;
        case FrameReassembler::Status::Oversized:
            OnOversized(reassembler_.AnnouncedLength());
            return ReceiveOutcome::Closed;
        case FrameReassembler::Status::Stopped:
        case FrameReassembler::Status::NoMemory:
        default:
            return ReceiveOutcome::Closed;
    }
}

NetStream::LoopEnd NetStream::RunPassLoop(int stopFd)
{
    threadId_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    int idle = 0;
    while (KeepGoing()) {
        const short wanted = static_cast<short>(POLLIN | (queue_.Empty() ? 0 : POLLOUT));
        pollfd fds[3] = {{socket_.Get(), wanted, 0}, {wake_.Get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, stopFd >= 0 ? 3 : 2, static_cast<int>(timing_.pass.count()));
        if (ready < 0 && errno != EINTR) {
            CloseSocket();
            return LoopEnd::Closed;
        }
        if (ready == 0) {
            // Only a pass with nothing at all counts as silent: a long answer going out wakes
            // the loop many times without the peer saying anything, and is no silence.
            if (idle > timing_.closePasses) {
                CloseSocket();
                return LoopEnd::Closed;
            }
            OnIdlePass(++idle);
        } else if (ready > 0) {
            if ((fds[1].revents & POLLIN) != 0) wake_.Drain();
            const short events = fds[0].revents;
            if ((events & POLLIN) != 0) {
                idle = 0;
                if (ReceiveStep() == ReceiveOutcome::Closed) {
                    CloseSocket();
                    return LoopEnd::Closed;
                }
            } else if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                CloseSocket();
                return LoopEnd::Closed;
            }
        }
        if (closeRequested_ || queue_.Flush(socket_.Get()) == SendQueue::FlushResult::Failed) {
            CloseSocket();
            return LoopEnd::Closed;
        }
    }
    return LoopEnd::Stopped;
}

}  // namespace kx
