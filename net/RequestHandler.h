#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

class BodyPlacement;
class NetEndpoint;

enum LinkStatus : int { LinkDown = 0, LinkUp = 1, LinkConnecting = 2 };

// How an endpoint reports to its owner. Called on the endpoint's own thread.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // The link changed state; only the client reports.
    virtual void OnLinkStatus(int status) = 0;
    // One received frame body, valid only during the call; answers go out on `connection`.
    virtual void OnMessage(NetEndpoint& connection, const std::uint8_t* body, std::size_t length) = 0;
    // Where large bodies should land instead of being handed to OnMessage; nullptr for nowhere.
    [[nodiscard]] virtual BodyPlacement* Placement() { return nullptr; }
};

}  // namespace kx
