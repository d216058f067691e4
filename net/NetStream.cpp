#include "net/NetStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kx {

namespace {

constexpr std::size_t kFirstBodyStep = std::size_t{64} << 10;
// A body buffer up to this size is kept for the next frame; a larger one goes with its frame.
constexpr std::size_t kKeptBody = std::size_t{1} << 20;

std::vector<std::uint8_t> LengthPiece(std::size_t length)
{
    const auto value = static_cast<std::uint32_t>(length);
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace

bool BodyBuffer::Reserve(std::size_t size)
{
    if (size <= capacity_) return true;
    // realloc moves large blocks by remapping pages, not by copying them.
    void* grown = std::realloc(data_, size);
    if (grown == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = size;
    return true;
}

void BodyBuffer::Release()
{
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
}

NetStream::NetStream(PassTiming timing, std::size_t maxBody) : timing_(timing), maxBody_(maxBody) {}

void NetStream::WakeFromSender() const
{
    if (threadId_.load(std::memory_order_relaxed) != std::this_thread::get_id()) wake_.Signal();
}

int NetStream::SendFrame(const std::uint8_t* data, std::size_t length)
{
    if (length > UINT32_MAX) return 0;
    const std::lock_guard guard(SocketLock());
    queue_.Add(LengthPiece(length));
    queue_.Add(std::vector<std::uint8_t>(data, data + length));
    WakeFromSender();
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
    if (flush == 1) WakeFromSender();
    return 1;
}

void NetStream::AttachSocket(UniqueFd socket)
{
    const std::lock_guard guard(SocketLock());
    socket_ = std::move(socket);
    headerBytes_ = 0;
    bodyBytes_ = 0;
    closeRequested_ = false;
    body_.Release();
}

void NetStream::CloseSocket()
{
    const std::lock_guard guard(SocketLock());
    socket_.Reset();
    body_.Release();
    headerBytes_ = 0;
    bodyBytes_ = 0;
}

NetStream::ReceiveOutcome NetStream::ReceiveStep()
{
    auto received = [this](void* into, std::size_t most, std::size_t& count) {
        const ssize_t got = ::recv(socket_.Get(), into, most, MSG_DONTWAIT);
        if (got > 0) {
            count += static_cast<std::size_t>(got);
            return ReceiveOutcome::More;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return ReceiveOutcome::More;
        return ReceiveOutcome::Closed;  // the peer's end (0) or a failure
    };
    if (headerBytes_ < 4) {
        if (received(header_ + headerBytes_, 4 - headerBytes_, headerBytes_) == ReceiveOutcome::Closed) {
            return ReceiveOutcome::Closed;
        }
        if (headerBytes_ < 4) return ReceiveOutcome::More;
        bodyLength_ = static_cast<std::uint32_t>(header_[0] | header_[1] << 8 | header_[2] << 16 |
                                                 static_cast<std::uint32_t>(header_[3]) << 24);
        if (bodyLength_ > maxBody_) {
            OnOversized(bodyLength_);
            return ReceiveOutcome::Closed;
        }
        bodyBytes_ = 0;
    }
    if (bodyBytes_ == body_.Capacity() && bodyBytes_ < bodyLength_) {
        const std::size_t step = std::clamp(body_.Capacity(), kFirstBodyStep, kGrowStep);
        if (!body_.Reserve(std::min<std::size_t>(bodyLength_, body_.Capacity() + step))) {
            return ReceiveOutcome::Closed;
        }
    }
    if (bodyBytes_ < bodyLength_) {
        const std::size_t room = std::min<std::size_t>(bodyLength_, body_.Capacity()) - bodyBytes_;
        if (received(body_.Data() + bodyBytes_, room, bodyBytes_) == ReceiveOutcome::Closed) {
            return ReceiveOutcome::Closed;
        }
    }
    if (bodyBytes_ == bodyLength_) {
        headerBytes_ = 0;
        bodyBytes_ = 0;
        Deliver(body_.Data(), bodyLength_);
        if (body_.Capacity() > kKeptBody) body_.Release();
    }
    return ReceiveOutcome::More;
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
