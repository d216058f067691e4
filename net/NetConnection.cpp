#include "net/NetConnection.h"

#include <mutex>
#include <shared_mutex>

#include "net/NetServer.h"
#include "net/Wire.h"

namespace kx {

using namespace wire;

namespace {
// Requests are small: one receive call takes in many of them.
constexpr std::size_t kReceiveChunk = std::size_t{64} << 10;
}  // namespace

NetConnection::NetConnection(std::shared_ptr<ServerShared> shared, Channel channel, std::string peer)
    : NetStream(shared->timing, shared->maxRequest, kReceiveChunk),
      shared_(std::move(shared)),
      pending_(std::move(channel)),
      peer_(std::move(peer))
{
    UseServerClock();
}

bool NetConnection::KeepGoing() const
{
    return shared_->running.load();
}

void NetConnection::Run()
{
    AttachChannel(std::move(pending_));
    static_cast<void>(RunPassLoop(shared_->stop.Get()));
    CloseChannel();
    // A job still running works for a peer that has gone, or for a server that stops; a job
    // waiting for room has been woken by the close.
    jobs_.CancelAndJoin();
    shared_->ConnectionEnded();
}

SendQueue::FlushResult NetConnection::FlushOwn()
{
    // A made piece reads through the handler's source: only while the handler lives.
    const std::shared_lock gate(shared_->gate);
    if (shared_->handler == nullptr) return SendQueue::FlushResult::Failed;
    return FlushNow();
}

void NetConnection::Deliver(const std::uint8_t* body, std::size_t length)
{
    const auto type = BodyType({body, length});
    if (!type) return;  // no type: nothing to answer
    if (*type == MsgKeepAlive) {
        std::uint8_t keepAlive[kTypeSize];
        PutU32(keepAlive, MsgKeepAlive);
        SendFrame(keepAlive, sizeof keepAlive);
        return;
    }
    if (*type == MsgHello) {
        switch (AnswerHello({body, length})) {
            case HelloAnswer::Close:
                shared_->Log("closed " + peer_ + ": unsupported protocol version");
                RequestClose();
                break;
            case HelloAnswer::Ack: {
                const auto ack = BuildHelloAck(shared_->helloAddressBits, shared_->helloFlags);
                SendFrame(ack.data(), ack.size());
                break;
            }
            case HelloAnswer::None:
                break;
        }
        return;
    }
    // Requests a peer sent before it left are not worked on.
    if (PeerGone()) {
        RequestClose();
        return;
    }
    const std::shared_lock gate(shared_->gate);
    if (shared_->handler != nullptr) shared_->handler->OnMessage(*this, body, length);
}

void NetConnection::OnOversized(std::uint64_t length)
{
    shared_->Log("closed " + peer_ + ": a request of " + std::to_string(length) + " bytes (at most " +
                 std::to_string(shared_->maxRequest) + ")");
}

void NetConnection::OnBroken()
{
    shared_->Log("closed " + peer_ + ": memory ran short while an answer was queued");
}

void NetConnection::OnTimedOut(bool midRequest)
{
    const auto seconds = [](std::chrono::milliseconds ms) { return std::to_string((ms.count() + 999) / 1000); };
    if (midRequest) {
        shared_->Log("closed " + peer_ + ": a request was not complete within " + seconds(timing_.requestLimit) +
                     " s of its first byte");
    } else {
        shared_->Log("closed " + peer_ + ": no request and no answer taken for " +
                     seconds(timing_.pass * timing_.closePasses) + " s");
    }
}

}  // namespace kx
