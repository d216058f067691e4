// How a served connection holds up against peers that do not play along: answers that are not
// read stop the reading of requests, a peer that leaves gets no more work, a job's sender waits
// for room and stops when the peer goes, a request must complete in time, and the server's log
// neither floods nor waits on its reader.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/JobSlot.h"
#include "net/NetServer.h"
#include "net/ServerLog.h"
#include "net/Wire.h"
#include "support/LoopbackPeer.h"
#include "support/ServedLog.h"

namespace kx {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Framed;
using test::RawPeer;
using test::WaitUntil;
using test::LogLines;
using test::TestServer;
using test::Words;

// Answers every request with one frame of `answerSize` bytes that starts with the request's
// second word, and counts the requests it was handed.
class LargeAnswers : public RequestHandler {
public:
    explicit LargeAnswers(std::size_t answerSize) : answerSize_(answerSize) {}
    void OnLinkStatus(int /*status*/) override {}
    void OnMessage(NetEndpoint& connection, const std::uint8_t* body, std::size_t length) override
    {
        ++handled;
        Bytes answer(answerSize_, 0x5A);
        if (length >= 8) std::copy(body + 4, body + 8, answer.begin());
        static_cast<void>(connection.SendFrame(answer.data(), answer.size()));
    }
    std::atomic<int> handled{0};

private:
    std::size_t answerSize_;
};

Bytes Requests(int count)
{
    Bytes all;
    for (int i = 0; i < count; ++i) {
        const Bytes one = Framed(Words({0x20, static_cast<std::uint32_t>(i)}));
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

constexpr std::size_t kAnswer = 256 * 1024;
constexpr int kRequests = 300;

TEST(ServedFlow, AnswersThatAreNotReadStopTheReadingOfRequestsUntilTheyAre)
{
    LargeAnswers handler(kAnswer);
    LogLines log;
    NetServer server(handler, TestServer(log));
    ASSERT_EQ(server.Start(), 1);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    ASSERT_TRUE(peer.Send(Requests(kRequests)));
    // Not reading: the server answers until its queue is full (and the socket's buffers), then
    // leaves the rest of the requests in the socket.
    std::this_thread::sleep_for(1s);
    const int whileUnread = handler.handled.load();
    const int bound = static_cast<int>((kSendBound + 16 * 1024 * 1024) / kAnswer) + 2;
    EXPECT_LE(whileUnread, bound) << "answers piled up while the peer read nothing";
    EXPECT_GT(whileUnread, 0);
    // Reading them all: every request is answered, in order.
    for (int i = 0; i < kRequests; ++i) {
        Bytes answer;
        ASSERT_TRUE(peer.ReceiveFrame(answer)) << i;
        ASSERT_EQ(answer.size(), kAnswer);
        ASSERT_EQ(wire::GetU32(answer.data()), static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(handler.handled.load(), kRequests);
}

TEST(ServedFlow, APeerThatSendsRequestsAndLeavesGetsNoMoreWork)
{
    LargeAnswers handler(kAnswer);
    LogLines log;
    NetServer server(handler, TestServer(log));
    ASSERT_EQ(server.Start(), 1);
    {
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(server.Port()));
        ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
        ASSERT_TRUE(peer.Send(Requests(1000)));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }, 3s)) << "the connection outlived its peer";
    const int handled = handler.handled.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(handler.handled.load(), handled);
    EXPECT_LT(handled, 200) << "the requests of a peer that left were worked on";
}

// Starts a job on the first request that sends `frames` frames of 512 KiB, each after waiting
// for room, and records how it went.
class RoomJob : public RequestHandler {
public:
    explicit RoomJob(int frames) : frames_(frames) {}
    void OnLinkStatus(int /*status*/) override {}
    void OnMessage(NetEndpoint& connection, const std::uint8_t* /*body*/, std::size_t /*length*/) override
    {
        JobSlot* jobs = connection.Jobs();
        if (jobs == nullptr) return;
        static_cast<void>(jobs->Start([this, &connection](const std::atomic<bool>& cancelled) {
            const Bytes frame(512 * 1024, 0x33);
            for (int i = 0; i < frames_ && !cancelled.load(); ++i) {
                if (!connection.WaitForRoom(std::chrono::steady_clock::now() + 5s)) {
                    refused = true;
                    break;
                }
                static_cast<void>(connection.SendFrame(frame.data(), frame.size()));
                ++sent;
            }
            ended = true;
        }));
    }
    std::atomic<int> sent{0};
    std::atomic<bool> refused{false};
    std::atomic<bool> ended{false};

private:
    int frames_;
};

TEST(ServedFlow, AJobWaitsForRoomAsThePeerReadsAndStopsAtOnceWhenItLeaves)
{
    constexpr int kFrames = 60;  // 30 MiB: several times the bound
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "peer reads" : "peer leaves");
        RoomJob handler(kFrames);
        LogLines log;
        NetServer server(handler, TestServer(log));
        ASSERT_EQ(server.Start(), 1);
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(server.Port()));
        ASSERT_TRUE(peer.Send(Framed(Words({0x20, 1}))));
        if (reads) {
            for (int i = 0; i < kFrames; ++i) {
                Bytes frame;
                ASSERT_TRUE(peer.ReceiveFrame(frame)) << i;
            }
            ASSERT_TRUE(WaitUntil([&] { return handler.ended.load(); }));
            EXPECT_EQ(handler.sent.load(), kFrames);
            EXPECT_FALSE(handler.refused.load());
        } else {
            // The job fills the queue and waits; the peer goes.
            ASSERT_TRUE(WaitUntil([&] { return handler.sent.load() > 0; }));
            std::this_thread::sleep_for(300ms);
            EXPECT_LT(handler.sent.load(), kFrames) << "the job did not wait for room";
            const auto left = std::chrono::steady_clock::now();
            peer.Close();
            ASSERT_TRUE(WaitUntil([&] { return handler.ended.load(); }, 3s));
            EXPECT_LT(std::chrono::steady_clock::now() - left, 2s) << "the waiting sender missed the peer's end";
            EXPECT_TRUE(handler.refused.load());
        }
    }
}

