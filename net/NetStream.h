#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "net/FrameReassembler.h"
#include "net/NetEndpoint.h"
#include "net/SendQueue.h"
#include "platform/Socket.h"
#include "platform/UniqueFd.h"

namespace kx {

// The pacing of a link. With no traffic a pass lasts `pass`; a client sends a keep-alive after
// `keepAlivePasses` silent passes, and either side closes after more than `closePasses`.
struct PassTiming {
    std::chrono::milliseconds pass{500};
    int keepAlivePasses = 60;
    int closePasses = 120;
};

// What the client and a served connection share: the data socket, the wake channel, the send
// queue, the receive state and the pass loop. Senders on other threads only queue and wake.
class NetStream : public NetEndpoint {
public:
    int SendFrame(const std::uint8_t* data, std::size_t length) override;
    int SendPiece(const std::uint8_t* data, std::size_t length, int flush) override;
    int SendPieceOwned(std::vector<std::uint8_t>&& data, int flush) override;
    int SendPieceMade(std::unique_ptr<PieceSource> source, int flush) override;

    [[nodiscard]] std::size_t QueuedPieces() const { return queue_.Count(); }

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
    // After each silent pass, with the new idle count.
    virtual void OnIdlePass(int idle) { (void)idle; }
    // A body announced longer than the limit; the link is closed after this.
    virtual void OnOversized(std::uint64_t length) { (void)length; }

    // Installs the connected socket (under the socket lock) and resets the receive state.
    void AttachSocket(UniqueFd socket);
    void CloseSocket();
    void Wake() const { wake_.Signal(); }
    // Large bodies go where `placement` says (it outlives this endpoint's thread).
    void SetPlacement(BodyPlacement* placement) { reassembler_.SetPlacement(placement); }
    void RequestClose() { closeRequested_ = true; }

    EventFd wake_;
    SendQueue queue_;
    PassTiming timing_;

private:
    enum class ReceiveOutcome { More, Closed };
    ReceiveOutcome ReceiveStep();
    // After a sender queued a whole frame, under the socket lock. On the endpoint's own thread
    // nothing: the flush step follows. On another thread the queue is written out from there
    // when no flush runs, so a request costs no hop through the endpoint's thread; what cannot
    // go out at once is left to that thread, which is woken.
    void PushFromSender();

    UniqueFd socket_;
    std::atomic<std::thread::id> threadId_{};
    bool closeRequested_ = false;
    FrameReassembler reassembler_;
    std::vector<std::uint8_t> receiveBuffer_;
};

}  // namespace kx
