#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx {

class BodyPlacement;
class NetEndpoint;

enum LinkStatus : int { LinkDown = 0, LinkUp = 1, LinkConnecting = 2 };

// Why a client's attempt to link failed (it keeps trying): said so that a host that does not
// exist is not left looking like one that is still being reached.
enum class LinkProblem { None, HostNotFound, Refused, NoAnswer, CannotStart };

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
    // An attempt to link failed, and why (`detail`: the system's words); only the client
    // reports, once per change.
    virtual void OnLinkProblem(LinkProblem problem, const std::string& detail) { (void)problem, (void)detail; }
};

}  // namespace kx
