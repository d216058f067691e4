/*
 * Wraps POSIX sockets and descriptors for the links of this program: host-order IPv4 endpoints and
 * their sockaddr_in form, an eventfd as a cross-thread wake signal, TCP and Unix-domain listening
 * and connecting, and Channel, which reads over one socket or over two one-way descriptors. The
 * listening and connecting sockets are opened non-blocking and close-on-exec and held by UniqueFd,
 * so every early return closes them. ConnectTcp polls the connecting socket together with a wake
 * descriptor, such as an EventFd's, so a Signal from another thread ends its wait. Failures come
 * back as text in error or as errno.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
    // Ipv4Endpoint holds host order; sockaddr_in needs network order, hence htons and htonl.
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return address;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& address)
{
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// Non-blocking, so Signal never waits on a full counter and Drain never waits on an empty one.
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
    // One read of a plain eventfd returns the whole counter and sets it to zero; on an empty
    // counter it fails with EAGAIN, which is ignored.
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
    // Lets a restarted listener bind a port whose old connections are still in TIME_WAIT.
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
    // Turns off Nagle's delay so small frames go out at once; a failure here is not fatal.
    static_cast<void>(::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
    const sockaddr_in address = ToSockaddr(to);
    // A non-blocking connect may still finish at once, as it can over loopback.
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return ConnectResult::Connected;
    }
    if (errno != EINPROGRESS) {
        // errno is kept across Reset because closing the descriptor may change it.
        const int error = errno;
        socket.Reset();
        errno = error;
        return ConnectResult::Failed;
    }
    pollfd fds[2] = {{socket.Get(), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
    // The wake is checked first: even when the connect also completed, a stop wins.
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        socket.Reset();
        return ConnectResult::Interrupted;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // POLLOUT only says the attempt ended; SO_ERROR holds its outcome, e.g. ECONNREFUSED when the
    // peer refused and nothing when poll timed out (ready 0).
    if (ready <= 0 || ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        socket.Reset();
        // The caller may tell a refusal from silence.
        errno = ready == 0 ? ETIMEDOUT : error != 0 ? error : errno;
        return ConnectResult::Failed;
    }
    return ConnectResult::Connected;
}

bool WaitReadable(int fd, std::chrono::milliseconds timeout)
{
    pollfd entry{fd, POLLIN, 0};
    // A poll error also returns false, as a time-out does.
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}


namespace {

bool IsSocket(int fd)
{
    struct stat info{};
    return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool MakeNonBlocking(int fd)
{
    // Reads the flags first so that setting O_NONBLOCK keeps every other flag.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool UnixAddress(const std::string& path, sockaddr_un& address, std::string& error)
{
    address = {};
    address.sun_family = AF_UNIX;
    // address was zeroed, so a path of at most sizeof sun_path - 1 bytes stays NUL-terminated
    // after the copy.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "a socket path holds 1 to " + std::to_string(sizeof address.sun_path - 1) + " bytes";
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

}  // namespace

Channel Channel::OfSocket(UniqueFd socket)
{
    Channel channel;
    // Only in_ is set: WriteFd falls back to it and OneDescriptor reports true.
    channel.in_ = std::move(socket);
    channel.readsSocket_ = channel.writesSocket_ = true;
    return channel;
}

Channel Channel::OfDescriptors(UniqueFd in, UniqueFd out)
{
    Channel channel;
    // Any failure returns an empty channel whose Valid is false; in and out close as their
    // UniqueFds leave scope.
    if (!in.Valid() || !out.Valid() || !MakeNonBlocking(in.Get()) || !MakeNonBlocking(out.Get())) return channel;
    channel.readsSocket_ = IsSocket(in.Get());
    channel.writesSocket_ = IsSocket(out.Get());
    // SIG_IGN is set for the whole process and never restored.
    if (!channel.writesSocket_) static_cast<void>(::signal(SIGPIPE, SIG_IGN));
    channel.in_ = std::move(in);
    channel.out_ = std::move(out);
    return channel;
}

ssize_t Channel::Read(void* into, std::size_t size) const
{
    // MSG_DONTWAIT keeps a socket read non-blocking whatever its flags; a pipe read relies on the
    // O_NONBLOCK set in OfDescriptors.
    return readsSocket_ ? ::recv(in_.Get(), into, size, MSG_DONTWAIT) : ::read(in_.Get(), into, size);
}

void Channel::Reset()
{
    in_.Reset();
    out_.Reset();
    readsSocket_ = writesSocket_ = false;
}

std::vector<std::uint32_t> LocalIpv4Addresses()
{
    std::vector<std::uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries with no address or of another family, such as IPv6, are skipped; an interface
        // with several IPv4 addresses gives one entry per address.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        addresses.push_back(FromSockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)).address);
    }
    ::freeifaddrs(list);
    return addresses;
}

UniqueFd ListenUnix(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    if (!UnixAddress(path, address, error)) return {};
    struct stat existing{};
    // lstat does not follow links, so a symbolic link at path is refused as not a socket.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = "it exists and is not a socket";
            return {};
        }
        // A socket left by a server that ended: replaced. One that answers is in use.
        UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe.Valid() &&
            ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            error = "another server listens there";
            return {};
        }
        // Only ECONNREFUSED, a socket file with no listener, allows the unlink; any other errno,
        // including one from a probe socket that could not be made, refuses.
        if (errno != ECONNREFUSED || ::unlink(path.c_str()) != 0) {
            error = std::string("cannot replace the old socket: ") + std::strerror(errno);
            return {};
        }
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) {
        error = std::string("socket: ") + std::strerror(errno);
        return {};
    }
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = std::string("bind: ") + std::strerror(errno);
        return {};
    }
    // Closed to other users before it listens (a connect before listen is refused); the peer's
    // identity is checked all the same.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(socket.Get(), SOMAXCONN) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        static_cast<void>(::unlink(path.c_str()));
        return {};
    }
    return socket;
}

bool UnixPeerCredentials(int fd, uid_t& uid, pid_t& pid)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The length check rejects a shorter structure than ucred.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return false;
    }
    uid = credentials.uid;
    pid = credentials.pid;
    return true;
}

UniqueFd ConnectUnix(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    if (!UnixAddress(path, address, error)) return {};
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) {
        error = std::string("socket: ") + std::strerror(errno);
        return {};
    }
    // A Unix-domain connect completes at once or fails (EAGAIN: the backlog is full).
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Unlike the other failures, the reason carries no prefix naming the call.
        error = std::strerror(errno);
        return {};
    }
    return socket;
}

}  // namespace kx
