// The process search over the fixture grown by a 1 GiB region of pseudo-random bytes (one in four
// zero) against its raw floors, interleaved iteration by iteration:
// - a fixed 8-byte pattern over the whole process against reading the same regions in the same
//   1 MiB windows with process_vm_readv and running memmem over each;
// - a wildcard pattern against the same floor (memmem of its eight fixed bytes);
// - an expression against the same reads plus PCRE2 JIT alone over each window;
// - the search on a peer (a served link on loopback) against the same search here, with one
//   round trip of the link beside it; the search through the link's plain reads, reported;
// - the time from a cancel to the search's end, against one window's read and scan.
// Every search and its floor must find the same hits. "ratio" counters are the figures to watch;
// "cold_" counters are the first run in a fresh source (pattern compiled, buffers new).

#include <benchmark/benchmark.h>
#include <string.h>  // memmem
#include <sys/uio.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "BenchSupport.h"
#include "document/KestreluxDoc.h"
#include "memory/LocalMemorySource.h"
#include "search/Matcher.h"
#include "search/ProcessSearch.h"
#include "search/SearchPattern.h"
#include "support/FixtureProcess.h"

namespace kx {
namespace {

using bench::Clock;
using bench::Seconds;
using namespace std::chrono_literals;
using namespace kx::search;

constexpr Address kBig = Address{1} << 30;
constexpr std::size_t kWindow = kSearchWindow;
constexpr int kTags = 16;
const std::vector<std::uint8_t> kTag{0xDE, 0xAD, 0xBE, 0xEF, 0x13, 0x57, 0x9B, 0xDF};
constexpr const char* kFixedText = "DE AD BE EF 13 57 9B DF";
constexpr const char* kWildcardText = "DE AD ?? EF 13 ?? 9B DF";
constexpr const char* kExpressionText = "\\xDE\\xAD[\\xB0-\\xBF]\\xEF\\x13\\x57";

// Counts hits, keeps nothing: the floor keeps nothing either.
class CountingSink final : public SearchSink {
public:
    bool OnHit(const Hit& /*hit*/) override
    {
        ++hits;
        return true;
    }
    void OnRegionUnreadable(const UnreadableRegion& /*region*/) override {}
    void Finish(const SearchSummary& s) override { summary = s; }
    std::uint64_t hits = 0;
    SearchSummary summary;
};

// The fixture with its big region, walked; made once for every benchmark of this file.
struct Target {
    test::FixtureProcess fixture{600};
    Address big = 0;
    std::unique_ptr<LocalMemorySource> source;
    std::vector<SearchRange> ranges;
    std::uint64_t bytes = 0;
    bool ready = false;

    Target()
    {
        if (!fixture.Ready()) return;
        big = fixture.Big(kBig);
        if (big == 0 || !fixture.Scramble(big)) return;
        // Tags away from window edges, so the floor's windows without overlap find them all.
        for (int i = 0; i < kTags; ++i) {
            const Address at = big + static_cast<Address>(i) * (kBig / kTags) + 0x1234;
            for (std::size_t k = 0; k < kTag.size(); ++k) {
                if (!fixture.Set(at + k, kTag[k])) return;
            }
        }
        source = std::make_unique<LocalMemorySource>(MakePlatformProcessServices());
        if (source->SelectProcess(fixture.Pid()) != 1) return;
        ranges = ResolveScope(source->regions, source->modules, SearchScope{});
        for (const SearchRange& r : ranges) bytes += r.size;
        ready = bytes >= kBig;
    }
    static Target& Get()
    {
        static Target target;
        return target;
    }
};

ProcessSearchRequest Request(PatternKind kind, const char* text)
{
    ProcessSearchRequest r;
    r.pattern.kind = kind;
    r.pattern.text = text;
    return r;
}

// Reads every range in windows as the search does and hands each window to scan; returns the hits
// scan counted. Windows that cannot be read are skipped, as the search skips their regions.
template <class Scan>
std::uint64_t FloorPass(const Target& t, std::vector<std::uint8_t>& buffer, Scan&& scan)
{
    std::uint64_t hits = 0;
    for (const SearchRange& r : t.ranges) {
        for (Address at = r.start; at < r.start + r.size; at += kWindow) {
            const std::size_t n = static_cast<std::size_t>(std::min<Address>(kWindow, r.start + r.size - at));
            iovec local{buffer.data(), n};
            iovec far{reinterpret_cast<void*>(at), n};
            if (::process_vm_readv(static_cast<pid_t>(t.fixture.Pid()), &local, 1, &far, 1, 0) !=
                static_cast<ssize_t>(n)) {
                break;
            }
            hits += scan(buffer.data(), n);
        }
    }
    return hits;
}

std::uint64_t MemmemCount(const std::uint8_t* bytes, std::size_t n)
{
    std::uint64_t hits = 0;
    std::size_t p = 0;
    while (p + kTag.size() <= n) {
        const void* q = memmem(bytes + p, n - p, kTag.data(), kTag.size());
        if (q == nullptr) break;
        ++hits;
        p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) - bytes) + 1;
    }
    return hits;
}

