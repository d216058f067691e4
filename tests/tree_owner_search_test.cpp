#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/MapEntries.h"
#include "tree/TreeModel.h"

namespace kx {
namespace {

using test::ModuleAt;
using test::RegionAt;

// The address of the node a region's node hangs under (a module's start, or the group's).
Address ParentAddressOf(const TreeModel& model, Address region)
{
    for (const TreeNode& node : model.nodes) {
        if (node.kind == TreeNodeKind::Region && node.address == region) {
            return model.nodes[static_cast<std::size_t>(node.parent)].address;
        }
    }
    return kNoAddress;
}

TEST(TreeOwnerSearch, ARegionGoesUnderTheFirstModuleInListOrderThatHoldsIt)
{
    // A spans B (a library mapped into A's gap) and reaches into C.
    const std::vector<ModuleEntry> sorted = {ModuleAt(0x1000, 0x8000), ModuleAt(0x2000, 0x1000),
                                             ModuleAt(0x8000, 0x2000), ModuleAt(0xC000, 0x1000)};
    const std::vector<ModuleEntry> shuffled = {sorted[3], sorted[1], sorted[0], sorted[2]};
    const std::vector<RegionEntry> regions = {
        RegionAt(0x500, 0x100),  RegionAt(0x1000, 0x100), RegionAt(0x2500, 0x100),
        RegionAt(0x8500, 0x100), RegionAt(0x8FFF, 0x1),   RegionAt(0x9000, 0x100),
        RegionAt(0xB000, 0x100), RegionAt(0xC000, 0x100), RegionAt(0xD000, 0x100)};
    const struct {
        Address region;
        Address owner;  // 0x500 is the group node's own start
    } cases[] = {
        {0x500, 0x500},   {0x1000, 0x1000}, {0x2500, 0x1000}, {0x8500, 0x1000}, {0x8FFF, 0x1000},
        {0x9000, 0x8000}, {0xB000, 0x500},  {0xC000, 0xC000}, {0xD000, 0x500},
    };
    for (const auto* modules : {&sorted, &shuffled}) {
        SCOPED_TRACE(modules == &sorted ? "ascending modules" : "modules in no order");
        const TreeModel model = BuildMemoryTree({*modules, regions, {}, {}, 8}, "p");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.region);
            Address expected = c.owner;
            // Out of order, "first in list order" may pick another module that also holds it.
            if (modules == &shuffled && c.region == 0x2500) expected = 0x2000;
            EXPECT_EQ(ParentAddressOf(model, c.region), expected);
        }
    }
}

TEST(TreeOwnerSearch, ChangeMarksOfLongListsMatchTheFirstRegionNotBelow)
{
    // Every third region grew, every fifth is new, every seventh previous one is gone.
    std::vector<RegionEntry> previous;
    std::vector<RegionEntry> current;
    for (Address i = 0; i < 3000; ++i) {
        const Address base = 0x100000 + i * 0x10000;
        if (i % 7 != 0) previous.push_back(RegionAt(base, 0x1000));
        if (i % 5 == 0 && i % 7 != 0) continue;
        current.push_back(RegionAt(base, i % 3 == 0 ? 0x2000 : 0x1000));
    }
    const std::vector<ModuleEntry> modules = {ModuleAt(0x10, 0x10)};
    const TreeModel model = BuildMemoryTree({modules, current, modules, previous, 8}, "p");
    std::size_t changed = 0;
    std::size_t gone = 0;
    for (const TreeNode& node : model.nodes) {
        if (node.image == tree_image::kRegionChanged) ++changed;
        if (node.image == tree_image::kRegionGone) ++gone;
    }
    // Reference: the plain scan of the rule.
    auto firstNotBelow = [](const std::vector<RegionEntry>& list, Address a) -> const RegionEntry* {
        for (const RegionEntry& r : list)
            if (r.baseAddress >= a) return &r;
        return nullptr;
    };
    std::size_t expectChanged = 0;
    std::size_t expectGone = 0;
    for (const RegionEntry& r : current) {
        const RegionEntry* p = firstNotBelow(previous, r.baseAddress);
        if (p != nullptr && (p->baseAddress != r.baseAddress || p->size != r.size)) ++expectChanged;
    }
    for (const RegionEntry& p : previous) {
        const RegionEntry* c = firstNotBelow(current, p.baseAddress);
        if (c != nullptr && (c->baseAddress != p.baseAddress || c->size != p.size)) ++expectGone;
    }
    ASSERT_GT(expectChanged, 0u);
    ASSERT_GT(expectGone, 0u);
    EXPECT_EQ(changed, expectChanged);
    EXPECT_EQ(gone, expectGone);
}

}  // namespace
}  // namespace kx
