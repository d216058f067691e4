#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/MemorySource.h"
#include "memory/Records.h"

namespace kx {

// The tree's font: "ＭＳ ゴシック" at this size.
inline constexpr int kTreeFontPoints = 10;

// Image-list indexes of the tree's seven pictures.
namespace tree_image {
inline constexpr int kRoot = 0;    // also a group node that never received a caption
inline constexpr int kModule = 1;  // unchanged module, any module without a previous list, captioned group
inline constexpr int kModuleNew = 2;
inline constexpr int kModuleGone = 3;
inline constexpr int kRegion = 4;         // unchanged region, any region without a previous list
inline constexpr int kRegionChanged = 5;  // new, or its size changed
inline constexpr int kRegionGone = 6;
inline constexpr int kCount = 7;
}  // namespace tree_image

enum class TreeNodeKind : std::uint8_t { Root, Group, Module, GoneModule, Region, GoneRegion };

struct TreeNode {
    int parent = -1;  // index into the node list; -1 for the root
    std::string text;
    Address address = 0;  // the item data
    int image = tree_image::kRoot;
    TreeNodeKind kind = TreeNodeKind::Root;
    bool expanded = false;
    int childCount = 0;
};

// The tree as a flat list in display order: the root first, every node after its parent and its
// earlier siblings (depth first), so a widget can append the nodes one by one under their parent.
struct TreeModel {
    std::vector<TreeNode> nodes;

    // Children of a node in display order.
    [[nodiscard]] std::vector<int> Children(int node) const;
    // childIndex -1: the topIndex-th child of the root; otherwise that node's childIndex-th child.
    // 0 when the node does not exist.
    [[nodiscard]] Address GetNodeAddress(int topIndex, int childIndex) const;
};

// Everything the tree reads from the memory source.
struct TreeInput {
    std::span<const ModuleEntry> modules;
    std::span<const RegionEntry> regions;
    std::span<const ModuleEntry> previousModules;
    std::span<const RegionEntry> previousRegions;
    int addressDigits = 8;

    [[nodiscard]] static TreeInput From(const MemorySource& source);
};

// The group node's caption: "%08X Local " (trailing blank) with the source's digits.
[[nodiscard]] std::string LocalGroupCaption(Address start, int addressDigits);

// The whole memory tree under a root captioned caption, with the change marks of the previous lists.
[[nodiscard]] TreeModel BuildMemoryTree(const TreeInput& input, std::string_view caption);

// The open nodes and the current node of a tree, carried into a tree built anew from another walk
// of the same process: a node is found again by its kind and address under the same parent (gone
// nodes, which share the no-address mark, by their text).
struct TreeCarry {
    std::vector<int> expand;  // nodes of the new tree to open
    int current = -1;         // the new tree's node to make current, -1 when it is gone
};
[[nodiscard]] TreeCarry CarryTreeState(const TreeModel& before, std::span<const int> expanded, int current,
                                       const TreeModel& after);

// The description pane's text after a click on a gone region: that it is gone, and which it was.
// nullopt for any other node.
[[nodiscard]] std::optional<std::string> GoneRegionStatus(const TreeModel& model, int node);

// What a mouse notification on a hit node asks the frame to do.
enum class TreeClick : std::uint8_t { Single, Double, Right };
enum class TreeAction : std::uint8_t { None, ShowDump, ReloadDump, ShowPopup };
struct TreeClickResult {
    TreeAction action = TreeAction::None;
    Address address = 0;
};

// CTreeMemory's state apart from the widget: caption, last tree and clicked address.
class TreeMemoryLogic {
public:
    static constexpr std::string_view kDefaultCaption = "Process";

    // An empty text stores "Process"; the root keeps its text until the next FillTree.
    void SetProcessCaption(std::string_view text);
    [[nodiscard]] const std::string& Caption() const { return caption_; }

    // Rebuilds the model; the widget then replays Model().
    const TreeModel& FillTree(const MemorySource& source);
    const TreeModel& FillTree(const TreeInput& input);
    [[nodiscard]] const TreeModel& Model() const { return model_; }

    // The process has ended: the root says so after its caption, until the next FillTree.
    void MarkProcessEnded();
    [[nodiscard]] bool ProcessEnded() const { return ended_; }

    // A click that hit node's icon or label. Leaves record the clicked address; the root and
    // nodes with children do nothing.
    [[nodiscard]] TreeClickResult Click(int node, TreeClick click);
    // Enter on a node: what a single click on it does.
    [[nodiscard]] TreeClickResult Activate(int node) { return Click(node, TreeClick::Single); }
    [[nodiscard]] Address ClickedAddress() const { return clickedAddress_; }

    [[nodiscard]] Address GetNodeAddress(int topIndex, int childIndex) const
    {
        return model_.GetNodeAddress(topIndex, childIndex);
    }

private:
    std::string caption_{kDefaultCaption};
    TreeModel model_ = InitialModel();
    Address clickedAddress_ = 0;
    bool ended_ = false;

    [[nodiscard]] static TreeModel InitialModel();
};

}  // namespace kx
