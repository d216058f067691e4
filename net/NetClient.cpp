#include "net/NetClient.h"

#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "net/Wire.h"

namespace kx {

using namespace wire;

namespace {
// Replies can be whole regions: take them in large pieces.
constexpr std::size_t kReceiveChunk = std::size_t{1} << 20;
}  // namespace

std::uint32_t ResolveHost(std::string_view host)
{
    const std::string text(host);
    std::uint32_t address = 0;
    std::array<std::string, 4> parts;
    std::size_t dots = 0;
    for (const char c : text) {
        if (c == '.' && dots < 3) {
            ++dots;
        } else if (c == '.') {
            ++dots;
            break;
        } else {
            parts[dots] += c;
        }
    }
    if (dots == 3) {
        for (int i = 0; i < 4; ++i) {
            address |= static_cast<std::uint32_t>(std::atoi(parts[static_cast<std::size_t>(i)].c_str()))
                       << (24 - 8 * i);
        }
    }
    if (address != 0) return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) return 0;
    for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            address = FromSockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)).address;
            break;
        }
    }
    ::freeaddrinfo(answer);
    return address;
}

NetClient::NetClient(RequestHandler& handler, ClientOptions options)
    : NetStream(options.timing, kMaxReplyBody, kReceiveChunk), handler_(handler), options_(options)
{
    SetPlacement(handler.Placement());
}

NetClient::~NetClient()
{
    Stop();
    queue_.Clear();
}

int NetClient::Connect(std::string_view host, std::uint16_t port)
{
    Stop();  // a link that ended by itself still has its thread to join
    host_ = std::string(host.substr(0, kMaxHost));
    port_ = port;
    running_ = true;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        running_ = false;
        return 0;
    }
    return 1;
}

int NetClient::Stop()
{
    running_ = false;
    stop_.Signal();
    if (thread_.joinable()) thread_.join();
    stop_.Drain();
    return 1;
}

void NetClient::Run()
{
    handler_.OnLinkStatus(LinkConnecting);
    UniqueFd socket;
    while (true) {
        if (!running_) return;
        const std::uint32_t address = ResolveHost(host_);
        if (address != 0 && running_ &&
            ConnectTcp({address, port_}, options_.connectTimeout, stop_.Get(), socket) == ConnectResult::Connected) {
            break;
        }
        static_cast<void>(WaitReadable(stop_.Get(), options_.retryPause));
    }
    {
        // A new link starts with an empty queue: what a broken link left there (perhaps half a
        // frame) must not reach this peer. The hello goes first.
        const std::lock_guard guard(SocketLock());
        queue_.Clear();
        AttachSocket(std::move(socket));
        const auto hello = EncodeHello(true);
        SendFrame(hello.data(), hello.size());
    }
    handler_.OnLinkStatus(LinkUp);
    const LoopEnd end = RunPassLoop(stop_.Get());
    CloseSocket();
    if (end == LoopEnd::Closed && running_) handler_.OnLinkStatus(LinkDown);
}

void NetClient::Deliver(const std::uint8_t* body, std::size_t length)
{
    if (length < kTypeSize || GetU32(body) == MsgKeepAlive) return;
    handler_.OnMessage(*this, body, length);
}

void NetClient::OnIdlePass(int idle)
{
    if (idle != timing_.keepAlivePasses) return;
    std::uint8_t keepAlive[kTypeSize];
    PutU32(keepAlive, MsgKeepAlive);
    SendFrame(keepAlive, sizeof keepAlive);
}

}  // namespace kx
