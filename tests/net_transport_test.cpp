/*
 * Drives the network layer end to end: a NetServer or a pipe-fed ChannelServer on one side, a
 * NetClient or a raw socket peer on the other, with recording handlers noting statuses, problems
 * and delivered bodies. Most cases start a server on the loopback, connect, send length-prefixed
 * frames (whole, cut short, split or batched) and check what each side delivered, answered, logged
 * or closed. Other cases cover the hello exchange, keep-alives and idle limits, the connection
 * cap, the socket-owner check, Unix-socket files and permissions, host-text parsing and name
 * lookups. Waits are bounded, so a broken case fails instead of hanging.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/LinkTarget.h"
#include "net/NetClient.h"
#include "net/NetServer.h"
#include "net/Wire.h"
#include "support/LoopbackPeer.h"
#include "support/ServedLog.h"
#include "support/TempDir.h"

namespace kx {
using namespace wire;

namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Framed;
using test::RawListener;
using test::RawPeer;
using test::RecordingHandler;
using test::LogLines;
using test::TestServer;
using test::Words;

// Short passes so that idle cases run in well under a second.
constexpr PassTiming kFast{std::chrono::milliseconds(20), 3, 6};
// A served clock as fast, with the production's margin between a keep-alive and the close.
constexpr PassTiming kServedFast{std::chrono::milliseconds(20), 3, 30, std::chrono::milliseconds(300)};

// Client options with the short kFast passes, so that the idle and keep-alive cases finish within
// a couple of seconds.
ClientOptions FastClient()
{
    ClientOptions options;
    options.timing = kFast;
    return options;
}

using test::WaitUntil;

// A server over a recording handler, and a client of its own linking to it.
struct ServedClient {
    // The echo flag goes to the server's handler; the server is built from `serving` and the
    // options from TestServer(log), both declared above it and so already constructed.
    explicit ServedClient(bool echo) : serving(echo), server(serving, TestServer(log)) {}
    // True once the link is up.
    bool Link()
    {
        // Each step runs only if the one before it succeeded: Start and Connect report success as
        // 1, and WaitStatus blocks until the client's handler has seen LinkUp.
        return server.Start() == 1 && link.Connect("127.0.0.1", server.Port()) == 1 && client.WaitStatus(LinkUp);
    }

    // Declaration order matters: the server's handler and log come before the server, and the
    // client's handler before the NetClient that takes it by reference.
    RecordingHandler serving;
    LogLines log;
    NetServer server;
    RecordingHandler client;
    NetClient link{client};
};

TEST(NetTransport, ClientLinksUpSaysWideHelloAndGetsItsFramesAnswered)
{
    ServedClient s(true);
    ASSERT_TRUE(s.Link()) << s.server.ListenError();
    // Binds the five public members by reference, in their declaration order.
    auto& [serving, log, server, client, link] = s;
    // A successful link reports exactly two statuses: connecting, then up.
    EXPECT_EQ(client.Statuses(), (std::vector<int>{LinkConnecting, LinkUp}));
    const Bytes request = Words({0x10, 7, 8});
    link.SendFrame(request.data(), request.size());
    ASSERT_TRUE(client.WaitBodies(2));
    const auto bodies = client.Bodies();
    // The server's answer to the wide hello comes first, then the echo; the server's handler
    // never saw the hello.
    EXPECT_EQ(bodies[0], Words({MsgHelloAck, 1, 1, 48}));
    EXPECT_EQ(bodies[1], request);
    EXPECT_EQ(serving.Bodies(), std::vector<Bytes>{request});
    link.Stop();
    EXPECT_EQ(client.Statuses().size(), 2u) << "a stop reports nothing";
    // The server notices the client's close and drops the connection.
    EXPECT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
}

struct CutCase {
    const char* name;
    // How many leading bytes of the 12-byte frame the peer sends before closing; 0 sends nothing
    // at all.
    std::size_t bytesSent;
};

class ServerPeerCloses : public testing::TestWithParam<CutCase> {};

// A frame of 4 + 8 bytes cut after n bytes: nothing is delivered and the connection ends.
TEST_P(ServerPeerCloses, MidFrameDeliversNothingAndEndsTheConnection)
{
    RecordingHandler serving;
    LogLines log;
    NetServer server(serving, TestServer(log));
    ASSERT_EQ(server.Start(), 1);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    // Waits for the accept, so the close is seen as an accepted connection ending, not as one that
    // never arrived.
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
    const Bytes frame = Framed(Words({0x10, 1}));
    // Sends only the first bytesSent bytes; for 9 that is the 4 length bytes and 5 of the 8 body
    // bytes.
    ASSERT_TRUE(peer.Send(Bytes(frame.begin(), frame.begin() + static_cast<long>(GetParam().bytesSent))));
    peer.Close();
    EXPECT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
    EXPECT_TRUE(serving.Bodies().empty());
}

// The third argument turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Cuts, ServerPeerCloses,
                         testing::Values(CutCase{"None", 0}, CutCase{"OneLengthByte", 1},
                                         CutCase{"ThreeLengthBytes", 3}, CutCase{"LengthOnly", 4},
                                         CutCase{"LengthAndPartOfBody", 9}),
                         [](const auto& row) { return std::string(row.param.name); });

class ClientPeerCloses : public testing::TestWithParam<CutCase> {};

// The client's side of the same cuts: one LinkDown, no body.
TEST_P(ClientPeerCloses, MidFrameReportsLinkDownOnce)
{
    RawListener listener;
    RecordingHandler client;
    NetClient link(client);
    // Connect returns 1 as soon as the attempt starts; the link comes up on the client's own
    // thread.
    ASSERT_EQ(link.Connect("127.0.0.1", listener.Port()), 1);
    RawPeer peer;
    ASSERT_TRUE(listener.Accept(peer));
    Bytes hello;
    // The first frame a client sends is its hello, with kHelloWideFlag set.
    ASSERT_TRUE(peer.ReceiveFrame(hello));
    EXPECT_EQ(hello, Words({MsgHello, 1, kHelloWideFlag, 0}));
    const Bytes frame = Framed(Words({0x8050, 1}));
    ASSERT_TRUE(peer.Send(Bytes(frame.begin(), frame.begin() + static_cast<long>(GetParam().bytesSent))));
    peer.Close();
    ASSERT_TRUE(client.WaitStatus(LinkDown));
    // Leaves time for a second LinkDown or a stray body to show up before the exact lists are
    // checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(client.Statuses(), (std::vector<int>{LinkConnecting, LinkUp, LinkDown}));
    EXPECT_TRUE(client.Bodies().empty());
}

INSTANTIATE_TEST_SUITE_P(Cuts, ClientPeerCloses,
                         testing::Values(CutCase{"None", 0}, CutCase{"OneLengthByte", 1},
                                         CutCase{"ThreeLengthBytes", 3}, CutCase{"LengthOnly", 4},
                                         CutCase{"LengthAndPartOfBody", 9}),
                         [](const auto& row) { return std::string(row.param.name); });

// Each test gets a started server over an echoing handler and a raw peer already connected to it;
// an assertion failing in SetUp stops the test before its body runs.
class ServedPeer : public testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<NetServer>(serving_, TestServer(log_));
        ASSERT_EQ(server_->Start(), 1);
        ASSERT_TRUE(peer_.Connect(server_->Port()));
    }
    // Echoes each request back as its answer.
    RecordingHandler serving_{true};
    LogLines log_;
    std::unique_ptr<NetServer> server_;
    // Declared after the server, so the peer is destroyed first.
    RawPeer peer_;
};

TEST_F(ServedPeer, FrameInOneByteSegmentsIsDeliveredOnceWhole)
{
    const Bytes body = Words({0x20, 1234});
    // One byte per send, with a pause between sends, so the server reads the frame in many small
    // parts and must put it back together before delivering it once.
    for (const std::uint8_t byte : Framed(body)) {
        ASSERT_TRUE(peer_.Send({byte}));
        std::this_thread::sleep_for(1ms);
    }
    Bytes answer;
    ASSERT_TRUE(peer_.ReceiveFrame(answer));
    EXPECT_EQ(answer, body);
    EXPECT_EQ(serving_.Bodies(), std::vector<Bytes>{body});
}

TEST_F(ServedPeer, TwoFramesInOneSegmentAreTwoBodiesInOrder)
{
    const Bytes first = Words({0x20, 1});
    const Bytes second = Words({0x30, 2, 3});
    Bytes both = Framed(first);
    const Bytes tail = Framed(second);
    both.insert(both.end(), tail.begin(), tail.end());
    // Both frames go out in a single send, so one read may hold both.
    ASSERT_TRUE(peer_.Send(both));
    ASSERT_TRUE(serving_.WaitBodies(2));
    EXPECT_EQ(serving_.Bodies(), (std::vector<Bytes>{first, second}));
}

TEST_F(ServedPeer, RequestOfExactlyTheLimitIsServed)
{
    // A body of exactly kMaxRequestBody bytes, the largest the server takes.
    Bytes body(static_cast<std::size_t>(kMaxRequestBody), 0xAB);
    body[0] = 0x60;
    ASSERT_TRUE(peer_.Send(Framed(body)));
    ASSERT_TRUE(serving_.WaitBodies(1));
    EXPECT_EQ(serving_.Bodies()[0].size(), kMaxRequestBody);
}

TEST_F(ServedPeer, OversizedLengthClosesAsSoonAsTheLengthIsIn)
{
    // Only the 4 length bytes: the server must not wait for a body it will never take.
    ASSERT_TRUE(peer_.Send(Words({static_cast<std::uint32_t>(kMaxRequestBody + 1)})));
    EXPECT_TRUE(peer_.SeesClose());
    EXPECT_TRUE(serving_.Bodies().empty());
    ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCount() == 0; }));
    // The closing line carries the refused length, kMaxRequestBody + 1, written out in decimal.
    const auto lines = log_.Await(2);  // accepted, closed
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("65537"), std::string::npos) << lines.back();
}

TEST_F(ServedPeer, HelloWithVersionTwoEndsTheConnection)
{
    // A hello naming version 2 ends the connection before anything reaches the handler.
    ASSERT_TRUE(peer_.Send(Framed(Words({MsgHello, 2, 0, 0}))));
    EXPECT_TRUE(peer_.SeesClose());
    EXPECT_TRUE(serving_.Bodies().empty());
}

TEST_F(ServedPeer, ClassicHelloGetsNoAnswerAndRequestsAreServedAroundIt)
{
    const Bytes request = Words({0x10});
    ASSERT_TRUE(peer_.Send(Framed(request)));
    // A hello whose flags word is 0 lacks kHelloWideFlag; the peer then gets the two echoes back
    // to back, so no acknowledgement came between them.
    ASSERT_TRUE(peer_.Send(Framed(Words({MsgHello, 1, 0, 0xDEAD}))));
    ASSERT_TRUE(peer_.Send(Framed(request)));
    Bytes answer;
    ASSERT_TRUE(peer_.ReceiveFrame(answer));
    EXPECT_EQ(answer, request);
    ASSERT_TRUE(peer_.ReceiveFrame(answer));
    EXPECT_EQ(answer, request) << "the classic hello was answered";
}

TEST_F(ServedPeer, KeepAliveIsAnsweredByTheConnectionItself)
{
    // The keep-alive is echoed back without ever reaching the handler.
    ASSERT_TRUE(peer_.Send(Framed(Words({MsgKeepAlive}))));
    Bytes answer;
    ASSERT_TRUE(peer_.ReceiveFrame(answer));
    EXPECT_EQ(answer, Words({MsgKeepAlive}));
    EXPECT_TRUE(serving_.Bodies().empty());
}

TEST_F(ServedPeer, StoppingTheServerClosesItsPeersAtOnce)
{
    ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCount() == 1; }));
    // Stop must close the accepted peer within a second, not wait for it to go idle.
    const auto start = std::chrono::steady_clock::now();
    server_->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(peer_.SeesClose());
}

TEST(NetTransport, SilentPeerEndsTheLinkAfterTheIdleLimitWithOneKeepAlive)
{
    RawListener listener;
    RecordingHandler client;
    // With the kFast passes the client gives up on a silent peer quickly.
    NetClient link(client, FastClient());
    ASSERT_EQ(link.Connect("127.0.0.1", listener.Port()), 1);
    RawPeer peer;
    ASSERT_TRUE(listener.Accept(peer));
    Bytes body;
    ASSERT_TRUE(peer.ReceiveFrame(body));  // the hello
    // After the hello, the next frame the silent peer receives must be a single keep-alive; then
    // the client reports LinkDown and closes its end.
    ASSERT_TRUE(peer.ReceiveFrame(body, 2s));
    EXPECT_EQ(body, Words({MsgKeepAlive}));
    ASSERT_TRUE(client.WaitStatus(LinkDown, 2s));
    EXPECT_TRUE(peer.SeesClose());
}

TEST(NetTransport, IdleHealthyLinkStaysUpOnKeepAlives)
{
    RecordingHandler serving;
    LogLines log;
    // The server runs on the fast served clock as well, so its idle close would come within the
    // test's sleep unless keep-alives reset it.
    NetServer server(serving, TestServer(log, kServedFast));
    ASSERT_EQ(server.Start(), 1);
    RecordingHandler client;
    NetClient link(client, FastClient());
    ASSERT_EQ(link.Connect("127.0.0.1", server.Port()), 1);
    ASSERT_TRUE(client.WaitStatus(LinkUp));
    // Three times the server's close limit of silence, bridged by keep-alives.
    std::this_thread::sleep_for(kServedFast.pass * kServedFast.closePasses * 3);
    EXPECT_EQ(client.Statuses().back(), LinkUp);
    EXPECT_EQ(server.ConnectionCount(), 1);
}

struct UnreachableCase {
    const char* name;
    const char* host;
};

class ConnectingClient : public testing::TestWithParam<UnreachableCase> {};

TEST_P(ConnectingClient, StaysConnectingAndStopsWithinASecondWithoutReport)
{
    std::uint16_t closedPort = 0;
    {
        // The listener is closed at the end of this block, leaving a port that was free a moment
        // ago and most likely refuses connections.
        RawListener gone;  // a port that was free a moment ago
        closedPort = gone.Port();
    }
    RecordingHandler client;
    NetClient link(client);
    // Connect still returns 1: the attempts go on in the background and never reach LinkUp.
    ASSERT_EQ(link.Connect(GetParam().host, closedPort), 1);
    ASSERT_TRUE(client.WaitStatus(LinkConnecting));
    // The client is left to retry for a while, then Stop must return within a second without
    // reporting any status beyond LinkConnecting.
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    link.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(client.Statuses(), std::vector<int>{LinkConnecting});
}

INSTANTIATE_TEST_SUITE_P(Hosts, ConnectingClient,
                         testing::Values(UnreachableCase{"RefusedPort", "127.0.0.1"},
                                         UnreachableCase{"AllZeroAddress", "0.0.0.0"},
                                         UnreachableCase{"NoAnswerAddress", "192.0.2.1"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(NetTransport, FramesLeftFromAnEarlierAttemptNeverReachTheNewPeer)
{
    std::uint16_t port = 0;
    {
        RawListener probe;
        port = probe.Port();
    }
    RecordingHandler client;
    NetClient link(client);
    ASSERT_EQ(link.Connect("127.0.0.1", port), 1);
    ASSERT_TRUE(client.WaitStatus(LinkConnecting));
    const Bytes stale = Words({0x10, 0x5A1E});
    // Sent while the client can only queue it, since nothing listens on the port yet.
    link.SendFrame(stale.data(), stale.size());
    RecordingHandler serving(true);
    LogLines log;
    ServerOptions options = TestServer(log);
    // A server now takes the same port, so a later retry of the client succeeds.
    options.port = port;
    NetServer server(serving, options);
    ASSERT_EQ(server.Start(), 1) << server.ListenError();
    ASSERT_TRUE(client.WaitStatus(LinkUp));
    const Bytes fresh = Words({0x10, 0xF2E5});
    link.SendFrame(fresh.data(), fresh.size());
    ASSERT_TRUE(serving.WaitBodies(1));
    // Only the frame sent after LinkUp arrives; the one queued during the earlier attempts is
    // dropped.
    EXPECT_EQ(serving.Bodies(), std::vector<Bytes>{fresh});
}

TEST(NetTransport, ServerThatCannotBindSaysWhyWithThePort)
{
    // This listener keeps the port bound, so the server's bind fails; Start returns 0 and
    // ListenError names both the port and the reason.
    RawListener taken;
    RecordingHandler serving;
    LogLines log;
    ServerOptions options = TestServer(log);
    options.port = taken.Port();
    NetServer server(serving, options);
    EXPECT_EQ(server.Start(), 0);
    EXPECT_NE(server.ListenError().find(std::to_string(taken.Port())), std::string::npos) << server.ListenError();
    EXPECT_NE(server.ListenError().find("in use"), std::string::npos) << server.ListenError();
}

struct ResolveCase {
    const char* text;
    std::uint32_t address;
};

class ResolveHostText : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveHostText, GivesTheClassicAddress)
{
    EXPECT_EQ(ResolveHost(GetParam().text), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Texts, ResolveHostText,
                         testing::Values(ResolveCase{"127.0.0.1", 0x7F000001}, ResolveCase{"10.1.2.3", 0x0A010203},
                                         // four numbers OR-ed without range checks
                                         ResolveCase{"1.2.3.300", 0x0102032C}, ResolveCase{"1.2.3.4x", 0x01020304},
                                         // all-zero reading: looked up as a name, which gives 0
                                         ResolveCase{"0.0.0.0", 0},
                                         // no three dots: a host name
                                         ResolveCase{"localhost", 0x7F000001}, ResolveCase{"", 0}));

TEST(NetTransport, SeventeenthPeerIsClosedAtOnce)
{
    RecordingHandler serving(true);
    LogLines log;
    NetServer server(serving, TestServer(log));
    ASSERT_EQ(server.Start(), 1);
    // Fills the server up to kMaxServedConnections peers, and waits until every one has been
    // accepted.
    std::vector<RawPeer> peers(kMaxServedConnections);
    for (RawPeer& peer : peers) ASSERT_TRUE(peer.Connect(server.Port()));
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == kMaxServedConnections; }));
    RawPeer extra;
    ASSERT_TRUE(extra.Connect(server.Port()));
    // One peer past the limit is accepted only to be closed at once.
    EXPECT_TRUE(extra.SeesClose());
    // The sixteenth is still served.
    const Bytes request = Words({0x10});
    ASSERT_TRUE(peers.back().Send(Framed(request)));
    Bytes answer;
    ASSERT_TRUE(peers.back().ReceiveFrame(answer));
    EXPECT_EQ(answer, request);
    // Waits for as many log lines as accepted peers plus one; exactly one of them must start with
    // "refused".
    const auto lines = log.Await(kMaxServedConnections + 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("refused") == 0; }),
              1);
}

TEST(NetTransport, PeerOfAnotherUserIsClosedBeforeAnyByteIsRead)
{
    RecordingHandler serving(true);
    LogLines log;
    ServerOptions options = TestServer(log);
    // The owner hook claims every peer belongs to the user one above our own, so each peer looks
    // like another user's.
    options.socketOwner = [](const Ipv4Endpoint&, const Ipv4Endpoint&) {
        return std::optional<uid_t>(::geteuid() + 1);
    };
    NetServer server(serving, options);
    ASSERT_EQ(server.Start(), 1);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    // The result is not checked, since the server may close before the send completes.
    static_cast<void>(peer.Send(Framed(Words({0x10}))));
    EXPECT_TRUE(peer.SeesClose());
    EXPECT_TRUE(serving.Bodies().empty());
    const auto lines = log.Await(1);
    ASSERT_EQ(lines.size(), 1u);
    // The single log line starts with the refusal and the peer's address, and names the claimed
    // user.
    EXPECT_EQ(lines[0].find("refused 127.0.0.1:"), 0u) << lines[0];
    EXPECT_NE(lines[0].find("user " + std::to_string(::geteuid() + 1)), std::string::npos) << lines[0];
}

// A real socket of another user: a child that becomes nobody connects and asks.
TEST(NetTransport, RealSocketOfNobodyIsRefusedUnlessAllowed)
{
    // Becoming another user needs root, so the case is skipped for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
    constexpr uid_t kNobody = 65534;
    for (const bool allowed : {false, true}) {
        RecordingHandler serving(true);
        LogLines log;
        ServerOptions options = TestServer(log);
        // In the second round the nobody user is added to the users the policy allows.
        if (allowed) options.policy.allowUsers.push_back(kNobody);
        NetServer server(serving, options);
        ASSERT_EQ(server.Start(), 1);
        const std::uint16_t port = server.Port();
        // The peer runs in a child process so its socket really belongs to nobody.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only async-signal-safe calls here: exit 0 when answered, 1 when closed.
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in address = ToSockaddr({0x7F000001, port});
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
            // Length 4 in little-endian order, then a 4-byte body whose first byte is 0x10.
            const std::uint8_t frame[8] = {4, 0, 0, 0, 0x10, 0, 0, 0};
            static_cast<void>(::send(fd, frame, sizeof frame, MSG_NOSIGNAL));
            std::uint8_t answer[8];
            ::alarm(10);
            // MSG_WAITALL waits for the whole 8-byte echo; a refused peer sees the close and gets
            // fewer bytes.
            const ssize_t got = ::recv(fd, answer, sizeof answer, MSG_WAITALL);
            ::_exit(got == 8 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // Exit 0 means answered and 1 means closed; 3 and 4 mean the child could not set itself
        // up.
        EXPECT_EQ(WEXITSTATUS(status), allowed ? 0 : 1) << (allowed ? "allowed" : "refused");
        EXPECT_EQ(serving.Bodies().size(), allowed ? 1u : 0u);
    }
}

TEST(NetTransport, SixteenPeersEachMakingAThousandRequestsGetTheirOwnAnswers)
{
    RecordingHandler serving(true);
    LogLines log;
    NetServer server(serving, TestServer(log));
    ASSERT_EQ(server.Start(), 1);
    constexpr int kRequests = 1000;
    std::atomic<int> wrong{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> peers;
    for (int p = 0; p < kMaxServedConnections; ++p) {
        // Each thread is its own peer, sending requests that carry its number and index, so an
        // answer meant for another peer or another request fails the comparison.
        peers.emplace_back([&, p] {
            RawPeer peer;
            if (!peer.Connect(server.Port())) {
                // A peer that cannot connect counts as all of its requests going wrong.
                wrong += kRequests;
                return;
            }
            for (int i = 0; i < kRequests; ++i) {
                const Bytes request = Words({0x20, static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(i)});
                Bytes answer;
                if (!peer.Send(Framed(request)) || !peer.ReceiveFrame(answer) || answer != request) {
                    // The first wrong answer ends this peer's loop; the test needs wrong to stay
                    // zero.
                    ++wrong;
                    return;
                }
                ++answered;
            }
        });
    }
    for (auto& peer : peers) peer.join();
    EXPECT_EQ(wrong.load(), 0);
    // All 16 × 1000 requests must have had their own answer.
    EXPECT_EQ(answered.load(), kMaxServedConnections * kRequests);
}

// Senders on other threads write straight to the socket when nothing is queued; one flush at a
// time keeps every frame whole and each sender's frames in order.
TEST(NetTransport, FramesFromSeveralThreadsOnOneClientArriveOnceWholeAndInEachThreadsOrder)
{
    ServedClient s(false);
    ASSERT_TRUE(s.Link()) << s.server.ListenError();
    auto& [serving, log, server, client, link] = s;
    constexpr std::uint32_t kThreads = 4;
    constexpr std::uint32_t kFrames = 200;
    // Every fourth frame is near the request limit, so the socket fills and the client's own
    // thread has to finish what a sender began.
    const auto frame = [](std::uint32_t thread, std::uint32_t index) {
        // The first 12 bytes hold 0x20, the thread and the index; resize keeps them and fills the
        // rest with (thread × 31 + index) mod 256. For thread 1, index 4 that is 61440 bytes
        // filled with 35.
        Bytes body = Words({0x20, thread, index});
        body.resize(index % 4 == 0 ? 60 * 1024 : 40, static_cast<std::uint8_t>(thread * 31 + index));
        return body;
    };
    std::vector<std::thread> senders;
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                const Bytes body = frame(t, i);
                // The result of SendFrame is not checked; the count and order checks below catch
                // any loss.
                static_cast<void>(link.SendFrame(body.data(), body.size()));
            }
        });
    }
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(serving.WaitBodies(kThreads * kFrames, std::chrono::milliseconds(20000)));
    std::this_thread::sleep_for(100ms);  // room for a duplicate to show up
    const auto bodies = serving.Bodies();
    ASSERT_EQ(bodies.size(), kThreads * kFrames);
    // The index expected next from each thread.
    std::vector<std::uint32_t> next(kThreads, 0);
    for (const Bytes& body : bodies) {
        ASSERT_GE(body.size(), 12u);
        // The sender's thread number is at offset 4 and the frame index at offset 8.
        const std::uint32_t t = GetU32(body.data() + 4);
        ASSERT_LT(t, kThreads);
        const std::uint32_t i = GetU32(body.data() + 8);
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        // The whole body is rebuilt and compared, so a frame interleaved with another or cut short
        // fails here.
        ASSERT_TRUE(body == frame(t, i)) << "thread " << t << " frame " << i << " damaged";
        ++next[t];
    }
    link.Stop();
}

// The server asks about the peer's end first (its socket's source) and its own end second; a
// swap would find no socket, or another one.
TEST(NetTransport, TheOwnerLookupIsAskedAboutThePeersEndThenTheServers)
{
    RecordingHandler serving(true);
    LogLines log;
    ServerOptions options = TestServer(log);
    std::mutex asked;
    std::vector<std::pair<Ipv4Endpoint, Ipv4Endpoint>> questions;
    // Records each question under the mutex and answers with our own user, so the peer is
    // accepted.
    options.socketOwner = [&](const Ipv4Endpoint& source, const Ipv4Endpoint& destination) {
        const std::lock_guard guard(asked);
        questions.emplace_back(source, destination);
        return std::optional<uid_t>(::geteuid());
    };
    NetServer server(serving, options);
    ASSERT_EQ(server.Start(), 1);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    const Bytes request = Words({0x10, 3});
    ASSERT_TRUE(peer.Send(Framed(request)));
    Bytes answer;
    ASSERT_TRUE(peer.ReceiveFrame(answer));
    const std::lock_guard guard(asked);
    // One connection means exactly one question.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].first, LocalEndpoint(peer.Fd())) << "not the peer's own end";
    EXPECT_EQ(questions[0].second, PeerEndpoint(peer.Fd())) << "not the server's end";
}

TEST(NetTransport, APeerOnThisMachineWhoseLiveSocketIsNotFoundIsRefusedWhateverTheNetworksAllow)
{
    RecordingHandler serving(true);
    LogLines log;
    ServerOptions options = TestServer(log);
    options.policy.allow = {{0, 0}};
    // The hook answers with no owner, and the peer is refused despite the allow list set above.
    options.socketOwner = [](const Ipv4Endpoint&, const Ipv4Endpoint&) { return std::optional<uid_t>(); };
    NetServer server(serving, options);
    ASSERT_EQ(server.Start(), 1);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    static_cast<void>(peer.Send(Framed(Words({0x10}))));
    EXPECT_TRUE(peer.SeesClose());
    EXPECT_TRUE(serving.Bodies().empty());
    const auto lines = log.Await(1);
    ASSERT_FALSE(lines.empty());
    // The refusal names the reason as an unknown owner.
    EXPECT_NE(lines[0].find("owner is unknown"), std::string::npos) << lines[0];
}

LinkTarget UnixTarget(const std::string& path)
{
    // Parses the path with the "unix:" prefix and dereferences the result directly; the error text
    // is not looked at.
    std::string error;
    return *ParseLinkTarget("unix:" + path, ServerPort, true, error);
}

TEST(NetTransport, UnixSocketIsClosedToOtherUsersAndServesOnlyItsUsers)
{
    test::TempDir dir("kx-net");
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Path() + "/kx.sock";
    // The same path serves both rounds, so the first round's Stop must have removed the socket
    // file for the second Start to succeed.
    for (const bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "own user" : "another server user");
        RecordingHandler serving(true);
        LogLines log;
        ServerOptions options = TestServer(log);
        options.unixPath = path;
        // Setting ownUser to another user makes our own connecting user count as a foreign one.
        if (!ours) options.policy.ownUser = ::geteuid() + 1;
        NetServer server(serving, options);
        ASSERT_EQ(server.Start(), 1) << server.ListenError();
        EXPECT_EQ(server.Address(), path);
        struct stat info{};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        // Only the owner may read and write the socket file.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        RecordingHandler client;
        NetClient link(client);
        ASSERT_EQ(link.ConnectTo(UnixTarget(path)), 1);
        ASSERT_TRUE(client.WaitStatusSeen(LinkUp));
        const Bytes request = Words({0x10, 9});
        link.SendFrame(request.data(), request.size());
        // The client's first body is the wide hello's answer and the second is the echo.
        if (ours) {
            ASSERT_TRUE(client.WaitBodies(2));
            EXPECT_EQ(client.Bodies()[1], request);
        } else {
            ASSERT_TRUE(client.WaitStatus(LinkDown));
            EXPECT_TRUE(serving.Bodies().empty());
            const auto lines = log.Await(1);
            ASSERT_FALSE(lines.empty());
            // The refusal names the local user the server found on the connection.
            EXPECT_NE(lines[0].find("local user " + std::to_string(::geteuid())), std::string::npos) << lines[0];
        }
        link.Stop();
        server.Stop();
        EXPECT_NE(::lstat(path.c_str(), &info), 0) << "the socket file stays after the stop";
    }
}

TEST(NetTransport, UnixSocketReplacesAStaleSocketButNoOtherFile)
{
    test::TempDir dir("kx-net");
    const std::string path = dir.Path() + "/kx.sock";
    {
        // A socket file nobody listens on any more.
        std::string error;
        // The listening descriptor is closed at the end of this block, leaving a socket file with
        // no listener behind it.
        UniqueFd stale = ListenUnix(path, error);
        ASSERT_TRUE(stale.Valid()) << error;
    }
    RecordingHandler serving;
    LogLines log;
    ServerOptions options = TestServer(log);
    options.unixPath = path;
    {
        NetServer server(serving, options);
        EXPECT_EQ(server.Start(), 1) << server.ListenError();
        NetServer second(serving, options);
        // The first server is still listening on the path, so the second must refuse instead of
        // replacing it.
        EXPECT_EQ(second.Start(), 0) << "a socket in use was taken over";
        EXPECT_NE(second.ListenError().find("another server"), std::string::npos) << second.ListenError();
    }
    const std::string file = dir.Path() + "/plain";
    // A plain file at the path; the server must refuse it and leave it in place.
    ASSERT_EQ(std::system(("echo keep > '" + file + "'").c_str()), 0);
    options.unixPath = file;
    NetServer server(serving, options);
    EXPECT_EQ(server.Start(), 0);
    EXPECT_NE(server.ListenError().find("not a socket"), std::string::npos) << server.ListenError();
    struct stat info{};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << "the file was removed";
}

// Two pipes, as a peer on standard input and output has them.
struct PipePeer {
    UniqueFd toServer;    // the peer writes
    UniqueFd fromServer;  // the peer reads
    Channel serverSide;
    PipePeer()
    {
        // `in` carries the peer's writes to the server and `out` the server's writes back to the
        // peer.
        int in[2];
        int out[2];
        // On a failed pipe2 the constructor returns early with serverSide left as
        // default-constructed; the tests check Valid before using it.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        toServer.Reset(in[1]);
        fromServer.Reset(out[0]);
        serverSide = Channel::OfDescriptors(UniqueFd(in[0]), UniqueFd(out[1]));
    }
};

TEST(ChannelServer, ServesAPeerOnTwoPipesUntilItsInputEnds)
{
    RecordingHandler serving(true);
    LogLines log;
    PipePeer pipes;
    ASSERT_TRUE(pipes.serverSide.Valid());
    ChannelServer server(serving, TestServer(log));
    // Start takes over the pipe channel and a name for it, and returns 1 on success.
    ASSERT_EQ(server.Start(std::move(pipes.serverSide), "pipes"), 1);
    const Bytes request = Words({0x20, 5});
    const Bytes frame = Framed(request);
    ASSERT_EQ(::write(pipes.toServer.Get(), frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    Bytes answer(frame.size());
    std::size_t got = 0;
    // Reads until the whole answer is in, or until test::kWait passes with nothing readable.
    while (got < answer.size() && WaitReadable(pipes.fromServer.Get(), test::kWait)) {
        const ssize_t n = ::read(pipes.fromServer.Get(), answer.data() + got, answer.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(answer, frame);
    EXPECT_FALSE(server.Ended());
    // Closing the peer's write end ends the server's input, so the server ends.
    pipes.toServer.Reset();
    EXPECT_TRUE(server.WaitEnded(2s));
}

TEST(ChannelServer, APeerThatStopsReadingEndsItWithoutASignal)
{
    RecordingHandler serving(true);
    LogLines log;
    PipePeer pipes;
    ChannelServer server(serving, TestServer(log));
    ASSERT_EQ(server.Start(std::move(pipes.serverSide), "pipes"), 1);
    // The peer closes its read end before sending, so the server's answer goes to a pipe with no
    // reader; the server must end on the write error without the signal killing the test process.
    pipes.fromServer.Reset();
    // The server may see its output gone before the request arrives and end first: the write
    // then fails, which is as good.
    const Bytes frame = Framed(Words({0x20, 5}));
    static_cast<void>(::write(pipes.toServer.Get(), frame.data(), frame.size()));
    EXPECT_TRUE(server.WaitEnded(2s)) << "the answer to a reader that left did not end the link";
}

// Answers every request with one frame of `size` bytes, queued whole or as the served dispatch
// queues a read: its length first, then the payload asking for the flush.
class LargeAnswer : public RequestHandler {
public:
    LargeAnswer(std::size_t size, bool inPieces) : size_(size), inPieces_(inPieces) {}
    void OnLinkStatus(int /*status*/) override {}
    void OnMessage(NetEndpoint& connection, const std::uint8_t* /*body*/, std::size_t /*length*/) override
    {
        // Payload byte i is (i × 7) mod 256, e.g. byte 3 is 21; the test checks the last byte of
        // the answer against this.
        Bytes payload(size_);
        for (std::size_t i = 0; i < size_; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
        if (!inPieces_) {
            connection.SendFrame(payload.data(), payload.size());
            return;
        }
        // The length prefix is queued first, then the payload is moved into the queue.
        const auto prefix = FrameLength(static_cast<std::uint32_t>(size_));
        (void)connection.SendPiece(prefix.data(), prefix.size(), 0);
        (void)connection.SendPieceOwned(std::move(payload), 1);
    }

private:
    std::size_t size_;
    bool inPieces_;
};

