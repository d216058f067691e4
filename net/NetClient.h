#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "net/LinkTarget.h"
#include "net/NetStream.h"
#include "net/RequestHandler.h"

namespace kx {

// The host text as an IPv4 address in host order, 0 when it cannot be found. A text with exactly
// three dots is read as four decimal numbers first (as atoi reads them, OR-ed without range
// checks); when that gives 0 the text is looked up as a host name.
[[nodiscard]] std::uint32_t ResolveHost(std::string_view host);

// A name lookup: the address, or 0 with the reason in `error` (`notFound` when the name does
// not exist, as against a lookup that could not be made).
struct HostAnswer {
    std::uint32_t address = 0;
    bool notFound = false;
    std::string error;
};
[[nodiscard]] HostAnswer LookUpHost(std::string_view host);

struct ClientOptions {
    PassTiming timing;
    // One connect attempt waits at most this long; a stop interrupts it at once.
    std::chrono::milliseconds connectTimeout{5000};
    // Between failed attempts, so an unreachable host does not spin a core.
    std::chrono::milliseconds retryPause{200};
    // The ssh program of ssh:// targets (looked up on PATH).
    std::string sshProgram = "ssh";
    // How long an ssh that lost its link may take to end before it is made to.
    std::chrono::milliseconds sshEndWait{2000};
    // The name lookup (LookUpHost when empty); it runs on a thread of its own, so a stop never
    // waits for it.
    std::function<HostAnswer(const std::string&)> lookUp;
};

// The connecting endpoint. Connect starts its thread, which reports LinkConnecting, connects
// (again and again until it succeeds or is stopped, telling each new reason it fails), reports
// LinkUp, says hello and runs the pass loop; a link that ends by itself is reported as LinkDown.
// Stop is silent and prompt, whatever a name lookup or the network does.
class NetClient : public NetStream {
public:
    explicit NetClient(RequestHandler& handler, ClientOptions options = {});
    ~NetClient() override;

    // Starts a link to host:port over TCP; the outcome arrives through OnLinkStatus. 0 when the
    // thread cannot be started.
    int Connect(std::string_view host, std::uint16_t port);
    // Starts a link to any target (TCP, a Unix-domain socket, an instance started by ssh).
    int ConnectTo(LinkTarget target);
    int Stop() override;

    [[nodiscard]] std::string Host() const { return target_.kind == LinkTarget::Kind::Tcp ? target_.host : target_.text; }

    // The longest host text kept (259 bytes and the terminator in the classic field).
    static constexpr std::size_t kMaxHost = 259;

private:
    void Run();
    // One attempt; false with the reason.
    bool Dial(Channel& channel, pid_t& child, LinkProblem& problem, std::string& detail);
    bool DialTcp(Channel& channel, LinkProblem& problem, std::string& detail);
    [[nodiscard]] bool KeepGoing() const override { return running_.load(); }
    void Deliver(const std::uint8_t* body, std::size_t length) override;
    void OnIdlePass(int idle) override;

    RequestHandler& handler_;
    ClientOptions options_;
    LinkTarget target_;
    std::atomic<bool> running_{false};
    EventFd stop_;
    std::thread thread_;
};

}  // namespace kx
