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

Bytes Frame(const Bytes& body)
{
    const auto length = wire::FrameLength(static_cast<std::uint32_t>(body.size()));
    Bytes out(length.begin(), length.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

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
    const auto sink = [&](std::span<const std::uint8_t> body) {
        bodies.emplace_back(body.begin(), body.end());
        return true;
    };
    std::size_t at = 0;
    for (const std::size_t n : pieces) {
        const std::size_t take = std::min(n, stream.size() - at);
        EXPECT_EQ(r.Feed(std::span(stream).subspan(at, take), sink), FrameReassembler::Status::Ok);
        at += take;
    }
    EXPECT_EQ(r.Feed(std::span(stream).subspan(at), sink), FrameReassembler::Status::Ok);
    return bodies;
}

struct SplitCase {
    std::string name;
    std::vector<std::size_t> pieces;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReassemblerSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ReassemblerSplits, DeliversEveryBodyOnceAndWhole)
{
    const std::vector<Bytes> bodies = {Body(4, 1), Body(0, 0), Body(300, 9), Body(12, 200)};
    Bytes stream;
    for (const auto& b : bodies) {
        const Bytes f = Frame(b);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    FrameReassembler r(kMaxRequestBody);
    EXPECT_EQ(Deliver(r, stream, GetParam().pieces), bodies);
    EXPECT_FALSE(r.MidFrame());
}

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
        for (std::size_t total = 0; total < stream.size();) {
            pieces.push_back(rng() % 97);
            total += pieces.back();
        }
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
    const auto atMax = wire::FrameLength(static_cast<std::uint32_t>(kMaxRequestBody + 1));
    EXPECT_EQ(r.Feed(std::span(atMax).first(3), sink), FrameReassembler::Status::Ok);
    EXPECT_EQ(r.Feed(std::span(atMax).subspan(3), sink), FrameReassembler::Status::Oversized);
    EXPECT_EQ(r.AnnouncedLength(), kMaxRequestBody + 1);
    EXPECT_EQ(r.Capacity(), 0u);
    // The stream stays refused.
    const Bytes good = Frame(Body(3, 0));
    EXPECT_EQ(r.Feed(good, sink), FrameReassembler::Status::Oversized);
    EXPECT_EQ(delivered, 0);
}

TEST(Reassembler, ExactlyTheMaximumIsAccepted)
{
    FrameReassembler r(kMaxRequestBody);
    std::size_t got = 0;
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
    FrameReassembler r(kMaxReplyBody, kStep);
    const auto sink = [](std::span<const std::uint8_t>) { return true; };
    const auto huge = wire::FrameLength(0xFFFFFF00u);
    EXPECT_EQ(r.Feed(huge, sink), FrameReassembler::Status::Ok);
    EXPECT_EQ(r.Capacity(), 0u);
    const Bytes some(10, 1);
    EXPECT_EQ(r.Feed(some, sink), FrameReassembler::Status::Ok);
    EXPECT_LE(r.Capacity(), kStep);
    const Bytes more(3000, 2);
    EXPECT_EQ(r.Feed(more, sink), FrameReassembler::Status::Ok);
    EXPECT_LE(r.Capacity(), 3010 + kStep);
    EXPECT_TRUE(r.MidFrame());
}

TEST(Reassembler, LargeBodyGrowsInStepsAndArrivesIntact)
{
    constexpr std::size_t kStep = 4096;
    const Bytes body = Body(10 * kStep + 123, 5);
    FrameReassembler r(kMaxReplyBody, kStep);
    Bytes got;
    const Bytes stream = Frame(body);
    for (std::size_t at = 0; at < stream.size(); at += 1000) {
        const std::size_t n = std::min<std::size_t>(1000, stream.size() - at);
        ASSERT_EQ(r.Feed(std::span(stream).subspan(at, n),
                         [&](std::span<const std::uint8_t> b) {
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
    EXPECT_EQ(r.Feed(stream,
                     [&](std::span<const std::uint8_t>) {
                         ++delivered;
                         return false;
                     }),
              FrameReassembler::Status::Stopped);
    EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace kx
