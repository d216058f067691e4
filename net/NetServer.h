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
#include <vector>

#include "net/FrameReassembler.h"
#include "net/NetStream.h"
#include "net/PeerAccess.h"
#include "net/RequestHandler.h"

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
    // One line per peer accepted or refused; stderr when empty.
    std::function<void(const std::string&)> log;
    // The owner of a socket on this machine (source = the peer, destination = our end); the
    // kernel's socket table when empty.
    std::function<std::optional<uid_t>(const Ipv4Endpoint&, const Ipv4Endpoint&)> socketOwner;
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
    std::function<void(const std::string&)> log;
    std::mutex logLock;  // the server's and the connections' lines never interleave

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
    void ReapEnded();

    RequestHandler& handler_;
    ServerOptions options_;
    std::shared_ptr<ServerShared> shared_;
    UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::string listenError_;
    std::thread thread_;
    std::vector<Served> served_;  // touched by the server thread only
};

}  // namespace kx
