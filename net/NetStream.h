#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/FrameReassembler.h"
#include "net/NetEndpoint.h"
#include "net/SendQueue.h"
#include "platform/PassPipe.h"
#include "platform/Socket.h"
#include "platform/UniqueFd.h"

namespace kx {

// The pacing of a link. With no traffic a pass lasts `pass`; a client sends a keep-alive after
// `keepAlivePasses` silent passes, and closes after more than `closePasses`. A served connection
// closes when no request has completed and nothing has gone out for closePasses passes, or when
// a request is not complete `requestLimit` after its first byte.
struct PassTiming {
    std::chrono::milliseconds pass{500};
    int keepAlivePasses = 60;
    int closePasses = 120;
    std::chrono::milliseconds requestLimit{30000};
};

// How much may wait to go out to one peer before the connection stops reading its requests: a
// few answers, plus one window of a streamed region.
inline constexpr std::size_t kSendBound = (std::size_t{4} << 20) + SendQueue::kSourceWindow;

// What the client and a served connection share: the channel, the wake channel, the send queue,
// the receive state and the pass loop. Senders on other threads only queue and wake.
class NetStream : public NetEndpoint {
public:
    int SendFrame(const std::uint8_t* data, std::size_t length) override;
    int SendPiece(const std::uint8_t* data, std::size_t length, int flush) override;
    int SendPieceOwned(std::vector<std::uint8_t>&& data, int flush) override;
    int SendPieceMade(std::unique_ptr<PieceSource> source, int flush) override;
    bool WaitForRoom(std::chrono::steady_clock::time_point deadline) override;

    [[nodiscard]] std::size_t QueuedPieces() const { return queue_.Count(); }
    [[nodiscard]] std::size_t QueuedBytes() const { return queue_.Bytes(); }

protected:
    // `maxBody`: the longest body taken; `receiveChunk`: the most one receive call takes in.
    NetStream(PassTiming timing, std::uint64_t maxBody, std::size_t receiveChunk);

    enum class LoopEnd { Stopped, Closed };
    // Runs passes until the link closes (Closed) or KeepGoing() turns false (Stopped). `stopFd`,
    // when valid, ends the wait as the wake channel does.
    LoopEnd RunPassLoop(int stopFd);

    [[nodiscard]] virtual bool KeepGoing() const = 0;
    // One whole body, valid during the call.
    virtual void Deliver(const std::uint8_t* body, std::size_t length) = 0;
    // After each silent pass, with the new idle count (the client's clock).
    virtual void OnIdlePass(int idle) { (void)idle; }
    // A body announced longer than the limit; the link is closed after this.
    virtual void OnOversized(std::uint64_t length) { (void)length; }
    // A piece could not be queued whole (memory ran short): the link is closed after this.
    virtual void OnBroken() {}
    // The served connection's clock ran out (a request begun and not completed in time when
    // `midRequest`, else no request and no answer going out); the link is closed after this.
    virtual void OnTimedOut(bool midRequest) { (void)midRequest; }
    // True while what arrives should stay in the channel: a served connection's answers waiting
    // to go out are over the bound.
    [[nodiscard]] bool ReadingPaused() const { return serverClock_ && queue_.Bytes() > kSendBound; }
    // Flushes the queue from the endpoint's own thread; a served connection fills made pieces
    // only while its handler lives.
    [[nodiscard]] virtual SendQueue::FlushResult FlushOwn() { return FlushNow(); }
    [[nodiscard]] SendQueue::FlushResult FlushNow();

    // Installs the connected channel (under the socket lock) and resets the receive state.
    void AttachChannel(Channel channel);
    void CloseChannel();
    void Wake() const { wake_.Signal(); }
    // Large bodies go where `placement` says (it outlives this endpoint's thread).
    void SetPlacement(BodyPlacement* placement) { reassembler_.SetPlacement(placement); }
    void RequestClose() { closeRequested_ = true; }
    // The served connection's clock (see PassTiming) instead of the client's silent passes.
    void UseServerClock() { serverClock_ = true; }
    // True when the peer's end is known to be gone (an error or hang-up on the channel), so
    // work for it can stop.
    [[nodiscard]] bool PeerGone() const;

    EventFd wake_;
    SendQueue queue_;
    PassTiming timing_;

private:
    enum class ReceiveOutcome { More, Closed };
    using Clock = std::chrono::steady_clock;
    ReceiveOutcome ReceiveStep();
    // The placed body's next bytes, up to the room's size, straight to the placement's
    // descriptor; what that does not take lands in the room.
    ReceiveOutcome PassThrough(std::span<std::uint8_t> room, int to);
    // n bytes of the placed body are in its room (or were passed through).
    ReceiveOutcome PlacedArrived(std::size_t n);
    // Feeds the received bytes not yet taken (reading paused part-way through them).
    ReceiveOutcome FeedPending();
    // After a sender queued a whole frame, under the socket lock. On the endpoint's own thread
    // nothing: the flush step follows. On another thread the queue is written out from there
    // when no flush runs, so a request costs no hop through the endpoint's thread; what cannot
    // go out at once is left to that thread, which is woken.
    void PushFromSender();
    // Wakes the senders waiting for room, if any.
    void RoomChanged();
    // The served connection's clock; false when it ran out.
    [[nodiscard]] bool ClockHolds(Clock::time_point now);
    // Closes the channel; with `whole`, only when nothing queued is left to go out and no frame
    // is part-way queued (false then, and the channel stays).
    bool CloseChannelIf(bool whole);

    Channel channel_;
    std::atomic<std::thread::id> threadId_{};
    bool closeRequested_ = false;
    std::atomic<bool> broken_{false};  // a piece could not be queued whole
    bool frameOpen_ = false;            // pieces of a frame queued, its last not yet (socket lock)
    bool serverClock_ = false;
    FrameReassembler reassembler_;
    PassPipe passPipe_;
    std::vector<std::uint8_t> receiveBuffer_;
    std::size_t pendingFrom_ = 0;  // received bytes not yet fed: [pendingFrom_, pendingTo_)
    std::size_t pendingTo_ = 0;
    std::uint64_t delivered_ = 0;  // bodies delivered on this channel
    std::uint64_t frameMark_ = 0;  // delivered_ when the frame in progress began
    Clock::time_point frameStart_{};
    Clock::time_point lastActivity_{};

    std::mutex roomLock_;
    std::condition_variable roomChanged_;
    std::atomic<int> roomWaiters_{0};
    std::atomic<bool> gone_{true};  // no channel: senders waiting for room give up
};

}  // namespace kx
