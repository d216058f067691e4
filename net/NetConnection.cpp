#include "net/NetConnection.h"

#include <mutex>
#include <shared_mutex>

#include "net/LinkMessages.h"
#include "net/NetServer.h"

namespace kx {

namespace {
// The address width this machine's peers are told in the hello ack.
constexpr std::uint32_t kAddressBits = 64;
}  // namespace

NetConnection::NetConnection(std::shared_ptr<ServerShared> shared, UniqueFd socket, const Ipv4Endpoint& peer)
    : NetStream(shared->timing, shared->maxRequest),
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
    CloseSocket();
    shared_->ConnectionEnded();
}

void NetConnection::Deliver(const std::uint8_t* body, std::size_t length)
{
    if (length < 4) return;  // no type: nothing to answer
    switch (ReadType(body)) {
        case kMsgKeepAliveType: {
            const auto keepAlive = EncodeKeepAlive();
            SendFrame(keepAlive.data(), keepAlive.size());
            return;
        }
        case kMsgHelloType:
            if (length < 8 || ReadWord(body, 4) != kProtocolVersion) {
                shared_->Log("closed " + FormatEndpoint(peer_) + ": unsupported protocol version");
                RequestClose();
                return;
            }
            if (length >= 12 && (ReadWord(body, 8) & kHelloWide) != 0) {
                const auto ack = EncodeHelloAck(kAddressBits);
                SendFrame(ack.data(), ack.size());
            }
            return;
        default:
            break;
    }
    const std::shared_lock gate(shared_->gate);
    if (shared_->handler != nullptr) shared_->handler->OnMessage(*this, body, length);
}

void NetConnection::OnOversized(std::uint32_t length)
{
    shared_->Log("closed " + FormatEndpoint(peer_) + ": a request of " + std::to_string(length) + " bytes (at most " +
                 std::to_string(shared_->maxRequest) + ")");
}

}  // namespace kx
