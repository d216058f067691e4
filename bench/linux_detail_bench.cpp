// The Linux detail's hot paths against their raw floors, in the same run and interleaved:
// - the properties' detail of one mapping (the per-mapping query, then smaps read up to that
//   mapping) in the fixture grown to about 60,000 mappings, for its first mapping, one in the
//   middle and its last, against a raw read() of smaps up to the end of that mapping's block (the
//   kernel makes the text of every block before it; no cheaper way gives the same figures);
//   "whole_ms" is the whole file, what a read per click would cost;
// - the Character column painted in UTF-8 and UTF-16LE, 80 rows of 16 and 128 bytes, against the
//   same paint in code page 932 (the classic column);
// - list --all's look at every process of the machine against the classic list (open each
//   process's memory, read its executable's name).
// The counters "ratio" are the figures to watch.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "dumpview/DumpPaint.h"
#include "memory/LocalMemorySource.h"
#include "platform/ProcMaps.h"
#include "platform/ProcessAccess.h"
#include "platform/ProcfsProcessServices.h"
#include "platform/Smaps.h"
#include "platform/UniqueFd.h"
#include "support/FixtureProcess.h"

namespace kx {
namespace {

using bench::Clock;
using bench::Seconds;
using bench::TimeAgainstFloor;

constexpr int kGrownMappings = 60000;

test::FixtureProcess& Grown(benchmark::State& state)
{
    static const std::unique_ptr<test::FixtureProcess> fixture = [] {
        auto f = std::make_unique<test::FixtureProcess>(900);
        if (f->Ready() && f->Grow(kGrownMappings) == 0) std::fprintf(stderr, "fixture did not grow\n");
        return f;
    }();
    if (!fixture->Ready()) state.SkipWithError(("fixture: " + fixture->Error()).c_str());
    return *fixture;
}

// Raw reads of the smaps text until at least `bytes` of it came; the bytes read.
std::size_t RawSmapsRead(ProcessId pid, std::size_t bytes)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/smaps";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    static std::array<char, 16 * 1024> buffer;
    std::size_t total = 0;
    while (fd.Valid() && total < bytes) {
        const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

// 0: the first mapping, 1: one in the middle of the text, 2: the last one below the top of user
// space.
void BM_MappingDetailVsSmapsFloor(benchmark::State& state)
{
    test::FixtureProcess& fixture = Grown(state);
    if (!fixture.Ready()) return;
    const ProcessId pid = fixture.Pid();
    std::string whole;
    if (!ReadProcFile(("/proc/" + std::to_string(pid) + "/smaps").c_str(), whole)) {
        state.SkipWithError("cannot read smaps");
        return;
    }
    const std::vector<SmapsEntry> entries = ParseSmaps(whole);
    std::vector<const SmapsEntry*> below;
    for (const SmapsEntry& e : entries) {
        if (e.mapping.start < kUserSpaceTop) below.push_back(&e);
    }
    const std::size_t index = state.range(0) == 0 ? 0 : state.range(0) == 1 ? below.size() / 2 : below.size() - 1;
    const Address target = below.at(index)->mapping.start;
    // Where the target's block ends in the text: the floor reads that far.
    char head[32];
    std::snprintf(head, sizeof head, "%08llx-", static_cast<unsigned long long>(target));
    const std::size_t at = whole.find(std::string("\n") + head);
    const std::size_t blockStart = index == 0 ? 0 : at + 1;
    std::size_t blockEnd = whole.size();
    for (std::size_t line = whole.find('\n', blockStart); line != std::string::npos && line + 1 < whole.size();
         line = whole.find('\n', line + 1)) {
        const char c = whole[line + 1];
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            blockEnd = line + 1;
            break;
        }
    }
    LocalMemorySource source(MakePlatformProcessServices());
    MappingDetail detail;
    std::int64_t round = 0;
    double pathSeconds = 0;
    double floorSeconds = 0;
    double wholeSeconds = 0;
    for (auto _ : state) {
        TimeAgainstFloor(
            round, pathSeconds,
            [&] {
                if (source.QueryMappingDetail(pid, target, true, detail) != 1) state.SkipWithError("no detail");
                benchmark::DoNotOptimize(detail.figures);
            },
            floorSeconds, [&] { benchmark::DoNotOptimize(RawSmapsRead(pid, blockEnd)); });
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(RawSmapsRead(pid, whole.size() * 2));
        wholeSeconds += Seconds(t0, Clock::now());
    }
    const double runs = static_cast<double>(state.iterations());
    bench::ReportAgainstFloor(state, runs, "detail_ms", pathSeconds, "floor_ms", floorSeconds, 1e3);
    state.counters["whole_ms"] = runs > 0 ? wholeSeconds / runs * 1e3 : 0;
    state.counters["mappings"] = static_cast<double>(below.size());
}
BENCHMARK(BM_MappingDetailVsSmapsFloor)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(12);

void BM_CharColumnVsCodePage932(benchmark::State& state)
{
    DumpBuffer dump;
    if (!bench::FillImages(dump)) {
        state.SkipWithError("cannot allocate the window");
        return;
    }
    ViewState view;
    view.bytesPerLine = static_cast<std::uint32_t>(state.range(0));
    view.showHex = view.showDword = view.showDecimal = false;
    ViewState classic = view;
    view.charEncoding = state.range(1) == 0 ? TextEncoding::kUtf8 : TextEncoding::kUtf16Le;
    PaintInputs in;
    in.dump = &dump;
    in.dumpAddress = 0x7F0000001000;
    in.addressDigits = 12;
    in.v = static_cast<std::uint32_t>(bench::kWindow / 2 / view.bytesPerLine);
    in.visibleLines = 80;
    PaintList list;
    PaintList classicList;
    std::int64_t round = 0;
    double pathSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        TimeAgainstFloor(
            round, pathSeconds,
            [&] {
                PaintDump(view, in, list);
                benchmark::DoNotOptimize(list.bytes.data());
            },
            floorSeconds,
            [&] {
                PaintDump(classic, in, classicList);
                benchmark::DoNotOptimize(classicList.bytes.data());
            });
    }
    bench::ReportAgainstFloor(state, static_cast<double>(state.iterations()), "paint_us", pathSeconds, "cp932_us",
                              floorSeconds, 1e6);
}
BENCHMARK(BM_CharColumnVsCodePage932)->Args({16, 0})->Args({128, 0})->Args({16, 1})->Args({128, 1});

void BM_ListStatusesVsClassicList(benchmark::State& state)
{
    LocalMemorySource source(MakePlatformProcessServices());
    std::vector<ProcessStatus> statuses;
    std::vector<ProcessEntry> classic;
    std::int64_t round = 0;
    double pathSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        TimeAgainstFloor(
            round, pathSeconds, [&] { benchmark::DoNotOptimize(ListProcessStatuses(statuses)); }, floorSeconds,
            [&] { benchmark::DoNotOptimize(source.EnumerateProcesses(classic)); });
    }
    bench::ReportAgainstFloor(state, static_cast<double>(state.iterations()), "all_ms", pathSeconds, "classic_ms",
                              floorSeconds, 1e3);
    state.counters["processes"] = static_cast<double>(statuses.size());
}
BENCHMARK(BM_ListStatusesVsClassicList)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace kx
