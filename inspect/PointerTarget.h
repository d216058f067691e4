#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "memory/Records.h"
#include "ui/Language.h"

namespace kx {

// Where an address points in a walked process: into a module, into some other region, or into
// nothing mapped. The lists are the walk's, ascending (regions by base, modules by start), so a
// process of tens of thousands of mappings costs a binary search.
struct PointerTarget {
    enum class Kind : std::uint8_t { Nothing, Region, Module };
    Kind kind = Kind::Nothing;
    const RegionEntry* region = nullptr;  // the region holding the address, also for a module's
    const ModuleEntry* module = nullptr;
    // "libc.so.6+1F0A0", "region 7F1234560000 rw-", or "nothing mapped"
    std::string text;
};

[[nodiscard]] PointerTarget DescribePointerTarget(Address target, std::span<const RegionEntry> regions,
                                                  std::span<const ModuleEntry> modules, int addressDigits,
                                                  Language language);

// The region of an ascending list that holds address, or nullptr.
[[nodiscard]] const RegionEntry* FindRegionHolding(std::span<const RegionEntry> regions, Address address);

// A protection as three letters, read/write/execute ("rw-", "r-x", "---").
[[nodiscard]] std::string ProtectionLetters(std::uint32_t protect);

}  // namespace kx
