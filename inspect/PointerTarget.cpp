/*
 * Finds an address in the walk's sorted region and module lists by binary search and turns the hit
 * into text. A module hit gives name plus hex offset; a region hit gives the region word, its base
 * and its protection letters; otherwise the result is the nothing-mapped string. The module wins
 * when both match, but the region pointer is filled either way.
 */
#include "inspect/PointerTarget.h"

#include <algorithm>

#include "document/Descriptions.h"
#include "dumpview/AddressDlg.h"
#include "inspect/InspectCodecs.h"
#include "inspect/InspectStrings.h"
#include "ui/StringTable.h"

namespace kx {

namespace {

const ModuleEntry* FindModuleHolding(std::span<const ModuleEntry> modules, Address address)
{
    // upper_bound gives the first module starting after the address, so only the one before it can
    // hold it. With modules at 0x1000 (size 0x500) and 0x3000, address 0x1200 finds the first one.
    // Address 0x2000 lands past its end and gives nullptr.
    const auto after = std::upper_bound(modules.begin(), modules.end(), address,
                                        [](Address a, const ModuleEntry& m) { return a < m.start; });
    if (after == modules.begin()) return nullptr;
    const ModuleEntry& m = *(after - 1);
    // Here address >= m.start, so the subtraction is the offset into the module and cannot wrap.
    return address - m.start < m.size ? &m : nullptr;
}

}  // namespace

const RegionEntry* FindRegionHolding(std::span<const RegionEntry> regions, Address address)
{
    const auto after = std::upper_bound(regions.begin(), regions.end(), address,
                                        [](Address a, const RegionEntry& r) { return a < r.baseAddress; });
    if (after == regions.begin()) return nullptr;
    const RegionEntry& r = *(after - 1);
    // Same search as for modules: the candidate is the last region whose base is not above the
    // address.
    return address - r.baseAddress < r.size ? &r : nullptr;
}

std::string ProtectionLetters(std::uint32_t protect)
{
    using namespace region;
    // A letter is set when any constant implying that access is in the mask; kExecuteRead alone
    // gives "r-x", and other bits give "---".
    const bool read = (protect & (kReadOnly | kReadWrite | kWriteCopy | kExecuteRead | kExecuteReadWrite |
                                  kExecuteWriteCopy)) != 0;
    const bool write = (protect & (kReadWrite | kWriteCopy | kExecuteReadWrite | kExecuteWriteCopy)) != 0;
    const bool execute = (protect & (kExecute | kExecuteRead | kExecuteReadWrite | kExecuteWriteCopy)) != 0;
    return std::string{read ? 'r' : '-', write ? 'w' : '-', execute ? 'x' : '-'};
}

PointerTarget DescribePointerTarget(Address target, std::span<const RegionEntry> regions,
                                    std::span<const ModuleEntry> modules, int addressDigits, Language language)
{
    PointerTarget where;
    where.region = FindRegionHolding(regions, target);
    where.module = FindModuleHolding(modules, target);
    if (where.module != nullptr) {
        // The form the address dialog takes back ("name+offset").
        where.kind = PointerTarget::Kind::Module;
        where.text = std::string(ModuleBaseName(where.module->path.View())) + "+" +
                     inspect_codec::HexText(target - where.module->start, 1);
    } else if (where.region != nullptr) {
        where.kind = PointerTarget::Kind::Region;
        where.text = std::string(LoadString(inspect_sid::kRegion, language).value_or("")) + " " +
                     FormatAddress(where.region->baseAddress, addressDigits) + " " +
                     ProtectionLetters(where.region->protect);
    } else {
        where.text = std::string(LoadString(inspect_sid::kNothingMapped, language).value_or(""));
    }
    return where;
}

}  // namespace kx
