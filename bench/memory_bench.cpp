// Hot paths of the local memory source against their raw floors, measured in the same run and
// interleaved iteration by iteration so that both see the same machine load:
// - BuildMemoryMap of the fixture grown to about 60,000 mappings against reading and parsing
//   /proc/PID/maps once;
// - one region query in that process (a small region, where the click lands) against one raw
//   process_vm_readv of that small region; the read of the click (query and read) besides, and
//   the query of a page deep inside the grown run of touching mappings, which has to walk back to
//   the run's start for its allocation base;
// - the refresh read (RotateDump then ReadRegion of the same window) against one raw
//   process_vm_readv of the range into an already-touched buffer, with the memory that holding
//   both images costs, as a multiple of the window; once in the steady state of repeated
//   refreshes, once right after a click on the window (both images dropped first).
// The counters "ratio" are the figures to watch.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "memory/LocalMemorySource.h"
#include "platform/ProcMaps.h"
#include "platform/ProcfsProcessServices.h"
#include "support/FixtureProcess.h"

namespace kx {
namespace {

using bench::Clock;
using bench::Seconds;
using bench::TimeAgainstFloor;

constexpr Address kPageBytes = 4096;

constexpr int kGrownMappings = 60000;

// Resident set size of this process in bytes (from /proc/self/status); 0 when unreadable.
std::uint64_t ResidentBytes()
{
    std::string text;
    if (!ReadProcFile("/proc/self/status", text)) return 0;
    const std::size_t pos = text.find("VmRSS:");
    if (pos == std::string::npos) return 0;
    return std::strtoull(text.c_str() + pos + 6, nullptr, 10) * 1024;
}

// Where the fixture's grown run of mappings starts.
Address gGrownAt = 0;

// The fixture grown to about 60,000 mappings, shared by the map benchmarks of one run.
test::FixtureProcess& GrownFixture(benchmark::State& state)
{
    // Destroyed at exit, which ends the fixture and removes its temp file.
    static const std::unique_ptr<test::FixtureProcess> fixture = [] {
        auto f = std::make_unique<test::FixtureProcess>(600);
        if (f->Ready()) gGrownAt = f->Grow(kGrownMappings);
        if (f->Ready() && gGrownAt == 0) std::fprintf(stderr, "fixture did not grow\n");
        return f;
    }();
    if (!fixture->Ready()) state.SkipWithError(("fixture: " + fixture->Error()).c_str());
    return *fixture;
}

void BM_BuildMemoryMapVsMapsFloor(benchmark::State& state)
{
    test::FixtureProcess& fixture = GrownFixture(state);
    if (!fixture.Ready()) return;
    const ProcessId pid = fixture.Pid();
    LocalMemorySource source(MakePlatformProcessServices());
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    std::string text;
    double buildSeconds = 0;
    double floorSeconds = 0;
    std::size_t lines = 0;
    bool first = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!ReadProcMaps(pid, text)) {
            state.SkipWithError("maps unreadable");
            return;
        }
        const std::vector<MapsLine> parsed = ParseMaps(text);
        benchmark::DoNotOptimize(parsed.data());
        const auto t1 = Clock::now();
        if (source.BuildMemoryMap(pid, regions, modules) != 1) {
            state.SkipWithError("BuildMemoryMap failed");
            return;
        }
        benchmark::DoNotOptimize(regions.data());
        const auto t2 = Clock::now();
        if (first) {
            // The first walk a user meets: nothing of the list is allocated yet.
            state.counters["first_build_us"] = Seconds(t1, t2) * 1e6;
            state.counters["first_ratio"] = Seconds(t1, t2) / Seconds(t0, t1);
            first = false;
        } else {
            floorSeconds += Seconds(t0, t1);
            buildSeconds += Seconds(t1, t2);
        }
        lines = parsed.size();
        state.SetIterationTime(Seconds(t1, t2));
    }
    const double n = static_cast<double>(state.iterations() - 1);
    state.counters["mappings"] = static_cast<double>(lines);
    state.counters["regions"] = static_cast<double>(regions.size());
    bench::ReportAgainstFloor(state, n, "build_us", buildSeconds, "maps_floor_us", floorSeconds, 1e6);
}
// The first iteration is reported apart (first_*); "ratio" is the warm repeat of the later ones.
BENCHMARK(BM_BuildMemoryMapVsMapsFloor)->Iterations(7)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RegionQueryVsSmallRead(benchmark::State& state)
{
    test::FixtureProcess& fixture = GrownFixture(state);
    if (!fixture.Ready()) return;
    const ProcessId pid = fixture.Pid();
    const test::FixtureLayout& layout = fixture.Layout();
    const LocalMemorySource source(MakePlatformProcessServices());
    ProcfsProcessServices services;
    const auto process = services.Open(pid);
    if (!process) {
        state.SkipWithError("cannot open the fixture");
        return;
    }
    std::vector<std::uint8_t> raw(layout.rwSize);
    DumpImage image;
    double querySeconds = 0;
    double floorSeconds = 0;
    double openQuerySeconds = 0;
    double clickSeconds = 0;
    std::int64_t round = 0;
    RegionInfo info;
    for (auto _ : state) {
        // The query itself, on an open handle: what one address costs in a 60,000-mapping process.
        TimeAgainstFloor(
            round, querySeconds, [&] { benchmark::DoNotOptimize(process->QueryRegion(layout.rw, info)); }, floorSeconds,
            [&] { benchmark::DoNotOptimize(ReadProcessVm(pid, layout.rw, raw.data(), raw.size())); });
        const auto t0 = Clock::now();
        const int opened = source.QueryRegionAt(pid, layout.rw, info);
        const auto t1 = Clock::now();
        const int read = source.ReadRegionBytes(pid, layout.rw, image);
        const auto t2 = Clock::now();
        if (opened != 1 || read != 1 || info.regionSize != layout.rwSize) {
            state.SkipWithError("the query or the read failed");
            return;
        }
        openQuerySeconds += Seconds(t0, t1);
        clickSeconds += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    // The last page of the grown run: its allocation base is the run's start, 60,000 mappings
    // back, so the handle falls back to one snapshot of the whole maps text.
    const Address deep = gGrownAt + (kGrownMappings - 1) * kPageBytes;
    const auto d0 = Clock::now();
    const int deepAnswered = source.QueryRegionAt(pid, deep, info);
    const double deepSeconds = Seconds(d0, Clock::now());
    if (deepAnswered != 1 || info.allocationBase != gGrownAt) state.SkipWithError("the deep query disagrees");
    const double n = static_cast<double>(round);
    bench::ReportAgainstFloor(state, n, "query_us", querySeconds, "raw_read_us", floorSeconds, 1e6);
    state.counters["open_query_us"] = openQuerySeconds / n * 1e6;
    state.counters["click_read_us"] = clickSeconds / n * 1e6;
    state.counters["click_ratio"] = floorSeconds > 0 ? clickSeconds / floorSeconds : 0;
    state.counters["deep_query_us"] = deepSeconds * 1e6;
}
BENCHMARK(BM_RegionQueryVsSmallRead)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The parse alone, on a text read once: how much of the floor is ours.
void BM_ParseMapsText(benchmark::State& state)
{
    test::FixtureProcess& fixture = GrownFixture(state);
    if (!fixture.Ready()) return;
    std::string text;
    if (!ReadProcMaps(fixture.Pid(), text)) {
        state.SkipWithError("maps unreadable");
        return;
    }
    for (auto _ : state) {
        MemoryLayout layout = MemoryLayout::FromText(text);
        benchmark::DoNotOptimize(&layout);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseMapsText)->Unit(benchmark::kMicrosecond);

// The fixture with one big read-write region of window bytes, a local source that selected it,
// and the floor's buffer, touched once like the images after their first read. nullptr (after
// SkipWithError) when any of it fails.
struct BigWindow {
    test::FixtureProcess fixture{600};
    Address address = 0;
    LocalMemorySource source{MakePlatformProcessServices()};
    std::unique_ptr<std::uint8_t[]> raw;
};

std::unique_ptr<BigWindow> OpenBigWindow(benchmark::State& state, Address window)
{
    auto big = std::make_unique<BigWindow>();
    if (!big->fixture.Ready()) {
        state.SkipWithError(("fixture: " + big->fixture.Error()).c_str());
        return nullptr;
    }
    big->address = big->fixture.Big(window);
    if (big->address == 0) {
        state.SkipWithError("fixture could not map the window");
        return nullptr;
    }
    if (big->source.SelectProcess(big->fixture.Pid()) != 1) {
        state.SkipWithError("SelectProcess failed");
        return nullptr;
    }
    big->raw.reset(new std::uint8_t[window]);
    std::memset(big->raw.get(), 0, window);
    return big;
}

void BM_RefreshReadVsRawRead(benchmark::State& state)
{
    const auto window = static_cast<Address>(state.range(0)) << 20;
    const auto big = OpenBigWindow(state, window);
    if (!big) return;
    const ProcessId pid = big->fixture.Pid();
    const Address address = big->address;
    LocalMemorySource& source = big->source;
    std::uint8_t* const raw = big->raw.get();
    const std::uint64_t before = ResidentBytes();
    const auto c0 = Clock::now();
    const int firstRead = source.ReadRegion(address);
    const auto c1 = Clock::now();
    source.RotateDump();
    const int secondRead = source.ReadRegion(address);
    const auto c2 = Clock::now();
    const std::uint64_t holding = ResidentBytes();
    if (firstRead == 0 || secondRead == 0 || source.dump.current.length() != window) {
        state.SkipWithError("ReadRegion failed");
        return;
    }

    double readSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!ReadProcessVm(pid, address, raw, window)) {
            state.SkipWithError("process_vm_readv failed");
            return;
        }
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        source.RotateDump();
        if (source.ReadRegion(address) == 0) {
            state.SkipWithError("ReadRegion failed");
            return;
        }
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        rawSeconds += Seconds(t0, t1);
        readSeconds += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t1, t2));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["read_ms"] = readSeconds / n * 1e3;
    state.counters["raw_ms"] = rawSeconds / n * 1e3;
    state.counters["ratio"] = rawSeconds > 0 ? readSeconds / rawSeconds : 0;
    state.counters["first_read_ms"] = Seconds(c0, c1) * 1e3;
    state.counters["second_read_ms"] = Seconds(c1, c2) * 1e3;
    state.counters["images_rss_x"] =
        holding > before ? static_cast<double>(holding - before) / static_cast<double>(window) : 0;
    state.counters["peak_rss_x"] = static_cast<double>(ResidentBytes() - before) / static_cast<double>(window);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(window));
}
BENCHMARK(BM_RefreshReadVsRawRead)->Arg(64)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond);

