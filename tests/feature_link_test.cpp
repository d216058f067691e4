// The link's seams for our own request families: the dispatch routes them and announces them in
// the hello ack, a request/reply call keeps its place among the classic requests, and a job runs
// beside them until it ends, is cancelled or loses its link.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/JobSlot.h"
#include "net/NetEndpoint.h"
#include "net/RemoteMemorySource.h"
#include "net/ServerFeature.h"
#include "net/Wire.h"
#include "tests/support/LoopbackLink.h"
#include "tests/support/LoopbackPeer.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;

// A family kept for later, used here only: 0x1D0 n -> n chunks 0x1D1 (index), done 0x81D0 (n);
// 0x1D8 starts a job that sends a chunk every millisecond until cancelled (or 5,000 chunks),
// then its done 0x81D8 (chunks sent, cancelled).
constexpr std::uint32_t kCount = 0x1D0;
constexpr std::uint32_t kCountChunk = 0x1D1;
constexpr std::uint32_t kCountDone = 0x81D0;
constexpr std::uint32_t kTicker = 0x1D8;
constexpr std::uint32_t kTickerChunk = 0x1D9;
constexpr std::uint32_t kTickerDone = 0x81D8;
constexpr std::uint32_t kTestFlag = 1u << 6;
constexpr int kTickerMost = 5000;

void Send(NetEndpoint& connection, const Bytes& body)
{
    (void)connection.SendFrame(body.data(), body.size());
}

class TestFeature final : public ServerFeature {
public:
    [[nodiscard]] std::uint32_t Flag() const override { return kTestFlag; }
    [[nodiscard]] bool Handles(std::uint32_t type) const override { return type == kCount || type == kTicker; }
    void OnRequest(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body,
                   const ServeContext& /*context*/) override
    {
        if (body.size() < 8) return;
        if (wire::GetU32(body.data()) == kCount) {
            const std::uint32_t n = wire::GetU32(body.data() + 4);
            for (std::uint32_t i = 0; i < n; ++i) Send(connection, Words({kCountChunk, i}));
            Send(connection, Words({kCountDone, n}));
            return;
        }
        auto work = [&connection](const std::atomic<bool>& cancelled) {
            std::uint32_t sent = 0;
            while (!cancelled.load() && sent < kTickerMost) {
                Send(connection, Words({kTickerChunk, sent++}));
                std::this_thread::sleep_for(1ms);
            }
            Send(connection, Words({kTickerDone, sent, cancelled.load() ? 1u : 0u}));
        };
        if (jobs == nullptr) {
            std::atomic<bool> never{false};
            work(never);
        } else if (!jobs->Start(work)) {
            Send(connection, Words({kTickerDone, 0, 2}));  // busy
        }
    }
};

// Collects a job's frames; every wait is bounded.
class RecordingJob final : public RemoteJobSink {
public:
    void OnJobFrame(std::span<const std::uint8_t> body) override
    {
        std::lock_guard guard(lock_);
        frames_.emplace_back(body.begin(), body.end());
        changed_.notify_all();
    }
    void OnJobLinkLost() override
    {
        std::lock_guard guard(lock_);
        lost_ = true;
        changed_.notify_all();
    }
    bool WaitFor(const std::function<bool(const std::vector<Bytes>&, bool)>& done)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kWait, [&] { return done(frames_, lost_); });
    }
    std::vector<Bytes> Frames()
    {
        std::lock_guard guard(lock_);
        return frames_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Bytes> frames_;
    bool lost_ = false;
};

bool EndsWithDone(const std::vector<Bytes>& frames)
{
    return !frames.empty() && wire::GetU32(frames.back().data()) == kTickerDone;
}

class FeatureLink : public LinkedSourceTest {
protected:
    void Link(bool served, bool wideServer = true, RemoteTimings timings = {10ms, 500, 500})
    {
        LoopbackOptions options;
        options.wideServer = wideServer;
        if (served) options.addFeatures = [](ServerDispatch& d) { d.AddFeature(std::make_unique<TestFeature>()); };
        LinkWith(options, timings);
    }
};

