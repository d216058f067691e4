// Selecting a process of 60,000 mappings until its memory tree is shown: the document's walk,
// the tree's node list, the model reset and one paint of the tree pane (offscreen). Measured
// interleaved in the same iterations against the raw floor: reading /proc/PID/maps once and
// parsing it. The counters: "select_to_shown_ms", "maps_floor_ms", "ratio" (the figure to
// watch), and "first_ms", the cold case a user meets first (one run before the loop).
// Also the tree's own share ("tree_ms": node list, model and paint, without the walk). The
// local source's walk stops at its classic cap of regions until that cap is lifted, so a second
// benchmark fills the tree with every mapping of the maps file.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "document/KestreluxDoc.h"
#include "platform/ProcMaps.h"
#include "support/FixtureProcess.h"
#include "tree/qt/TreeMemory.h"

namespace kx {
namespace {

using bench::Clock;
using bench::Seconds;

constexpr int kMappings = 60000;
constexpr int kGrowStep = 30000;  // the fixture's largest single grow

test::FixtureProcess& LargeFixture(benchmark::State& state)
{
    static const std::unique_ptr<test::FixtureProcess> fixture = [] {
        auto f = std::make_unique<test::FixtureProcess>(600);
        for (int grown = 0; f->Ready() && grown < kMappings; grown += kGrowStep) {
            if (f->Grow(kGrowStep) == 0) std::fprintf(stderr, "fixture did not grow\n");
        }
        return f;
    }();
    if (!fixture->Ready()) state.SkipWithError(("fixture: " + fixture->Error()).c_str());
    return *fixture;
}

// The floor: /proc/PID/maps read once and parsed; lines counts its mappings.
void ReadAndParseMaps(ProcessId pid, std::string& text, std::size_t& lines)
{
    if (!ReadProcMaps(pid, text)) return;
    const std::vector<MapsLine> parsed = ParseMaps(text);
    benchmark::DoNotOptimize(parsed.data());
    lines = parsed.size();
}

void BM_TreeSelectToShownVsMapsFloor(benchmark::State& state)
{
    test::FixtureProcess& fixture = LargeFixture(state);
    if (!fixture.Ready()) return;
    const ProcessId pid = fixture.Pid();
    CKestreluxDoc doc;
    CTreeMemory tree;
    tree.InitialUpdate(nullptr, &doc);
    tree.resize(1200, 300);
    tree.show();
    QApplication::processEvents();

    double treeSeconds = 0;
    std::size_t nodes = 0;
    auto selectToShown = [&] {
        // Another process first, so every run is a fresh selection.
        (void)doc.SelectOrRefreshProcess(1);
        (void)doc.SelectOrRefreshProcess(pid);
        const auto t0 = Clock::now();
        tree.FillTree();
        tree.viewport()->repaint();
        treeSeconds += Seconds(t0, Clock::now());
        nodes = tree.Model().nodes.size();
    };
    std::string text;
    std::size_t lines = 0;
    auto floor = [&] { ReadAndParseMaps(pid, text, lines); };

    const auto c0 = Clock::now();
    selectToShown();
    const double firstSeconds = Seconds(c0, Clock::now());
    treeSeconds = 0;

    std::int64_t round = 0;
    double pathSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) bench::TimeAgainstFloor(round, pathSeconds, selectToShown, floorSeconds, floor);
    if (lines < static_cast<std::size_t>(kMappings)) {
        state.SkipWithError("the fixture holds fewer mappings than asked");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["mappings"] = static_cast<double>(lines);
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["first_ms"] = firstSeconds * 1e3;
    bench::ReportAgainstFloor(state, n, "select_to_shown_ms", pathSeconds, "maps_floor_ms", floorSeconds, 1e3);
    state.counters["tree_ms"] = treeSeconds / n * 1e3;
}
BENCHMARK(BM_TreeSelectToShownVsMapsFloor)->Iterations(5)->Unit(benchmark::kMillisecond);

// The tree alone at full size: the source holds one region per mapping of the maps file (as a
// walk without a region cap gives), and the tree builds its node list, resets its model and
// paints, against the same floor.
void BM_TreeOfAllMappingsVsMapsFloor(benchmark::State& state)
{
    test::FixtureProcess& fixture = LargeFixture(state);
    if (!fixture.Ready()) return;
    const ProcessId pid = fixture.Pid();
    CKestreluxDoc doc;
    (void)doc.SelectOrRefreshProcess(pid);
    MemorySource& source = doc.CurrentSource();
    std::string text;
    if (!ReadProcMaps(pid, text)) {
        state.SkipWithError("maps unreadable");
        return;
    }
    source.regions.clear();
    for (const MapsLine& line : ParseMaps(text)) {
        RegionEntry r;
        r.baseAddress = r.allocationBase = line.start;
        r.size = line.end - line.start;
        r.state = region::kStateCommit;
        r.type = line.path.empty() || line.IsPseudo() ? region::kTypePrivate : region::kTypeMapped;
        r.protect = r.allocationProtect = line.write ? region::kReadWrite : region::kReadOnly;
        source.regions.push_back(r);
    }
    CTreeMemory tree;
    tree.InitialUpdate(nullptr, &doc);
    tree.resize(1200, 300);
    tree.show();
    QApplication::processEvents();
    auto fill = [&] {
        tree.FillTree();
        tree.viewport()->repaint();
    };
    std::size_t lines = 0;
    auto floor = [&] { ReadAndParseMaps(pid, text, lines); };
    const auto c0 = Clock::now();
    fill();
    const double firstSeconds = Seconds(c0, Clock::now());
    std::int64_t round = 0;
    double pathSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) bench::TimeAgainstFloor(round, pathSeconds, fill, floorSeconds, floor);
    // Scrolling to the far end and clicking there stay immediate: one scroll and paint.
    const auto s0 = Clock::now();
    tree.scrollToBottom();
    tree.viewport()->repaint();
    const double scrollSeconds = Seconds(s0, Clock::now());
    const double n = static_cast<double>(state.iterations());
    state.counters["regions"] = static_cast<double>(source.regions.size());
    state.counters["nodes"] = static_cast<double>(tree.Model().nodes.size());
    state.counters["first_ms"] = firstSeconds * 1e3;
    bench::ReportAgainstFloor(state, n, "tree_ms", pathSeconds, "maps_floor_ms", floorSeconds, 1e3);
    state.counters["scroll_to_end_ms"] = scrollSeconds * 1e3;
    state.counters["mappings"] = static_cast<double>(lines);
}
BENCHMARK(BM_TreeOfAllMappingsVsMapsFloor)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
