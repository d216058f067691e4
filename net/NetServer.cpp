#include "net/NetServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "net/NetConnection.h"
#include "platform/SocketOwner.h"

namespace kx {

namespace {
// Accepts per wake-up, so a flood of peers cannot keep the thread from its stop check.
constexpr int kAcceptsPerPass = 64;
}  // namespace

void ServerShared::Log(const std::string& line)
{
    const std::lock_guard guard(logLock);
    if (log) {
        log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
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
    return FormatEndpoint({options_.listenAddress, port_});
}

int NetServer::Start()
{
    if (thread_.joinable()) return 1;
    std::string error;
    UniqueFd listener = ListenTcp({options_.listenAddress, options_.port}, error);
    if (!listener.Valid()) {
        listenError_ = "cannot listen on " + FormatEndpoint({options_.listenAddress, options_.port}) + ": " + error;
        return 0;
    }
    port_ = LocalEndpoint(listener.Get()).port;
    {
        const std::lock_guard guard(SocketLock());
        listener_ = std::move(listener);
    }
    shared_->stop.Drain();
    shared_->timing = options_.timing;
    shared_->maxRequest = options_.maxRequest;
    shared_->log = options_.log;
    shared_->helloAddressBits = options_.helloAddressBits;
    shared_->helloFlags = options_.helloFlags;
    {
        const std::unique_lock gate(shared_->gate);
        shared_->handler = &handler_;
    }
    shared_->running = true;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        shared_->running = false;
        const std::lock_guard guard(SocketLock());
        listener_.Reset();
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
        pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {shared_->stop.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(options_.timing.pass.count()));
        ReapEnded();
        if (ready > 0 && (fds[0].revents & POLLIN) != 0 && shared_->running) Accept();
    }
    {
        const std::lock_guard guard(SocketLock());
        listener_.Reset();
    }
    // The connections see the stop within one pass; a handler call in progress may take longer.
    {
        std::unique_lock lock(shared_->countLock);
        shared_->countChanged.wait_for(lock, options_.stopWait, [this] { return shared_->connections == 0; });
    }
    {
        // From here no connection reaches the handler, whose owner may now destroy it; this
        // waits for a call still in progress.
        const std::unique_lock gate(shared_->gate);
        shared_->handler = nullptr;
    }
    for (Served& served : served_) {
        // Every loop has seen the stop and none can enter the handler any more.
        if (served.thread.joinable()) served.thread.join();
    }
    served_.clear();
}

void NetServer::ReapEnded()
{
    for (auto it = served_.begin(); it != served_.end();) {
        if (it->ended->load()) {
            it->thread.join();
            it = served_.erase(it);
        } else {
            ++it;
        }
    }
}

void NetServer::Accept()
{
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        UniqueFd socket(
            ::accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket.Valid()) return;  // nothing more waiting, or a failed accept: keep listening
        const Ipv4Endpoint peer = FromSockaddr(from);
        const Ipv4Endpoint ours = LocalEndpoint(socket.Get());
        PeerFacts facts{peer, options_.socketOwner ? options_.socketOwner(peer, ours) : TcpSocketOwner(peer, ours)};
        const PeerDecision decision = DecidePeer(options_.policy, facts);
        if (!decision.serve) {
            shared_->Log("refused " + FormatEndpoint(peer) + ": " + decision.reason);
            continue;
        }
        {
            const std::lock_guard guard(shared_->countLock);
            if (shared_->connections >= options_.maxConnections) {
                shared_->Log("refused " + FormatEndpoint(peer) + ": already serving " +
                             std::to_string(options_.maxConnections) + " peers");
                continue;
            }
            ++shared_->connections;
        }
        const int on = 1;
        static_cast<void>(::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto connection = std::make_unique<NetConnection>(shared_, std::move(socket), peer);
        shared_->Log("accepted " + FormatEndpoint(peer));
        try {
            served_.push_back({std::thread([connection = std::move(connection), ended]() mutable {
                                   connection->Run();
                                   connection.reset();
                                   ended->store(true);
                               }),
                               ended});
        } catch (const std::system_error&) {
            shared_->ConnectionEnded();
        }
    }
}

}  // namespace kx
