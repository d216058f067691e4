/*
 * Turns a process's region map and module list into the sorted stretches a search covers, and
 * names the place of a hit. ResolveScope runs each region through the readable, writable and
 * executable tests, then clips or drops it by the scope's kind. OwnerOf finds an address's module
 * by binary search over modules sorted by start. ResolveScope uses it to drop regions owned by a
 * module, and PlaceOf uses it to express an address as a module and an offset. ModuleNamed matches
 * either a bare file name or a whole path.
 */
#include "search/SearchScope.h"

#include <algorithm>

namespace kx::search {

namespace {

bool Contains(const ModuleEntry& module, Address address)
{
    // Written as a difference so that start + size never has to be formed near the top of the
    // address space. With start 0x1000 and size 0x200, 0x11FF is inside (0x1FF < 0x200) and 0x1200
    // is not.
    return address >= module.start && address - module.start < module.size;
}

// Modules come ascending by start; processes have thousands of them and tens of thousands of
// regions, so the owner is found by halving.
const ModuleEntry* OwnerOf(std::span<const ModuleEntry> modules, Address address)
{
    // upper_bound yields the first module starting above the address, so the only candidate tested
    // is the one just before it. With starts 0x1000 and 0x5000, address 0x5010 tests the 0x5000
    // module.
    auto after = std::upper_bound(modules.begin(), modules.end(), address,
                                  [](Address a, const ModuleEntry& m) { return a < m.start; });
    // An address below every start, or an empty module list, has no owner.
    if (after == modules.begin()) return nullptr;
    const ModuleEntry& module = *(after - 1);
    return Contains(module, address) ? &module : nullptr;
}

}  // namespace

bool RegionReadable(const RegionEntry& region)
{
    // A zero-sized region is refused too, so no empty range is ever produced.
    return region.state == region::kStateCommit && region.size != 0 &&
           (region.protect & (region::kNoAccess | region::kGuard)) == 0;
}

bool RegionWritable(const RegionEntry& region)
{
    // Copy-on-write protections count as writable here.
    constexpr std::uint32_t kWritable =
        region::kReadWrite | region::kWriteCopy | region::kExecuteReadWrite | region::kExecuteWriteCopy;
    return (region.protect & kWritable) != 0;
}

bool RegionExecutable(const RegionEntry& region)
{
    // Any protection that allows execution counts, whether or not it also allows writing.
    constexpr std::uint32_t kExecutable =
        region::kExecute | region::kExecuteRead | region::kExecuteReadWrite | region::kExecuteWriteCopy;
    return (region.protect & kExecutable) != 0;
}

std::vector<SearchRange> ResolveScope(std::span<const RegionEntry> regions, std::span<const ModuleEntry> modules,
                                      const SearchScope& scope)
{
    std::vector<SearchRange> ranges;
    for (const RegionEntry& region : regions) {
        if (!RegionReadable(region)) continue;
        // When both flags are set, a region must pass both tests.
        if (scope.writableOnly && !RegionWritable(region)) continue;
        if (scope.executableOnly && !RegionExecutable(region)) continue;
        Address start = region.baseAddress;
        Address end = region.baseAddress + region.size;
        switch (scope.kind) {
            case ScopeKind::kWholeProcess:
                break;
            case ScopeKind::kRange: {
                // If start + size wraps, the end saturates at the top of the address space. A
                // scope of size 0 gives rangeEnd == start, so every region is dropped at the next
                // test.
                const Address rangeEnd = scope.start + scope.size < scope.start ? ~Address{0} : scope.start + scope.size;
                start = std::max(start, scope.start);
                end = std::min(end, rangeEnd);
                // Regions that do not overlap the scope are dropped.
                if (start >= end) continue;
                break;
            }
            case ScopeKind::kOutsideModules:
                // Only the region's base is tested, so a region starting outside every module is
                // kept whole even if it runs into one.
                if (OwnerOf(modules, region.baseAddress) != nullptr) continue;
                break;
        }
        // regionBase and regionSize stay whole even when clipped, so that a hit or an unreadable
        // report can name the full region.
        ranges.push_back({start, end - start, region.baseAddress, region.size});
    }
    // Sorting by start keeps the result ascending even if the region list is not.
    std::sort(ranges.begin(), ranges.end(), [](const SearchRange& a, const SearchRange& b) { return a.start < b.start; });
    return ranges;
}

std::string_view ModuleFileName(const ModuleEntry& module)
{
    const std::string_view path = module.path.View();
    // Both separators are accepted, so a path in either style yields its last component.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

HitPlace PlaceOf(std::span<const ModuleEntry> modules, Address regionBase, Address address)
{
    if (const ModuleEntry* module = OwnerOf(modules, address)) {
        return {std::string(ModuleFileName(*module)), module->start, address - module->start};
    }
    // Outside every module, the name stays empty and the offset is counted from the region base
    // the caller passed.
    return {std::string(), regionBase, address - regionBase};
}

const ModuleEntry* ModuleNamed(std::span<const ModuleEntry> modules, std::string_view name)
{
    for (const ModuleEntry& module : modules) {
        // The first module in list order wins, so when two modules share a file name, the earlier
        // one is picked.
        if (ModuleFileName(module) == name || module.path.View() == name) return &module;
    }
    return nullptr;
}

}  // namespace kx::search
