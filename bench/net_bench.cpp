// The link's receiving side: a large reply reassembled from socket-sized pieces against its floor,
// one allocation of the whole body and a copy of every piece into it. The counter "ratio" is the
// figure to watch.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchSupport.h"
#include "net/FrameReassembler.h"
#include "net/Wire.h"

namespace {

using namespace kx;
using kx::bench::Clock;
using kx::bench::Seconds;

// Reassembles one length-prefixed reply, fed in receive-sized slices, and times it against the
// least the same job can cost: one malloc of the body plus a memcpy of each slice.
// TimeAgainstFloor interleaves the two lambdas, which share the prepared stream and a checksum.
// ReportAgainstFloor turns both totals into per-iteration milliseconds and their ratio.
constexpr std::size_t kPiece = 64 * 1024;  // what one receive call typically brings

void BM_ReassembleVsOneAllocationAndCopy(benchmark::State& state)
{
    // state.range(0) is in MiB: Arg(64) gives 64 << 20 = 67,108,864 body bytes.
    const auto bodySize = static_cast<std::size_t>(state.range(0)) << 20;
    std::vector<std::uint8_t> stream(wire::kLengthSize + bodySize);
    // The prefix carries the body size alone, so the stream holds exactly one frame.
    wire::PutU32(stream.data(), static_cast<std::uint32_t>(bodySize));
    for (std::size_t i = wire::kLengthSize; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i * 7);

    std::int64_t round = 0;
    double pathSeconds = 0;
    double floorSeconds = 0;
    std::uint64_t checksum = 0;
    const auto path = [&] {
        // A new reassembler each round makes the path pay for its body allocation, as the floor
        // pays for its malloc.
        FrameReassembler r(kMaxReplyBody);
        for (std::size_t at = 0; at < stream.size(); at += kPiece) {
            const std::size_t n = std::min(kPiece, stream.size() - at);
            (void)r.Feed(std::span(stream).subspan(at, n), [&](std::span<const std::uint8_t> body) {
                // Reading one byte of each delivered body keeps the reassembly observable, so the
                // compiler cannot drop it.
                checksum += body[body.size() / 2];
                return true;
            });
        }
    };
    const auto floor = [&] {
        auto* body = static_cast<std::uint8_t*>(std::malloc(bodySize));
        if (body == nullptr) return;
        // The floor starts after the prefix, so its copies land at body offsets 0, kPiece,
        // 2·kPiece and so on.
        for (std::size_t at = wire::kLengthSize; at < stream.size(); at += kPiece) {
            const std::size_t n = std::min(kPiece, stream.size() - at);
            std::memcpy(body + at - wire::kLengthSize, stream.data() + at, n);
        }
        benchmark::DoNotOptimize(body);
        checksum += body[bodySize / 2];
        std::free(body);
    };
    for (auto _ : state) {
        const double before = pathSeconds;
        kx::bench::TimeAgainstFloor(round, pathSeconds, path, floorSeconds, floor);
        // The framework's iteration time is the path's share of the round, not the floor's.
        state.SetIterationTime(pathSeconds - before);
    }
    benchmark::DoNotOptimize(checksum);
    kx::bench::ReportAgainstFloor(state, static_cast<double>(state.iterations()), "path_ms", pathSeconds, "floor_ms",
                                  floorSeconds, 1e3);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bodySize));
}
BENCHMARK(BM_ReassembleVsOneAllocationAndCopy)
    ->Arg(1)
    ->Arg(64)
    ->Arg(512)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
