/*
 * Serves peers for a RequestHandler through a ServerShared that is also held by each NetConnection
 * it creates. NetServer listens on TCP or a Unix-domain socket, and its thread wakes at least once
 * a pass to reap ended connection threads, tick the log and accept peers. Each peer is admitted by
 * policy (credentials for Unix, address facts for TCP), counted against maxConnections and given
 * its own thread. ChannelServer serves one channel that is already open. The handler pointer is
 * published and cleared under the exclusive gate while connections read it under a shared lock, so
 * after Stop the handler's owner may destroy it.
 */
#include "net/NetServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "net/NetConnection.h"
#include "platform/SocketOwner.h"

namespace kx {

namespace {
// Accepts per wake-up, so a flood of peers cannot keep the thread from its stop check.
constexpr int kAcceptsPerPass = 64;

// A descriptor held in reserve. Releasing it when accept runs out of descriptors makes room to
// take the waiting peer and close it.
UniqueFd OpenSpare()
{
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}
}  // namespace

void ServerShared::Log(const std::string& line)
{
    // Before Start has made the log, this does nothing.
    if (log) log->Say(line);
}

int ServerShared::Connections()
{
    const std::lock_guard guard(countLock);
    return connections;
}

void ServerShared::ConnectionEnded()
{
    {
        const std::lock_guard guard(countLock);
        --connections;
    }
    // The count is lowered under its lock and the waiters are woken after the lock is released.
    // Run's stop wait and its predicate see the new count.
    countChanged.notify_all();
}

NetServer::NetServer(RequestHandler& handler, ServerOptions options)
    : handler_(handler), options_(std::move(options)), shared_(std::make_shared<ServerShared>())
{
}

NetServer::~NetServer()
{
    Stop();
}

std::string NetServer::Address() const
{
    if (options_.unixPath) return *options_.unixPath;
    // port_ is read from the listener at Start, so a requested port of 0 shows the port the system
    // chose.
    return FormatEndpoint({options_.listenAddress, port_});
}

int NetServer::Start()
{
    // A second Start while the thread runs returns 1 without listening again.
    if (thread_.joinable()) return 1;
    std::string error;
    UniqueFd listener = options_.unixPath ? ListenUnix(*options_.unixPath, error)
                                          : ListenTcp({options_.listenAddress, options_.port}, error);
    if (!listener.Valid()) {
        const std::string where =
            options_.unixPath ? *options_.unixPath : FormatEndpoint({options_.listenAddress, options_.port});
        listenError_ = "cannot listen on " + where + ": " + error;
        return 0;
    }
    port_ = options_.unixPath ? 0 : LocalEndpoint(listener.Get()).port;
    if (options_.unixPath && !options_.policy.allowUsers.empty() && ::geteuid() == 0) {
        // Mode 0600 lets only the owner connect: the user the server is lent to becomes the
        // owner (root reaches it anyway). Every peer is still told by its credentials.
        static_cast<void>(::chown(options_.unixPath->c_str(), options_.policy.allowUsers.front(), static_cast<gid_t>(-1)));
    }
    struct stat made{};
    if (options_.unixPath && ::lstat(options_.unixPath->c_str(), &made) == 0) {
        unixFile_ = {made.st_dev, made.st_ino};
    }
    {
        const std::lock_guard guard(SocketLock());
        listener_ = std::move(listener);
    }
    spare_ = OpenSpare();
    // NetServer::Stop does not drain stop_, so it is drained here. Otherwise a restart would see
    // the old stop at once.
    shared_->stop.Drain();
    shared_->timing = options_.timing;
    shared_->maxRequest = options_.maxRequest;
    shared_->log = std::make_unique<ServerLog>(options_.log, options_.logLimits);
    shared_->helloAddressBits = options_.helloAddressBits;
    shared_->helloFlags = options_.helloFlags;
    {
        const std::unique_lock gate(shared_->gate);
        // Connections reach the handler only through this pointer, under the shared side of the
        // gate.
        shared_->handler = &handler_;
    }
    shared_->running = true;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // A failed thread start undoes the listen: the listener is closed and the socket file
        // removed.
        shared_->running = false;
        const std::lock_guard guard(SocketLock());
        listener_.Reset();
        if (options_.unixPath) static_cast<void>(::unlink(options_.unixPath->c_str()));
        listenError_ = "cannot start the server thread";
        return 0;
    }
    return 1;
}

int NetServer::Stop()
{
    shared_->running = false;
    shared_->stop.Signal();
    if (thread_.joinable()) thread_.join();
    return 1;
}

