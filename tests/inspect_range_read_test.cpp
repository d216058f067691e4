// The ranged read on the link: its bodies, the server's answers, and the remote range reader
// that asks for exactly the range where the peer announces it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "document/ServedFeatures.h"
#include "inspect/RangeReadFeature.h"
#include "net/RangeReadWire.h"
#include "net/RemoteMemorySource.h"
#include "net/ServerDispatch.h"
#include "net/Wire.h"
#include "tests/support/LoopbackLink.h"
#include "tests/support/LoopbackPeer.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;

// The request body is 20 bytes: the type 0x170 and the pid as 32-bit values at offsets 0 and 4,
// the address as a 64-bit value at 8 and the length as a 32-bit value at 16. Decoding must refuse
// a body one byte short, a body one byte long, and a body whose first byte no longer gives that
// type.
TEST(RangeReadWire, BodiesHaveExactlyTheirLayout)
{
    const wire::ReadRangeRequest request{4242, 0x7F1234567890, 0x100000};
    const Bytes body = wire::EncodeReadRange(request);
    ASSERT_EQ(body.size(), 20u);
    EXPECT_EQ(wire::GetU32(body.data()), 0x170u);
    EXPECT_EQ(wire::GetU32(body.data() + 4), 4242u);
    EXPECT_EQ(wire::GetU64(body.data() + 8), 0x7F1234567890u);
    EXPECT_EQ(wire::GetU32(body.data() + 16), 0x100000u);
    const auto back = wire::DecodeReadRange(body);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, request.pid);
    EXPECT_EQ(back->address, request.address);
    EXPECT_EQ(back->length, request.length);

    Bytes shorter(body.begin(), body.end() - 1);
    Bytes longer = body;
    longer.push_back(0);
    Bytes otherType = body;
    otherType[0] = 0x71;
    EXPECT_FALSE(wire::DecodeReadRange(shorter));
    EXPECT_FALSE(wire::DecodeReadRange(longer));
    EXPECT_FALSE(wire::DecodeReadRange(otherType));

    // A data body for 3 bytes is 11 bytes: 4 for the type 0x171, 3 of data, and 4 for the count
    // that the decoder checks against the size. Dropping the last byte makes the count and the
    // size disagree.
    Bytes data = wire::MakeRangeData(3);
    ASSERT_EQ(data.size(), 11u);
    EXPECT_EQ(wire::GetU32(data.data()), 0x171u);
    ASSERT_TRUE(wire::DecodeRangeData(data));
    EXPECT_EQ(wire::DecodeRangeData(data)->size(), 3u);
    data.pop_back();
    EXPECT_FALSE(wire::DecodeRangeData(data)) << "a count that disagrees with the size";
}

// A length of 0 is refused, and so is a length above kMaxRangeRead or a range that runs past the
// top of the address space. At ~0 a single byte ends exactly at 2^64, but two bytes would wrap.
// The last two cases agree only with a bound of 0x100000 bytes: from 2^64 - 0x100000 the whole
// bound fits, but from one byte higher it does not.
TEST(RangeReadWire, AServerReadsOnlyLengthsUpToTheBoundThatStayInTheAddressSpace)
{
    struct Case {
        Address address;
        std::uint32_t length;
        bool readable;
    };
    const Case cases[] = {
        {0x1000, 0, false},
        {0x1000, 1, true},
        {0x1000, wire::kMaxRangeRead, true},
        {0x1000, wire::kMaxRangeRead + 1, false},
        {~Address{0}, 1, true},  // the last byte of the address space
        {~Address{0}, 2, false},
        {~Address{0} - 0xFFFFF, wire::kMaxRangeRead, true},
        {~Address{0} - 0xFFFFE, wire::kMaxRangeRead, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wire::RangeReadable({1, c.address, c.length}), c.readable) << std::hex << c.address << " " << c.length;
    }
}

