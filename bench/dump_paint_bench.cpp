// Computing the dump view's paint list for a full 1920x1080 view (80 rows below the header), all
// columns, at 16 and 128 bytes per line, with change colouring on and with or without an active
// search. A list has no cheaper way to the same result than computing it, so it is reported as
// time per output: "paint_us" per paint, "outputs" per paint and "ns_per_output".

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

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

    double paintSeconds = 0;
    std::size_t outputs = 0;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        PaintDump(view, in, list);
        benchmark::DoNotOptimize(list.outputs.data());
        benchmark::DoNotOptimize(list.bytes.data());
        paintSeconds += Seconds(t0, Clock::now());
        outputs = list.outputs.size();
    }
    if (view.endOffset != view.topOffset + static_cast<Address>(kRows) * view.bytesPerLine) {
        st.SkipWithError("the paint did not draw the whole view");
        return;
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["paint_us"] = paintSeconds / n * 1e6;
    st.counters["outputs"] = static_cast<double>(outputs);
    st.counters["ns_per_output"] = outputs > 0 ? paintSeconds / n * 1e9 / static_cast<double>(outputs) : 0;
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
