/*
 * Tests RemoteMemorySource in two ways. One goes through a LoopbackLink to a served fake machine;
 * the other feeds scripted replies straight into the source's handler while an operation waits on
 * another thread. The fixture's Link builds the source, joins it to the served source and starts
 * the link, and TearDown stops the link. The cases cover wide and classic address modes, time-outs
 * that leave outputs alone, late or foreign replies, link drops, streamed reads, and the outcome
 * each failure reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/RemoteMemorySource.h"
#include "net/SendQueue.h"
#include "tests/support/LoopbackLink.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;

// Records every link status under a mutex, since reports may come from the link's own threads.
// Progress reports go into two atomic counters, and tests compare counts taken before and after an
// operation to tell whether it sent anything and how many tries it waited.
class RecordingOwner : public RemoteSourceOwner {
public:
    void OnRemoteLinkStatus(int status) override
    {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    }
    // The conditional yields the chosen atomic as an lvalue, so one increment bumps either the
    // done count or the step count.
    void ReportLinkProgress(bool done) override { ++(done ? progressDone : progressSteps); }

    // Returns a copy taken under the lock, so the caller compares a stable vector.
    std::vector<int> Statuses()
    {
        std::lock_guard lock(mutex);
        return statuses;
    }

    std::mutex mutex;
    std::vector<int> statuses;
    std::atomic<int> progressSteps{0};
    std::atomic<int> progressDone{0};
};

// Waits end on the reply, so a patient source costs nothing where replies come; the short one
// is for the time-outs themselves.
constexpr RemoteTimings kPatient{10ms, 500, 500};
// The time-out test checks that a silent wait lasts at least tryPeriod times tries: 10 ms × 30 =
// 300 ms here. kPatient allows 10 ms × 500 but ends as soon as a reply is stored.
constexpr RemoteTimings kShort{10ms, 30, 40};

// True only when the image is exactly `length` bytes long and each byte equals FakeByteAt of its
// own address. A short, long or stale image fails; for example, a read from 0x10010 of 0x3FF0
// bytes must match FakeByteAt(0x10010) through FakeByteAt(0x13FFF).
bool BytesAre(const DumpImage& image, Address from, Address length)
{
    if (image.length() != length) return false;
    for (Address i = 0; i < length; ++i) {
        if (image.data()[i] != FakeByteAt(from + i)) return false;
    }
    return true;
}

class RemoteSource : public ::testing::Test {
protected:
    // Each test calls this first, and the streamed-read test calls it again in each round after
    // stopping the previous link. The source is made before the link because the link takes
    // references to it and to the served source.
    void Link(LoopbackOptions options = {}, RemoteTimings timings = kPatient)
    {
        remote = std::make_unique<RemoteMemorySource>(&owner, timings);
        link = std::make_unique<LoopbackLink>(*remote, *served.source, options);
        link->Start();
    }
    // Stops the link's traffic before the members are destroyed. The link is declared last, so it
    // is also destroyed before the source and the served machine it refers to.
    void TearDown() override
    {
        if (link) link->Stop();
    }

    ServedMachine served = MakeServedMachine();
    RecordingOwner owner;
    std::unique_ptr<RemoteMemorySource> remote;
    std::unique_ptr<LoopbackLink> link;
};

TEST_F(RemoteSource, WidePeerServesEveryOperationAboveFourGigabytes)
{
    Link();
    // Both ends speak wide by default, which shows twelve address digits.
    ASSERT_TRUE(remote->IsWide());
    EXPECT_EQ(remote->AddressDigits(), 12);

    ASSERT_EQ(remote->RefreshProcessList(), 2u);
    EXPECT_EQ(remote->osVersion, served.source->osVersion);
    EXPECT_EQ(remote->processes[1].processId, kServedWidePid);
    EXPECT_EQ(remote->processes[1].name.View(), "wide");

    ASSERT_EQ(remote->SelectProcess(kServedWidePid), 1);
    EXPECT_EQ(remote->GetSelectedProcess(), kServedWidePid);
    ASSERT_EQ(remote->regionCount(), 4u);
    EXPECT_EQ(remote->regions[3].baseAddress, kServedHighBase);
    ASSERT_EQ(remote->moduleCount(), 2u);
    EXPECT_EQ(remote->modules[1].path.View(), "/usr/lib/libwide.so");

    ASSERT_EQ(remote->ReadRegion(kServedHighBase + 0x10), 1);
    EXPECT_TRUE(BytesAre(remote->dump.current, kServedHighBase + 0x10, 0x3000 - 0x10));

    std::string name;
    ASSERT_EQ(remote->LookupMappedFileName(kServedHighBase, name), 1);
    EXPECT_EQ(name, "/usr/lib/libwide.so");
    ASSERT_EQ(remote->GetProcessName(kServedPid, name), 1);
    EXPECT_EQ(name, "init");

    // The pair at the third byte has a first field of 0 and is skipped. Each pair covers one
    // address from the start, so the log holds 0x55 at base+1 and 0x77 at base+3, and nothing at
    // base+2.
    const std::vector<WritePair> pairs = {{1, 0x55}, {0, 0x66}, {1, 0x77}};
    ASSERT_EQ(remote->WriteBytes(kServedHighBase + 1, pairs), 1);
    const std::vector<FakeWrite> expected = {{kServedWidePid, kServedHighBase + 1, 0x55},
                                             {kServedWidePid, kServedHighBase + 3, 0x77}};
    EXPECT_EQ(served.fake->WriteLog(), expected);
    // Counts pieces the client endpoint handled outside its socket lock; none may appear.
    EXPECT_EQ(link->ClientEndpoint().piecesOutsideSocketLock.load(), 0);
}

// Picks which side of the loopback speaks wide. readOnly sets the served dispatch to refuse
// writes, as ReadOnlyPeerRefusesWrites shows.
LoopbackOptions Options(bool wideClient, bool wideServer, bool readOnly = false)
{
    LoopbackOptions o;
    o.wideClient = wideClient;
    o.wideServer = wideServer;
    o.dispatch.readOnly = readOnly;
    return o;
}

struct ClassicCase {
    std::string name;
    LoopbackOptions options;
};

// Lets gtest print a case by its name.
void PrintTo(const ClassicCase& c, std::ostream* os)
{
    *os << c.name;
}

// Both parameter rows expect a classic link, so one classic side is enough to make the whole link
// classic.
class RemoteClassic : public RemoteSource, public ::testing::WithParamInterface<ClassicCase> {};

TEST_P(RemoteClassic, SpeaksClassicAndSeesOnlyThirtyTwoBitEntries)
{
    Link(GetParam().options);
    EXPECT_FALSE(remote->IsWide());
    EXPECT_EQ(remote->AddressDigits(), 8);

    ASSERT_EQ(remote->SelectProcess(kServedWidePid), 1);
    ASSERT_EQ(remote->regionCount(), 2u);
    // Only entries below 4 GiB are seen: the wide process's 4 regions shrink to 2 and its 2
    // modules to 1.
    EXPECT_EQ(remote->regions[1].baseAddress, 0xFFFF0000u);
    EXPECT_EQ(remote->moduleCount(), 1u);

    ASSERT_EQ(remote->ReadRegion(0x10000), 1);
    EXPECT_TRUE(BytesAre(remote->dump.current, 0x10000, 0x2000));
    // A classic request has no room for a wider address: refused without a request.
    const int stepsBefore = owner.progressDone.load();
    EXPECT_EQ(remote->ReadRegion(kServedHighBase), 0);
    EXPECT_EQ(owner.progressDone.load(), stepsBefore);
    // The name is preset to show that a refused lookup leaves the output as it was, unlike a
    // lookup the peer answers with nothing, which empties it.
    std::string name = "kept";
    EXPECT_EQ(remote->LookupMappedFileName(kServedHighBase, name), 0);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(remote->WriteBytes(kServedHighBase, std::vector<WritePair>{{1, 1}}), 0);
    EXPECT_TRUE(served.fake->WriteLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Peers, RemoteClassic,
                         ::testing::Values(ClassicCase{"ClassicServer", Options(true, false)},
                                           ClassicCase{"ClassicClientHello", Options(false, true)}),
                         [](const auto& row) { return row.param.name; });

// An answer of nothing differs from no answer: here the peer replied, so the text is cleared.
TEST_F(RemoteSource, NameLookupsEmptyTheTextWhenThePeerFindsNothing)
{
    Link();
    std::string name = "unchanged";
    EXPECT_EQ(remote->GetProcessName(kServedMissingPid, name), 0);
    EXPECT_EQ(name, "");
    ASSERT_EQ(remote->SelectProcess(kServedPid), 1);
    name = "unchanged";
    EXPECT_EQ(remote->LookupMappedFileName(0x10000, name), 0);
    EXPECT_EQ(name, "");
}

TEST_F(RemoteSource, ASilentPeerTimesOutAfterItsTriesAndLeavesOutputsAlone)
{
    Link();
    ASSERT_EQ(remote->RefreshProcessList(), 2u);
    ASSERT_EQ(remote->SelectProcess(kServedPid), 1);
    // The regions are copied before replies stop, to prove that later failures leave them
    // unchanged.
    const auto regions = remote->regions;
    link->DropReplies(true);
    remote->SetTimings(kShort);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(remote->RefreshProcessList(), 0u);
    // Silence is waited out to the full tryPeriod × tries before the list refresh returns 0.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kShort.tryPeriod * kShort.tries);

    const int steps = owner.progressSteps.load();
    const int dones = owner.progressDone.load();
    EXPECT_EQ(remote->SelectProcess(kServedWidePid), 0);
    // A silent wait reports one progress step per try and one done report at its end.
    EXPECT_EQ(owner.progressSteps.load() - steps, kShort.tries);
    EXPECT_EQ(owner.progressDone.load() - dones, 1);
    // The selection is taken before the request goes out, so it holds even though the map never
    // arrived and the old regions remain.
    EXPECT_EQ(remote->GetSelectedProcess(), kServedWidePid) << "the new selection stays";
    EXPECT_EQ(remote->regions, regions);

    std::string name = "unchanged";
    EXPECT_EQ(remote->GetProcessName(kServedPid, name), 0);
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(remote->WriteBytes(0x10000, std::vector<WritePair>{{1, 1}}), 0);

    // An image holding bytes keeps them through a read nobody answers.
    DumpImage& current = remote->dump.current;
    // The image is filled with four 0xAB bytes so the unanswered read can be shown to keep them. A
    // read the peer refuses empties the image instead.
    ASSERT_TRUE(current.Allocate(4));
    std::fill_n(current.mutableData(), 4, std::uint8_t{0xAB});
    current.SetLength(4);
    EXPECT_EQ(remote->ReadRegion(0x10000), 0);
    ASSERT_EQ(current.length(), 4u);
    EXPECT_EQ(current.data()[3], 0xAB);
}

TEST_F(RemoteSource, ALateReplyIsNeverTakenAsTheAnswerToTheNextRequest)
{
    Link();
    ASSERT_EQ(remote->SelectProcess(kServedPid), 1);
    // Held replies are queued rather than delivered until HoldReplies(false).
    link->HoldReplies(true);
    remote->SetTimings(kShort);
    EXPECT_EQ(remote->ReadRegion(0x10010), 0);  // its answer is held back: a time-out
    remote->SetTimings(kPatient);

    // The next read waits while the late answer and then its own arrive.
    std::atomic<int> result{-1};
    const int steps = owner.progressSteps.load();
    // The read runs on its own thread because it blocks until the held replies are released.
    std::thread reader([&] { result = remote->ReadRegion(0x7F0000); });
    // Once the second read waits, its request is out; give the link a moment to queue the answer.
    for (int i = 0; i < 200 && owner.progressSteps.load() == steps; ++i) std::this_thread::sleep_for(1ms);
    // The extra pause lets the second request reach the peer, so its answer is queued behind the
    // late one.
    std::this_thread::sleep_for(30ms);
    link->HoldReplies(false);
    reader.join();
    ASSERT_EQ(result.load(), 1);
    // The bytes must come from 0x7F0000; the late 0x10010 answer arrived first and was passed
    // over.
    EXPECT_TRUE(BytesAre(remote->dump.current, 0x7F0000, 0x2000)) << "length " << remote->dump.current.length();
}

TEST_F(RemoteSource, ALateReplyToAnotherKindDoesNotDisturbTheNextRequest)
{
    Link();
    link->HoldReplies(true);
    remote->SetTimings(kShort);
    EXPECT_EQ(remote->RefreshProcessList(), 0u);
    remote->SetTimings(kPatient);
    std::atomic<int> result{-1};
    const int steps = owner.progressSteps.load();
    std::thread selector([&] { result = remote->SelectProcess(kServedPid); });
    for (int i = 0; i < 200 && owner.progressSteps.load() == steps; ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    link->HoldReplies(false);
    selector.join();
    EXPECT_EQ(result.load(), 1);
    // Three regions belong to the process; the late list reply, whose kind differs, must not count
    // as the map.
    EXPECT_EQ(remote->regionCount(), 3u);
    EXPECT_EQ(remote->processCount(), 0u) << "the late list is dropped, not stored";
}

TEST_F(RemoteSource, TheWaitEndsAsSoonAsTheReplyIsStored)
{
    // With 2 s per try, finishing within 1 s shows the stored reply woke the wait rather than the
    // next tick.
    Link({}, RemoteTimings{2s, 5, 5});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(remote->SelectProcess(kServedPid), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the reply did not wake the wait";
}

TEST_F(RemoteSource, ReportsTheLinksStatesAndForgetsTheWideModeWhenItEnds)
{
    Link();
    EXPECT_TRUE(remote->IsWide());
    // Breaking the link reports LinkDown and drops wide mode, so the digits fall back to 8.
    link->Break();
    EXPECT_FALSE(remote->IsWide());
    EXPECT_EQ(remote->AddressDigits(), 8);
    const std::vector<int> expected = {LinkConnecting, LinkUp, LinkDown};
    EXPECT_EQ(owner.Statuses(), expected);
    remote->Handler().OnLinkStatus(7);  // not a status: ignored
    EXPECT_EQ(owner.Statuses(), expected);
}

TEST_F(RemoteSource, ReadOfARegionThePeerCannotSendFailsWithAnEmptyImage)
{
    Link();
    ASSERT_EQ(remote->SelectProcess(kServedWidePid), 1);
    // The image is given 16 bytes first to show that a refused read empties it, whereas silence
    // keeps them.
    ASSERT_TRUE(remote->dump.current.Allocate(16));
    remote->dump.current.SetLength(16);
    EXPECT_EQ(remote->ReadRegion(kServedHugeBase), 0);
    EXPECT_EQ(remote->dump.current.length(), 0u);
}

TEST_F(RemoteSource, ReadOfARegionThatGoesAwayPartWayKeepsNoneOfItsBytes)
{
    constexpr Address kBase = 0x2000'0000;
    // The region spans two send windows, and only its last byte fails to read, so the failure
    // falls after the first window has already gone out.
    constexpr Address kSize = 2 * SendQueue::kSourceWindow;
    FakeProcess* wide = served.fake->Find(kServedWidePid);
    ASSERT_NE(wide, nullptr);
    wide->regions.push_back(Committed(kBase, kSize));
    wide->readFailures.push_back({kBase + kSize - 1, kBase + kSize});
    Link();
    ASSERT_EQ(remote->SelectProcess(kServedWidePid), 1);
    EXPECT_EQ(remote->ReadRegion(kBase), 0);
    EXPECT_EQ(remote->dump.current.length(), 0u) << "the zeros sent for the lost part are no data";
    // A following ordinary read succeeds, so the partial failure left no state behind.
    EXPECT_EQ(remote->ReadRegion(0xFFFF0000), 1) << "the next read is answered as usual";
    EXPECT_TRUE(BytesAre(remote->dump.current, 0xFFFF0000, 0x10000));
}

TEST_F(RemoteSource, ReadOnlyPeerRefusesWrites)
{
    // Both sides are wide and the served dispatch is read-only.
    Link(Options(true, true, true));
    ASSERT_EQ(remote->SelectProcess(kServedPid), 1);
    EXPECT_EQ(remote->WriteBytes(0x10000, std::vector<WritePair>{{1, 0x90}}), 0);
    EXPECT_TRUE(served.fake->WriteLog().empty());
}

TEST(RemoteSourceAlone, WithoutAClientEveryOperationFailsAtOnce)
{
    RecordingOwner owner;
    // 1 s × 100 tries would be a long wait if any operation waited, yet all of them must finish
    // within 1 s.
    RemoteMemorySource remote(&owner, RemoteTimings{1s, 100, 300});
    EXPECT_EQ(remote.IsAvailable(), 1);
    EXPECT_EQ(remote.SelectProcessByWindowTitle("anything"), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(remote.RefreshProcessList(), 0u);
    EXPECT_EQ(remote.SelectProcess(5), 0);
    // The selection is still recorded even though no request could be sent.
    EXPECT_EQ(remote.GetSelectedProcess(), 5u);
    EXPECT_EQ(remote.ReadRegion(0x1000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // No progress step shows that nothing was tried.
    EXPECT_EQ(owner.progressSteps.load(), 0);
}

TEST_F(RemoteSource, WriteLargerThanAServerTakesIsRefusedWithoutSending)
{
    Link();
    ASSERT_EQ(remote->SelectProcess(kServedPid), 1);
    // Built from kMaxRequestBody, this write is too large for a server to take, so it must be
    // refused before sending: the server's side stays open and nothing is written.
    const std::vector<WritePair> pairs(kMaxRequestBody / 2, WritePair{1, 0});
    EXPECT_EQ(remote->WriteBytes(0x10000, pairs), 0);
    EXPECT_FALSE(link->ServerClosed());
    EXPECT_TRUE(served.fake->WriteLog().empty());
}

// A request lost before the link broke is no request of the next link: the first request after
// reconnecting, of the lost one's kind, gets its own answer.
TEST_F(RemoteSource, ARequestLostBeforeADropIsForgottenByTheNextLink)
{
    Link();
    ASSERT_EQ(remote->SelectProcess(kServedPid), 1);
    link->DropReplies(true);
    remote->SetTimings(kShort);
    EXPECT_EQ(remote->ReadRegion(0x10010), 0);
    // The drop made the read end with NoAnswer, leaving its request unanswered when the link
    // breaks.
    EXPECT_EQ(remote->LastOutcome(), RemoteOutcome::NoAnswer);
    link->Break();
    link->DropReplies(false);
    remote->SetTimings(kPatient);
    // The same link object is restarted, giving a new connection to the same source.
    link->Start();
    EXPECT_EQ(remote->ReadRegion(0x10010), 1) << "the new link's read was paired with the lost one";
    EXPECT_TRUE(BytesAre(remote->dump.current, 0x10010, 0x4000 - 0x10));
}

TEST_F(RemoteSource, ALinkThatDropsWhileAReplyIsAwaitedEndsTheWaitAtOnce)
{
    Link();
    ASSERT_EQ(remote->SelectProcess(kServedPid), 1);
    link->HoldReplies(true);
    // Ends the first wait with a time-out while its reply is held, then lets the next read wait
    // long enough to receive both the late reply and its own.
    remote->SetTimings(RemoteTimings{100ms, 100, 300});  // a 30 s wait if nothing ended it
    std::atomic<int> result{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] { result = remote->ReadRegion(0x10010); });
    // The pause lets the read send its request and start waiting before the break.
    std::this_thread::sleep_for(100ms);
    link->Break();
    reader.join();
    // Ending well under the configured wait shows that the break, and not a time-out, ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(remote->LastOutcome(), RemoteOutcome::Closed);
    EXPECT_EQ(remote->OutcomeText(remote->LastOutcome()), "closed during the reply");
}

TEST_F(RemoteSource, AStreamedReadHandsTheRegionOnInOrderAndKeepsTheImagesAlone)
{
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "classic");
        // Each round builds a fresh source and link; the server side is wide in the first round
        // and classic in the second.
        Link(Options(true, wide));
        ASSERT_EQ(remote->SelectProcess(kServedPid), 1);
        // A window is loaded into the current image first, so the stream can be shown to leave it
        // unchanged.
        ASSERT_EQ(remote->ReadRegion(0x7F0000), 1);
        std::vector<std::uint8_t> got;
        // The callback appends each piece as it arrives and returns true every time. The 0x10000
        // region is 0x4000 bytes long, so streaming from 0x10010 should deliver 0x4000 − 0x10 =
        // 0x3FF0 bytes in address order.
        const auto end = remote->StreamRegion(kServedPid, 0x10010, [&](const std::uint8_t* bytes, std::size_t size) {
            got.insert(got.end(), bytes, bytes + size);
            return true;
        });
        EXPECT_EQ(remote->LastOutcome(), RemoteOutcome::Answered);
        EXPECT_EQ(end.result, 1);
        ASSERT_EQ(end.delivered, 0x4000u - 0x10);
        ASSERT_EQ(got.size(), 0x4000u - 0x10);
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], FakeByteAt(0x10010 + i)) << i;
        EXPECT_TRUE(BytesAre(remote->dump.current, 0x7F0000, 0x2000)) << "the window shown was replaced";
        // A region that is not there: no bytes, result 0, and the link said so truthfully.
        const auto missing = remote->StreamRegion(kServedPid, 0x5000'0000, [](const std::uint8_t*, std::size_t) {
            ADD_FAILURE() << "bytes of no region";
            return true;
        });
        EXPECT_EQ(missing.result, 0);
        EXPECT_EQ(remote->LastOutcome(), RemoteOutcome::Answered);
        // The link is stopped before the next round's Link replaces the source and the link.
        link->Stop();
    }
}

// A peer scripted body by body: the request is queued on a recording endpoint nobody reads, and
// the listed replies are handed to the source's intake while the operation waits.
using Bytes = std::vector<std::uint8_t>;

// Builds a body from the wire chunk header and `records` zeroed records of `recordSize` bytes
// each. Because the header count is separate, a malformed chunk can be built: Chunk(MsgRegionData,
// 10, 9, 1) claims 10 bytes but carries 9.
Bytes Chunk(std::uint32_t type, std::uint32_t count, std::size_t records, std::size_t recordSize)
{
    const auto header = wire::EncodeChunkHeader(type, count);
    Bytes body(header.begin(), header.end());
    body.resize(body.size() + records * recordSize, 0);
    return body;
}

struct ScriptCase {
    std::string name;
    std::function<int(RemoteMemorySource&)> operation;
    std::vector<Bytes> replies;
    int result;
};

void PrintTo(const ScriptCase& c, std::ostream* os)
{
    *os << c.name;
}

class RemoteScripted : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(RemoteScripted, TakesOnlyWellFormedAnswersOfTheRightKind)
{
    RecordingEndpoint client;
    // No owner, and 10 ms × 50 tries, so a rejected reply costs about half a second before the
    // operation returns 0.
    RemoteMemorySource remote(nullptr, RemoteTimings{10ms, 50, 50});
    remote.SetClient(&client);
    std::atomic<int> result{-1};
    // The operation blocks waiting for a reply, so it runs on its own thread while this one feeds
    // replies.
    std::thread op([&] { result = GetParam().operation(remote); });
    // Waits up to about 500 ms for the request to be queued on the recording endpoint, so replies
    // never arrive before the request.
    for (int i = 0; i < 500 && !client.Pending(); ++i) std::this_thread::sleep_for(1ms);
    // Each scripted reply goes to the handler in order, as if it came from the client.
    for (const Bytes& reply : GetParam().replies) remote.Handler().OnMessage(client, reply.data(), reply.size());
    op.join();
    EXPECT_EQ(result.load(), GetParam().result);
}

// Shared operations for the cases. Each returns the source's own int result, which is 1 when
// answered.
const auto kMap = [](RemoteMemorySource& r) { return r.SelectProcess(4); };
const auto kRead = [](RemoteMemorySource& r) { return r.ReadRegion(0x1000); };
const auto kName = [](RemoteMemorySource& r) {
    std::string name;
    return r.GetProcessName(4, name);
};

INSTANTIATE_TEST_SUITE_P(
    Replies, RemoteScripted,
    ::testing::Values(
        ScriptCase{"MapAnswered",
                   kMap,
                   {Chunk(MsgRegionChunk, 1, 1, wire::kRegionEntrySize), Chunk(MsgModuleChunk, 0, 0, 0),
                    wire::EncodeResult(MsgMemoryMapDone, 1)},
                   1},
        ScriptCase{"MapWithAChunkWhoseCountDisagreesTimesOut",
                   kMap,
                   {Chunk(MsgRegionChunk, 2, 1, wire::kRegionEntrySize), Chunk(MsgModuleChunk, 0, 0, 0),
                    wire::EncodeResult(MsgMemoryMapDone, 1)},
                   0},
        ScriptCase{"WideAnswerToAClassicRequestIsTaken",
                   kMap,
                   {Chunk(MsgRegionChunkWide, 1, 1, wire::kWideRegionEntrySize), Chunk(MsgModuleChunkWide, 0, 0, 0),
                    wire::EncodeResult(MsgMemoryMapDoneWide, 1)},
                   1},
        ScriptCase{"ReadWithShortDataTimesOut",
                   kRead,
                   {Chunk(MsgRegionData, 10, 9, 1), wire::EncodeResult(MsgReadDone, 1)},
                   0},
        ScriptCase{"ReadAnswered", kRead, {Chunk(MsgRegionData, 10, 10, 1), wire::EncodeResult(MsgReadDone, 1)}, 1},
        ScriptCase{"ReplyOfAnotherKindDoesNotEndTheWait", kRead, {wire::EncodeResult(MsgWriteDone, 1)}, 0},
        ScriptCase{"NameWithoutTerminatorTimesOut",
                   kName,
                   {[] {
                       // Starts from an encoded empty name and overwrites every byte after the
                       // first four with 'x', so no terminator is left in the reply.
                       Bytes b = wire::EncodeTextReply(MsgProcessName, "");
                       std::fill(b.begin() + 4, b.end(), 'x');
                       return b;
                   }()},
                   0},
        ScriptCase{"ShortResultTimesOut", kRead, {Chunk(MsgRegionData, 0, 0, 1), Bytes{0x50, 0x80, 0, 0, 1}}, 0}),
    [](const auto& row) { return row.param.name; });

struct OutcomeCase {
    std::string name;
    std::function<int(RemoteMemorySource&)> operation;
    std::vector<Bytes> replies;
    RemoteOutcome outcome;
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class RemoteOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

// A reply that can never be taken, or that answers another request, ends the wait at once and
// says so; only silence waits the full time.
TEST_P(RemoteOutcomes, EndTheWaitAtOnceUnlessNothingCame)
{
    RecordingEndpoint client;
    // 10 ms × 200 tries gives the 2 s that the no-answer text reports.
    RemoteMemorySource remote(nullptr, RemoteTimings{10ms, 200, 200});  // 2 s
    remote.SetClient(&client);
    std::atomic<int> result{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread op([&] { result = GetParam().operation(remote); });
    // Replies are only handed in once the request is pending, so the outcome belongs to this
    // operation.
    for (int i = 0; i < 500 && !client.Pending(); ++i) std::this_thread::sleep_for(1ms);
    for (const Bytes& reply : GetParam().replies) remote.Handler().OnMessage(client, reply.data(), reply.size());
    op.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(remote.LastOutcome(), GetParam().outcome);
    // Only silence runs the full two seconds. A malformed reply or a reply meant for another
    // request must end the wait within 1 s.
    if (GetParam().outcome == RemoteOutcome::NoAnswer) {
        EXPECT_GE(took, 2s);
        EXPECT_EQ(remote.OutcomeText(remote.LastOutcome()), "no answer within 2 s");
    } else {
        EXPECT_LT(took, 1s);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, RemoteOutcomes,
    ::testing::Values(
        OutcomeCase{"Silence", kRead, {}, RemoteOutcome::NoAnswer},
        OutcomeCase{"ClassicListOverAThousand",
                    [](RemoteMemorySource& r) { return static_cast<int>(r.RefreshProcessList()); },
                    {[] {
                        // Encodes an empty classic list, then writes 1001 into the word at byte 8.
                        // The case name and the Malformed result tie that value to a classic list
                        // count over a thousand, which the source must reject.
                        Bytes b = wire::EncodeProcessList(false, 8, {});
                        wire::PutU32(b.data() + 8, 1001);
                        return b;
                    }()},
                    RemoteOutcome::Malformed},
        OutcomeCase{"ChunkWhoseCountDisagrees",
                    kMap,
                    {Chunk(MsgRegionChunk, 2, 1, wire::kRegionEntrySize)},
                    RemoteOutcome::Malformed},
        OutcomeCase{"ReplyOfAnotherRequest", kRead, {wire::EncodeResult(MsgWriteDone, 1)}, RemoteOutcome::Unasked}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kx::test
