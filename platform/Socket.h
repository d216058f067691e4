#pragma once

#include <netinet/in.h>

#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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
// `wakeFd` becomes readable, so a stop never waits for the network. Failed leaves the reason in
// errno (ETIMEDOUT when nothing answered).
[[nodiscard]] ConnectResult ConnectTcp(const Ipv4Endpoint& to, std::chrono::milliseconds timeout, int wakeFd,
                                       UniqueFd& socket);

// Waits at most `timeout` for `fd` to become readable; false on time-out.
bool WaitReadable(int fd, std::chrono::milliseconds timeout);

// The ends a link's frames travel over: one socket both ways, or two one-way descriptors (a
// served peer on standard input and output, which may be pipes). Both are non-blocking.
class Channel {
public:
    Channel() = default;
    [[nodiscard]] static Channel OfSocket(UniqueFd socket);
    // Takes over `in` and `out` (made non-blocking). Writing to a pipe whose reader has gone
    // raises SIGPIPE, which would end the process: a channel over pipes ignores it from then on.
    [[nodiscard]] static Channel OfDescriptors(UniqueFd in, UniqueFd out);

    [[nodiscard]] bool Valid() const { return in_.Valid(); }
    [[nodiscard]] int ReadFd() const { return in_.Get(); }
    [[nodiscard]] int WriteFd() const { return out_.Valid() ? out_.Get() : in_.Get(); }
    // True when reading and writing go through one descriptor.
    [[nodiscard]] bool OneDescriptor() const { return !out_.Valid(); }
    // Whether the written descriptor is a socket (written without SIGPIPE).
    [[nodiscard]] bool WritesSocket() const { return writesSocket_; }
    // A non-blocking read: bytes, 0 at the end, -1 with errno.
    [[nodiscard]] ssize_t Read(void* into, std::size_t size) const;
    void Reset();

private:
    UniqueFd in_;
    UniqueFd out_;
    bool readsSocket_ = false;
    bool writesSocket_ = false;
};

// The IPv4 addresses of this machine's interfaces (any state), from the kernel; empty when they
// cannot be listed.
[[nodiscard]] std::vector<std::uint32_t> LocalIpv4Addresses();

// A Unix-domain stream listener at `path` (non-blocking), mode 0600. A socket file nobody
// listens on any more is replaced; any other file, or a socket in use, is refused with the
// reason in `error`.
[[nodiscard]] UniqueFd ListenUnix(const std::string& path, std::string& error);
// The identity of a Unix-domain peer (SO_PEERCRED); false when it cannot be had.
[[nodiscard]] bool UnixPeerCredentials(int fd, uid_t& uid, pid_t& pid);
// Connects a new non-blocking Unix-domain socket to `path`; the errno-style reason on failure.
[[nodiscard]] UniqueFd ConnectUnix(const std::string& path, std::string& error);

}  // namespace kx
