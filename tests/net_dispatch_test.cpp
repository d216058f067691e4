/*
 * Drives ServerDispatch with requests built by the wire encoders and checks what it queues on a
 * recording endpoint: the order of reply types, their contents, and how the bytes were queued,
 * whether as owned buffers, pieces made later or small copies. The Dispatch fixture makes a new
 * dispatcher and endpoint for every Answer call but keeps one fake served machine for the whole
 * test, so the machine's read count, write log and open handles add up across calls within a test.
 * ShortOfMemory injects allocation failures into process listing, and HoldingEndpoint keeps made
 * pieces unfilled to show when a queued read opens its process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/SendQueue.h"
#include "net/ServerDispatch.h"
#include "net/Wire.h"
#include "tests/support/LoopbackLink.h"

namespace kx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each pair is a flag byte and a value byte, so the header's count is half the byte length; the
// write test shows pair i lands at address + i and only pairs flagged 1 are written.
Bytes WriteRequest(bool wide, ProcessId pid, Address address, const Bytes& pairs)
{
    Bytes b = *wire::EncodeWriteHeader(wide, pid, address, static_cast<std::uint32_t>(pairs.size() / 2));
    b.insert(b.end(), pairs.begin(), pairs.end());
    return b;
}

Bytes Address32(std::uint32_t type, ProcessId pid, Address address)
{
    return *wire::EncodeAddressRequest(type, pid, address);
}

std::vector<std::uint32_t> Types(const std::vector<Bytes>& bodies)
{
    std::vector<std::uint32_t> out;
    // A body without a readable type becomes 0xFFFFFFFF, so it fails the comparison with an
    // expected list rather than vanishing from it.
    for (const auto& b : bodies) out.push_back(wire::BodyType(b).value_or(0xFFFFFFFF));
    return out;
}

// Offset 4 is the word after the type: a done frame's result, 1 or 0, or a data frame's byte
// count.
std::uint32_t Word(const Bytes& body, std::size_t at)
{
    return wire::GetU32(body.data() + at);
}

class Dispatch : public ::testing::Test {
protected:
    std::vector<Bytes> Answer(const Bytes& request, DispatchOptions options = {})
    {
        // A new dispatcher and endpoint per call keep the piece counters to this one request,
        // while served lives on across calls.
        ServerDispatch dispatch(*served.source, options);
        RecordingEndpoint connection;
        dispatch.OnMessage(connection, request.data(), request.size());
        EXPECT_EQ(connection.piecesOutsideSocketLock.load(), 0) << "a frame was queued in pieces without the lock";
        // Copied out before the endpoint goes away, for the tests to check after Answer returns.
        ownedPieces = connection.ownedPieces.load();
        madePieces = connection.madePieces.load();
        largestCopy = connection.largestCopiedPiece.load();
        return connection.Bodies();
    }

    ServedMachine served = MakeServedMachine();
    int ownedPieces = 0;
    int madePieces = 0;
    std::size_t largestCopy = 0;
};

struct OrderCase {
    std::string name;
    Bytes request;
    std::vector<std::uint32_t> answer;
};

// Gives the case's name in failure output in place of a byte dump of the request.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class DispatchOrder : public Dispatch, public ::testing::WithParamInterface<OrderCase> {};

// Each request must bring exactly the listed reply types in that order; an empty list means the
// dispatcher answers nothing.
TEST_P(DispatchOrder, AnswersInTheProtocolsOrder)
{
    EXPECT_EQ(Types(Answer(GetParam().request)), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DispatchOrder,
    ::testing::Values(
        OrderCase{"ListProcesses", wire::EncodeTypeOnly(MsgListProcesses), {MsgProcessList}},
        OrderCase{"ListProcessesWide", wire::EncodeTypeOnly(MsgListProcessesWide), {MsgProcessListWide}},
        OrderCase{"ProcessName", wire::EncodePidRequest(MsgGetProcessName, kServedPid), {MsgProcessName}},
        OrderCase{"ProcessNameMissing", wire::EncodePidRequest(MsgGetProcessName, kServedMissingPid), {MsgProcessName}},
        OrderCase{"MapChunksThenDone",
                  wire::EncodePidRequest(MsgLoadMemoryMap, kServedPid),
                  {MsgRegionChunk, MsgModuleChunk, MsgMemoryMapDone}},
        OrderCase{"MapOfMissingProcessStillSendsBothChunks",
                  wire::EncodePidRequest(MsgLoadMemoryMap, kServedMissingPid),
                  {MsgRegionChunk, MsgModuleChunk, MsgMemoryMapDone}},
        OrderCase{"MapWide",
                  wire::EncodePidRequest(MsgLoadMemoryMapWide, kServedWidePid),
                  {MsgRegionChunkWide, MsgModuleChunkWide, MsgMemoryMapDoneWide}},
        OrderCase{"MappedName", Address32(MsgGetMappedFileName, kServedPid, 0x400000), {MsgMappedFileName}},
        OrderCase{"MappedNameWide",
                  Address32(MsgGetMappedFileNameWide, kServedWidePid, kServedHighBase),
                  {MsgMappedFileNameWide}},
        OrderCase{"ReadDataThenDone", Address32(MsgReadRegion, kServedPid, 0x10010), {MsgRegionData, MsgReadDone}},
        OrderCase{"ReadUnreadableStillSendsData",
                  Address32(MsgReadRegion, kServedPid, 0x20000),
                  {MsgRegionData, MsgReadDone}},
        OrderCase{"ReadWide",
                  Address32(MsgReadRegionWide, kServedWidePid, kServedHighBase),
                  {MsgRegionDataWide, MsgReadDoneWide}},
        OrderCase{"Write", WriteRequest(false, kServedPid, 0x10000, {1, 0x90}), {MsgWriteDone}},
        OrderCase{"WriteWide", WriteRequest(true, kServedWidePid, kServedHighBase, {1, 0x90}), {MsgWriteDoneWide}},
        OrderCase{"ReplyTypeGetsNoAnswer", wire::EncodeTypeOnly(MsgProcessList), {}},
        OrderCase{"ChunkTypeGetsNoAnswer", wire::EncodeTypeOnly(MsgRegionChunk), {}},
        OrderCase{"UnknownTypeGetsNoAnswer", wire::EncodeTypeOnly(0x70), {}},
        OrderCase{"BodyWithoutTypeGetsNoAnswer", Bytes{1, 0}, {}},
        OrderCase{"ShortReadRequestIsDropped", Bytes{0x50, 0, 0, 0, 4, 0, 0, 0}, {}},
        OrderCase{"WideReadWithClassicLengthIsDropped",
                  [] {
                      // Encoded as a classic read and then retyped as wide, so the body keeps the
                      // classic length under the wide type.
                      Bytes b = *wire::EncodeAddressRequest(MsgReadRegion, kServedPid, 0x10000);
                      wire::PutU32(b.data(), MsgReadRegionWide);
                      return b;
                  }(),
                  {}},
        OrderCase{"WriteShorterThanItsPairsIsDropped",
                  [] {
                      // Two pairs are announced and the last byte removed, so the body ends one
                      // byte short of its second pair.
                      Bytes b = WriteRequest(false, kServedPid, 0x10000, {1, 0x90, 1, 0x91});
                      b.pop_back();
                      return b;
                  }(),
                  {}}),
    [](const auto& row) { return row.param.name; });

TEST_F(Dispatch, ClassicMapSendsOnlyTheEntriesThatFitThirtyTwoBits)
{
    // The wide process holds four regions and two modules; a classic map keeps only those whose
    // addresses fit in 32 bits, here the regions at 0x10000 and 0xFFFF0000 and the module at
    // 0x400000, and still ends with a done frame saying 1.
    const auto classic = Answer(wire::EncodePidRequest(MsgLoadMemoryMap, kServedWidePid));
    ASSERT_EQ(classic.size(), 3u);
    const auto regions = wire::DecodeRegionChunk(classic[0]);
    const auto modules = wire::DecodeModuleChunk(classic[1]);
    ASSERT_TRUE(regions && modules);
    ASSERT_EQ(regions->size(), 2u);
    EXPECT_EQ((*regions)[0].baseAddress, 0x10000u);
    EXPECT_EQ((*regions)[1].baseAddress, 0xFFFF0000u);
    ASSERT_EQ(modules->size(), 1u);
    EXPECT_EQ((*modules)[0].start, 0x400000u);
    EXPECT_EQ(Word(classic[2], 4), 1u);

    // The wide map of the same process carries every region and both modules, including the one at
    // kServedHighBase.
    const auto wide = Answer(wire::EncodePidRequest(MsgLoadMemoryMapWide, kServedWidePid));
    ASSERT_EQ(wide.size(), 3u);
    const auto wideRegions = wire::DecodeRegionChunk(wide[0]);
    const auto wideModules = wire::DecodeModuleChunk(wide[1]);
    ASSERT_TRUE(wideRegions && wideModules);
    EXPECT_EQ(wideRegions->size(), 4u);
    ASSERT_EQ(wideModules->size(), 2u);
    EXPECT_EQ((*wideModules)[1].start, kServedHighBase);
    EXPECT_EQ((*wideModules)[1].path.View(), "/usr/lib/libwide.so");
}

TEST_F(Dispatch, MapOfAProcessThatCannotOpenCarriesEmptyChunksAndResultZero)
{
    // Both chunks still go out, eight bytes each, the region chunk with a zero second word, and
    // the done frame says 0.
    const auto answer = Answer(wire::EncodePidRequest(MsgLoadMemoryMap, kServedLockedPid));
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0].size(), 8u);
    EXPECT_EQ(Word(answer[0], 4), 0u);
    EXPECT_EQ(answer[1].size(), 8u);
    EXPECT_EQ(Word(answer[2], 4), 0u);
}

TEST_F(Dispatch, ProcessListCarriesTheServedMachinesCodeAndEveryOpenableProcess)
{
    const auto answer = Answer(wire::EncodeTypeOnly(MsgListProcesses));
    ASSERT_EQ(answer.size(), 1u);
    // The body's length is checked exactly, so any change to the process list's layout shows up
    // here before decoding.
    ASSERT_EQ(answer[0].size(), 264012u);
    const auto list = wire::DecodeProcessList(answer[0]);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->osCode, served.source->osVersion);
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->entries[0].processId, kServedPid);
    EXPECT_EQ(list->entries[1].name.View(), "wide");
}

TEST_F(Dispatch, NameRepliesCarryTheTextOrAnEmptyOne)
{
    // A missing process still gets a reply, with an empty text.
    const auto found = Answer(wire::EncodePidRequest(MsgGetProcessName, kServedPid));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(wire::DecodeTextReply(found[0])->View(), "init");
    const auto missing = Answer(wire::EncodePidRequest(MsgGetProcessName, kServedMissingPid));
    EXPECT_EQ(wire::DecodeTextReply(missing[0])->View(), "");
    const auto mapped = Answer(Address32(MsgGetMappedFileName, kServedPid, 0x7F0000));
    EXPECT_EQ(wire::DecodeTextReply(mapped[0])->View(), "/usr/share/init.dat");
}

TEST_F(Dispatch, ReadSendsTheRegionFromTheAddressAndMovesItsBufferIntoTheQueue)
{
    // Reading from 0x10010 brings 0x4000 - 0x10 bytes, the rest of the region from that address.
    const auto answer = Answer(Address32(MsgReadRegion, kServedPid, 0x10010));
    ASSERT_EQ(answer.size(), 2u);
    const auto data = wire::DecodeRegionData(answer[0]);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), 0x4000u - 0x10);
    // Every 97th byte is compared against the fake's pattern, spreading checks over the region
    // without visiting each byte.
    for (std::size_t i = 0; i < data->size(); i += 97) EXPECT_EQ((*data)[i], FakeByteAt(0x10010 + i)) << i;
    EXPECT_EQ(Word(answer[1], 4), 1u);
    // One owned piece and copies no larger than a length prefix and a chunk header show the
    // region's buffer was moved into the queue rather than copied.
    EXPECT_EQ(ownedPieces, 1);
    EXPECT_LE(largestCopy, wire::kLengthSize + wire::kChunkHeaderSize);
}

// A wide read goes out as it is read from the process, a window at a time; a region that goes
// away part-way still fills its announced bytes, with zeros from the failing window on, and
// says 0.
struct StreamedReadCase {
    std::string name;
    Address size;
    std::optional<Address> failAt;  // offset of a byte whose read fails
};

void PrintTo(const StreamedReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class DispatchStreamedRead : public Dispatch, public ::testing::WithParamInterface<StreamedReadCase> {};

TEST_P(DispatchStreamedRead, SendsEveryAnnouncedByteAndSaysWhetherTheyAreTheProcesss)
{
    // A fresh committed region in the wide process, added per case; gtest builds a new fixture for
    // each parameter, so regions do not pile up.
    constexpr Address kBase = 0x2000'0000;
    const StreamedReadCase& c = GetParam();
    FakeProcess* wide = served.fake->Find(kServedWidePid);
    ASSERT_NE(wide, nullptr);
    wide->regions.push_back(Committed(kBase, c.size));
    // A one-byte failing range, from kBase + failAt up to but not including the next byte.
    if (c.failAt) wide->readFailures.push_back({kBase + *c.failAt, kBase + *c.failAt + 1});
    const auto answer = Answer(Address32(MsgReadRegionWide, kServedWidePid, kBase));
    ASSERT_EQ(answer.size(), 2u);
    const auto data = wire::DecodeRegionData(answer[0]);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), c.size) << "the announced length is always filled";
    // Reads go by source windows, so a failure loses its whole window and everything after it:
    // with failAt = kSourceWindow + 0x123, goodUpTo is kSourceWindow, and with failAt = 2 *
    // kSourceWindow + 0xFFF the last 0x1000-byte window is zeros.
    const Address goodUpTo =
        c.failAt ? *c.failAt / SendQueue::kSourceWindow * SendQueue::kSourceWindow : c.size;  // the failing window's start
    // A stride of 4093 makes the samples fall at varying offsets within each window.
    for (Address i = 0; i < c.size; i += 4093) {
        EXPECT_EQ((*data)[i], i < goodUpTo ? FakeByteAt(kBase + i) : 0) << i;
    }
    EXPECT_EQ(wire::BodyType(answer[1]), MsgReadDoneWide);
    // Any failed window turns the done frame's result to 0, though the data frame is still full
    // length.
    EXPECT_EQ(Word(answer[1], 4), c.failAt ? 0u : 1u);
    EXPECT_EQ(madePieces, 1) << "the region is made as it goes out";
    EXPECT_LE(largestCopy, wire::kLengthSize + wire::kChunkHeaderSize) << "no copy of the region";
}

INSTANTIATE_TEST_SUITE_P(
    Regions, DispatchStreamedRead,
    ::testing::Values(StreamedReadCase{"SmallerThanAWindow", 0x3000, std::nullopt},
                      StreamedReadCase{"ExactlyAWindow", SendQueue::kSourceWindow, std::nullopt},
                      StreamedReadCase{"SeveralWindowsAndAPage", 3 * SendQueue::kSourceWindow + 0x1000, std::nullopt},
                      StreamedReadCase{"FailingInTheFirstWindow", 2 * SendQueue::kSourceWindow, 0x10},
                      StreamedReadCase{"FailingInTheLastByte", 2 * SendQueue::kSourceWindow + 0x1000,
                                       2 * SendQueue::kSourceWindow + 0xFFF},
                      StreamedReadCase{"FailingInTheSecondWindow", 3 * SendQueue::kSourceWindow,
                                       SendQueue::kSourceWindow + 0x123}),
    [](const auto& row) { return row.param.name; });

TEST_F(Dispatch, ReadOfARegionTooLargeForOneFrameFailsCleanly)
{
    // The region at kServedHugeBase is too large for one frame: the data frame is only eight bytes
    // with a zero length word, and the done frame says 0.
    const auto answer = Answer(Address32(MsgReadRegionWide, kServedWidePid, kServedHugeBase + 0x1000));
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].size(), 8u);
    EXPECT_EQ(Word(answer[0], 4), 0u);
    EXPECT_EQ(Word(answer[1], 4), 0u);
    EXPECT_EQ(served.fake->reads.load(), 0) << "nothing is read when the region cannot be sent";
}

TEST_F(Dispatch, ReadOfARegionPastTheReadBoundFailsCleanlyAndOneAtTheBoundIsSent)
{
    DispatchOptions bounded;
    bounded.maxReadSize = 0x4000 - 0x10;  // exactly what a read from 0x10010 brings
    const auto atBound = Answer(Address32(MsgReadRegion, kServedPid, 0x10010), bounded);
    ASSERT_EQ(atBound.size(), 2u);
    EXPECT_EQ(Word(atBound[0], 4), 0x4000u - 0x10);
    EXPECT_EQ(Word(atBound[1], 4), 1u);

    // served persists across both Answer calls, so the read count is compared against this
    // snapshot rather than zero.
    const int readsBefore = served.fake->reads.load();
    // From 0x1000F the region gives 0x3FF1 bytes, one over the bound, so it is refused before any
    // read.
    const auto past = Answer(Address32(MsgReadRegion, kServedPid, 0x1000F), bounded);
    ASSERT_EQ(past.size(), 2u);
    EXPECT_EQ(past[0].size(), 8u);
    EXPECT_EQ(Word(past[1], 4), 0u);
    EXPECT_EQ(served.fake->reads.load(), readsBefore);
}

TEST_F(Dispatch, WritesFlaggedPairsOnlyAndReadOnlyRefusesEveryWrite)
{
    // Three pairs: 0x90 flagged 1 for 0x10000, 0x11 flagged 0 for 0x10001, 0xC3 flagged 1 for
    // 0x10002; the expected log below holds only the first and third.
    const Bytes request = WriteRequest(false, kServedPid, 0x10000, {1, 0x90, 0, 0x11, 1, 0xC3});
    // The read-only run comes first, so the empty write log shows the refusal wrote nothing before
    // the second run writes.
    const auto refused = Answer(request, DispatchOptions{.readOnly = true});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(Word(refused[0], 4), 0u);
    EXPECT_TRUE(served.fake->WriteLog().empty());

    const auto written = Answer(request);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(Word(written[0], 4), 1u);
    const std::vector<FakeWrite> expected = {{kServedPid, 0x10000, 0x90}, {kServedPid, 0x10002, 0xC3}};
    EXPECT_EQ(served.fake->WriteLog(), expected);
}

TEST_F(Dispatch, WideWriteReachesAboveFourGigabytes)
{
    const auto answer = Answer(WriteRequest(true, kServedWidePid, kServedHighBase + 1, {1, 0x55}));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(Word(answer[0], 4), 1u);
    const std::vector<FakeWrite> expected = {{kServedWidePid, kServedHighBase + 1, 0x55}};
    EXPECT_EQ(served.fake->WriteLog(), expected);
}

TEST_F(Dispatch, TwoConnectionsAskingAtOnceGetCompleteIndependentAnswers)
{
    // One dispatcher is shared by both threads, each with its own endpoint, so the checks below
    // show that concurrent requests neither mix nor cut each other's replies.
    ServerDispatch dispatch(*served.source);
    constexpr int kRounds = 20;
    RecordingEndpoint a;
    RecordingEndpoint b;
    const Bytes list = wire::EncodeTypeOnly(MsgListProcesses);
    const Bytes map = wire::EncodePidRequest(MsgLoadMemoryMapWide, kServedWidePid);
    const auto run = [&](RecordingEndpoint& e, const Bytes& request) {
        for (int i = 0; i < kRounds; ++i) dispatch.OnMessage(e, request.data(), request.size());
    };
    std::thread ta([&] { run(a, list); });
    std::thread tb([&] { run(b, map); });
    ta.join();
    tb.join();
    const auto listAnswers = a.Bodies();
    ASSERT_EQ(listAnswers.size(), static_cast<std::size_t>(kRounds));
    for (const auto& body : listAnswers) EXPECT_EQ(body, listAnswers.front());
    const auto mapAnswers = b.Bodies();
    ASSERT_EQ(mapAnswers.size(), 3u * kRounds);
    // Each round sends region, module and done bodies, so body i must equal the first round's body
    // at i % 3.
    for (std::size_t i = 0; i < mapAnswers.size(); ++i) EXPECT_EQ(mapAnswers[i], mapAnswers[i % 3]) << i;
}

// Services that run short of memory while they list processes, on demand.
class ShortOfMemory final : public ProcessServices {
public:
    explicit ShortOfMemory(std::unique_ptr<ProcessServices> inner) : inner_(std::move(inner)) {}
    // Read at each listing call, so the test can switch failures on and off between requests.
    std::atomic<bool> failing{false};
    [[nodiscard]] ServiceSet Available() const override { return inner_->Available(); }
    [[nodiscard]] std::int32_t DetectOsVersion() const override { return inner_->DetectOsVersion(); }
    [[nodiscard]] int AddressBits() const override { return inner_->AddressBits(); }
    [[nodiscard]] std::unique_ptr<OpenedProcess> Open(ProcessId id) const override { return inner_->Open(id); }
    // Only the two listing calls throw; opening processes and snapshotting modules pass through
    // untouched.
    [[nodiscard]] bool EnumProcessIds(std::vector<ProcessId>& ids, std::size_t max) const override
    {
        if (failing.load()) throw std::bad_alloc();
        return inner_->EnumProcessIds(ids, max);
    }
    [[nodiscard]] bool SnapshotProcesses(std::vector<SnapshotProcess>& processes) const override
    {
        if (failing.load()) throw std::bad_alloc();
        return inner_->SnapshotProcesses(processes);
    }
    [[nodiscard]] bool SnapshotModules(ProcessId id, std::vector<SnapshotModule>& modules) const override
    {
        return inner_->SnapshotModules(id, modules);
    }
    [[nodiscard]] ProcessId FindWindowProcess(const std::string& title) const override
    {
        return inner_->FindWindowProcess(title);
    }

private:
    std::unique_ptr<ProcessServices> inner_;
};

TEST(DispatchShortOfMemory, FailsTheRequestAndServesTheNext)
{
    // A fake machine behind services that can run short.
    auto fake = std::make_unique<FakeProcessServices>();
    FakeProcess& init = fake->AddProcess(kServedPid, "init");
    init.regions = {Committed(0x10000, 0x4000)};
    FakeModule exe;
    exe.handle = exe.start = 0x400000;
    exe.size = 0x1000;
    exe.path = "/usr/bin/init";
    init.modules = {exe};
    auto shortOf = std::make_unique<ShortOfMemory>(std::move(fake));
    // Kept before ownership moves into the source, so the test can still flip failing later.
    ShortOfMemory* services = shortOf.get();
    const LocalMemorySource source(std::move(shortOf));
    ServerDispatch dispatch(source);
    // Each pass runs a failing then a working request on the same dispatcher and connection: the
    // first must come back as an empty list, the second with the one process.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "classic");
        RecordingEndpoint connection;
        const Bytes list = wire::EncodeTypeOnly(wide ? MsgListProcessesWide : MsgListProcesses);
        services->failing = true;
        dispatch.OnMessage(connection, list.data(), list.size());
        services->failing = false;
        dispatch.OnMessage(connection, list.data(), list.size());
        const auto bodies = connection.Bodies();
        ASSERT_EQ(bodies.size(), 2u) << "a request short of memory got no answer";
        const auto failed = wire::DecodeProcessList(bodies[0]);
        const auto served = wire::DecodeProcessList(bodies[1]);
        ASSERT_TRUE(failed && served);
        EXPECT_TRUE(failed->entries.empty());
        EXPECT_EQ(served->entries.size(), 1u);
    }
}

// Keeps made pieces as they were queued, unfilled, as a queue behind a slow peer does.
class HoldingEndpoint final : public NetEndpoint {
public:
    // Plain frames and pieces are accepted and dropped; only made pieces are kept.
    int SendFrame(const std::uint8_t*, std::size_t) override { return 1; }
    int SendPiece(const std::uint8_t*, std::size_t, int) override { return 1; }
    int SendPieceMade(std::unique_ptr<PieceSource> source, int) override
    {
        // Held without filling, so no bytes of the read are made until the test asks.
        held.push_back(std::move(source));
        return 1;
    }
    std::vector<std::unique_ptr<PieceSource>> held;
};

TEST_F(Dispatch, AQueuedStreamedReadHoldsNoOpenProcessUntilItsFirstWindowIsMade)
{
    ServerDispatch dispatch(*served.source);
    HoldingEndpoint connection;
    constexpr int kReads = 50;
    const Bytes read = *wire::EncodeAddressRequest(MsgReadRegionWide, kServedPid, 0x10010);
    for (int i = 0; i < kReads; ++i) dispatch.OnMessage(connection, read.data(), read.size());
    ASSERT_EQ(connection.held.size(), static_cast<std::size_t>(kReads));
    EXPECT_EQ(served.fake->openHandles.load(), 0) << "queued reads keep their processes open";
    // Made now: the region's bytes, then a done frame saying 1.
    PieceSource& first = *connection.held.front();
    // Filling the first piece makes its bytes now, and only then opens the process, as the handle
    // count of 1 below shows.
    std::vector<std::uint8_t> made(first.Size());
    first.Fill(made);
    EXPECT_EQ(served.fake->openHandles.load(), 1);
    const std::size_t regionBytes = 0x4000 - 0x10;
    // The made piece holds the region bytes, then the done frame: a length prefix and a result
    // reply whose second word is 1.
    ASSERT_EQ(made.size(), regionBytes + wire::kLengthSize + wire::kResultReplySize);
    for (std::size_t i = 0; i < regionBytes; ++i) ASSERT_EQ(made[i], FakeByteAt(0x10010 + i)) << i;
    EXPECT_EQ(wire::GetU32(made.data() + regionBytes + wire::kLengthSize + 4), 1u);
    // Destroying the held sources closes the process opened by the fill, taking the count back to
    // 0.
    connection.held.clear();
    EXPECT_EQ(served.fake->openHandles.load(), 0);
}

}  // namespace
}  // namespace kx::test