void NetServer::Run()
{
    while (shared_->running) {
        const auto now = std::chrono::steady_clock::now();
        // While descriptors are short, the listener is left alone for a moment instead of
        // being found readable again and again.
        const bool paused = now < acceptPausedUntil_;
        // A negative descriptor makes poll ignore that entry, so a paused listener is not watched.
        // The pass timeout keeps reaping and log ticks going while no peer arrives.
        pollfd fds[2] = {{paused ? -1 : listener_.Get(), POLLIN, 0}, {shared_->stop.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(options_.timing.pass.count()));
        ReapEnded();
        shared_->log->Tick(std::chrono::steady_clock::now());
        // Accept runs only while the server is still running, even if the listener is readable.
        if (ready > 0 && (fds[0].revents & POLLIN) != 0 && shared_->running) Accept();
    }
    {
        const std::lock_guard guard(SocketLock());
        if (options_.unixPath) {
            // Removed only while it is still the socket file this server made.
            struct stat there{};
            if (::lstat(options_.unixPath->c_str(), &there) == 0 &&
                std::make_pair(there.st_dev, there.st_ino) == unixFile_) {
                static_cast<void>(::unlink(options_.unixPath->c_str()));
            }
        }
        listener_.Reset();
    }
    // The connections see the stop within one pass; a handler call in progress may take longer.
    {
        std::unique_lock lock(shared_->countLock);
        // The wait lasts at most stopWait, and the stop goes on whether or not every connection
        // has ended.
        shared_->countChanged.wait_for(lock, options_.stopWait, [this] { return shared_->connections == 0; });
    }
    {
        // From here no connection reaches the handler, whose owner may now destroy it; this
        // waits for a call still in progress.
        const std::unique_lock gate(shared_->gate);
        // Each Deliver and FlushOwn checks this pointer under the shared gate, so none reaches the
        // handler after this.
        shared_->handler = nullptr;
    }
    for (Served& served : served_) {
        // Every loop has seen the stop and none can enter the handler any more.
        if (served.thread.joinable()) served.thread.join();
    }
    served_.clear();
    // The log is stopped last, after every connection thread that could write to it has been
    // joined.
    shared_->log->Stop();
}

void NetServer::ReapEnded()
{
    for (auto it = served_.begin(); it != served_.end();) {
        // `ended` is set only after the NetConnection has been destroyed, so this join does not
        // wait on its teardown.
        if (it->ended->load()) {
            it->thread.join();
            it = served_.erase(it);
        } else {
            ++it;
        }
    }
}

bool NetServer::RefuseForLackOfDescriptors()
{
    // The spare is freed, one waiting peer is taken and closed at once, and the spare is opened
    // again. The result is true only if a peer was taken and the spare came back. Otherwise Accept
    // pauses the listener for acceptBackoff.
    spare_.Reset();
    UniqueFd peer(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    const bool taken = peer.Valid();
    peer.Reset();
    spare_ = OpenSpare();
    if (taken) shared_->log->Refused("peers", "no file descriptor left to serve them");
    return taken && spare_.Valid();
}

// `peer` names the peer in the log with its pid or port. `key` leaves those out and names only the
// uid or address in refusals. The return value is the policy's decision, and `reason` says why.
bool NetServer::Admit(int socket, const sockaddr_storage& from, std::string& peer, std::string& key,
                      std::string& reason)
{
    if (options_.unixPath) {
        uid_t uid = 0;
        pid_t pid = 0;
        if (!UnixPeerCredentials(socket, uid, pid)) {
            peer = key = "unix peer";
            reason = "its credentials cannot be read";
            return false;
        }
        peer = "unix peer uid " + std::to_string(uid) + " pid " + std::to_string(pid);
        key = "unix peer uid " + std::to_string(uid);
        const PeerDecision decision = DecideLocalUser(options_.policy, uid);
        reason = decision.reason;
        return decision.serve;
    }
    const Ipv4Endpoint address = FromSockaddr(reinterpret_cast<const sockaddr_in&>(from));
    const Ipv4Endpoint ours = LocalEndpoint(socket);
    peer = FormatEndpoint(address);
    key = FormatIpv4(address.address);
    PeerFacts facts;
    facts.peer = address;
    const std::vector<std::uint32_t> interfaces =
        options_.localAddresses ? options_.localAddresses() : LocalIpv4Addresses();
    // The peer counts as local when its address equals our end's address or is one of this
    // machine's interfaces. Either source can be replaced through the options.
    facts.localAddress = address.address == ours.address || IsThisMachine(address.address, interfaces);
    facts.localOwner = options_.socketOwner ? options_.socketOwner(address, ours) : TcpSocketOwner(address, ours);
    const PeerDecision decision = DecidePeer(options_.policy, facts);
    reason = decision.reason;
    return decision.serve;
}

void NetServer::Accept()
{
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        UniqueFd socket(
            ::accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket.Valid()) {
            // Errors like these mean descriptors or memory ran short.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The peer stays queued and the listener readable: take it off and close it, or
                // pause, rather than find it waiting again at once.
                if (!RefuseForLackOfDescriptors()) {
                    acceptPausedUntil_ = std::chrono::steady_clock::now() + options_.acceptBackoff;
                    return;
                }
                continue;
            }
            // These errors concern one peer or one call, so the next accept is tried. Any other
            // error, such as an empty queue on the nonblocking listener, ends the pass.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            return;  // nothing more waiting
        }
        std::string peer;
        std::string key;
        std::string reason;
        if (!Admit(socket.Get(), from, peer, key, reason)) {
            shared_->log->Refused(key, reason);
            // On continue the UniqueFd closes the refused socket.
            continue;
        }
        {
            const std::lock_guard guard(shared_->countLock);
            // The check and the increment share one lock, so the count matches the ConnectionEnded
            // calls exactly.
            if (shared_->connections >= options_.maxConnections) {
                shared_->log->Refused(key, "already serving " + std::to_string(options_.maxConnections) + " peers");
                continue;
            }
            ++shared_->connections;
        }
        Serve(std::move(socket), peer);
    }
}

