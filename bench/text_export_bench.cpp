// The text export of a large map against its floor: the same lines formatted from entries already
// in hand, in the tree's order, with nothing looked up. The counter "ratio" (export / floor) is the
// figure to watch; the first iteration is the cold case a user meets on the first save.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchSupport.h"
#include "document/Descriptions.h"
#include "frame/TextExport.h"
#include "memory/MemorySource.h"
#include "tree/TreeModel.h"

namespace kx {
namespace {

class ListSource final : public MemorySource {
public:
    [[nodiscard]] int AddressDigits() const override { return 12; }
};

// modules x regionsPerModule image regions, plus as many anonymous ones outside every module.
void FillMap(ListSource& source, int modules, int regionsPerModule)
{
    constexpr Address kPage = 0x1000;
    Address next = 0x7F0000000000;
    for (int m = 0; m < modules; ++m) {
        ModuleEntry module;
        module.moduleHandle = module.start = next;
        module.size = kPage * static_cast<Address>(regionsPerModule);
        module.path.Set("/usr/lib/x86_64-linux-gnu/libexample" + std::to_string(m) + ".so.1");
        source.modules.push_back(module);
        for (int r = 0; r < regionsPerModule; ++r) {
            RegionEntry region;
            region.baseAddress = next + kPage * static_cast<Address>(r);
            region.allocationBase = next;
            region.size = kPage;
            region.type = region::kTypeImage;
            region.state = region::kStateCommit;
            region.protect = r % 2 == 0 ? region::kExecuteRead : region::kReadOnly;
            region.mappedFileName = module.path;
            source.regions.push_back(region);
        }
        next += module.size + kPage;
    }
    std::vector<RegionEntry> anonymous;
    for (int i = 0; i < modules * regionsPerModule; ++i) {
        RegionEntry region;
        region.baseAddress = region.allocationBase = 0x10000 + 2 * kPage * static_cast<Address>(i);
        region.size = kPage;
        region.type = region::kTypePrivate;
        region.state = region::kStateCommit;
        region.protect = region::kReadWrite;
        anonymous.push_back(region);
    }
    source.regions.insert(source.regions.begin(), anonymous.begin(), anonymous.end());
}

// The floor: each node's line formatted from the entry it stands for, resolved before timing.
std::string FloorText(const std::vector<const ModuleEntry*>& modules, const std::vector<const RegionEntry*>& regions,
                      const TreeModel& tree)
{
    std::string out = "Kestrelux Save File [2002/7/10 9:5:3]\r\nProcess:bench\r\n\r\n";
    std::string line;
    for (std::size_t i = 1; i < tree.nodes.size(); ++i) {
        if (modules[i] != nullptr) {
            FormatModuleLine(*modules[i], line, 12);
            out += line;
            out += "\r\n";
        } else if (regions[i] != nullptr) {
            FormatRegionLine(*regions[i], line, 12);
            out += "    ";
            out += line;
            out += "\r\n";
        } else if (tree.nodes[i].kind == TreeNodeKind::Group) {
            out += FormatAddress(tree.nodes[i].address, 12);
            out += "\r\n";
        }
    }
    return out;
}

void BM_ExportVsFormattedLines(benchmark::State& state)
{
    ListSource source;
    FillMap(source, static_cast<int>(state.range(0)), 50);
    const TreeModel tree = BuildMemoryTree(TreeInput::From(source), "bench");
    // Resolved before timing: which entry each node stands for.
    std::unordered_map<Address, const ModuleEntry*> moduleAt;
    for (const ModuleEntry& m : source.modules) moduleAt.emplace(m.start, &m);
    std::unordered_map<Address, const RegionEntry*> regionAt;
    for (const RegionEntry& r : source.regions) regionAt.emplace(r.baseAddress, &r);
    std::vector<const ModuleEntry*> modules(tree.nodes.size(), nullptr);
    std::vector<const RegionEntry*> regions(tree.nodes.size(), nullptr);
    for (std::size_t i = 1; i < tree.nodes.size(); ++i) {
        const TreeNode& node = tree.nodes[i];
        if (node.parent == 0) {
            if (const auto m = moduleAt.find(node.address); m != moduleAt.end()) modules[i] = m->second;
        } else if (const auto r = regionAt.find(node.address); r != regionAt.end()) {
            regions[i] = r->second;
        }
    }
    // The first save is the cold case a user meets.
    const auto coldStart = bench::Clock::now();
    const std::string exported = BuildExportText(tree, "bench", source, "2002/7/10 9:5:3");
    const double coldSeconds = bench::Seconds(coldStart, bench::Clock::now());
    if (FloorText(modules, regions, tree) != exported) {
        state.SkipWithError("the floor does not give the export's bytes");
        return;
    }
    std::int64_t round = 0;
    double exportSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        bench::TimeAgainstFloor(
            round, exportSeconds,
            [&] { benchmark::DoNotOptimize(BuildExportText(tree, "bench", source, "2002/7/10 9:5:3")); }, floorSeconds,
            [&] { benchmark::DoNotOptimize(FloorText(modules, regions, tree)); });
    }
    state.counters["regions"] = static_cast<double>(source.regions.size());
    bench::ReportAgainstFloor(state, static_cast<double>(round), "export_ms", exportSeconds, "floor_ms", floorSeconds,
                              1e3);
    state.counters["cold_export_ms"] = 1000 * coldSeconds;
}
BENCHMARK(BM_ExportVsFormattedLines)->Arg(20)->Arg(400)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
