// The search on the peer: what the server answers when it cannot search, one job at a time, a
// cancel's done frame, chunks of bounded size, and a client that hears of a lost or silent link.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "document/ServedFeatures.h"
#include "net/JobSlot.h"
#include "net/RemoteMemorySource.h"
#include "net/ServerDispatch.h"
#include "net/Wire.h"
#include "search/ProcessSearch.h"
#include "search/SearchFeature.h"
#include "search/SearchWire.h"
#include "tests/support/LoopbackLink.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/SearchRecording.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;
using namespace kx::search;

// The default pattern "00 11 22 33" compiles; tests that need a refusal pass other text.
SearchRequest Request(ProcessId pid, std::string pattern = "00 11 22 33")
{
    SearchRequest r;
    r.pid = pid;
    r.pattern.text = std::move(pattern);
    return r;
}

// Each body's first four bytes give its message type, and only done frames are decoded. A done
// frame that fails to decode fails the test but is skipped in the result.
std::vector<SearchDone> DonesIn(const RecordingEndpoint& endpoint)
{
    std::vector<SearchDone> dones;
    for (const auto& body : endpoint.Bodies()) {
        if (wire::GetU32(body.data()) != MsgSearchDone) continue;
        const auto done = DecodeSearchDone(body);
        EXPECT_TRUE(done.has_value());
        if (done) dones.push_back(*done);
    }
    return dones;
}

class Served : public ::testing::Test {
protected:
    // With onThread the search runs on the JobSlot. With nullptr the tests read the answers right
    // after Ask returns, so the request has been fully answered by then.
    void Ask(const std::vector<std::uint8_t>& body, bool onThread = false)
    {
        feature.OnRequest(endpoint, onThread ? &jobs : nullptr, body, ServeContext{*machine.source, false});
    }
    // Cancels and joins any running job so none outlives the test's endpoint and machine.
    void TearDown() override { jobs.CancelAndJoin(); }

    ServedMachine machine = MakeServedMachine();
    RecordingEndpoint endpoint;
    JobSlot jobs;
    SearchFeature feature;
};

TEST_F(Served, ASearchThatCannotRunEndsWithItsReason)
{
    // One trailing byte past a valid request makes it malformed.
    auto malformed = EncodeSearchRequest(Request(kServedPid));
    malformed.push_back(0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> body;
        DoneStatus status;
    };
    // A missing process and one that cannot be opened both end with kNoProcess. "0G" fails because
    // G is no hexadecimal digit.
    const Case cases[] = {
        {"a malformed request", malformed, DoneStatus::kMalformed},
        {"a process that does not exist", EncodeSearchRequest(Request(kServedMissingPid)), DoneStatus::kNoProcess},
        {"a process that cannot be opened", EncodeSearchRequest(Request(kServedLockedPid)), DoneStatus::kNoProcess},
        {"a pattern that does not compile", EncodeSearchRequest(Request(kServedPid, "0G")), DoneStatus::kBadPattern},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Frames from the previous case are cleared, so each case sees only its own answer.
        static_cast<void>(endpoint.Take());
        Ask(c.body);
        const auto bodies = endpoint.Bodies();
        ASSERT_EQ(bodies.size(), 1u) << "the done frame alone";
        const auto done = DecodeSearchDone(bodies[0]);
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(done->status, c.status);
        // Every refusal carries a non-empty reason in its summary.
        EXPECT_FALSE(done->summary.error.empty());
    }
}

TEST_F(Served, OneSearchAtATimeAndACancelledOneStillEnds)
{
    // The wide process holds a terabyte: its search runs until cancelled.
    Ask(EncodeSearchRequest(Request(kServedWidePid)), true);
    // At least two frames have to come in, which shows the first search is running before the
    // second request is sent.
    ASSERT_TRUE(WaitUntil([&] { return endpoint.Bodies().size() >= 2; })) << "progress chunks come while it runs";
    // The slot is taken, so this request is refused at once with kBusy and the running search goes
    // on.
    Ask(EncodeSearchRequest(Request(kServedPid)), true);
    auto dones = DonesIn(endpoint);
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_EQ(dones[0].status, DoneStatus::kBusy);
    jobs.Cancel();
    // The first done was the kBusy refusal, so the cancelled search's done is the second.
    ASSERT_TRUE(WaitUntil([&] { return DonesIn(endpoint).size() == 2; }));
    dones = DonesIn(endpoint);
    EXPECT_EQ(dones[1].status, DoneStatus::kRan);
    EXPECT_TRUE(dones[1].summary.cancelled);
    // A cancelled search reports less searched than it planned.
    EXPECT_LT(dones[1].summary.bytesSearched, dones[1].summary.bytesToSearch);
    // The slot is free for the next search, which runs to its end.
    static_cast<void>(endpoint.Take());
    Ask(EncodeSearchRequest(Request(kServedPid)), true);
    ASSERT_TRUE(WaitUntil([&] { return DonesIn(endpoint).size() == 1; }));
    EXPECT_EQ(DonesIn(endpoint)[0].status, DoneStatus::kRan);
    EXPECT_FALSE(DonesIn(endpoint)[0].summary.cancelled);
}

