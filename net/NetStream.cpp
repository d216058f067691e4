#include "net/NetStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <new>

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
    // The channel is attached and closed under the socket lock the caller holds.
    if (channel_.Valid()) {
        const auto result = queue_.TryFlush(channel_.WriteFd(), channel_.WritesSocket());
        if (result) RoomChanged();
        if (result == SendQueue::FlushResult::Drained) return;
    }
    wake_.Signal();
}

int NetStream::SendFrame(const std::uint8_t* data, std::size_t length)
{
    if (length > UINT32_MAX) return 0;
    const std::lock_guard guard(SocketLock());
    try {
        std::vector<std::uint8_t> body(data, data + length);
        const auto prefix = FrameLength(static_cast<std::uint32_t>(length));
        queue_.Add({prefix.begin(), prefix.end()});
        queue_.Add(std::move(body));
        frameOpen_ = false;
    } catch (const std::bad_alloc&) {
        // Perhaps half a frame went in: the stream can only end.
        broken_ = true;
        wake_.Signal();
        return 0;
    }
    PushFromSender();
    return 1;
}

int NetStream::SendPiece(const std::uint8_t* data, std::size_t length, int flush)
{
    std::vector<std::uint8_t> copy;
    try {
        copy.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        broken_ = true;
        wake_.Signal();
        return 0;
    }
    return SendPieceOwned(std::move(copy), flush);
}

int NetStream::SendPieceOwned(std::vector<std::uint8_t>&& data, int flush)
{
    const std::lock_guard guard(SocketLock());
    try {
        queue_.Add(std::move(data));
    } catch (const std::bad_alloc&) {
        broken_ = true;
        wake_.Signal();
        return 0;
    }
    // A frame's last piece is the one that asks for the flush.
    frameOpen_ = flush != 1;
    if (flush == 1) PushFromSender();
    return 1;
}

int NetStream::SendPieceMade(std::unique_ptr<PieceSource> source, int flush)
{
    if (!source) return 0;
    const std::lock_guard guard(SocketLock());
    try {
        queue_.Add(std::move(source));
    } catch (const std::bad_alloc&) {
        broken_ = true;
        wake_.Signal();
        return 0;
    }
    frameOpen_ = flush != 1;
    if (flush == 1) PushFromSender();
    return 1;
}

bool NetStream::WaitForRoom(std::chrono::steady_clock::time_point deadline)
{
    const auto room = [this] { return !gone_.load() && !broken_.load() && queue_.Bytes() <= kSendBound; };
    if (threadId_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        // Nobody else writes for this thread: what fits goes out now.
        const std::lock_guard guard(SocketLock());
        if (channel_.Valid()) static_cast<void>(FlushNow());
        return room();
    }
    ++roomWaiters_;
    std::unique_lock lock(roomLock_);
    static_cast<void>(roomChanged_.wait_until(lock, deadline, [&] { return gone_.load() || broken_.load() || room(); }));
    --roomWaiters_;
    return room();
}

void NetStream::RoomChanged()
{
    if (roomWaiters_.load() == 0) return;
    {
        // Taken so that a waiter between its test and its wait cannot miss the call.
        const std::lock_guard guard(roomLock_);
    }
    roomChanged_.notify_all();
}

SendQueue::FlushResult NetStream::FlushNow()
{
    if (!channel_.Valid()) return SendQueue::FlushResult::Blocked;
    return queue_.Flush(channel_.WriteFd(), channel_.WritesSocket());
}

void NetStream::AttachChannel(Channel channel)
{
    const std::lock_guard guard(SocketLock());
    channel_ = std::move(channel);
    closeRequested_ = false;
    broken_ = false;
    frameOpen_ = false;
    reassembler_.Reset();
    pendingFrom_ = pendingTo_ = 0;
    delivered_ = frameMark_ = 0;
    frameStart_ = lastActivity_ = Clock::now();
    gone_ = !channel_.Valid();
}

void NetStream::CloseChannel()
{
    static_cast<void>(CloseChannelIf(false));
}

bool NetStream::CloseChannelIf(bool whole)
{
    {
        // Under the socket lock: no sender can queue, or write half a frame, in between.
        const std::lock_guard guard(SocketLock());
        if (whole && (!queue_.Empty() || frameOpen_)) return false;
        channel_.Reset();
        reassembler_.Reset();
        pendingFrom_ = pendingTo_ = 0;
        gone_ = true;
    }
    RoomChanged();
    return true;
}

