// The dump view's scans over a 256 MiB window against their raw floors, interleaved iteration by
// iteration (the order alternating) so that both see the same machine load:
// - SearchDown of an absent 4-byte and 16-byte pattern against glibc memmem over the same bytes;
// - SearchUp of the same patterns from the last page against the same memmem;
// - FindChangeDown over two images that differ only in their last byte against one memcmp;
// - FindChangeUp from the last page over two images that differ only in their first byte against
//   one memcmp of the rest (the least work that proves nothing else changed).
// The window holds random bytes with one byte in four zero, as memory does, and the patterns start
// with zero: memmem has to look at every candidate, not skip to a byte that never occurs.
// The counters "ratio" (scan time / floor time) are the figures to watch. Each iteration also
// checks that the scan ended where the rule says.

#include <benchmark/benchmark.h>
#include <string.h>  // memmem

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "dumpview/DumpScroll.h"
#include "dumpview/DumpSearch.h"
#include "dumpview/ViewState.h"
#include "memory/DumpBuffer.h"

namespace kx {
namespace {

using bench::TimeAgainstFloor;

constexpr Address kWindow = Address{256} << 20;

// Random bytes from a fixed xorshift sequence, one in four of them zero.
bool FillImage(DumpImage& image)
{
    if (!image.Allocate(kWindow)) return false;
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    std::uint8_t* data = image.mutableData();
    for (Address i = 0; i < kWindow; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::uint64_t word = x;
        // Clear each byte whose two selector bits (taken from the other half) are both zero.
        const std::uint64_t selector = (x >> 29 | x << 35) & (x >> 31 | x << 33);
        for (int b = 0; b < 8; ++b) {
            if ((selector >> (8 * b) & 0x3) == 0) word &= ~(std::uint64_t{0xFF} << (8 * b));
        }
        std::memcpy(data + i, &word, sizeof word);
    }
    image.SetLength(kWindow);
    return true;
}

// A pattern of length bytes that starts with the common zero and occurs nowhere in the window.
std::vector<std::uint8_t> AbsentPattern(const DumpImage& image, std::size_t length)
{
    const std::uint8_t* data = image.data();
    if (data == nullptr) return {};
    std::vector<std::uint8_t> pattern(length);
    for (std::size_t i = 1; i < length; ++i) pattern[i] = static_cast<std::uint8_t>(0x80 + 7 * i);
    for (unsigned tweak = 0; tweak < 256; ++tweak) {
        pattern[length - 1] = static_cast<std::uint8_t>(pattern[length - 1] + tweak);
        if (memmem(data, kWindow, pattern.data(), length) == nullptr) return pattern;
    }
    return {};
}

DumpContext ContextFor(const DumpBuffer& dump)
{
    DumpContext context;
    context.dump = &dump;
    context.dumpAddress = 0x10000000;
    context.clientWidth = 1920;
    context.clientHeight = 12 * 81;
    return context;
}

// A view showing the first lines, as after the paint that follows opening the window.
ViewState ViewAtTop(const DumpContext& context)
{
    ViewState view;
    OnResize(view, context);
    (void)UpdateLayout(view, context, true);
    view.topOffset = 0;
    view.endOffset = 16 * 80;
    return view;
}

void BM_SearchDownAbsentVsMemmem(benchmark::State& state)
{
    const auto length = static_cast<std::size_t>(state.range(0));
    DumpBuffer dump;
    if (!FillImage(dump.current)) {
        state.SkipWithError("cannot allocate the window");
        return;
    }
    const std::vector<std::uint8_t> pattern = AbsentPattern(dump.current, length);
    if (pattern.empty()) {
        state.SkipWithError("no absent pattern");
        return;
    }
    const DumpContext context = ContextFor(dump);
    const ViewState top = ViewAtTop(context);
    const std::uint8_t* data = dump.current.data();

    double scanSeconds = 0;
    double floorSeconds = 0;
    std::int64_t round = 0;
    for (auto _ : state) {
        ViewState view = top;  // a new search each time: the scan starts at topOffset 0
        ScanResult result;
        const void* floorHit = nullptr;
        TimeAgainstFloor(
            round, scanSeconds, [&] { result = SearchDown(view, context, pattern); }, floorSeconds,
            [&] {
                floorHit = memmem(data, kWindow, pattern.data(), length);
                benchmark::DoNotOptimize(floorHit);
            });
        // Nothing found: the view went to the scan's end, N - L + 1, like memmem found nothing.
        if (floorHit != nullptr || result.found || !result.moved || result.offset != kWindow - length + 1) {
            state.SkipWithError("SearchDown disagrees with the rule");
            return;
        }
    }
    bench::ReportAgainstFloor(state, static_cast<double>(round), "scan_ms", scanSeconds, "memmem_ms", floorSeconds, 1e3);
    state.SetBytesProcessed(static_cast<std::int64_t>(kWindow) * round);
}
BENCHMARK(BM_SearchDownAbsentVsMemmem)->Arg(4)->Arg(16)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_SearchUpAbsentVsMemmem(benchmark::State& state)
{
    const auto length = static_cast<std::size_t>(state.range(0));
    DumpBuffer dump;
    if (!FillImage(dump.current)) {
        state.SkipWithError("cannot allocate the window");
        return;
    }
    const std::vector<std::uint8_t> pattern = AbsentPattern(dump.current, length);
    if (pattern.empty()) {
        state.SkipWithError("no absent pattern");
        return;
    }
    const DumpContext context = ContextFor(dump);
    ViewState bottom = ViewAtTop(context);
    bottom.topOffset = kWindow - 16 * 80;  // the last page: the scan covers nearly the whole window
    bottom.endOffset = kWindow;
    const std::uint8_t* data = dump.current.data();

    double scanSeconds = 0;
    double floorSeconds = 0;
    std::int64_t round = 0;
    for (auto _ : state) {
        ViewState view = bottom;
        ScanResult result;
        const void* floorHit = nullptr;
        TimeAgainstFloor(
            round, scanSeconds, [&] { result = SearchUp(view, context, pattern); }, floorSeconds,
            [&] {
                floorHit = memmem(data, kWindow, pattern.data(), length);
                benchmark::DoNotOptimize(floorHit);
            });
        if (floorHit != nullptr || result.found || result.moved) {
            state.SkipWithError("SearchUp disagrees with the rule");
            return;
        }
    }
    bench::ReportAgainstFloor(state, static_cast<double>(round), "scan_ms", scanSeconds, "memmem_ms", floorSeconds, 1e3);
    state.SetBytesProcessed(static_cast<std::int64_t>(kWindow) * round);
}
BENCHMARK(BM_SearchUpAbsentVsMemmem)->Arg(4)->Arg(16)->Iterations(20)->Unit(benchmark::kMillisecond);

// Two equal images but for one byte at flip; false (after SkipWithError) when they cannot be had.
bool FillTwoImages(benchmark::State& state, DumpBuffer& dump, Address flip)
{
    if (!FillImage(dump.current)) {
        state.SkipWithError("cannot allocate the window");
        return false;
    }
    dump.Rotate();
    if (!FillImage(dump.current)) {
        state.SkipWithError("cannot allocate the second image");
        return false;
    }
    dump.current.mutableData()[flip] ^= 0x01;
    return true;
}

void BM_FindChangeDownLastByteVsMemcmp(benchmark::State& state)
{
    DumpBuffer dump;
    if (!FillTwoImages(state, dump, kWindow - 1)) return;
    const DumpContext context = ContextFor(dump);
    const ViewState top = ViewAtTop(context);
    const std::uint8_t* a = dump.current.data();
    const std::uint8_t* b = dump.previous.data();

    double scanSeconds = 0;
    double floorSeconds = 0;
    std::int64_t round = 0;
    for (auto _ : state) {
        ViewState view = top;
        ScanResult result;
        int floorResult = 0;
        TimeAgainstFloor(
            round, scanSeconds, [&] { result = FindChangeDown(view, context); }, floorSeconds,
            [&] {
                floorResult = std::memcmp(a, b, kWindow);
                benchmark::DoNotOptimize(floorResult);
            });
        if (floorResult == 0 || !result.found || result.offset != kWindow - 1) {
            state.SkipWithError("FindChangeDown disagrees with the rule");
            return;
        }
    }
    bench::ReportAgainstFloor(state, static_cast<double>(round), "scan_ms", scanSeconds, "memcmp_ms", floorSeconds, 1e3);
    state.SetBytesProcessed(2 * static_cast<std::int64_t>(kWindow) * round);
}
BENCHMARK(BM_FindChangeDownLastByteVsMemcmp)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_FindChangeUpFirstByteVsMemcmp(benchmark::State& state)
{
    DumpBuffer dump;
    if (!FillTwoImages(state, dump, 0)) return;
    const DumpContext context = ContextFor(dump);
    ViewState bottom = ViewAtTop(context);
    bottom.topOffset = kWindow - 16 * 80;  // the last page: the scan covers nearly the whole window
    bottom.endOffset = kWindow;
    const std::uint8_t* a = dump.current.data();
    const std::uint8_t* b = dump.previous.data();

    double scanSeconds = 0;
    double floorSeconds = 0;
    std::int64_t round = 0;
    for (auto _ : state) {
        ViewState view = bottom;
        ScanResult result;
        int rest = 1;
        TimeAgainstFloor(
            round, scanSeconds, [&] { result = FindChangeUp(view, context); }, floorSeconds,
            [&] {
                rest = std::memcmp(a + 1, b + 1, bottom.topOffset - 1);
                benchmark::DoNotOptimize(rest);
            });
        if (rest != 0 || !result.found || result.offset != 0) {
            state.SkipWithError("FindChangeUp disagrees with the rule");
            return;
        }
    }
    bench::ReportAgainstFloor(state, static_cast<double>(round), "scan_ms", scanSeconds, "memcmp_ms", floorSeconds, 1e3);
    state.SetBytesProcessed(2 * static_cast<std::int64_t>(kWindow) * round);
}
BENCHMARK(BM_FindChangeUpFirstByteVsMemcmp)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
