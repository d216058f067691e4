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

NetConnection::NetConnection(std::shared_ptr<ServerShared> shared, UniqueFd socket, const Ipv4Endpoint& peer)
    : NetStream(shared->timing, shared->maxRequest, kReceiveChunk),
      shared_(std::move(shared)),
      pending_(std::move(socket)),
      peer_(peer)
{
}

bool NetConnection::KeepGoing() const
{
    return shared_->running.load();
}

void NetConnection::Run()
{
    AttachSocket(std::move(pending_));
    static_cast<void>(RunPassLoop(shared_->stop.Get()));
    // A job still running works for a peer that has gone, or for a server that stops.
    jobs_.CancelAndJoin();
    CloseSocket();
    shared_->ConnectionEnded();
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
                shared_->Log("closed " + FormatEndpoint(peer_) + ": unsupported protocol version");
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
    const std::shared_lock gate(shared_->gate);
    if (shared_->handler != nullptr) shared_->handler->OnMessage(*this, body, length);
}

void NetConnection::OnOversized(std::uint64_t length)
{
    shared_->Log("closed " + FormatEndpoint(peer_) + ": a request of " + std::to_string(length) + " bytes (at most " +
                 std::to_string(shared_->maxRequest) + ")");
}

}  // namespace kx
