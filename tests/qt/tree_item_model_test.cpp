/*
 * Checks TreeItemModel against the node list it is given. A memory tree is built from current and
 * previous modules and regions, wrapped in the model, and every index is walked depth-first from
 * the single root. At each index the display, image and address roles, the parent, the row and the
 * IndexOfNode round-trip must match the node. The child count must match tree.Children. The walk
 * must reach as many indexes as there are nodes, and clearing the node list must empty the model.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/MapEntries.h"
#include "tree/TreeModel.h"
#include "tree/qt/TreeIcons.h"
#include "tree/qt/TreeItemModel.h"

namespace kx {
namespace {

using test::ModuleAt;
using test::RegionAt;

// Every node of the list is reachable through the model, at its place among its siblings, with
// its own text, image and address; and the model holds nothing else.
TEST(TreeItemModelTest, IndexesWalkTheNodeListExactly)
{
    const std::vector<ModuleEntry> modules = {ModuleAt(0x400000, 0x3000, "/bin/a"),
                                              ModuleAt(0x800000, 0x2000, "/lib/b.so")};
    // Compared with the current list, /lib/gone.so at 0x600000 exists only in the previous one.
    const std::vector<ModuleEntry> previous = {ModuleAt(0x400000, 0x3000, "/bin/a"),
                                               ModuleAt(0x600000, 0x1000, "/lib/gone.so"),
                                               ModuleAt(0x800000, 0x2000, "/lib/b.so")};
    const std::vector<RegionEntry> regions = {RegionAt(0x10000, 0x1000), RegionAt(0x400000, 0x1000),
                                              RegionAt(0x401000, 0x2000), RegionAt(0x800000, 0x2000)};
    // Compared with regions, 0x401000 was 0x1000 bytes before and is 0x2000 now, 0x600000 existed
    // only before, and 0x800000 is new.
    const std::vector<RegionEntry> previousRegions = {RegionAt(0x10000, 0x1000), RegionAt(0x400000, 0x1000),
                                                      RegionAt(0x401000, 0x1000), RegionAt(0x600000, 0x1000)};
    const TreeModel tree = BuildMemoryTree({modules, regions, previous, previousRegions, 8}, "p(PID:1)");
    TreeItemModel model;
    model.SetIcons(MemoryTreeIcons());
    model.SetNodes(&tree);

    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(TreeItemModel::NodeOf(model.index(0, 0)), 0);
    EXPECT_FALSE(model.index(1, 0).isValid());
    std::size_t reached = 0;
    // A stack of indexes still to visit, so the walk is depth-first and takes the last-pushed
    // child first.
    std::vector<QModelIndex> pending = {model.index(0, 0)};
    while (!pending.empty()) {
        const QModelIndex index = pending.back();
        pending.pop_back();
        ++reached;
        const int node = TreeItemModel::NodeOf(index);
        const TreeNode& n = tree.nodes.at(static_cast<std::size_t>(node));
        EXPECT_EQ(index.data().toString().toStdString(), n.text);
        EXPECT_EQ(index.data(TreeItemModel::kImageRole).toInt(), n.image);
        EXPECT_EQ(index.data(TreeItemModel::kAddressRole).toULongLong(), n.address);
        EXPECT_FALSE(index.data(Qt::DecorationRole).isNull());
        EXPECT_EQ(TreeItemModel::NodeOf(index.parent()), n.parent);
        EXPECT_EQ(model.IndexOfNode(node), index);
        const std::vector<int> children = tree.Children(node);
        ASSERT_EQ(model.rowCount(index), static_cast<int>(children.size()));
        EXPECT_EQ(model.hasChildren(index), !children.empty());
        // The row one past the last child must give an invalid index.
        EXPECT_FALSE(model.index(static_cast<int>(children.size()), 0, index).isValid());
        for (int row = 0; row < static_cast<int>(children.size()); ++row) {
            const QModelIndex child = model.index(row, 0, index);
            EXPECT_EQ(TreeItemModel::NodeOf(child), children[static_cast<std::size_t>(row)]);
            EXPECT_EQ(child.row(), row);
            pending.push_back(child);
        }
    }
    // The walk made as many visits as there are nodes in the list.
    EXPECT_EQ(reached, tree.nodes.size());
    EXPECT_GT(reached, 8u) << "the gone module and regions are in it too";

    // Without a node list the model reports no rows.
    model.SetNodes(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace kx
