#pragma once

#include <memory>
#include <string>

#include "net/JobSlot.h"
#include "net/NetStream.h"
#include "platform/Socket.h"

namespace kx {

struct ServerShared;

// One served peer, run by its own thread, which destroys it when the link ends. It answers
// keep-alives and hellos itself and hands every other body to the server's handler. It keeps
// the served clock: a request must complete in time, and a peer that neither asks nor takes its
// answers for the idle time is closed.
class NetConnection : public NetStream {
public:
    // `peer`: how the log names it ("127.0.0.1:40000", "unix peer uid 1000 pid 42").
    NetConnection(std::shared_ptr<ServerShared> shared, Channel channel, std::string peer);

    // The thread's whole life: the pass loop until the peer leaves or the server stops.
    void Run();

    [[nodiscard]] const std::string& Peer() const { return peer_; }
    [[nodiscard]] JobSlot* Jobs() override { return &jobs_; }

private:
    [[nodiscard]] bool KeepGoing() const override;
    void Deliver(const std::uint8_t* body, std::size_t length) override;
    void OnOversized(std::uint64_t length) override;
    void OnTimedOut(bool midRequest) override;
    void OnBroken() override;
    [[nodiscard]] SendQueue::FlushResult FlushOwn() override;

    std::shared_ptr<ServerShared> shared_;
    Channel pending_;
    std::string peer_;
    JobSlot jobs_;
};

}  // namespace kx