// PCRE2 with JIT, whole matches only, over a buffer already in memory.
class PlainExpression {
public:
    explicit PlainExpression(const char* text)
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED, PCRE2_NEVER_UTF, &error,
                              &offset, nullptr);
        if (code_ == nullptr) return;
        static_cast<void>(pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE));
        data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
    ~PlainExpression()
    {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }
    PlainExpression(const PlainExpression&) = delete;
    PlainExpression& operator=(const PlainExpression&) = delete;

    std::uint64_t Count(const std::uint8_t* bytes, std::size_t n)
    {
        std::uint64_t hits = 0;
        std::size_t p = 0;
        while (p < n && pcre2_match(code_, bytes, n, p, PCRE2_NOTEMPTY, data_, nullptr) > 0) {
            ++hits;
            p = pcre2_get_ovector_pointer(data_)[1];
        }
        return hits;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

void ReportCold(benchmark::State& state, double path, double floor)
{
    state.counters["cold_ms"] = path * 1e3;
    state.counters["cold_floor_ms"] = floor * 1e3;
    state.counters["cold_ratio"] = floor > 0 ? path / floor : 0;
}

// The search of the whole process against a floor; both must count kTags hits.
template <class Floor>
void SearchAgainstFloor(benchmark::State& state, const ProcessSearchRequest& request, Floor&& floor)
{
    Target& t = Target::Get();
    if (!t.ready) return state.SkipWithError("no fixture with its 1 GiB region");
    bool ok = true;
    auto path = [&](LocalMemorySource& source) {
        CountingSink sink;
        JobControl control;
        static_cast<void>(SearchProcess(source, request, sink, control));
        ok &= sink.hits == kTags && sink.summary.error.empty();
    };
    {
        // Cold: a fresh source and a fresh floor buffer, as the first search of a session.
        LocalMemorySource fresh(MakePlatformProcessServices());
        if (fresh.SelectProcess(t.fixture.Pid()) != 1) return state.SkipWithError("walk failed");
        const auto t0 = Clock::now();
        path(fresh);
        const auto t1 = Clock::now();
        ok &= floor() == kTags;
        ReportCold(state, Seconds(t0, t1), Seconds(t1, Clock::now()));
    }
    std::int64_t round = 0;
    double pathSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        const double before = pathSeconds;
        bench::TimeAgainstFloor(
            round, pathSeconds, [&] { path(*t.source); }, floorSeconds, [&] { ok &= floor() == kTags; });
        state.SetIterationTime(pathSeconds - before);
    }
    if (!ok) return state.SkipWithError("the search and its floor found different hits");
    bench::ReportAgainstFloor(state, static_cast<double>(state.iterations()), "search_ms", pathSeconds, "floor_ms",
                              floorSeconds, 1e3);
    state.counters["GiB"] = static_cast<double>(t.bytes) / static_cast<double>(Address{1} << 30);
}

