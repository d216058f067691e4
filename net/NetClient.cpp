/*
 * Runs the connecting side of a link on a thread of its own. ConnectTo stores the target and
 * starts Run, which dials until it succeeds or stop_ is signalled. Dialing means TCP after a name
 * lookup, a Unix-domain socket, or the socket of a spawned ssh. Run then attaches the channel,
 * sends a hello and runs the inherited pass loop. Deliver passes incoming bodies to the handler,
 * and OnIdlePass sends keep-alives. Name lookups run on detached threads so that Stop, which
 * clears running_, signals stop_ and joins, never waits on one.
 */
#include "net/NetClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "net/Wire.h"
#include "platform/SpawnedPeer.h"

namespace kx {

using namespace wire;

namespace {

// Replies can be whole regions: take them in large pieces.
constexpr std::size_t kReceiveChunk = std::size_t{1} << 20;

// The classic reading of a text with exactly three dots; 0 otherwise.
std::uint32_t DottedAddress(const std::string& text)
{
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
    if (dots != 3) return 0;
    for (int i = 0; i < 4; ++i) {
        address |= static_cast<std::uint32_t>(std::atoi(parts[static_cast<std::size_t>(i)].c_str())) << (24 - 8 * i);
    }
    return address;
}

// A lookup on a thread of its own. The waiter may leave at any time (a stop); the thread then
// finishes by itself and the answer is dropped with the last reference.
struct PendingLookup {
    // The waiter and the lookup thread share this through a shared_ptr. `lock` guards `answer` and
    // `done`, and `finished` wakes the waiter's poll.
    std::mutex lock;
    HostAnswer answer;
    bool done = false;
    EventFd finished;
};

enum class LookupEnd { Answered, Stopped, NoThread };

LookupEnd LookUpAside(const std::function<HostAnswer(const std::string&)>& lookUp, const std::string& host,
                      int stopFd, HostAnswer& answer)
{
    auto pending = std::make_shared<PendingLookup>();
    try {
        // The lambda copies lookUp and host, so the detached thread never refers to the caller's
        // frame after a stop.
        std::thread([pending, lookUp, host] {
            HostAnswer got = lookUp ? lookUp(host) : LookUpHost(host);
            const std::lock_guard guard(pending->lock);
            pending->answer = std::move(got);
            pending->done = true;
            pending->finished.Signal();
        }).detach();
    } catch (const std::system_error&) {
        // When no thread can start there is no lookup at all. DialTcp turns this into an error
        // answer.
        return LookupEnd::NoThread;
    }
    pollfd fds[2] = {{pending->finished.Get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (true) {
        // The wait has no timeout and ends only on the answer or a stop. When both are ready the
        // stop wins, and a poll error counts as a stop.
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) return LookupEnd::Stopped;
        const std::lock_guard guard(pending->lock);
        if (pending->done) {
            // The answer is copied, because the thread may still hold its reference to `pending`.
            answer = pending->answer;
            return LookupEnd::Answered;
        }
    }
}

}  // namespace

HostAnswer LookUpHost(std::string_view host)
{
    HostAnswer answer;
    const std::string text(host);
    answer.address = DottedAddress(text);
    // A dotted address that reads as nonzero skips getaddrinfo entirely.
    if (answer.address != 0) return answer;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(text.c_str(), nullptr, &hints, &found);
    if (status != 0 || found == nullptr) {
        // notFound separates a name that does not exist from a failed lookup. A temporary failure
        // leaves it false, and DialTcp then reports NoAnswer instead of HostNotFound.
        answer.notFound = status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAIL || text.empty();
        answer.error = status != 0 ? ::gai_strerror(status) : "no address";
        return answer;
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // The first IPv4 entry long enough to be a sockaddr_in is taken. Any later ones are
        // ignored.
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            answer.address = FromSockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)).address;
            break;
        }
    }
    ::freeaddrinfo(found);
    // An address of 0 counts as not found, even when getaddrinfo succeeded.
    if (answer.address == 0) {
        answer.notFound = true;
        answer.error = "no IPv4 address";
    }
    return answer;
}

std::uint32_t ResolveHost(std::string_view host)
{
    return LookUpHost(host).address;
}

NetClient::NetClient(RequestHandler& handler, ClientOptions options)
    : NetStream(options.timing, kMaxReplyBody, kReceiveChunk), handler_(handler), options_(std::move(options))
{
    SetPlacement(handler.Placement());
}

NetClient::~NetClient()
{
    // Stop joins the thread before the queue is emptied, so Run no longer touches it.
    Stop();
    queue_.Clear();
}

int NetClient::Connect(std::string_view host, std::uint16_t port)
{
    LinkTarget target;
    // The host is cut to kMaxHost bytes, and that cut host is also the shown text.
    target.host = std::string(host.substr(0, kMaxHost));
    target.port = port;
    target.text = target.host;
    return ConnectTo(std::move(target));
}

int NetClient::ConnectTo(LinkTarget target)
{
    Stop();  // a link that ended by itself still has its thread to join
    target_ = std::move(target);
    // running_ is set only after Stop has joined the old thread and drained stop_.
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
    // The flag is cleared before the signal, so a thread woken by stop_ already sees running_
    // false. Draining after the join keeps this stop from ending the next ConnectTo. With no
    // thread running it only signals and drains.
    running_ = false;
    stop_.Signal();
    if (thread_.joinable()) thread_.join();
    stop_.Drain();
    return 1;
}