bool NetStream::PeerGone() const
{
    if (!channel_.Valid()) return true;
    // Errors and hang-ups are reported whatever is asked; a pipe read to its end is no sign
    // (a peer may send its requests and then close its side).
    pollfd entry{channel_.WriteFd(), 0, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

NetStream::ReceiveOutcome NetStream::FeedPending()
{
    std::size_t consumed = 0;
    const auto status = reassembler_.Feed(
        {receiveBuffer_.data() + pendingFrom_, pendingTo_ - pendingFrom_},
        [this](std::span<const std::uint8_t> body) {
            ++delivered_;
            lastActivity_ = Clock::now();
            Deliver(body.data(), body.size());
            // Whatever follows waits while the answers pile up.
            return !closeRequested_ && !broken_ && !ReadingPaused();
        },
        &consumed);
    pendingFrom_ += consumed;
    if (pendingFrom_ >= pendingTo_) pendingFrom_ = pendingTo_ = 0;
    switch (status) {
        case FrameReassembler::Status::Ok:
            return ReceiveOutcome::More;
        case FrameReassembler::Status::Stopped:
            return closeRequested_ || broken_ ? ReceiveOutcome::Closed : ReceiveOutcome::More;
        case FrameReassembler::Status::Oversized:
            OnOversized(reassembler_.AnnouncedLength());
            return ReceiveOutcome::Closed;
        case FrameReassembler::Status::NoMemory:
        default:
            return ReceiveOutcome::Closed;
    }
}

NetStream::ReceiveOutcome NetStream::ReceiveStep()
{
    if (pendingFrom_ < pendingTo_) return FeedPending();
    // A placed body's bytes are received where they will stay, without a copy on the way.
    const std::span<std::uint8_t> room = reassembler_.PlacedRoom();
    const bool placed = !room.empty();
    if (placed) {
        if (const int to = reassembler_.Placement()->PassThroughFd(); to >= 0) return PassThrough(room, to);
    }
    const ssize_t got = placed ? channel_.Read(room.data(), room.size())
                               : channel_.Read(receiveBuffer_.data(), receiveBuffer_.size());
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return ReceiveOutcome::More;
    if (got <= 0) return ReceiveOutcome::Closed;  // the peer's end (0) or a failure
    if (!placed) {
        pendingFrom_ = 0;
        pendingTo_ = static_cast<std::size_t>(got);
        return FeedPending();
    }
    return PlacedArrived(static_cast<std::size_t>(got));
}

NetStream::ReceiveOutcome NetStream::PlacedArrived(std::size_t n)
{
    switch (reassembler_.Advance(n)) {
        case FrameReassembler::Status::Ok:
            return ReceiveOutcome::More;
        case FrameReassembler::Status::Stopped:
        case FrameReassembler::Status::Oversized:
        case FrameReassembler::Status::NoMemory:
        default:
            return ReceiveOutcome::Closed;
    }
}

NetStream::ReceiveOutcome NetStream::PassThrough(std::span<std::uint8_t> room, int to)
{
    BodyPlacement& placement = *reassembler_.Placement();
    const PassPipe::Moved moved = passPipe_.Move(channel_.ReadFd(), to, room.size());
    const bool nothing = moved.in == 0;
    if (nothing && moved.inError == 0 && !moved.ended) {
        placement.PassedThrough(0, 0);
        return ReceiveOutcome::More;
    }
    if (nothing) {
        // A channel that cannot be spliced gives its bytes to the room as usual from now on.
        const bool refused = moved.inError == EINVAL;
        placement.PassedThrough(0, refused ? EINVAL : 0);
        if (refused) return ReceiveOutcome::More;
        const bool wait = moved.inError == EAGAIN || moved.inError == EWOULDBLOCK || moved.inError == EINTR;
        return wait ? ReceiveOutcome::More : ReceiveOutcome::Closed;
    }
    // What the destination did not take is read back into the room, where the stream counts it.
    const std::size_t left = moved.in - moved.out;
    if (left != 0 && !passPipe_.TakeBack(room.data() + moved.out, left)) {
        placement.PassedThrough(moved.out, moved.outError != 0 ? moved.outError : EIO);
        return ReceiveOutcome::Closed;
    }
    placement.PassedThrough(moved.out, moved.outError);
    return PlacedArrived(moved.in);
}

bool NetStream::ClockHolds(Clock::time_point now)
{
    if (!serverClock_) return true;
    if (reassembler_.MidFrame() && !ReadingPaused() && pendingFrom_ == pendingTo_) {
        // A frame whose first bytes came since the last check began now.
        if (frameMark_ != delivered_ + 1) {
            frameMark_ = delivered_ + 1;
            frameStart_ = now;
        }
        if (now - frameStart_ > timing_.requestLimit) {
            OnTimedOut(true);
            return false;
        }
    } else {
        frameMark_ = 0;
    }
    if (now - lastActivity_ > timing_.pass * timing_.closePasses) {
        OnTimedOut(false);
        return false;
    }
    return true;
}

NetStream::LoopEnd NetStream::RunPassLoop(int stopFd)
{
    threadId_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    int idle = 0;
    const auto closed = [this] {
        CloseChannel();
        return LoopEnd::Closed;
    };
    // A served connection whose input has ended (or that is to close) still owes the answers
    // it queued: they go out whole, nothing more is read, and the channel closes once they are
    // out. Closing at once could cut an answer part-way, which the peer cannot tell from a
    // short one. A peer that takes nothing meets the served clock.
    bool draining = false;
    const auto drain = [&] {
        if (!serverClock_ || broken_) return false;
        draining = true;
        reassembler_.Reset();
        pendingFrom_ = pendingTo_ = 0;
        return true;
    };
    while (KeepGoing()) {
        const bool paused = ReadingPaused() || draining;
        const bool pending = pendingFrom_ < pendingTo_;
        const bool takePending = pending && !paused;
        const bool wantOut = !queue_.Empty();
        const bool one = channel_.OneDescriptor();
        pollfd fds[4] = {};
        nfds_t count = 0;
        // While paused, a socket is still watched for errors and hang-ups (the peer has gone);
        // a pipe's end would be reported at once, again and again, so it is left out.
        const short in = static_cast<short>((paused || pending ? 0 : POLLIN) | (one && wantOut ? POLLOUT : 0));
        fds[count++] = {(paused || pending) && !one ? -1 : channel_.ReadFd(), in, 0};
        const nfds_t outAt = one ? 0 : count;
        if (!one) fds[count++] = {channel_.WriteFd(), static_cast<short>(wantOut ? POLLOUT : 0), 0};
        const nfds_t wakeAt = count;
        fds[count++] = {wake_.Get(), POLLIN, 0};
        if (stopFd >= 0) fds[count++] = {stopFd, POLLIN, 0};
        const int ready = ::poll(fds, count, takePending ? 0 : static_cast<int>(timing_.pass.count()));
        if (ready < 0 && errno != EINTR) return closed();
        if (ready == 0 && !takePending) {
            // Only a pass with nothing at all counts as silent: a long answer going out wakes
            // the loop many times without the peer saying anything, and is no silence.
            if (!serverClock_) {
                if (idle > timing_.closePasses) return closed();
                OnIdlePass(++idle);
            }
        } else {
            if ((fds[wakeAt].revents & POLLIN) != 0) wake_.Drain();
            const short events = fds[0].revents;
            if (takePending) {
                if (FeedPending() == ReceiveOutcome::Closed && !drain()) return closed();
            } else if ((events & POLLIN) != 0) {
                idle = 0;
                if (ReceiveStep() == ReceiveOutcome::Closed && !drain()) return closed();
            } else if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                // A socket's hang-up takes both ways; a pipe's is only the end of its input.
                const bool inputEnded = !one && (events & (POLLERR | POLLNVAL)) == 0;
                if (!inputEnded || !drain()) return closed();
            }
            if (outAt != 0 && (fds[outAt].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return closed();
        }
        const auto now = Clock::now();
        if (broken_) OnBroken();
        if (closeRequested_ && !draining && !drain()) return closed();
        if (!ClockHolds(now) || broken_) return closed();
        const std::size_t before = queue_.Bytes();
        if (FlushOwn() == SendQueue::FlushResult::Failed) return closed();
        if (queue_.Bytes() < before) {
            lastActivity_ = now;
            RoomChanged();
        }
        if (draining && CloseChannelIf(true)) return LoopEnd::Closed;
    }
    return LoopEnd::Stopped;
}

}  // namespace kx