TEST_F(FeatureLink, TheAckAnnouncesExactlyTheFamiliesServed)
{
    struct Case {
        bool served;
        bool wideServer;
        bool announced;
    };
    for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        SCOPED_TRACE(testing::Message() << "served " << c.served << " wide " << c.wideServer);
        Link(c.served, c.wideServer);
        EXPECT_EQ(remote->PeerHas(kTestFlag), c.announced);
        EXPECT_FALSE(remote->PeerHas(peer_flag::kSearch));
        link->Stop();
    }
}

TEST_F(FeatureLink, ARequestKeepsItsPlaceAmongTheClassicOnes)
{
    Link(true);
    ASSERT_EQ(remote->SelectProcess(kServedPid), 1);
    for (const std::uint32_t n : {0u, 1u, 300u}) {
        std::vector<std::uint32_t> seen;
        const auto done = remote->Transact(
            Words({kCount, n}), kCountChunk, kCountDone,
            [&](std::span<const std::uint8_t> chunk) { seen.push_back(wire::GetU32(chunk.data() + 4)); },
            remote->Tries());
        ASSERT_TRUE(done.has_value()) << n;
        EXPECT_EQ(wire::GetU32(done->data() + 4), n);
        ASSERT_EQ(seen.size(), n);
        for (std::uint32_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], i);
        // The classic request after it is answered by its own reply.
        ASSERT_EQ(remote->ReadRegion(0x10000), 1);
        EXPECT_EQ(remote->dump.current.length(), 0x4000u);
    }
}

TEST_F(FeatureLink, ARequestThePeerDoesNotServeTimesOutAndTheNextRequestIsAnswered)
{
    Link(false, true, {10ms, 20, 20});
    const auto done = remote->Transact(Words({kCount, 3}), kCountChunk, kCountDone, nullptr, remote->Tries());
    EXPECT_FALSE(done.has_value());
    ASSERT_EQ(remote->SelectProcess(kServedPid), 1);
    EXPECT_EQ(remote->regionCount(), 3u);
}

TEST_F(FeatureLink, AJobRunsBesideOtherRequestsAndEndsWhenCancelled)
{
    Link(true);
    ASSERT_EQ(remote->SelectProcess(kServedPid), 1);
    auto job = std::make_shared<RecordingJob>();
    ASSERT_TRUE(remote->StartJob(Words({kTicker, 0}), kTickerChunk, kTickerDone, job));
    ASSERT_TRUE(job->WaitFor([](const std::vector<Bytes>& f, bool) { return f.size() >= 3; }));
    // A second job waits for the first to end.
    EXPECT_FALSE(remote->StartJob(Words({kTicker, 0}), kTickerChunk, kTickerDone, std::make_shared<RecordingJob>()));
    // The job does not hold up the classic requests.
    ASSERT_EQ(remote->ReadRegion(0x10000), 1);
    EXPECT_EQ(remote->dump.current.length(), 0x4000u);

    remote->CancelJob();
    ASSERT_TRUE(job->WaitFor([](const std::vector<Bytes>& f, bool) { return EndsWithDone(f); }));
    const auto frames = job->Frames();
    const Bytes& done = frames.back();
    EXPECT_EQ(wire::GetU32(done.data() + 8), 1u) << "the done frame says cancelled";
    EXPECT_LT(wire::GetU32(done.data() + 4), static_cast<std::uint32_t>(kTickerMost));
    EXPECT_EQ(frames.size(), wire::GetU32(done.data() + 4) + 1u) << "every chunk before the done frame";
    // The slot is free again.
    auto next = std::make_shared<RecordingJob>();
    ASSERT_TRUE(remote->StartJob(Words({kTicker, 0}), kTickerChunk, kTickerDone, next));
    remote->CancelJob();
    EXPECT_TRUE(next->WaitFor([](const std::vector<Bytes>& f, bool) { return EndsWithDone(f); }));
}