// The click and the double click on a window: the document drops both images (a new address),
// reads, then rotates and reads again. The second read is timed against the raw floor.
void BM_ClickThenRefreshVsRawRead(benchmark::State& state)
{
    const auto window = static_cast<Address>(state.range(0)) << 20;
    const auto big = OpenBigWindow(state, window);
    if (!big) return;
    const ProcessId pid = big->fixture.Pid();
    const Address address = big->address;
    LocalMemorySource& source = big->source;
    std::uint8_t* const raw = big->raw.get();
    double refreshSeconds = 0;
    double firstSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!ReadProcessVm(pid, address, raw, window)) {
            state.SkipWithError("process_vm_readv failed");
            return;
        }
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        source.ClearDumps();
        const int first = source.ReadRegion(address);
        const auto t2 = Clock::now();
        source.RotateDump();
        const int second = source.ReadRegion(address);
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        if (first == 0 || second == 0) {
            state.SkipWithError("ReadRegion failed");
            return;
        }
        rawSeconds += Seconds(t0, t1);
        firstSeconds += Seconds(t1, t2);
        refreshSeconds += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t2, t3));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["raw_ms"] = rawSeconds / n * 1e3;
    state.counters["click_ms"] = firstSeconds / n * 1e3;
    state.counters["refresh_ms"] = refreshSeconds / n * 1e3;
    state.counters["ratio"] = rawSeconds > 0 ? refreshSeconds / rawSeconds : 0;
}
BENCHMARK(BM_ClickThenRefreshVsRawRead)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
