/*
 * Checks that FrameReassembler turns a byte stream of length-prefixed frames into whole bodies
 * however the stream is cut into Feed calls, with Frame and Body building streams and Deliver
 * feeding them piece by piece. Each frame is the four bytes from wire::FrameLength followed by the
 * body, so every stream here is a plain concatenation of such frames. Further tests cover the
 * length limit given to the constructor, storage that grows in steps rather than to the announced
 * length, and a sink that stops early. The second half attaches a BodyPlacement through
 * SetPlacement: bodies of at least BodyPlacement::kMinLength are offered to it with their first
 * kHead bytes, filled through Feed or through PlacedRoom and Advance, then handed over with Placed
 * or dropped with Abandoned on Reset.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "net/FrameReassembler.h"
#include "net/Wire.h"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Prefixes body with its encoded length, so a 3-byte body becomes 7 bytes: the 4 length bytes,
// then the body.
Bytes Frame(const Bytes& body)
{
    const auto length = wire::FrameLength(static_cast<std::uint32_t>(body.size()));
    Bytes out(length.begin(), length.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Fills a body with a pattern that changes from byte to byte and wraps mod 256: seed 1 gives 1, 8,
// 15, 22, so misplaced or reordered bytes show up in comparisons.
Bytes Body(std::size_t size, std::uint8_t seed)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Feeds stream cut at the given piece sizes (the last piece takes the rest) and collects bodies.
std::vector<Bytes> Deliver(FrameReassembler& r, const Bytes& stream, const std::vector<std::size_t>& pieces)
{
    std::vector<Bytes> bodies;
    // Copies each body into bodies and returns true so Feed goes on to every frame.
    const auto sink = [&](std::span<const std::uint8_t> body) {
        bodies.emplace_back(body.begin(), body.end());
        return true;
    };
    std::size_t at = 0;
    for (const std::size_t n : pieces) {
        // Clamping makes pieces past the end of the stream feed zero bytes, so a piece list longer
        // than the stream stays in range.
        const std::size_t take = std::min(n, stream.size() - at);
        EXPECT_EQ(r.Feed(std::span(stream).subspan(at, take), sink), FrameReassembler::Status::Ok);
        at += take;
    }
    // Whatever the pieces left, the whole stream when pieces is empty, goes in one last Feed.
    EXPECT_EQ(r.Feed(std::span(stream).subspan(at), sink), FrameReassembler::Status::Ok);
    return bodies;
}

// Names a cut pattern; pieces lists the size of each Feed before the final one that takes the
// rest.
struct SplitCase {
    std::string name;
    std::vector<std::size_t> pieces;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReassemblerSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ReassemblerSplits, DeliversEveryBodyOnceAndWhole)
{
    // The empty body makes a frame that is only its length, which must still give one delivery.
    // The framed stream is 8 + 4 + 304 + 16 = 332 bytes.
    const std::vector<Bytes> bodies = {Body(4, 1), Body(0, 0), Body(300, 9), Body(12, 200)};
    Bytes stream;
    for (const auto& b : bodies) {
        const Bytes f = Frame(b);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    FrameReassembler r(kMaxRequestBody);
    EXPECT_EQ(Deliver(r, stream, GetParam().pieces), bodies);
    // After the last frame nothing may be left half read.
    EXPECT_FALSE(r.MidFrame());
}

// OneByteAtATime's 340 pieces cover all 332 bytes; {6} cuts after the length and two body bytes;
// {8} ends exactly on the first frame; {9} adds one byte of the empty frame's length; {8, 4, 4}
// feeds the empty frame alone, then the third frame's length alone; 50 steps of 7 reach 350, past
// the end.
INSTANTIATE_TEST_SUITE_P(
    Pieces, ReassemblerSplits,
    ::testing::Values(SplitCase{"AllInOnePiece", {}}, SplitCase{"OneByteAtATime", std::vector<std::size_t>(340, 1)},
                      SplitCase{"LengthSplitTwoAndTwo", {2, 2}}, SplitCase{"LengthSplitThreeAndRest", {3}},
                      SplitCase{"SplitInsideFirstBody", {6}}, SplitCase{"FirstFrameExactly", {8}},
                      SplitCase{"FirstFramePlusOneLengthByte", {9}}, SplitCase{"EmptyPiecesBetween", {0, 5, 0, 0, 7}},
                      SplitCase{"SecondLengthAlone", {8, 4, 4}},
                      SplitCase{"SevenByteSteps", std::vector<std::size_t>(50, 7)}),
    [](const auto& row) { return row.param.name; });

TEST(Reassembler, RandomPiecesMatchWholeStream)
{
    // The fixed seed keeps the run repeatable; bodies of up to 599 bytes and pieces of up to 96
    // bytes, zero included, are drawn from it.
    std::mt19937 rng(12345);
    std::vector<Bytes> bodies;
    Bytes stream;
    for (int i = 0; i < 40; ++i) {
        bodies.push_back(Body(rng() % 600, static_cast<std::uint8_t>(i)));
        const Bytes f = Frame(bodies.back());
        stream.insert(stream.end(), f.begin(), f.end());
    }
    for (int round = 0; round < 20; ++round) {
        std::vector<std::size_t> pieces;
        // Pieces are drawn until they cover the stream; the last may overshoot, which Deliver
        // clamps.
        for (std::size_t total = 0; total < stream.size();) {
            pieces.push_back(rng() % 97);
            total += pieces.back();
        }
        // A fresh reassembler each round, so no state carries over between cuts.
        FrameReassembler r(kMaxRequestBody);
        EXPECT_EQ(Deliver(r, stream, pieces), bodies) << "round " << round;
    }
}

TEST(Reassembler, LengthAboveTheMaximumFailsAsSoonAsItsFourBytesAreIn)
{
    FrameReassembler r(kMaxRequestBody);
    int delivered = 0;
    const auto sink = [&](std::span<const std::uint8_t>) {
        ++delivered;
        return true;
    };
    // One byte over the limit. Three length bytes cannot show the size yet, so Oversized comes
    // only with the fourth.
    const auto atMax = wire::FrameLength(static_cast<std::uint32_t>(kMaxRequestBody + 1));
    EXPECT_EQ(r.Feed(std::span(atMax).first(3), sink), FrameReassembler::Status::Ok);
    EXPECT_EQ(r.Feed(std::span(atMax).subspan(3), sink), FrameReassembler::Status::Oversized);
    EXPECT_EQ(r.AnnouncedLength(), kMaxRequestBody + 1);
    // Capacity zero shows the length is refused before any storage is reserved for the body.
    EXPECT_EQ(r.Capacity(), 0u);
    // The stream stays refused.
    const Bytes good = Frame(Body(3, 0));
    // Even a valid frame afterwards is refused, and the sink is never called.
    EXPECT_EQ(r.Feed(good, sink), FrameReassembler::Status::Oversized);
    EXPECT_EQ(delivered, 0);
}

TEST(Reassembler, ExactlyTheMaximumIsAccepted)
{
    FrameReassembler r(kMaxRequestBody);
    std::size_t got = 0;
    // A body of exactly the limit must pass, so only lengths above the limit are refused.
    const Bytes stream = Frame(Body(kMaxRequestBody, 3));
    EXPECT_EQ(r.Feed(stream,
                     [&](std::span<const std::uint8_t> b) {
                         got = b.size();
                         return true;
                     }),
              FrameReassembler::Status::Ok);
    EXPECT_EQ(got, kMaxRequestBody);
}

TEST(Reassembler, AnnouncedLengthAloneAllocatesAtMostOneStep)
{
    constexpr std::size_t kStep = 1024;
    // The second argument sets the growth step.
    FrameReassembler r(kMaxReplyBody, kStep);
    const auto sink = [](std::span<const std::uint8_t>) { return true; };
    // Announces a length near the top of the 32-bit range with no body bytes behind it; with
    // kMaxReplyBody as the limit, Feed still returns Ok.
    const auto huge = wire::FrameLength(0xFFFFFF00u);
    EXPECT_EQ(r.Feed(huge, sink), FrameReassembler::Status::Ok);
    // The length alone reserves nothing.
    EXPECT_EQ(r.Capacity(), 0u);
    const Bytes some(10, 1);
    EXPECT_EQ(r.Feed(some, sink), FrameReassembler::Status::Ok);
    // Storage follows the bytes that actually arrived: at most one step after 10 bytes and at most
    // 3010 plus one step after 3010, so a false length cannot force a large allocation.
    EXPECT_LE(r.Capacity(), kStep);
    const Bytes more(3000, 2);
    EXPECT_EQ(r.Feed(more, sink), FrameReassembler::Status::Ok);
    EXPECT_LE(r.Capacity(), 3010 + kStep);
    // The frame stays open, waiting for the rest of its announced length.
    EXPECT_TRUE(r.MidFrame());
}

TEST(Reassembler, LargeBodyGrowsInStepsAndArrivesIntact)
{
    constexpr std::size_t kStep = 4096;
    // A 41083-byte body, more than ten steps, fed in 1000-byte pieces (41 full ones and one of
    // 87), so growth spans many Feed calls.
    const Bytes body = Body(10 * kStep + 123, 5);
    FrameReassembler r(kMaxReplyBody, kStep);
    Bytes got;
    const Bytes stream = Frame(body);
    for (std::size_t at = 0; at < stream.size(); at += 1000) {
        const std::size_t n = std::min<std::size_t>(1000, stream.size() - at);
        ASSERT_EQ(r.Feed(std::span(stream).subspan(at, n),
                         [&](std::span<const std::uint8_t> b) {
                             // There is only one frame, so the last body the sink sees is the
                             // whole one.
                             got.assign(b.begin(), b.end());
                             return true;
                         }),
                  FrameReassembler::Status::Ok);
    }
    EXPECT_EQ(got, body);
}

TEST(Reassembler, StoppingLeavesTheRestUnread)
{
    const Bytes a = Frame(Body(5, 1));
    const Bytes b = Frame(Body(6, 2));
    Bytes stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    FrameReassembler r(kMaxRequestBody);
    int delivered = 0;
    // The sink returns false after the first body, so Feed reports Stopped and the second frame is
    // never delivered.
    EXPECT_EQ(r.Feed(stream,
                     [&](std::span<const std::uint8_t>) {
                         ++delivered;
                         return false;
                     }),
              FrameReassembler::Status::Stopped);
    EXPECT_EQ(delivered, 1);
}

// Takes large bodies, as the remote source takes a region's bytes: into storage the reassembler
// grows, or into storage it already holds; or declines them.
class RecordingPlacement : public BodyPlacement {
public:
    // Grow hands back empty storage for the reassembler to grow; Given hands back storage already
    // grown to given_; Decline refuses the body so it goes to the sink.
    enum class Mode { Grow, Given, Decline };
    explicit RecordingPlacement(Mode mode = Mode::Grow, std::size_t given = 0) : mode_(mode), given_(given) {}

    // Records every offered length and the head bytes of the latest offer. In Given mode it also
    // keeps the storage's address, so a test can check the body was filled in place.
    std::optional<ByteStorage> Place(std::span<const std::uint8_t> head, std::uint64_t length) override
    {
        offered.push_back(length);
        offeredHead.assign(head.begin(), head.end());
        if (mode_ == Mode::Decline) return std::nullopt;
        ByteStorage storage;
        if (mode_ == Mode::Given) {
            EXPECT_TRUE(storage.GrowTo(given_));
            givenBytes = storage.bytes.get();
        }
        return storage;
    }
    bool Placed(std::span<const std::uint8_t> head, ByteStorage storage) override
    {
        Bytes whole(head.begin(), head.end());
        // The payload is the latest offered length minus the returned head. The storage must hold
        // at least that many bytes, and only those are appended after the head.
        const std::size_t payload = static_cast<std::size_t>(offered.back()) - head.size();
        EXPECT_GE(storage.capacity, payload);
        whole.insert(whole.end(), storage.bytes.get(), storage.bytes.get() + payload);
        placed.push_back(std::move(whole));
        // Kept so Given tests can compare it with givenBytes.
        placedBytes = storage.bytes.get();
        return true;
    }
    void Abandoned() override { ++abandoned; }

    std::vector<std::uint64_t> offered;
    Bytes offeredHead;
    std::vector<Bytes> placed;  // head and placed bytes, as the body was sent
    const std::uint8_t* givenBytes = nullptr;
    const std::uint8_t* placedBytes = nullptr;
    int abandoned = 0;

private:
    Mode mode_;
    std::size_t given_;
};

// A small body, a placeable one (at the least length offered) and a small one again.
struct PlacedStream {
    Bytes small1 = Body(100, 1);
    // Exactly kMinLength bytes, the least length that is offered.
    Bytes large = Body(BodyPlacement::kMinLength, 2);
    Bytes small2 = Body(30, 3);
    Bytes stream;
    PlacedStream()
    {
        for (const Bytes* b : {&small1, &large, &small2}) {
            const Bytes f = Frame(*b);
            stream.insert(stream.end(), f.begin(), f.end());
        }
    }
    // Where the large body's head ends in the stream.
    [[nodiscard]] std::size_t HeadEnd() const { return 4 + small1.size() + 4 + BodyPlacement::kHead; }
};

// A reassembler offering large bodies to a recording placement, and what its sink got.
struct Placing {
    // Grow mode with the default step unless told otherwise; the reassembler takes the reply
    // limit.
    explicit Placing(RecordingPlacement::Mode mode = RecordingPlacement::Mode::Grow, std::size_t given = 0,
                     std::size_t step = kBodyGrowthStep)
        : placement(mode, given), r(kMaxReplyBody, step)
    {
        // placement is declared before r, so it is built first and destroyed after the reassembler
        // that points to it.
        r.SetPlacement(&placement);
    }
    FrameReassembler::Status Feed(std::span<const std::uint8_t> bytes)
    {
        return r.Feed(bytes, [this](std::span<const std::uint8_t> body) {
            bodies.emplace_back(body.begin(), body.end());
            return true;
        });
    }

    RecordingPlacement placement;
    FrameReassembler r;
    std::vector<Bytes> bodies;
};

class ReassemblerPlacedSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ReassemblerPlacedSplits, LargeBodyLandsOnlyInThePlacedRoomAndOthersReachTheSink)
{
    constexpr std::size_t kStep = 4096;
    const PlacedStream p;
    Placing x(RecordingPlacement::Mode::Grow, 0, kStep);
    std::size_t at = 0;
    std::vector<std::size_t> pieces = GetParam().pieces;
    // A final piece the size of the whole stream makes sure the rest is fed whatever the case
    // lists.
    pieces.push_back(p.stream.size());
    for (const std::size_t n : pieces) {
        const std::size_t take = std::min(n, p.stream.size() - at);
        ASSERT_EQ(x.Feed(std::span(p.stream).subspan(at, take)), FrameReassembler::Status::Ok);
        at += take;
        // The own buffer never takes the placed body, and its storage grows only as bytes come.
        EXPECT_LT(x.r.Capacity(), BodyPlacement::kMinLength) << "after " << at << " bytes";
        // Placed storage may run at most one step ahead of the bytes fed so far.
        EXPECT_LE(x.r.PlacedCapacity(), at + kStep) << "after " << at << " bytes";
    }
    // Only the two small bodies reach the sink; the large one arrives only through Placed, rebuilt
    // from head and storage.
    EXPECT_EQ(x.bodies, (std::vector<Bytes>{p.small1, p.small2}));
    ASSERT_EQ(x.placement.placed.size(), 1u);
    EXPECT_EQ(x.placement.placed[0], p.large);
    // Offered exactly once, with its full length.
    EXPECT_EQ(x.placement.offered, std::vector<std::uint64_t>{BodyPlacement::kMinLength});
    EXPECT_FALSE(x.r.MidFrame());
    EXPECT_EQ(x.placement.abandoned, 0);
}

// HeadEnd ends a piece right after the head; HeadEnd - 1, 1, 1 splits off the last head byte and
// then one payload byte; 104, 4, 8 ends after the first frame, feeds the large body's length
// alone, then 8 body bytes.
INSTANTIATE_TEST_SUITE_P(Pieces, ReassemblerPlacedSplits,
                         ::testing::Values(SplitCase{"AllInOnePiece", {}},
                                           SplitCase{"HeadEndsAPiece", {PlacedStream().HeadEnd()}},
                                           SplitCase{"HeadSplitByOneByte", {PlacedStream().HeadEnd() - 1, 1, 1}},
                                           SplitCase{"LengthOfTheLargeAlone", {104, 4, 8}},
                                           SplitCase{"SocketSizedPieces", std::vector<std::size_t>(40, 1500)},
                                           SplitCase{"OddPieces", std::vector<std::size_t>(300, 333)}),
                         [](const auto& row) { return row.param.name; });

TEST(ReassemblerPlacement, OnlyBodiesOfAtLeastTheLeastLengthAreOffered)
{
    Placing x;
    // One byte short of kMinLength goes straight to the sink without an offer.
    const Bytes below = Body(BodyPlacement::kMinLength - 1, 4);
    ASSERT_EQ(x.Feed(Frame(below)), FrameReassembler::Status::Ok);
    EXPECT_TRUE(x.placement.offered.empty());
    EXPECT_EQ(x.bodies, std::vector<Bytes>{below});
    const Bytes at = Body(BodyPlacement::kMinLength, 5);
    ASSERT_EQ(x.Feed(Frame(at)), FrameReassembler::Status::Ok);
    EXPECT_EQ(x.placement.offered.size(), 1u);
    // The offered head is the first kHead bytes of the body.
    EXPECT_EQ(x.placement.offeredHead, Bytes(at.begin(), at.begin() + BodyPlacement::kHead));
    // The sink count stays at 1, so a placed body is not also delivered there.
    EXPECT_EQ(x.bodies.size(), 1u);
}

TEST(ReassemblerPlacement, AnnouncedLengthAloneGrowsThePlacedStorageByAtMostOneStep)
{
    constexpr std::size_t kStep = 1024;
    Placing x(RecordingPlacement::Mode::Grow, 0, kStep);
    // A length word followed by kHead zero bytes: enough to make an offer, with no payload yet.
    Bytes start(4 + BodyPlacement::kHead, 0);
    wire::PutU32(start.data(), 0xFFFFFF00u);
    ASSERT_EQ(x.Feed(start), FrameReassembler::Status::Ok);
    ASSERT_EQ(x.placement.offered.size(), 1u);
    // The offer alone reserves no placed storage.
    EXPECT_EQ(x.r.PlacedCapacity(), 0u);
    ASSERT_EQ(x.Feed(Bytes(10, 1)), FrameReassembler::Status::Ok);
    // Placed storage grows with the bytes fed and stays at most one step beyond them.
    EXPECT_LE(x.r.PlacedCapacity(), 10 + kStep);
    ASSERT_EQ(x.Feed(Bytes(3000, 2)), FrameReassembler::Status::Ok);
    EXPECT_LE(x.r.PlacedCapacity(), 3010 + kStep);
    EXPECT_LE(x.r.PlacedRoom().size(), kStep) << "the room handed to a receiver is one step";
}

TEST(ReassemblerPlacement, DeclinedBodyGoesToTheSinkWhole)
{
    const PlacedStream p;
    // With Decline, the large body is buffered and delivered like a small one.
    Placing x(RecordingPlacement::Mode::Decline);
    ASSERT_EQ(x.Feed(p.stream), FrameReassembler::Status::Ok);
    EXPECT_EQ(x.bodies, (std::vector<Bytes>{p.small1, p.large, p.small2}));
    EXPECT_EQ(x.placement.offered.size(), 1u);
    EXPECT_TRUE(x.placement.placed.empty());
    // No room is exposed for a declined body.
    EXPECT_TRUE(x.r.PlacedRoom().empty());
}

// Storage the placement already holds is filled where it is, when it is large enough; smaller
// storage is grown from what it holds.
TEST(ReassemblerPlacement, GivenStorageLargeEnoughIsFilledInPlace)
{
    const PlacedStream p;
    const std::size_t payload = p.large.size() - BodyPlacement::kHead;
    // Given storage of exactly the payload, of more, and of only 16 bytes; the last must be grown
    // from what was given.
    for (const std::size_t given : {payload, payload + 100, std::size_t{16}}) {
        Placing x(RecordingPlacement::Mode::Given, given, 4096);
        for (std::size_t at = 0; at < p.stream.size(); at += 1000) {
            const std::size_t n = std::min<std::size_t>(1000, p.stream.size() - at);
            ASSERT_EQ(x.Feed(std::span(p.stream).subspan(at, n)), FrameReassembler::Status::Ok);
        }
        EXPECT_EQ(x.bodies.size(), 2u);
        ASSERT_EQ(x.placement.placed, std::vector<Bytes>{p.large}) << given;
        // Only storage of at least the payload size has to be the very block that Placed receives.
        if (given >= payload) {
            EXPECT_EQ(x.placement.placedBytes, x.placement.givenBytes) << given;
        }
    }
}

TEST(ReassemblerPlacement, BytesReceivedStraightIntoTheRoomCompleteTheBodyOnce)
{
    const PlacedStream p;
    Placing x;
    // Up to ten bytes past the head through Feed, the rest of the body written into the room.
    const std::size_t fed = p.HeadEnd() + 10;
    ASSERT_EQ(x.Feed(std::span(p.stream).first(fed)), FrameReassembler::Status::Ok);
    // End of the large frame in the stream: the first frame, the large body's length, then
    // kMinLength body bytes.
    const std::size_t bodyEnd = 4 + p.small1.size() + 4 + p.large.size();
    std::size_t at = fed;
    // Writes 1 byte, then 4000, then the remainder, each copied straight into PlacedRoom and
    // committed with Advance.
    for (const std::size_t part : {std::size_t{1}, std::size_t{4000}, bodyEnd - fed - 4001}) {
        const auto room = x.r.PlacedRoom();
        // The room spans exactly the body bytes still missing and shrinks as Advance consumes
        // them.
        ASSERT_EQ(room.size(), bodyEnd - at);
        std::copy_n(p.stream.begin() + static_cast<std::ptrdiff_t>(at), part, room.begin());
        ASSERT_EQ(x.r.Advance(part), FrameReassembler::Status::Ok);
        at += part;
        // Placed fires once, on the Advance that completes the body, and not before.
        EXPECT_EQ(x.placement.placed.size(), at == bodyEnd ? 1u : 0u);
    }
    EXPECT_TRUE(x.r.PlacedRoom().empty());
    // Feed picks up right after the placed body, with the third frame.
    ASSERT_EQ(x.Feed(std::span(p.stream).subspan(at)), FrameReassembler::Status::Ok);
    EXPECT_EQ(x.placement.placed, std::vector<Bytes>{p.large});
    EXPECT_EQ(x.bodies, (std::vector<Bytes>{p.small1, p.small2}));
}

TEST(ReassemblerPlacement, ResetPartWayAbandonsThePlacedBodyAndStartsClean)
{
    const PlacedStream p;
    Placing x;
    x.r.Reset();  // nothing in progress: nothing to abandon
    EXPECT_EQ(x.placement.abandoned, 0);
    // Stops 100 bytes into the placed payload, so a placed body is in progress.
    ASSERT_EQ(x.Feed(std::span(p.stream).first(p.HeadEnd() + 100)), FrameReassembler::Status::Ok);
    ASSERT_FALSE(x.r.PlacedRoom().empty());
    x.r.Reset();
    // Reset hands the partial body back through Abandoned once and drops its room.
    EXPECT_EQ(x.placement.abandoned, 1);
    EXPECT_TRUE(x.r.PlacedRoom().empty());
    EXPECT_FALSE(x.r.MidFrame());
    // A new stream from its start is cut as if nothing had come before.
    x.bodies.clear();
    // The whole stream again: small1 arrives anew, the large body is placed in full, and no
    // further abandon is counted.
    ASSERT_EQ(x.Feed(p.stream), FrameReassembler::Status::Ok);
    EXPECT_EQ(x.bodies, (std::vector<Bytes>{p.small1, p.small2}));
    EXPECT_EQ(x.placement.placed, std::vector<Bytes>{p.large});
    EXPECT_EQ(x.placement.abandoned, 1);
}

}  // namespace
}  // namespace kx
