#pragma once

#include <memory>

#include "net/JobSlot.h"
#include "net/NetStream.h"
#include "platform/Socket.h"

namespace kx {

struct ServerShared;

// One served peer, run by its own thread, which destroys it when the link ends. It answers
// keep-alives and hellos itself and hands every other body to the server's handler.
class NetConnection : public NetStream {
public:
    NetConnection(std::shared_ptr<ServerShared> shared, UniqueFd socket, const Ipv4Endpoint& peer);

    // The thread's whole life: the pass loop until the peer leaves or the server stops.
    void Run();

    [[nodiscard]] const Ipv4Endpoint& Peer() const { return peer_; }
    [[nodiscard]] JobSlot* Jobs() override { return &jobs_; }

private:
    [[nodiscard]] bool KeepGoing() const override;
    void Deliver(const std::uint8_t* body, std::size_t length) override;
    void OnOversized(std::uint64_t length) override;

    std::shared_ptr<ServerShared> shared_;
    UniqueFd pending_;
    Ipv4Endpoint peer_;
    JobSlot jobs_;
};

}  // namespace kx
