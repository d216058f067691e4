// Snapshots, comparison and value scans of a process of more than a gibibyte (the fixture with a
// 1 GiB region of mixed pages: zeros, counters, noise, text), each against its raw floor in the
// same run, interleaved iteration by iteration. The first iteration is reported apart as the cold
// case (buffers, contexts and files made for the first time); the rest are the warm repeat.
// - Write: a snapshot of the whole process against reading the same regions and compressing
//   each window with zstd at the same level into nothing; with the file's size against the raw
//   bytes. The write hashes and stores each block on a second thread, as users' writes do.
// - Diff: a snapshot against the live process with 1% of its blocks changed, against reading
//   the process once on one thread; the diff hashes the live process on as many as `diff` does.
// - First scan: an exact int32 scan of the writable regions against reading them and counting the
//   value with a loop the compiler vectorises.
// - Next scan: a scan over 10,000 candidates spread over the gibibyte against reading the page
//   of each.
// The counters "ratio" (warm) and "cold_ratio" are the figures to watch.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "fixture/FixturePattern.h"
#include "memory/LocalMemorySource.h"
#include "platform/ProcfsProcessServices.h"
#include "snapshot/BlockHashes.h"
#include "snapshot/SnapshotDiff.h"
#include "snapshot/SnapshotFile.h"
#include "snapshot/SnapshotWriter.h"
#include "snapshot/ValueScan.h"
#include "support/FixtureProcess.h"

namespace kx {
namespace {

using bench::Clock;
using bench::Seconds;
using bench::TimeAgainstFloor;
using namespace snapshot;

constexpr Address kMixedSize = Address{1} << 30;

// The fixture with its mixed gibibyte, walked, shared by the benchmarks of one run.
struct Target {
    std::unique_ptr<test::FixtureProcess> fixture;
    Address mixed = 0;
    std::unique_ptr<LocalMemorySource> source;
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    std::string folder;
};

struct FolderCleanup {
    ~FolderCleanup()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

Target& Fixture(benchmark::State& state)
{
    static Target target = [] {
        Target t;
        t.fixture = std::make_unique<test::FixtureProcess>(900);
        if (t.fixture->Ready()) t.mixed = t.fixture->Mixed(kMixedSize);
        t.source = std::make_unique<LocalMemorySource>(MakePlatformProcessServices());
        if (t.mixed != 0) static_cast<void>(t.source->BuildMemoryMap(t.fixture->Pid(), t.regions, t.modules));
        // Files go to memory where the machine has it, so the disk's speed is not measured.
        t.folder = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        t.folder += "/kx-snapshot-bench-" + std::to_string(::getpid());
        std::filesystem::create_directories(t.folder);
        return t;
    }();
    // The folder of this run's files goes when the benchmarks end (before the fixture does).
    static const FolderCleanup cleanup{target.folder};
    if (target.mixed == 0) state.SkipWithError("the fixture did not map its mixed region");
    return target;
}

SnapshotPlan PlanOf(const Target& t)
{
    SnapshotPlan plan;
    plan.header.processId = t.fixture->Pid();
    plan.header.processName.Set("kx_fixture");
    plan.regions = t.regions;
    plan.modules = t.modules;
    return plan;
}

// Reports the first iteration apart, then the rest.
struct ColdAndWarm {
    double coldPath = 0;
    double coldFloor = 0;
    double path = 0;
    double floor = 0;
    std::int64_t round = 0;
    double runs = 0;