// Answer sends one request through a fresh ServerDispatch over the served machine's source, with
// the served features added, and returns the bodies the recording endpoint received. It also
// checks that no piece was sent outside the socket lock, and keeps the largest piece the endpoint
// copied in `copied`.
class RangeReadServer : public ::testing::Test {
protected:
    std::vector<Bytes> Answer(const Bytes& request)
    {
        ServerDispatch dispatch(*served.source);
        AddServedFeatures(dispatch);
        RecordingEndpoint connection;
        dispatch.OnMessage(connection, request.data(), request.size());
        EXPECT_EQ(connection.piecesOutsideSocketLock.load(), 0);
        copied = connection.largestCopiedPiece.load();
        return connection.Bodies();
    }

    ServedMachine served = MakeServedMachine();
    std::size_t copied = 0;
};

// A read that succeeds answers with a data body and then a done frame of type 0x8170 with result
// 1. A refusal answers with the done frame alone, with result 0, and sends no partial data. That
// is why one byte past the region's end fails the whole 2-byte read.
TEST_F(RangeReadServer, TheWholeRangeOrNothingThenTheDoneFrame)
{
    struct Case {
        ProcessId pid;
        Address address;
        std::uint32_t length;
        bool read;
    };
    const Case cases[] = {
        {kServedPid, 0x10000, 0x4000, true},         // a whole region
        {kServedPid, 0x13FFF, 1, true},              // its last byte
        {kServedPid, 0x13FFF, 2, false},             // one byte past it
        {kServedWidePid, kServedHugeBase + 5, wire::kMaxRangeRead, true},
        {kServedWidePid, kServedHugeBase, wire::kMaxRangeRead + 1, false},
        {kServedPid, 0x10000, 0, false},
        {kServedLockedPid, 0x10000, 4, false},       // cannot be opened
        {kServedMissingPid, 0x10000, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pid << " " << std::hex << c.address << " " << c.length);
        const auto answers = Answer(wire::EncodeReadRange({c.pid, c.address, c.length}));
        // Two bodies mean the data and then the done frame; one body means only the done frame.
        ASSERT_EQ(answers.size(), c.read ? 2u : 1u);
        const Bytes& done = answers.back();
        EXPECT_EQ(wire::GetU32(done.data()), 0x8170u);
        EXPECT_EQ(wire::DecodeResult(done), c.read ? 1u : 0u);
        if (!c.read) continue;
        const auto bytes = wire::DecodeRangeData(answers[0]);
        ASSERT_TRUE(bytes);
        ASSERT_EQ(bytes->size(), c.length);
        // Only every 97th byte is compared with the fake process's contents, which keeps the 1 MiB
        // case to about 10,800 checks.
        for (std::uint32_t i = 0; i < c.length; i += 97) ASSERT_EQ((*bytes)[i], FakeByteAt(c.address + i)) << i;
        // A largest copied piece under 64 bytes shows that the data body reached the connection
        // without a copy of the data itself.
        EXPECT_LT(copied, 64u) << "the data is handed over, not copied";
    }
}

// A body one byte short or two bytes long gets no done frame at all, unlike a well-formed request
// for a range that cannot be read.
TEST_F(RangeReadServer, AMalformedRequestGetsNoAnswer)
{
    Bytes body = wire::EncodeReadRange({kServedPid, 0x10000, 4});
    body.pop_back();
    EXPECT_TRUE(Answer(body).empty());
    body.push_back(0);
    body.push_back(0);
    EXPECT_TRUE(Answer(body).empty());
}

// Link starts a loopback link. The server adds the served features only when `served` is true, so
// a test can compare a peer that announces the ranged read with one that does not.
class RangeReadLink : public LinkedSourceTest {
protected:
    void Link(bool served)
    {
        LoopbackOptions options;
        if (served) options.addFeatures = [](ServerDispatch& d) { AddServedFeatures(d); };
        LinkWith(options);
    }
};