void NetServer::Serve(UniqueFd socket, const std::string& peer)
{
    if (!options_.unixPath) {
        const int on = 1;
        // TCP_NODELAY is set only for TCP, and a failure to set it is ignored.
        static_cast<void>(::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto connection = std::make_unique<NetConnection>(shared_, Channel::OfSocket(std::move(socket)), peer);
    shared_->Log("accepted " + peer);
    try {
        // NetConnection::Run calls ConnectionEnded itself. The thread then destroys the connection
        // and sets `ended` for ReapEnded.
        served_.push_back({std::thread([connection = std::move(connection), ended]() mutable {
                               connection->Run();
                               connection.reset();
                               ended->store(true);
                           }),
                           ended});
    } catch (const std::system_error&) {
        // Run never ran, so the count taken in Accept is given back here.
        shared_->ConnectionEnded();
    }
}

ChannelServer::ChannelServer(RequestHandler& handler, ServerOptions options)
    : handler_(handler),
      options_(std::move(options)),
      shared_(std::make_shared<ServerShared>()),
      ended_(std::make_shared<std::atomic<bool>>(false))
{
}

ChannelServer::~ChannelServer()
{
    Stop();
}

int ChannelServer::Start(Channel channel, std::string peer)
{
    // The result is 0 while a thread already runs or when the channel is not valid.
    if (thread_.joinable() || !channel.Valid()) return 0;
    shared_->timing = options_.timing;
    shared_->maxRequest = options_.maxRequest;
    shared_->log = std::make_unique<ServerLog>(options_.log, options_.logLimits);
    shared_->helloAddressBits = options_.helloAddressBits;
    {
        const std::unique_lock gate(shared_->gate);
        shared_->handler = &handler_;
    }
    // The count is set to 1 directly, with no listener or limit involved.
    shared_->connections = 1;
    shared_->running = true;
    auto connection = std::make_unique<NetConnection>(shared_, std::move(channel), std::move(peer));
    try {
        thread_ = std::thread([connection = std::move(connection), ended = ended_, shared = shared_]() mutable {
            connection->Run();
            connection.reset();
            {
                const std::lock_guard guard(shared->countLock);
                // `ended` is set under countLock, so WaitEnded cannot miss the change between
                // checking its predicate and waiting.
                ended->store(true);
            }
            shared->countChanged.notify_all();
        });
    } catch (const std::system_error&) {
        shared_->running = false;
        return 0;
    }
    return 1;
}

bool ChannelServer::WaitEnded(std::chrono::milliseconds most) const
{
    std::unique_lock lock(shared_->countLock);
    // The result is true when the connection ended within `most`, and false when the time ran out
    // first.
    return shared_->countChanged.wait_for(lock, most, [this] { return ended_->load(); });
}

int ChannelServer::Stop()
{
    shared_->running = false;
    shared_->stop.Signal();
    // Unlike NetServer, this does not wait on the count: the join itself waits for the one
    // connection. The handler is cleared afterwards.
    if (thread_.joinable()) thread_.join();
    {
        const std::unique_lock gate(shared_->gate);
        shared_->handler = nullptr;
    }
    if (shared_->log) shared_->log->Stop();
    return 1;
}

}  // namespace kx
