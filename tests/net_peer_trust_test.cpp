// The peer-user rule against a real second user of the machine (nobody): a socket bound to a
// device, in a network namespace the test makes, where the server listens on an allowed outer
// address; a socket closed right after its request; a Unix-domain peer of another uid. Becoming
// another user and making a namespace need root: without it these skip and say why.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "net/NetServer.h"
#include "net/PeerAccess.h"
#include "platform/SocketOwner.h"
#include "support/LoopbackPeer.h"

namespace kx {
namespace {

using namespace std::chrono_literals;
using test::RecordingHandler;
using test::WaitUntil;

constexpr uid_t kNobody = 65534;
constexpr std::uint32_t kOuterAddress = 0x0AC70001;  // 10.199.0.1, on the namespace's veth
constexpr const char* kDevice = "kxa";

// What a child that became nobody saw of its one request (its exit status).
constexpr int kAnswered = 0;
constexpr int kClosed = 1;
constexpr int kCannotBecomeNobody = 3;
constexpr int kCannotConnect = 4;
constexpr int kCannotBind = 5;

ServerOptions QuietServer()
{
    ServerOptions options;
    options.port = 0;
    options.stopWait = 2s;
    options.log = [](const std::string&) {};
    return options;
}

// Forks a child that becomes nobody and runs `connectAndAsk`, which returns its exit; only
// async-signal-safe calls run in the child. Returns the child's exit status, -1 when it did not
// exit normally.
template <class Ask>
int AsNobody(Ask&& connectAndAsk, const std::function<void(pid_t)>& whileRunning = {})
{
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::alarm(10);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(kCannotBecomeNobody);
        ::_exit(connectAndAsk());
    }
    if (whileRunning) whileRunning(child);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Sends a list request on `fd` and waits for the answer's 8 bytes; kAnswered or kClosed.
int AskAndWait(int fd)
{
    const std::uint8_t frame[8] = {4, 0, 0, 0, 0x10, 0, 0, 0};
    static_cast<void>(::send(fd, frame, sizeof frame, MSG_NOSIGNAL));
    std::uint8_t answer[8];
    return ::recv(fd, answer, sizeof answer, MSG_WAITALL) == 8 ? kAnswered : kClosed;
}

// A network namespace of the test's own: loopback, and a veth pair whose one end holds the
// outer address. Removed at the end.
class TestNamespace {
public:
    TestNamespace() : name_("kxtest" + std::to_string(::getpid()))
    {
        const std::string ns = "ip -n " + name_ + " ";
        ok_ = Run("ip netns add " + name_) && Run(ns + "link set lo up") &&
              Run(ns + "link add " + kDevice + " type veth peer name kxb") &&
              Run(ns + "addr add 10.199.0.1/24 dev " + kDevice) && Run(ns + "link set " + kDevice + " up") &&
              Run(ns + "link set kxb up");
        if (ok_) fd_ = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        ok_ = ok_ && fd_ >= 0;
    }
    ~TestNamespace()
    {
        if (fd_ >= 0) ::close(fd_);
        static_cast<void>(Run("ip netns del " + name_));
    }
    [[nodiscard]] bool Ok() const { return ok_; }
    [[nodiscard]] int Fd() const { return fd_; }

private:
    static bool Run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }
    std::string name_;
    bool ok_ = false;
    int fd_ = -1;
};

// This thread in another network namespace while it lives; threads it starts meanwhile (the
// server's) stay there.
class InNamespace {
public:
    explicit InNamespace(int target) : saved_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        entered_ = saved_ >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    }
    ~InNamespace()
    {
        if (entered_) static_cast<void>(::setns(saved_, CLONE_NEWNET));
        if (saved_ >= 0) ::close(saved_);
    }
    [[nodiscard]] bool Entered() const { return entered_; }

private:
    int saved_;
    bool entered_ = false;
};

bool HaveIp()
{
    return std::system("command -v ip >/dev/null 2>&1") == 0;
}