TEST_F(FeatureLink, AJobHearsThatItsLinkEnded)
{
    Link(true);
    auto job = std::make_shared<RecordingJob>();
    ASSERT_TRUE(remote->StartJob(Words({kTicker, 0}), kTickerChunk, kTickerDone, job));
    ASSERT_TRUE(job->WaitFor([](const std::vector<Bytes>& f, bool) { return !f.empty(); }));
    link->Break();
    EXPECT_TRUE(job->WaitFor([](const std::vector<Bytes>&, bool lost) { return lost; }));
    // The broken link leaves no job behind on the client.
    EXPECT_TRUE(remote->StartJob(Words({kTicker, 0}), kTickerChunk, kTickerDone, std::make_shared<RecordingJob>()));
}

TEST_F(FeatureLink, ARangeReaderOverAClassicReadTransfersEachRegionOnce)
{
    Link(false);
    ASSERT_EQ(remote->SelectProcess(kServedWidePid), 1);
    auto reader = remote->OpenRangeReader();
    ASSERT_NE(reader, nullptr);
    std::vector<std::uint8_t> out(0x100);
    struct Case {
        Address address;
        std::size_t size;
        bool readable;
        int transfers;  // reads the served machine makes for it
    };
    const Case cases[] = {
        {kServedHighBase + 0x10, 0x100, true, 1},     // a new region: one transfer
        {kServedHighBase + 0x2F00, 0x100, true, 0},   // the region's last bytes, from the held copy
        {kServedHighBase + 0x2F01, 0x100, false, 1},  // one byte past the region's end
        {0x10000, 0x20, true, 1},                     // another region
        {0x10020, 0x20, true, 0},                     // the same region again
        {0x20000, 0x10, false, 0},                    // nothing mapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        const int before = machine.fake->reads.load();
        out.assign(c.size, 0);
        ASSERT_EQ(reader->Read(c.address, out), c.readable);
        EXPECT_EQ(machine.fake->reads.load() - before, c.transfers);
        if (!c.readable) continue;
        for (std::size_t i = 0; i < c.size; ++i) ASSERT_EQ(out[i], FakeByteAt(c.address + i)) << i;
    }
    // The dump images were never touched.
    EXPECT_FALSE(remote->dump.current.Owns());
}

TEST(JobSlotAlone, OneJobAtATimeAndCancelStopsIt)
{
    JobSlot slot;
    std::atomic<int> loops{0};
    ASSERT_TRUE(slot.Start([&](const std::atomic<bool>& cancelled) {
        for (int i = 0; i < 100000 && !cancelled.load(); ++i) {
            ++loops;
            std::this_thread::sleep_for(1ms);
        }
    }));
    ASSERT_TRUE(WaitUntil([&] { return loops.load() > 0; }));
    EXPECT_TRUE(slot.Running());
    EXPECT_FALSE(slot.Start([](const std::atomic<bool>&) {}));
    slot.CancelAndJoin();
    EXPECT_FALSE(slot.Running());
    EXPECT_LT(loops.load(), 100000);
    // A job that ended by itself frees the slot.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(slot.Start([&](const std::atomic<bool>& cancelled) { ran = !cancelled.load(); }));
    ASSERT_TRUE(WaitUntil([&] { return !slot.Running(); }));
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(slot.Start([](const std::atomic<bool>&) {}));
}

TEST(JobSlotAlone, AJobStillEndingIsWaitedForAndARunningOneIsNot)
{
    JobSlot slot;
    std::atomic<bool> doneSent{false};
    std::atomic<bool> release{false};
    // Its done frame has gone out but its thread has not yet left the work.
    ASSERT_TRUE(slot.Start([&](const std::atomic<bool>&) {
        doneSent = true;
        for (int i = 0; i < 5000 && !release.load(); ++i) std::this_thread::sleep_for(1ms);
    }));
    ASSERT_TRUE(WaitUntil([&] { return doneSent.load(); }));
    const JobSlot::Work next = [](const std::atomic<bool>&) {};
    EXPECT_FALSE(slot.StartWhenFree(next, 30ms)) << "a job still running makes the slot busy";
    std::thread ender([&] {
        std::this_thread::sleep_for(50ms);
        release = true;
    });
    EXPECT_TRUE(slot.StartWhenFree(next, 5000ms)) << "the ending job is waited for";
    ender.join();
}

}  // namespace
}  // namespace kx::test