TEST_F(Served, ResultsComeInChunksOfBoundedSize)
{
    // Every byte of the small process's first region is a hit of ?? (with one fixed byte): many
    // hits, so many chunks.
    SearchRequest r = Request(kServedPid, "??");
    // The class [\x00-\xFF] matches every byte, so every address of the readable regions is a hit.
    r.pattern.kind = PatternKind::kExpression;
    r.pattern.text = "[\\x00-\\xFF]";
    Ask(EncodeSearchRequest(r));
    std::size_t hits = 0;
    std::size_t chunks = 0;
    for (const auto& body : endpoint.Bodies()) {
        if (wire::GetU32(body.data()) != MsgSearchResults) continue;
        ++chunks;
        // A chunk may overrun its target by at most one hit record: that record's header plus the
        // most context it can carry.
        EXPECT_LE(body.size(), kResultsChunkTarget + kHitRecordHeaderSize + kContextMost);
        const auto chunk = DecodeResultChunk(body);
        ASSERT_TRUE(chunk.has_value());
        hits += chunk->records.size();
    }
    const auto dones = DonesIn(endpoint);
    ASSERT_EQ(dones.size(), 1u);
    // 0x4000 + 0x3000 + 0x2000 = 36864 hits, one per byte of the small process's three regions.
    EXPECT_EQ(hits, 0x4000u + 0x3000u + 0x2000u) << "every byte of the three regions";
    EXPECT_EQ(dones[0].summary.hits, hits);
    // More than one chunk shows the results were split rather than sent in one body.
    EXPECT_GT(chunks, 1u);
}

// A peer that takes in what was queued only a given number of times, then never again.
class ScarceRoomEndpoint final : public RecordingEndpoint {
public:
    explicit ScarceRoomEndpoint(int rooms) : rooms_(rooms) {}
    // Each call is counted. With rooms = 2, the first two calls return true and the third and
    // every later one return false.
    bool WaitForRoom(std::chrono::steady_clock::time_point) override
    {
        ++asked;
        return rooms_-- > 0;
    }
    int asked = 0;

private:
    int rooms_;
};

TEST(ServedSearchRoom, ResultsWaitForRoomAndTheSearchStopsWhenThePeerTakesNoMore)
{
    ServedMachine machine = MakeServedMachine();
    SearchFeature feature;
    SearchRequest r = Request(kServedPid, "??");
    r.pattern.kind = PatternKind::kExpression;
    r.pattern.text = "[\\x00-\\xFF]";
    const auto body = EncodeSearchRequest(r);
    // With rooms = 1: the first wait succeeds and one chunk is sent, the second fails and the
    // search stops. That gives one chunk and two calls.
    for (const int rooms : {0, 1, 2}) {
        SCOPED_TRACE(rooms);
        ScarceRoomEndpoint endpoint(rooms);
        // Runs inline (no JobSlot), so every frame is in the endpoint once OnRequest returns. The
        // feature is reused across runs while the endpoint is new each time.
        feature.OnRequest(endpoint, nullptr, body, ServeContext{*machine.source, false});
        std::size_t chunks = 0;
        for (const auto& answer : endpoint.Bodies()) chunks += wire::GetU32(answer.data()) == MsgSearchResults;
        EXPECT_EQ(chunks, static_cast<std::size_t>(rooms)) << "a chunk went out without room";
        EXPECT_EQ(endpoint.asked, rooms + 1) << "the search went on after the peer took no more";
        const auto dones = DonesIn(endpoint);
        ASSERT_EQ(dones.size(), 1u) << "the done frame still goes out";
        // The refused room cut the search short, so fewer than all 36864 hits were found.
        EXPECT_LT(dones[0].summary.hits, 0x4000u + 0x3000u + 0x2000u);
    }
}