    template <class Path, class Floor>
    void Time(Path&& p, Floor&& f)
    {
        if (round == 0) {
            ++round;
            const auto t0 = Clock::now();
            p();
            const auto t1 = Clock::now();
            f();
            coldPath = Seconds(t0, t1);
            coldFloor = Seconds(t1, Clock::now());
            return;
        }
        TimeAgainstFloor(round, path, p, floor, f);
        ++runs;
    }
    void Report(benchmark::State& state, const char* pathName, const char* floorName)
    {
        bench::ReportAgainstFloor(state, runs, pathName, path, floorName, floor, 1e3);
        state.counters["cold_path_ms"] = coldPath * 1e3;
        state.counters["cold_floor_ms"] = coldFloor * 1e3;
        state.counters["cold_ratio"] = coldFloor > 0 ? coldPath / coldFloor : 0;
    }
};

void BM_SnapshotWriteVsReadAndCompress(benchmark::State& state)
{
    Target& t = Fixture(state);
    if (t.mixed == 0) return;
    const SnapshotPlan plan = PlanOf(t);
    const std::string path = t.folder + "/write.kxsnap";
    std::uint64_t fileBytes = 0;
    std::uint64_t rawBytes = 0;
    ColdAndWarm timing;
    std::vector<std::uint8_t> raw(kBlockSize);
    std::vector<std::uint8_t> packed(ZSTD_compressBound(kBlockSize));
    for (auto _ : state) {
        timing.Time(
            [&] {
                auto reader = t.source->OpenRangeReaderFor(t.fixture->Pid());
                JobControl job;
                const SnapshotWriteResult result = WriteSnapshot(path, plan, *reader, job);
                if (!result.ok) state.SkipWithError(result.error.c_str());
                fileBytes = result.fileBytes;
                rawBytes = result.bytesSaved;
            },
            [&] {
                auto reader = t.source->OpenRangeReaderFor(t.fixture->Pid());
                ZSTD_CCtx* cctx = ZSTD_createCCtx();
                std::size_t sink = 0;
                for (const RegionEntry& r : plan.regions) {
                    if (!plan.WantsBytes(r)) continue;
                    for (Address at = 0; at < r.size; at += kBlockSize) {
                        const std::size_t n = static_cast<std::size_t>(std::min<Address>(kBlockSize, r.size - at));
                        if (!reader->Read(r.baseAddress + at, {raw.data(), n})) break;
                        sink += ZSTD_compressCCtx(cctx, packed.data(), packed.size(), raw.data(), n, kCompressionLevel);
                    }
                }
                ZSTD_freeCCtx(cctx);
                benchmark::DoNotOptimize(sink);
            });
    }
    timing.Report(state, "write_ms", "read_compress_ms");
    state.counters["raw_MiB"] = static_cast<double>(rawBytes) / (1 << 20);
    state.counters["file_MiB"] = static_cast<double>(fileBytes) / (1 << 20);
    state.counters["file_vs_raw"] = rawBytes > 0 ? static_cast<double>(fileBytes) / static_cast<double>(rawBytes) : 0;
    std::filesystem::remove(path);
}
BENCHMARK(BM_SnapshotWriteVsReadAndCompress)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

class CountingSink final : public DiffSink {
public:
    void OnModule(MapChange, const ModuleEntry&) override {}
    void OnRegion(MapChange, const RegionEntry&) override {}
    void OnBytes(Address, Address) override { ++ranges; }
    void OnNotCompared(Address, Address, char) override {}
    std::size_t ranges = 0;
};

void BM_DiffLiveWithOnePercentChangedVsReadingOnce(benchmark::State& state)
{
    Target& t = Fixture(state);
    if (t.mixed == 0) return;
    const std::string path = t.folder + "/diff.kxsnap";
    {
        auto reader = t.source->OpenRangeReaderFor(t.fixture->Pid());
        JobControl job;
        if (!WriteSnapshot(path, PlanOf(t), *reader, job).ok) return state.SkipWithError("cannot write the snapshot");
    }
    // One block in a hundred of the mixed gibibyte changes by a byte.
    for (Address block = 0; block < kMixedSize / kBlockSize; block += 100) {
        const Address at = t.mixed + block * kBlockSize + 777;
        const auto old = t.fixture->Get(at);
        if (!old || !t.fixture->Set(at, static_cast<std::uint8_t>(*old ^ 0x5A))) return state.SkipWithError("set");
    }
    std::string error;
    std::shared_ptr<const SnapshotFile> file = SnapshotFile::Open(path, error);
    if (!file) return state.SkipWithError(error.c_str());
    SnapshotSide probe(file);
    const std::vector<ByteRange> extents = probe.Extents();
    ColdAndWarm timing;
    std::size_t changed = 0;
    std::uint64_t byBytes = 0;
    std::vector<std::uint8_t> window(kDiffWindow);
    for (auto _ : state) {
        timing.Time(
            [&] {
                SnapshotSide a(file);
                LiveSide b(t.regions, t.modules, t.source->OpenRangeReaderFor(t.fixture->Pid()),
                           [&t](std::span<const ByteRange> ranges, JobControl& job, std::string& why) {
                               return HashHere(*t.source, t.fixture->Pid(), ranges, job, why);
                           });
                CountingSink sink;
                JobControl job;
                const DiffResult result = Compare(a, b, sink, job);
                if (!result.ok) state.SkipWithError(result.error.c_str());
                changed = sink.ranges;
                byBytes = result.piecesByBytes;
            },
            [&] {
                auto reader = t.source->OpenRangeReaderFor(t.fixture->Pid());
                for (const ByteRange& e : extents) {
                    for (Address at = e.start; at < e.end; at += kDiffWindow) {
                        const std::size_t n = static_cast<std::size_t>(std::min<Address>(kDiffWindow, e.end - at));
                        benchmark::DoNotOptimize(reader->Read(at, {window.data(), n}));
                    }
                }
            });
    }
    timing.Report(state, "diff_ms", "read_once_ms");
    state.counters["changed_ranges"] = static_cast<double>(changed);
    state.counters["blocks_read_byte_by_byte"] = static_cast<double>(byBytes);
    std::filesystem::remove(path);
}
BENCHMARK(BM_DiffLiveWithOnePercentChangedVsReadingOnce)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// An int32 scan of the fixture, its files in the run's folder, for the mixed region's marks.
ScanSettings ScanSettingsOf(const Target& t)
{
    ScanSettings settings;
    settings.limits.folder = t.folder;
    return settings;
}

Comparison MarkComparison()
{
    Comparison c;
    c.value.bits = fixture::kMixedMark;
    return c;
}

// The writable regions a value scan covers, as the floor reads them.
std::vector<const RegionEntry*> Writable(const Target& t)
{
    std::vector<const RegionEntry*> out;
    for (const RegionEntry& r : t.regions) {
        if (IsWritableRegion(r) && r.size <= kMaxSavedRegion) out.push_back(&r);
    }
    return out;
}

void BM_FirstExactScanInt32VsCompareLoop(benchmark::State& state)
{
    Target& t = Fixture(state);
    if (t.mixed == 0) return;
    const ScanSettings settings = ScanSettingsOf(t);
    const Comparison c = MarkComparison();
    const auto scope = Writable(t);
    ColdAndWarm timing;
    std::uint64_t found = 0;
    std::uint64_t counted = 0;
    std::vector<std::uint32_t> window(kScanWindow / 4);
    for (auto _ : state) {
        timing.Time(
            [&] {
                ValueScanner scanner(settings);
                auto reader = t.source->OpenRangeReaderFor(t.fixture->Pid());
                JobControl job;
                const ScanReport report = scanner.First(FirstKind::kExact, c, t.regions, *reader, job);
                if (!report.ok) state.SkipWithError(report.error.c_str());
                found = report.candidates;
            },
            [&] {
                auto reader = t.source->OpenRangeReaderFor(t.fixture->Pid());
                std::uint64_t count = 0;
                for (const RegionEntry* r : scope) {
                    for (Address at = 0; at < r->size; at += kScanWindow) {
                        const std::size_t n = static_cast<std::size_t>(std::min<Address>(kScanWindow, r->size - at));
                        if (!reader->Read(r->baseAddress + at, {reinterpret_cast<std::uint8_t*>(window.data()), n})) break;
                        for (std::size_t i = 0; i < n / 4; ++i) count += window[i] == fixture::kMixedMark;
                    }
                }
                counted = count;
            });
    }
    timing.Report(state, "scan_ms", "read_compare_ms");
    state.counters["found"] = static_cast<double>(found);
    state.counters["floor_found"] = static_cast<double>(counted);
}
BENCHMARK(BM_FirstExactScanInt32VsCompareLoop)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

void BM_NextScanOver10kCandidatesVsReadingTheirPages(benchmark::State& state)
{
    Target& t = Fixture(state);
    if (t.mixed == 0) return;
    const ScanSettings settings = ScanSettingsOf(t);
    const Comparison c = MarkComparison();
    ColdAndWarm timing;
    std::uint64_t kept = 0;
    std::uint64_t candidates = 0;
    std::vector<std::uint8_t> page(fixture::kMixedPage);
    for (auto _ : state) {
        // Each round starts from the same 10,000 candidates; the first scan is not timed.
        ValueScanner scanner(settings);
        {
            auto reader = t.source->OpenRangeReaderFor(t.fixture->Pid());
            JobControl job;
            candidates = scanner.First(FirstKind::kExact, c, t.regions, *reader, job).candidates;
        }
        std::vector<Address> pages;
        for (const CandidateRow& row : scanner.Rows(0, candidates, nullptr)) pages.push_back(row.address & ~Address{0xFFF});
        timing.Time(
            [&] {
                auto reader = t.source->OpenRangeReaderFor(t.fixture->Pid());
                JobControl job;
                kept = scanner.Next(NextKind::kUnchanged, {}, *reader, job).candidates;
            },
            [&] {
                auto reader = t.source->OpenRangeReaderFor(t.fixture->Pid());
                for (const Address at : pages) benchmark::DoNotOptimize(reader->Read(at, page));
            });
    }
    timing.Report(state, "next_ms", "read_pages_ms");
    state.counters["candidates"] = static_cast<double>(candidates);
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_NextScanOver10kCandidatesVsReadingTheirPages)->Unit(benchmark::kMillisecond)->Iterations(11)->UseRealTime();

}  // namespace
}  // namespace kx