// A user who binds a socket to a device escapes the exact socket lookup; with the server's own
// outer address allowed as a network, such a peer would be served as one from another machine.
TEST(PeerTrust, ASocketOfAnotherUserBoundToADeviceIsRefusedThoughItsNetworkIsAllowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become nobody and to make a network namespace";
    if (!HaveIp()) GTEST_SKIP() << "needs ip (iproute2) to make a network namespace";
    TestNamespace ns;
    if (!ns.Ok()) GTEST_SKIP() << "network namespaces with a veth pair are not available here";
    struct Case {
        const char* name;
        bool allowNetwork;  // --allow 10.199.0.0/24
        bool allowNobody;   // --allow-user nobody
        int expected;
    } const cases[] = {
        {"network allowed, user not", true, false, kClosed},
        // served only when the lookup found the device-bound socket and its user
        {"user allowed, no network", false, true, kAnswered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InNamespace inside(ns.Fd());
        ASSERT_TRUE(inside.Entered());
        RecordingHandler serving(true);
        ServerOptions options = QuietServer();
        options.listenAddress = kOuterAddress;
        if (c.allowNetwork) options.policy.allow = {{0x0AC70000, 24}};
        if (c.allowNobody) options.policy.allowUsers = {kNobody};
        NetServer server(serving, options);
        ASSERT_EQ(server.Start(), 1) << server.ListenError();
        const sockaddr_in address = ToSockaddr({kOuterAddress, server.Port()});
        const int exit = AsNobody([&address] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kDevice, sizeof "kxa") != 0) return kCannotBind;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return kCannotConnect;
            return AskAndWait(fd);
        });
        EXPECT_EQ(exit, c.expected);
        EXPECT_EQ(serving.Bodies().size(), c.expected == kAnswered ? 1u : 0u);
    }
}

// The kernel keeps a socket its user closed at once (FIN_WAIT2, no inode) and reports it with
// uid 0: a root server must not take that for its own user.
TEST(PeerTrust, APeerThatClosesRightAfterItsRequestIsNotTakenForTheServersUser)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become nobody and to serve as root";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        RecordingHandler serving(true);
        ServerOptions options = QuietServer();
        std::atomic<bool> childGone{false};
        std::mutex answerLock;
        std::optional<std::optional<uid_t>> answer;
        // The lookup waits until the child has closed its socket and ended, as a slow server
        // would have; then it asks the real table.
        options.socketOwner = [&](const Ipv4Endpoint& source, const Ipv4Endpoint& destination) {
            static_cast<void>(WaitUntil([&] { return childGone.load(); }, 5s));
            const std::optional<uid_t> owner = TcpSocketOwner(source, destination);
            const std::lock_guard guard(answerLock);
            answer = owner;
            return owner;
        };
        NetServer server(serving, options);
        ASSERT_EQ(server.Start(), 1);
        const sockaddr_in address = ToSockaddr({kLoopbackAddress, server.Port()});
        const int exit = AsNobody([&address] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return kCannotConnect;
            const std::uint8_t frame[8] = {4, 0, 0, 0, 0x10, 0, 0, 0};
            static_cast<void>(::send(fd, frame, sizeof frame, MSG_NOSIGNAL));
            ::close(fd);
            return kClosed;
        });
        ASSERT_EQ(exit, kClosed);
        childGone = true;
        ASSERT_TRUE(WaitUntil([&] {
            const std::lock_guard guard(answerLock);
            return answer.has_value();
        }));
        {
            const std::lock_guard guard(answerLock);
            EXPECT_EQ(*answer, std::nullopt) << "a closed socket was given an owner";
        }
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(serving.Bodies().empty()) << "the request of a closed socket was served";
    }
}

TEST(PeerTrust, AUnixPeerOfAnotherUidIsRefusedByItsCredentials)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
    char pattern[] = "/tmp/kx-trust-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/kx.sock";
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "refused");
        RecordingHandler serving(true);
        ServerOptions options = QuietServer();
        options.unixPath = path;
        if (allowed) options.policy.allowUsers = {kNobody};
        NetServer server(serving, options);
        ASSERT_EQ(server.Start(), 1) << server.ListenError();
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        struct stat info{};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // The user it is lent to owns it, so can reach it; nobody else can.
        EXPECT_EQ(info.st_uid, allowed ? kNobody : 0u);
        // Opened to everyone when refusing, so that the credentials alone decide.
        if (!allowed) {
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int exit = AsNobody([&address] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return kCannotConnect;
            return AskAndWait(fd);
        });
        EXPECT_EQ(exit, allowed ? kAnswered : kClosed);
        EXPECT_EQ(serving.Bodies().size(), allowed ? 1u : 0u);
    }
    static_cast<void>(std::system(("rm -rf '" + dir + "'").c_str()));
}

}  // namespace
}  // namespace kx