// A served clock as fast as a test wants: 20 ms passes, idle after 30 of them (600 ms), and a
// request must complete 300 ms after its first byte.
constexpr PassTiming kServedFast{20ms, 3, 30, 300ms};

struct SlowCase {
    const char* name;
    std::chrono::milliseconds byteEvery;  // 0: nothing is sent
    bool closed;
    const char* logSays;
};

class SlowPeer : public testing::TestWithParam<SlowCase> {};

TEST_P(SlowPeer, HoldsNoSlotBeyondTheRequestClock)
{
    test::RecordingHandler serving(true);
    LogLines log;
    NetServer server(serving, TestServer(log, kServedFast));
    ASSERT_EQ(server.Start(), 1);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    // 1.5 s of the peer's pace: a 1,000-byte request a byte at a time, or one whole keep-alive
    // each time, or nothing.
    const Bytes request = Framed(Bytes(1000, 0x20));
    const bool keepAlives = std::string(GetParam().name) == "KeepAliveEveryHalfIdle";
    std::size_t at = 0;
    while (std::chrono::steady_clock::now() - start < 1500ms && GetParam().byteEvery.count() != 0) {
        const bool sent = keepAlives ? peer.Send(Framed(Words({MsgKeepAlive}))) : peer.Send({request[at++]});
        if (!sent) break;
        std::this_thread::sleep_for(GetParam().byteEvery);
    }
    if (GetParam().byteEvery.count() == 0) std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(server.ConnectionCount() == 0, GetParam().closed);
    if (GetParam().closed) {
        EXPECT_TRUE(log.Has(GetParam().logSays)) << GetParam().logSays;
    }
    EXPECT_TRUE(serving.Bodies().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paces, SlowPeer,
    testing::Values(SlowCase{"ByteEveryTenthOfASecond", 100ms, true, "not complete within"},
                    SlowCase{"Silent", 0ms, true, "no request and no answer taken"},
                    SlowCase{"KeepAliveEveryHalfIdle", 300ms, false, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ServedLog, RefusalsAreSaidOncePerAddressThenCounted)
{
    test::RecordingHandler serving(true);
    LogLines log;
    ServerOptions options = TestServer(log);
    options.logLimits.summaryPeriod = 300ms;
    options.socketOwner = [](const Ipv4Endpoint&, const Ipv4Endpoint&) { return std::optional<uid_t>(::geteuid() + 1); };
    NetServer server(serving, options);
    ASSERT_EQ(server.Start(), 1);
    constexpr int kPeers = 60;
    for (int i = 0; i < kPeers; ++i) {
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(server.Port()));
        EXPECT_TRUE(peer.SeesClose());
    }
    // Every refusal is accounted for: first lines count one each, summaries their number.
    const auto counted = [&] {
        int total = 0;
        for (const auto& line : log.Get()) {
            if (line.find("refused 127.0.0.1: ") == 0) ++total;
            if (line.find("refused ") == 0 && line.find(" more connections from 127.0.0.1") != std::string::npos) {
                total += std::stoi(line.substr(8));
            }
        }
        return total;
    };
    ASSERT_TRUE(WaitUntil([&] { return counted() == kPeers; }, 5s)) << counted();
    EXPECT_LE(log.Get().size(), 10u) << "a line per refusal";
    EXPECT_TRUE(serving.Bodies().empty());
}

// A log sink that blocks until released, as a pipe nobody reads. The writer keeps it alive: a
// stop may leave the writer behind.
struct BlockedSink {
    std::mutex lock;
    std::condition_variable released;
    bool open = false;
    void Wait()
    {
        std::unique_lock guard(lock);
        released.wait(guard, [this] { return open; });
    }
    void Release()
    {
        {
            const std::lock_guard guard(lock);
            open = true;
        }
        released.notify_all();
    }
};

TEST(ServedLog, AReaderThatReadsNothingStopsNeitherAcceptingNorServingNorTheStop)
{
    auto blocked = std::make_shared<BlockedSink>();
    test::RecordingHandler serving(true);
    ServerOptions options;
    options.port = 0;
    options.stopWait = 2s;
    options.log = [blocked](const std::string&) { blocked->Wait(); };
    options.logLimits.queuedLines = 8;
    auto server = std::make_unique<NetServer>(serving, options);
    ASSERT_EQ(server->Start(), 1);
    // Many peers, each a line or more, while the first line is stuck.
    for (int i = 0; i < 40; ++i) {
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(server->Port()));
    }
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server->Port()));
    const Bytes request = Words({0x10, 7});
    ASSERT_TRUE(peer.Send(Framed(request)));
    Bytes answer;
    ASSERT_TRUE(peer.ReceiveFrame(answer, 3s)) << "the server went deaf behind its log";
    EXPECT_EQ(answer, request);
    const auto stopping = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
    blocked->Release();
}

TEST(ServedLog, LinesBeyondTheQueueAreDroppedAndTheDropIsSaid)
{
    BlockedSink blocked;
    std::vector<std::string> seen;
    std::mutex seenLock;
    ServerLog::Limits limits;
    limits.queuedLines = 10;
    ServerLog log(
        [&](const std::string& line) {
            blocked.Wait();
            const std::lock_guard guard(seenLock);
            seen.push_back(line);
        },
        limits);
    for (int i = 0; i < 100; ++i) log.Say("line " + std::to_string(i));
    // One line is with the writer; ten wait; the rest are dropped.
    EXPECT_GE(log.Dropped(), 89u);
    EXPECT_LE(log.Dropped(), 90u);
    blocked.Release();
    ASSERT_TRUE(WaitUntil([&] {
        const std::lock_guard guard(seenLock);
        return !seen.empty() && seen.back().find("log lines were dropped") != std::string::npos;
    }));
    const std::lock_guard guard(seenLock);
    EXPECT_EQ(seen.back(), std::to_string(log.Dropped()) + " log lines were dropped (the log is read too slowly)");
    EXPECT_EQ(seen.size(), 100 - log.Dropped() + 1);
}

}  // namespace
}  // namespace kx
