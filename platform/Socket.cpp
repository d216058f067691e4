#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace kx {

std::string FormatIpv4(std::uint32_t address)
{
    return std::to_string(address >> 24) + '.' + std::to_string(address >> 16 & 0xFF) + '.' +
           std::to_string(address >> 8 & 0xFF) + '.' + std::to_string(address & 0xFF);
}

std::string FormatEndpoint(const Ipv4Endpoint& endpoint)
{
    return FormatIpv4(endpoint.address) + ':' + std::to_string(endpoint.port);
}

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return address;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& address)
{
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

EventFd::EventFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void EventFd::Signal() const
{
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is still readable, which is all a waiter needs.
    static_cast<void>(::write(fd_.Get(), &one, sizeof one));
}

void EventFd::Drain() const
{
    std::uint64_t value = 0;
    static_cast<void>(::read(fd_.Get(), &value, sizeof value));
}

UniqueFd ListenTcp(const Ipv4Endpoint& at, std::string& error)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) {
        error = std::string("socket: ") + std::strerror(errno);
        return {};
    }
    const int on = 1;
    if (::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        error = std::string("SO_REUSEADDR: ") + std::strerror(errno);
        return {};
    }
    const sockaddr_in address = ToSockaddr(at);
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = std::string("bind: ") + std::strerror(errno);
        return {};
    }
    if (::listen(socket.Get(), SOMAXCONN) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        return {};
    }
    return socket;
}

Ipv4Endpoint LocalEndpoint(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return FromSockaddr(address);
}

Ipv4Endpoint PeerEndpoint(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return FromSockaddr(address);
}

ConnectResult ConnectTcp(const Ipv4Endpoint& to, std::chrono::milliseconds timeout, int wakeFd, UniqueFd& socket)
{
    // A failed connect leaves a socket unusable, so every attempt takes a new one.
    socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) return ConnectResult::Failed;
    const int on = 1;
    static_cast<void>(::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
    const sockaddr_in address = ToSockaddr(to);
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return ConnectResult::Connected;
    }
    if (errno != EINPROGRESS) {
        socket.Reset();
        return ConnectResult::Failed;
    }
    pollfd fds[2] = {{socket.Get(), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        socket.Reset();
        return ConnectResult::Interrupted;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (ready <= 0 || ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        socket.Reset();
        return ConnectResult::Failed;
    }
    return ConnectResult::Connected;
}

bool WaitReadable(int fd, std::chrono::milliseconds timeout)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace kx
