#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "net/NetStream.h"
#include "net/RequestHandler.h"

namespace kx {

// The host text as an IPv4 address in host order, 0 when it cannot be found. A text with exactly
// three dots is read as four decimal numbers first (as atoi reads them, OR-ed without range
// checks); when that gives 0 the text is looked up as a host name.
[[nodiscard]] std::uint32_t ResolveHost(std::string_view host);

struct ClientOptions {
    PassTiming timing;
    // One connect attempt waits at most this long; a stop interrupts it at once.
    std::chrono::milliseconds connectTimeout{5000};
    // Between failed attempts, so an unreachable host does not spin a core.
    std::chrono::milliseconds retryPause{200};
};

// The connecting endpoint. Connect starts its thread, which reports LinkConnecting, connects
// (again and again until it succeeds or is stopped), reports LinkUp, says hello and runs the
// pass loop; a link that ends by itself is reported as LinkDown. Stop is silent.
class NetClient : public NetStream {
public:
    explicit NetClient(RequestHandler& handler, ClientOptions options = {});
    ~NetClient() override;

    // Starts a link to host:port; the outcome arrives through OnLinkStatus. 0 when the thread
    // cannot be started.
    int Connect(std::string_view host, std::uint16_t port);
    int Stop() override;

    [[nodiscard]] std::string Host() const { return host_; }

    // The longest host text kept (259 bytes and the terminator in the classic field).
    static constexpr std::size_t kMaxHost = 259;

private:
    void Run();
    [[nodiscard]] bool KeepGoing() const override { return running_.load(); }
    void Deliver(const std::uint8_t* body, std::size_t length) override;
    void OnIdlePass(int idle) override;

    RequestHandler& handler_;
    ClientOptions options_;
    std::string host_;
    std::uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    EventFd stop_;
    std::thread thread_;
};

}  // namespace kx