struct EndingInputCase {
    const char* name;
    std::size_t answer;  // far more than a pipe holds, so the answer is part-way out at the end
    bool inPieces;
};

class PipePeerEndsItsInput : public testing::TestWithParam<EndingInputCase> {};

// A peer on standard input and output that sends its request and closes its side at once must
// still get the answer whole: the served end may not leave it cut after its first bytes.
TEST_P(PipePeerEndsItsInput, TheAnswerPartWayOutGoesOutWholeBeforeTheEnd)
{
    const EndingInputCase& c = GetParam();
    LargeAnswer serving(c.answer, c.inPieces);
    LogLines log;
    PipePeer pipes;
    ASSERT_TRUE(pipes.serverSide.Valid());
    ChannelServer server(serving, TestServer(log));
    ASSERT_EQ(server.Start(std::move(pipes.serverSide), "pipes"), 1);
    const Bytes frame = Framed(Words({0x20, 5}));
    ASSERT_EQ(::write(pipes.toServer.Get(), frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    // The peer ends its input right after the request, before reading any of the answer.
    pipes.toServer.Reset();
    // Nothing is read until the server has seen the end of its input with the pipe full.
    std::this_thread::sleep_for(200ms);
    Bytes received;
    Bytes buffer(64 * 1024);
    const auto until = std::chrono::steady_clock::now() + test::kWait;
    while (std::chrono::steady_clock::now() < until && WaitReadable(pipes.fromServer.Get(), test::kWait)) {
        const ssize_t n = ::read(pipes.fromServer.Get(), buffer.data(), buffer.size());
        if (n <= 0) break;
        received.insert(received.end(), buffer.begin(), buffer.begin() + n);
    }
    // The answer must arrive whole: the kLengthSize prefix plus every payload byte.
    ASSERT_EQ(received.size(), kLengthSize + c.answer) << "the answer was cut at " << received.size();
    const auto prefix = FrameLength(static_cast<std::uint32_t>(c.answer));
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), received.begin()));
    // For an answer of 1 << 20 bytes the last byte is (1048575 × 7) mod 256 = 7340025 mod 256 =
    // 249.
    EXPECT_EQ(received.back(), static_cast<std::uint8_t>((c.answer - 1) * 7));
    EXPECT_TRUE(server.WaitEnded(2s));
}

