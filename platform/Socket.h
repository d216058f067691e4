#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

namespace kx {

// An IPv4 endpoint, both numbers in host order.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

[[nodiscard]] std::string FormatIpv4(std::uint32_t address);
[[nodiscard]] std::string FormatEndpoint(const Ipv4Endpoint& endpoint);
[[nodiscard]] sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint);
[[nodiscard]] Ipv4Endpoint FromSockaddr(const sockaddr_in& address);

// The wake channel of an endpoint's thread: any thread signals, the owner's poll sees it readable.
class EventFd {
public:
    EventFd();
    [[nodiscard]] bool Valid() const { return fd_.Valid(); }
    [[nodiscard]] int Get() const { return fd_.Get(); }
    void Signal() const;
    // Resets the counter so the next poll waits again.
    void Drain() const;

private:
    UniqueFd fd_;
};

// A non-blocking TCP listener with address reuse on; errno-style reason in `error` on failure.
[[nodiscard]] UniqueFd ListenTcp(const Ipv4Endpoint& at, std::string& error);
// The bound address of a socket (the real port after binding port 0).
[[nodiscard]] Ipv4Endpoint LocalEndpoint(int fd);
[[nodiscard]] Ipv4Endpoint PeerEndpoint(int fd);

enum class ConnectResult { Connected, Failed, Interrupted };
// Connects a new non-blocking socket, waiting at most `timeout`; returns Interrupted as soon as
// `wakeFd` becomes readable, so a stop never waits for the network.
[[nodiscard]] ConnectResult ConnectTcp(const Ipv4Endpoint& to, std::chrono::milliseconds timeout, int wakeFd,
                                       UniqueFd& socket);

// Waits at most `timeout` for `fd` to become readable; false on time-out.
bool WaitReadable(int fd, std::chrono::milliseconds timeout);

}  // namespace kx
