#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/FrameReassembler.h"
#include "net/NetStream.h"
#include "net/PeerAccess.h"
#include "net/RequestHandler.h"
#include "net/ServerLog.h"

namespace kx {

inline constexpr int kMaxServedConnections = 16;

struct ServerOptions {
    std::uint32_t listenAddress = kLoopbackAddress;
    std::uint16_t port = ServerPort;  // 0: any free port (see NetServer::Port)
    PeerPolicy policy;
    PassTiming timing;
    int maxConnections = kMaxServedConnections;
    std::uint64_t maxRequest = kMaxRequestBody;
    // How long a stop waits for the served connections to end.
    std::chrono::milliseconds stopWait{30000};
    // Told to a wide client in the hello acknowledgement: the address bits and the families of
    // our own requests served (peer_flag bits).
    int helloAddressBits = 48;
    std::uint32_t helloFlags = kHelloWideFlag;
    // One line per peer accepted, refused (the first per address, then counts) or closed;
    // written on a thread of its own, stderr when empty.
    std::function<void(const std::string&)> log;
    ServerLog::Limits logLimits;
    // The owner of a live socket on this machine (source = the peer, destination = our end);
    // the kernel's socket table when empty.
    std::function<std::optional<uid_t>(const Ipv4Endpoint&, const Ipv4Endpoint&)> socketOwner;
    // This machine's interface addresses; the kernel's list when empty.
    std::function<std::vector<std::uint32_t>()> localAddresses;
    // A Unix-domain socket at this path instead of TCP; peers are then told by SO_PEERCRED.
    std::optional<std::string> unixPath;
    // How long accepting pauses when no descriptor is left even for refusing.
    std::chrono::milliseconds acceptBackoff{100};
};

// What the server shares with its connections. A connection still running after the server's
// stop wait holds its own reference, and reaches the handler only through the gate, which the
// server closes before its owner may destroy the handler.
struct ServerShared {
    std::atomic<bool> running{false};
    EventFd stop;
    PassTiming timing;
    std::uint64_t maxRequest = kMaxRequestBody;
    int helloAddressBits = 48;
    std::uint32_t helloFlags = kHelloWideFlag;
    std::unique_ptr<ServerLog> log;

    std::shared_mutex gate;
    RequestHandler* handler = nullptr;

    std::mutex countLock;
    std::condition_variable countChanged;
    int connections = 0;  // connection threads not yet ended

    void Log(const std::string& line);
    [[nodiscard]] int Connections();
    void ConnectionEnded();
};

// The listening endpoint: one thread that accepts, decides on each peer, and starts one
// NetConnection thread per served peer.
class NetServer : public NetEndpoint {
public:
    explicit NetServer(RequestHandler& handler, ServerOptions options = {});
    ~NetServer() override;

    // Listens and starts the thread; 0 when the port cannot be bound (ListenError says why).
    int Start();
    int Stop() override;

    [[nodiscard]] std::uint16_t Port() const { return port_; }
    // "127.0.0.1:49500", or the socket's path.
    [[nodiscard]] std::string Address() const;
    [[nodiscard]] const std::string& ListenError() const { return listenError_; }
    [[nodiscard]] int ConnectionCount() const { return shared_->Connections(); }

private:
    struct Served {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    void Run();
    void Accept();
    // Takes one peer off the listener when no descriptor is left for it, and closes it; false
    // when even that fails (accepting then pauses).
    bool RefuseForLackOfDescriptors();
    // Whether to serve the accepted socket; says why not in `reason`, and names the peer.
    bool Admit(int socket, const sockaddr_storage& from, std::string& peer, std::string& key, std::string& reason);
    void Serve(UniqueFd socket, const std::string& peer);
    void ReapEnded();

    RequestHandler& handler_;
    ServerOptions options_;
    std::shared_ptr<ServerShared> shared_;
    UniqueFd listener_;
    UniqueFd spare_;  // held for accepting and closing a peer when descriptors run out
    std::chrono::steady_clock::time_point acceptPausedUntil_{};
    std::pair<dev_t, ino_t> unixFile_{};  // the socket file made, removed at the end
    std::uint16_t port_ = 0;
    std::string listenError_;
    std::thread thread_;
    std::vector<Served> served_;  // touched by the server thread only
};

// One peer on an open channel (standard input and output), served by the same connection code
// as a listening server's peers, on a thread of its own; no socket, no listening.
class ChannelServer {
public:
    ChannelServer(RequestHandler& handler, ServerOptions options = {});
    ~ChannelServer();
    ChannelServer(const ChannelServer&) = delete;
    ChannelServer& operator=(const ChannelServer&) = delete;

    // Starts serving `channel`; 0 when the thread cannot be started.
    int Start(Channel channel, std::string peer);
    // True once the peer has gone (the end of its input, or the link failed).
    [[nodiscard]] bool Ended() const { return ended_->load(); }
    // Waits at most `most` for the peer to go; true when it did.
    [[nodiscard]] bool WaitEnded(std::chrono::milliseconds most) const;
    int Stop();

private:
    RequestHandler& handler_;
    ServerOptions options_;
    std::shared_ptr<ServerShared> shared_;
    std::shared_ptr<std::atomic<bool>> ended_;
    std::thread thread_;
};

}  // namespace kx
