#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/Records.h"

namespace kx::search {

// Where a search looks. The numbers travel on the link; never renumber them.
enum class ScopeKind : std::uint32_t {
    kWholeProcess = 0,
    kRange = 1,           // a module's or a region's addresses (a tree node)
    kOutsideModules = 2,  // the regions that belong to no module (the tree's group node)
};
inline constexpr std::uint32_t kScopeKindCount = 3;

struct SearchScope {
    ScopeKind kind = ScopeKind::kWholeProcess;
    Address start = 0;  // kRange
    Address size = 0;
    bool writableOnly = false;
    bool executableOnly = false;
    friend bool operator==(const SearchScope&, const SearchScope&) = default;
};

// One stretch of one region to search.
struct SearchRange {
    Address start = 0;
    Address size = 0;
    Address regionBase = 0;  // the whole region's, for naming it
    Address regionSize = 0;
    friend bool operator==(const SearchRange&, const SearchRange&) = default;
};

// Whether a region's bytes can be read at all (committed, neither no-access nor guard).
[[nodiscard]] bool RegionReadable(const RegionEntry& region);
[[nodiscard]] bool RegionWritable(const RegionEntry& region);
[[nodiscard]] bool RegionExecutable(const RegionEntry& region);

// The readable stretches of a map that a scope covers, ascending. A region belongs to the first
// module whose range holds its start, as in the tree. Regions without read access hold no bytes
// to search and are not part of any scope.
[[nodiscard]] std::vector<SearchRange> ResolveScope(std::span<const RegionEntry> regions,
                                                    std::span<const ModuleEntry> modules, const SearchScope& scope);

// Where a hit lies, as the user reads it: a module and the offset from its start, or, outside
// every module, the region's base and the offset from it.
struct HitPlace {
    std::string module;  // the module file's name without its folder; empty outside modules
    Address base = 0;
    Address offset = 0;
};
[[nodiscard]] HitPlace PlaceOf(std::span<const ModuleEntry> modules, Address regionBase, Address address);

// The module a name picks: its file name without the folder, or its whole path; nullptr for none.
[[nodiscard]] const ModuleEntry* ModuleNamed(std::span<const ModuleEntry> modules, std::string_view name);

// A module file's name without its folder.
[[nodiscard]] std::string_view ModuleFileName(const ModuleEntry& module);

}  // namespace kx::search