bool NetClient::DialTcp(Channel& channel, LinkProblem& problem, std::string& detail)
{
    HostAnswer answer;
    // A dotted address needs no lookup thread.
    answer.address = DottedAddress(target_.host);
    if (answer.address == 0) {
        const LookupEnd end = LookUpAside(options_.lookUp, target_.host, stop_.Get(), answer);
        // After a stop, problem and detail are left untouched, and Run returns on its running_
        // check.
        if (end == LookupEnd::Stopped) return false;
        if (end == LookupEnd::NoThread) answer = {0, false, "cannot start the name lookup"};
    }
    if (answer.address == 0) {
        problem = answer.notFound ? LinkProblem::HostNotFound : LinkProblem::NoAnswer;
        detail = answer.error;
        return false;
    }
    UniqueFd socket;
    switch (ConnectTcp({answer.address, target_.port}, options_.connectTimeout, stop_.Get(), socket)) {
        case ConnectResult::Connected:
            channel = Channel::OfSocket(std::move(socket));
            return true;
        case ConnectResult::Interrupted:
            return false;
        case ConnectResult::Failed:
        default:
            // errno comes from the failed connect, and Run zeroes it before each Dial. A 0 or
            // EINPROGRESS (the attempt did not finish) is shown as "no answer".
            problem = errno == ECONNREFUSED ? LinkProblem::Refused : LinkProblem::NoAnswer;
            detail = errno == 0 || errno == EINPROGRESS ? "no answer" : std::strerror(errno);
            return false;
    }
}

bool NetClient::Dial(Channel& channel, pid_t& child, LinkProblem& problem, std::string& detail)
{
    switch (target_.kind) {
        case LinkTarget::Kind::Unix: {
            UniqueFd socket = ConnectUnix(target_.path, detail);
            if (!socket.Valid()) {
                // Every failed Unix connect is reported as Refused, with ConnectUnix's text as the
                // detail.
                problem = LinkProblem::Refused;
                return false;
            }
            channel = Channel::OfSocket(std::move(socket));
            return true;
        }
        case LinkTarget::Kind::Ssh: {
            SpawnedPeer peer;
            if (!SpawnPeer(SshCommand(target_, options_.sshProgram), peer, detail)) {
                problem = LinkProblem::CannotStart;
                return false;
            }
            // The pid is kept so that Run can end the ssh after the link. A spawned ssh counts as
            // connected before the far end has answered anything.
            child = peer.pid;
            channel = Channel::OfSocket(std::move(peer.socket));
            return true;
        }
        case LinkTarget::Kind::Tcp:
        default:
            return DialTcp(channel, problem, detail);
    }
}

void NetClient::Run()
{
    handler_.OnLinkStatus(LinkConnecting);
    Channel channel;
    pid_t child = -1;
    LinkProblem said = LinkProblem::None;
    std::string saidDetail;
    while (true) {
        if (!running_) return;
        LinkProblem problem = LinkProblem::None;
        std::string detail;
        errno = 0;
        if (Dial(channel, child, problem, detail)) break;
        if (!running_) return;
        // A problem is reported only when it differs from the last one reported, so a host that
        // keeps refusing is reported once.
        if (problem != said || detail != saidDetail) {
            said = problem;
            saidDetail = detail;
            handler_.OnLinkProblem(problem, detail);
        }
        // The pause waits on stop_, so a stop cuts it short. The result is not needed because the
        // loop checks running_ first.
        static_cast<void>(WaitReadable(stop_.Get(), options_.retryPause));
    }
    {
        // A new link starts with an empty queue: what a broken link left there (perhaps half a
        // frame) must not reach this peer. The hello goes first.
        const std::lock_guard guard(SocketLock());
        queue_.Clear();
        AttachChannel(std::move(channel));
        const auto hello = EncodeHello(true);
        SendFrame(hello.data(), hello.size());
    }
    handler_.OnLinkStatus(LinkUp);
    const LoopEnd end = RunPassLoop(stop_.Get());
    CloseChannel();
    // The ssh we started sees its input end and leaves; one that does not is made to.
    if (child > 0) static_cast<void>(EndSpawnedPeer(child, options_.sshEndWait));
    // LinkDown is reported only for a link that closed while still wanted, so a Stop stays silent.
    if (end == LoopEnd::Closed && running_) handler_.OnLinkStatus(LinkDown);
}

void NetClient::Deliver(const std::uint8_t* body, std::size_t length)
{
    // Bodies too short to hold a type are dropped, and so are keep-alives. Everything else goes to
    // the handler.
    if (length < kTypeSize || GetU32(body) == MsgKeepAlive) return;
    handler_.OnMessage(*this, body, length);
}

void NetClient::OnIdlePass(int idle)
{
    // A keep-alive goes out only on the pass where the idle count equals keepAlivePasses exactly,
    // not on every later idle pass.
    if (idle != timing_.keepAlivePasses) return;
    std::uint8_t keepAlive[kTypeSize];
    PutU32(keepAlive, MsgKeepAlive);
    SendFrame(keepAlive, sizeof keepAlive);
}

}  // namespace kx
