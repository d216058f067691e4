#pragma once

// What the benchmarks share: wall-clock timing of a hot path against its floor, and a window of
// random bytes for the paint benchmarks.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "memory/DumpBuffer.h"

namespace kx::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Times one run of the hot path and one of its floor into their totals, in alternating order
// from iteration to iteration so that neither always finds the caches warmed by the other.
template <class Path, class Floor>
void TimeAgainstFloor(std::int64_t& round, double& pathSeconds, Path&& path, double& floorSeconds, Floor&& floor)
{
    auto timed = [](double& total, auto& run) {
        const auto t0 = Clock::now();
        run();
        total += Seconds(t0, Clock::now());
    };
    if (round++ % 2 == 0) {
        timed(pathSeconds, path);
        timed(floorSeconds, floor);
    } else {
        timed(floorSeconds, floor);
        timed(pathSeconds, path);
    }
}

// Reports a path and its floor per run, in `scale` units of a second (1e3: ms, 1e6: us), under
// the given counter names, and their ratio as "ratio".
inline void ReportAgainstFloor(benchmark::State& state, double runs, const char* pathName, double pathSeconds,
                               const char* floorName, double floorSeconds, double scale)
{
    state.counters[pathName] = runs > 0 ? pathSeconds / runs * scale : 0;
    state.counters[floorName] = runs > 0 ? floorSeconds / runs * scale : 0;
    state.counters["ratio"] = floorSeconds > 0 ? pathSeconds / floorSeconds : 0;
}

inline constexpr Address kWindow = Address{1} << 20;

// Random bytes, so double-byte characters and katakana occur as in real data; the previous
// image differs in about one byte of sixteen, so changed cells are red.
inline bool FillImages(DumpBuffer& dump)
{
    if (!dump.current.Allocate(kWindow) || !dump.previous.Allocate(kWindow)) return false;
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (Address i = 0; i < kWindow; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        dump.current.mutableData()[i] = static_cast<std::uint8_t>(x);
        const bool differs = (x >> 40 & 0xF) == 0;
        dump.previous.mutableData()[i] = static_cast<std::uint8_t>(differs ? ~x : x);
    }
    dump.current.SetLength(kWindow);
    dump.previous.SetLength(kWindow);
    return true;
}

}  // namespace kx::bench