// A 1 MiB answer, once queued whole and once in pieces.
INSTANTIATE_TEST_SUITE_P(Answers, PipePeerEndsItsInput,
                         testing::Values(EndingInputCase{"WholeFrame", std::size_t{1} << 20, false},
                                         EndingInputCase{"FrameInPieces", std::size_t{1} << 20, true}),
                         [](const auto& each) { return std::string(each.param.name); });

TEST(NetClientLookup, AStopReturnsAtOnceWhileTheNameLookupHangs)
{
    RecordingHandler client;
    ClientOptions options;
    // The lookup hook hangs for three seconds before giving an empty answer.
    options.lookUp = [](const std::string&) {
        std::this_thread::sleep_for(3s);
        return HostAnswer{};
    };
    NetClient link(client, options);
    ASSERT_EQ(link.Connect("a-name-whose-lookup-hangs", 1), 1);
    ASSERT_TRUE(client.WaitStatus(LinkConnecting));
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    link.Stop();
    // Stop may not wait for the hanging lookup, and reports nothing past LinkConnecting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(client.Statuses(), std::vector<int>{LinkConnecting});
}

TEST(NetClientLookup, AHostThatIsNotFoundIsSaidOnceWhileTheClientKeepsTrying)
{
    RecordingHandler client;
    ClientOptions options;
    options.retryPause = 10ms;
    // The counter is shared with the hook by shared_ptr, so it lives as long as any copy of the
    // hook does.
    auto lookups = std::make_shared<std::atomic<int>>(0);
    options.lookUp = [lookups](const std::string&) {
        ++*lookups;
        return HostAnswer{0, true, "Name or service not known"};
    };
    NetClient link(client, options);
    ASSERT_EQ(link.Connect("no-such-host", 1), 1);
    // Five lookups show the client kept retrying after the first failure.
    ASSERT_TRUE(WaitUntil([&] { return lookups->load() >= 5; }));
    link.Stop();
    // However many lookups failed, the not-found problem is reported once.
    EXPECT_EQ(client.Problems(), std::vector<LinkProblem>{LinkProblem::HostNotFound});
    EXPECT_EQ(client.Statuses(), std::vector<int>{LinkConnecting});
}

}  // namespace
}  // namespace kx