void BM_FixedPatternVsReadAndMemmem(benchmark::State& state)
{
    std::vector<std::uint8_t> buffer(kWindow);
    SearchAgainstFloor(state, Request(PatternKind::kBytes, kFixedText),
                       [&] { return FloorPass(Target::Get(), buffer, MemmemCount); });
}
BENCHMARK(BM_FixedPatternVsReadAndMemmem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_WildcardPatternVsReadAndMemmem(benchmark::State& state)
{
    std::vector<std::uint8_t> buffer(kWindow);
    SearchAgainstFloor(state, Request(PatternKind::kBytes, kWildcardText),
                       [&] { return FloorPass(Target::Get(), buffer, MemmemCount); });
}
BENCHMARK(BM_WildcardPatternVsReadAndMemmem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_ExpressionVsReadAndPlainJit(benchmark::State& state)
{
    std::vector<std::uint8_t> buffer(kWindow);
    PlainExpression plain(kExpressionText);
    SearchAgainstFloor(state, Request(PatternKind::kExpression, kExpressionText), [&] {
        return FloorPass(Target::Get(), buffer,
                         [&](const std::uint8_t* bytes, std::size_t n) { return plain.Count(bytes, n); });
    });
}
BENCHMARK(BM_ExpressionVsReadAndPlainJit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// A served document and a viewer linked to it on loopback, the viewer walked to the fixture.
struct Link {
    std::unique_ptr<CKestreluxDoc> server;
    std::unique_ptr<CKestreluxDoc> viewer;

    explicit Link(ProcessId pid)
    {
        DocLinkOptions serving;
        ServeConfig config;
        config.port = 0;
        serving.serve = config;
        serving.log = [](const std::string&) {};
        server = std::make_unique<CKestreluxDoc>(MakePlatformProcessServices(), serving);
        if (!server->Serving()) return;
        viewer = std::make_unique<CKestreluxDoc>();
        viewer->ConnectLink("127.0.0.1", server->Server()->Port());
        viewer->UseRemoteSource(true);
        for (int i = 0; i < 2000 && !(viewer->GetLinkStatus() == LinkUp && viewer->RemoteSource().IsWide()); ++i) {
            std::this_thread::sleep_for(5ms);
        }
        if (!viewer->RemoteSource().IsWide() || viewer->SelectOrRefreshProcess(pid) != 1) viewer.reset();
    }
};

void BM_SearchOnThePeerVsHere(benchmark::State& state)
{
    Target& t = Target::Get();
    if (!t.ready) return state.SkipWithError("no fixture with its 1 GiB region");
    Link link(t.fixture.Pid());
    if (!link.viewer || RouteFor(link.viewer->CurrentSource()) != SearchRoute::kOnPeer) {
        return state.SkipWithError("no link that searches");
    }
    const ProcessSearchRequest request = Request(PatternKind::kBytes, kFixedText);
    bool ok = true;
    auto run = [&](MemorySource& source) {
        CountingSink sink;
        JobControl control;
        static_cast<void>(SearchProcess(source, request, sink, control));
        ok &= sink.hits == kTags && sink.summary.error.empty();
    };
    // One round trip of the link: a process name asked and answered.
    std::string name;
    double tripSeconds = 0;
    for (int i = 0; i < 50; ++i) {
        const auto t0 = Clock::now();
        ok &= link.viewer->CurrentSource().GetProcessName(t.fixture.Pid(), name) == 1;
        tripSeconds += Seconds(t0, Clock::now());
    }
    {
        const auto t0 = Clock::now();
        run(link.viewer->CurrentSource());
        const auto t1 = Clock::now();
        run(*t.source);
        ReportCold(state, Seconds(t0, t1), Seconds(t1, Clock::now()));
    }
    std::int64_t round = 0;
    double remoteSeconds = 0;
    double localSeconds = 0;
    for (auto _ : state) {
        const double before = remoteSeconds;
        bench::TimeAgainstFloor(
            round, remoteSeconds, [&] { run(link.viewer->CurrentSource()); }, localSeconds, [&] { run(*t.source); });
        state.SetIterationTime(remoteSeconds - before);
    }
    if (!ok) return state.SkipWithError("the peer and here found different hits");
    const double runs = static_cast<double>(state.iterations());
    bench::ReportAgainstFloor(state, runs, "peer_ms", remoteSeconds, "here_ms", localSeconds, 1e3);
    const double trip = tripSeconds / 50;
    state.counters["round_trip_ms"] = trip * 1e3;
    // The allowance: 1.2 times the search here plus one round trip.
    state.counters["ratio_less_round_trip"] = localSeconds > 0 ? (remoteSeconds / runs - trip) / (localSeconds / runs) : 0;
}
BENCHMARK(BM_SearchOnThePeerVsHere)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// Against a peer that cannot search, the regions come through the link's reads and are searched
// here: reported against the search here.
void BM_SearchThroughReadsVsHere(benchmark::State& state)
{
    Target& t = Target::Get();
    if (!t.ready) return state.SkipWithError("no fixture with its 1 GiB region");
    Link link(t.fixture.Pid());
    if (!link.viewer) return state.SkipWithError("no link");
    const CompiledPattern compiled = CompilePattern(Request(PatternKind::kBytes, kFixedText).pattern);
    MemorySource& remote = link.viewer->CurrentSource();
    const std::vector<SearchRange> ranges = ResolveScope(remote.regions, remote.modules, SearchScope{});
    bool ok = true;
    double throughSeconds = 0;
    double localSeconds = 0;
    for (auto _ : state) {
        // What the search through reads runs: the source's range reader under the same engine.
        const auto t0 = Clock::now();
        {
            auto reader = remote.OpenRangeReader();
            CountingSink sink;
            JobControl control;
            static_cast<void>(RunSearch(*reader, ranges, *compiled.matcher, sink, control));
            ok &= sink.hits == kTags;
        }
        const auto t1 = Clock::now();
        CountingSink sink;
        JobControl control;
        static_cast<void>(SearchProcess(*t.source, Request(PatternKind::kBytes, kFixedText), sink, control));
        ok &= sink.hits == kTags;
        throughSeconds += Seconds(t0, t1);
        localSeconds += Seconds(t1, Clock::now());
        state.SetIterationTime(Seconds(t0, t1));
    }
    if (!ok) return state.SkipWithError("the reads and here found different hits");
    bench::ReportAgainstFloor(state, static_cast<double>(state.iterations()), "through_reads_ms", throughSeconds,
                              "here_ms", localSeconds, 1e3);
}
BENCHMARK(BM_SearchThroughReadsVsHere)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Notes when the search ends, on the searching thread.
class EndTimeSink final : public SearchSink {
public:
    bool OnHit(const Hit& /*hit*/) override { return true; }
    void OnRegionUnreadable(const UnreadableRegion& /*region*/) override {}
    void Finish(const SearchSummary& s) override
    {
        ended = Clock::now();
        summary = s;
    }
    Clock::time_point ended;
    SearchSummary summary;
};

// From the cancel to the search's end (its Finish, on its own thread), against one window of the
// big region read and scanned.
void BM_CancelToEndVsOneWindow(benchmark::State& state)
{
    Target& t = Target::Get();
    if (!t.ready) return state.SkipWithError("no fixture with its 1 GiB region");
    std::vector<std::uint8_t> buffer(kWindow);
    double cancelSeconds = 0;
    double windowSeconds = 0;
    std::uint64_t mostAfter = 0;  // bytes searched after the cancel, the most of any run
    for (auto _ : state) {
        PreparedSearch prepared = PrepareSearch(*t.source, Request(PatternKind::kBytes, kFixedText));
        EndTimeSink sink;
        JobControl control;
        std::thread searching([&] { static_cast<void>(prepared.Run(sink, control)); });
        // Well inside the 1 GiB.
        while (control.done.load() < kBig / 8) std::this_thread::sleep_for(100us);
        const auto cancelled = Clock::now();
        const std::uint64_t doneAtCancel = control.done.load();
        control.Cancel();
        searching.join();
        if (!sink.summary.cancelled) return state.SkipWithError("the search ended before the cancel");
        mostAfter = std::max<std::uint64_t>(mostAfter, sink.summary.bytesSearched - std::min(doneAtCancel, sink.summary.bytesSearched));
        cancelSeconds += Seconds(cancelled, sink.ended);
        // One window of the big region, read and scanned.
        const auto t0 = Clock::now();
        iovec local{buffer.data(), kWindow};
        iovec far{reinterpret_cast<void*>(t.big), kWindow};
        benchmark::DoNotOptimize(::process_vm_readv(static_cast<pid_t>(t.fixture.Pid()), &local, 1, &far, 1, 0));
        benchmark::DoNotOptimize(MemmemCount(buffer.data(), kWindow));
        windowSeconds += Seconds(t0, Clock::now());
        state.SetIterationTime(Seconds(cancelled, sink.ended));
    }
    bench::ReportAgainstFloor(state, static_cast<double>(state.iterations()), "cancel_to_end_ms", cancelSeconds,
                              "one_window_ms", windowSeconds, 1e3);
    // The rule: at most the window under way when the cancel came is still searched.
    state.counters["most_windows_after_cancel"] = static_cast<double>(mostAfter) / static_cast<double>(kWindow);
}
BENCHMARK(BM_CancelToEndVsOneWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace kx
