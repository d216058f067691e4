// Computing the dump view's paint list for a full 1920x1080 view (80 rows below the header), all
// columns, at 16 and 128 bytes per line, with change colouring on and with or without an active
// search. The floor, measured interleaved in the same iterations, is copying the finished list
// (its outputs and its bytes) into storage reserved beforehand: the cost of merely handing that
// many text outputs on. The counters: "paint_us" per paint, "floor_us", and "ratio".

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "dumpview/DumpPaint.h"
#include "dumpview/ViewState.h"
#include "memory/DumpBuffer.h"

namespace kx {
namespace {

using bench::Clock;
using bench::FillImages;
using bench::kWindow;
using bench::Seconds;

constexpr std::int32_t kRows = 80;

void BM_DumpPaintList(benchmark::State& st)
{
    DumpBuffer dump;
    if (!FillImages(dump)) {
        st.SkipWithError("cannot allocate the window");
        return;
    }
    ViewState view;
    view.bytesPerLine = static_cast<std::uint32_t>(st.range(0));
    if (st.range(1) != 0) {
        // A byte pair that occurs about every 64 KiB of random data: a few hits per view at most,
        // but the scan runs over every displayed byte.
        view.pattern[0] = dump.current.data()[kWindow / 2 + 5];
        view.pattern[1] = dump.current.data()[kWindow / 2 + 6];
        view.patternLength = 2;
    }
    PaintInputs in;
    in.dump = &dump;
    in.dumpAddress = 0x7F0000001000;
    in.addressDigits = 12;
    in.v = static_cast<std::uint32_t>(kWindow / 2 / view.bytesPerLine);
    in.visibleLines = kRows;

    PaintList list;
    PaintDump(view, in, list);
    std::vector<TextOutput> outputsCopy;
    std::vector<char> bytesCopy;
    outputsCopy.reserve(list.outputs.size());
    bytesCopy.reserve(list.bytes.size());

    double paintSeconds = 0;
    double floorSeconds = 0;
    std::size_t outputs = 0;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        PaintDump(view, in, list);
        benchmark::DoNotOptimize(list.outputs.data());
        benchmark::DoNotOptimize(list.bytes.data());
        const auto t1 = Clock::now();
        outputsCopy.assign(list.outputs.begin(), list.outputs.end());
        bytesCopy.assign(list.bytes.begin(), list.bytes.end());
        benchmark::DoNotOptimize(outputsCopy.data());
        benchmark::DoNotOptimize(bytesCopy.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        paintSeconds += Seconds(t0, t1);
        floorSeconds += Seconds(t1, t2);
        outputs = list.outputs.size();
    }
    if (view.endOffset != view.topOffset + static_cast<Address>(kRows) * view.bytesPerLine) {
        st.SkipWithError("the paint did not draw the whole view");
        return;
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["paint_us"] = paintSeconds / n * 1e6;
    st.counters["floor_us"] = floorSeconds / n * 1e6;
    st.counters["ratio"] = floorSeconds > 0 ? paintSeconds / floorSeconds : 0;
    st.counters["outputs"] = static_cast<double>(outputs);
}
BENCHMARK(BM_DumpPaintList)
    ->ArgNames({"bytes_per_line", "search"})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Args({128, 0})
    ->Args({128, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kx