TEST_F(RangeReadLink, TheAckAnnouncesTheRangedRead)
{
    Link(true);
    // The peer flag comes from the ack, so it follows the features of the server just linked.
    EXPECT_TRUE(remote->PeerHas(peer_flag::kRangedRead));
    // The first link is stopped before a second one is made with the other options.
    link->Stop();
    Link(false);
    EXPECT_FALSE(remote->PeerHas(peer_flag::kRangedRead));
}

TEST_F(RangeReadLink, EachReadAsksForExactlyItsRangeAndSeesTheProcessAsItIsNow)
{
    Link(true);
    ASSERT_EQ(remote->SelectProcess(kServedWidePid), 1);
    auto reader = remote->OpenRangeReader();
    ASSERT_NE(reader, nullptr);
    struct Case {
        Address address;
        std::size_t size;
        bool readable;
        int requests;  // reads the served machine makes
    };
    // fake->reads counts the reads the served machine makes, so the difference shows how many
    // requests one Read became. The same range read twice is asked for twice, and a range that
    // cannot be read fails whole after one request. 2.5 MiB is split at the 0x100000 bound into 1,
    // 1 and 0.5 MiB, which makes three requests.
    const Case cases[] = {
        {kServedHighBase + 0x10, 0x100, true, 1},
        {kServedHighBase + 0x10, 0x100, true, 1},  // the same range again is asked again
        {kServedHighBase + 0x2F00, 0x101, false, 1},
        {kServedHugeBase + 3, (std::size_t{5} << 20) / 2, true, 3},  // 2.5 MiB: three requests
        {0x20000, 0x10, false, 1},                                    // nothing mapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.size);
        const int before = machine.fake->reads.load();
        Bytes out(c.size, 0);
        ASSERT_EQ(reader->Read(c.address, out), c.readable);
        EXPECT_EQ(machine.fake->reads.load() - before, c.requests);
        if (!c.readable) continue;
        // Every 61st byte of a successful read is checked against the fake process's contents.
        for (std::size_t i = 0; i < c.size; i += 61) ASSERT_EQ(out[i], FakeByteAt(c.address + i)) << i;
    }
    // A byte the process changes between two reads of the same range is seen by the second.
    FakeProcess* wide = machine.fake->Find(kServedWidePid);
    // The third region of the wide process gets 0x20 bytes of known contents. Byte 7 is flipped
    // between two reads of the same range, and the second read must return the flipped value, so
    // the reader keeps no copy of the range.
    FakeRegion& high = wide->regions[2];
    high.bytes.assign(0x20, 0);
    for (std::size_t i = 0; i < 0x20; ++i) high.bytes[i] = FakeByteAt(high.base + i);
    Bytes out(0x20);
    ASSERT_TRUE(reader->Read(high.base, out));
    high.bytes[7] ^= 0xFF;
    ASSERT_TRUE(reader->Read(high.base, out));
    EXPECT_EQ(out[7], high.bytes[7]);
    // The dump images were never touched, and the classic requests still answer in order.
    EXPECT_FALSE(remote->dump.current.Owns());
    ASSERT_EQ(remote->ReadRegion(0x10000), 1);
    EXPECT_EQ(remote->dump.current.length(), 0x2000u);
}

// Without the peer flag, the reader fetches the region once and answers both 0x10-byte reads, at
// offsets 0x100 and 0x200, from that transfer.
TEST_F(RangeReadLink, APeerWithoutItIsReadThroughWholeRegions)
{
    Link(false);
    ASSERT_EQ(remote->SelectProcess(kServedWidePid), 1);
    auto reader = remote->OpenRangeReader();
    Bytes out(0x10);
    const int before = machine.fake->reads.load();
    ASSERT_TRUE(reader->Read(kServedHighBase + 0x100, out));
    ASSERT_TRUE(reader->Read(kServedHighBase + 0x200, out));
    EXPECT_EQ(machine.fake->reads.load() - before, 1) << "one transfer of the region, kept";
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], FakeByteAt(kServedHighBase + 0x200 + i));
}

}  // namespace
}  // namespace kx::test