class PeerSearch : public ::testing::Test {
protected:
    // With the SearchFeature on the server, the route must be searching on the peer. The wide
    // process, which holds a terabyte, keeps a search running long enough for the tests to act
    // during it.
    void SetUp() override
    {
        LoopbackOptions options;
        options.addFeatures = [](ServerDispatch& d) { d.AddFeature(std::make_unique<SearchFeature>()); };
        link = std::make_unique<LoopbackLink>(remote, *machine.source, options);
        link->Start();
        ASSERT_EQ(RouteFor(remote), SearchRoute::kOnPeer);
        ASSERT_EQ(remote.SelectProcess(kServedWidePid), 1);
    }
    void TearDown() override { link->Stop(); }

    ServedMachine machine = MakeServedMachine();
    // Declared before link, so the link is destroyed first.
    RemoteMemorySource remote{nullptr, RemoteTimings{10ms, 500, 500}};
    std::unique_ptr<LoopbackLink> link;
};

TEST_F(PeerSearch, ALinkThatEndsEndsTheSearchWithAnError)
{
    RecordingSink sink;
    // The link breaks at the first progress report, while the peer's search is still running.
    sink.onProgress = [&](std::uint64_t, std::uint64_t) { link->Break(); };
    JobControl control;
    PatternQuery pattern;
    pattern.text = "00 11";
    const SearchSummary summary = SearchProcess(remote, {pattern, SearchScope{}}, sink, control);
    EXPECT_EQ(summary.error, "the link ended during the search");
    // The sink is finished exactly once, even when the search ends in an error.
    EXPECT_EQ(sink.finishes, 1);
}

TEST_F(PeerSearch, APeerThatFallsSilentEndsTheSearchWithAnError)
{
    RecordingSink sink;
    // Replies are held back from the first progress report on, so the client hears nothing more.
    sink.onProgress = [&](std::uint64_t, std::uint64_t) { link->HoldReplies(true); };
    JobControl control;
    PatternQuery pattern;
    pattern.text = "00 11";
    const auto started = std::chrono::steady_clock::now();
    // The last argument, 300ms, is how long the client waits in silence before it gives up. The
    // elapsed-time check confirms it did not give up sooner.
    const SearchSummary summary = SearchProcess(remote, {pattern, SearchScope{}}, sink, control, 300ms);
    EXPECT_EQ(summary.error, "the peer stopped answering during the search");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(sink.finishes, 1);
    // The peer was told to stop: once replies flow again its search has ended.
    link->HoldReplies(false);
}

TEST_F(PeerSearch, ProgressComesFromThePeer)
{
    RecordingSink sink;
    JobControl control;
    std::uint64_t lastTotal = 0;
    sink.onProgress = [&](std::uint64_t done, std::uint64_t total) {
        lastTotal = total;
        EXPECT_LE(done, total);
        // Cancel is requested from the third progress report on, so at least three reports arrive
        // first.
        if (sink.progressReports >= 3) control.Cancel();
    };
    PatternQuery pattern;
    pattern.text = "00 11";
    const SearchSummary summary = SearchProcess(remote, {pattern, SearchScope{}}, sink, control);
    EXPECT_TRUE(summary.cancelled);
    EXPECT_GE(sink.progressReports, 3);
    // 1 << 40 bytes: the total counts the peer's terabyte region.
    EXPECT_GT(lastTotal, Address{1} << 40) << "the peer's terabyte region counts";
    // The progress total kept by the control equals the total the summary reports.
    EXPECT_EQ(control.total.load(), summary.bytesToSearch);
}

TEST(ServedSearch, TheProgramsServerAnnouncesTheSearchInItsHelloAck)
{
    ServedMachine machine = MakeServedMachine();
    RemoteMemorySource remote(nullptr, RemoteTimings{10ms, 500, 500});
    LoopbackOptions options;
    // AddServedFeatures installs the program's own served feature set, not a single feature added
    // by hand.
    options.addFeatures = AddServedFeatures;
    LoopbackLink link(remote, *machine.source, options);
    link.Start();
    // The peer's search flag is known on the client once the link has started.
    EXPECT_TRUE(remote.PeerHas(peer_flag::kSearch));
    EXPECT_EQ(RouteFor(remote), SearchRoute::kOnPeer);
    link.Stop();
}

}  // namespace
}  // namespace kx::test
