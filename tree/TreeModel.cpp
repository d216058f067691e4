/*
 * Builds a process's memory as a flat tree: a root, a group node for regions that no module holds,
 * one node per module, and region nodes under the module whose range holds their start. When a
 * previous snapshot is given, new and gone modules and changed and gone regions get their own
 * images. TreeBuilder keeps child lists so gone modules can be placed between siblings, then
 * Flatten writes the nodes out depth-first with re-indexed parents. TreeMemoryLogic keeps the last
 * built model and its caption and turns leaf clicks into dump actions. CarryTreeState matches
 * nodes across two models by path keys.
 */
#include "tree/TreeModel.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "document/Descriptions.h"
#include "ui/StringTable.h"

namespace kx {

namespace {

// The tree while it is built: gone modules go in between existing siblings, so children are
// kept as lists and flattened at the end.
class TreeBuilder {
public:
    // Returns a builder index, not the node's final position after Flatten; a negative parent
    // makes a node with no parent list entry, used only for the root.
    int Add(int parent, std::string text, Address address, int image, TreeNodeKind kind)
    {
        const int index = NewNode(parent, std::move(text), address, image, kind);
        if (parent >= 0) children_[static_cast<std::size_t>(parent)].push_back(index);
        return index;
    }

    // A new child of parent directly after its child `after`.
    int InsertAfter(int parent, int after, std::string text, Address address, int image, TreeNodeKind kind)
    {
        const int index = NewNode(parent, std::move(text), address, image, kind);
        auto& siblings = children_[static_cast<std::size_t>(parent)];
        auto it = siblings.begin();
        while (it != siblings.end() && *it != after) ++it;
        // If after is not among parent's children, the scan reaches the end and the new node is
        // placed last.
        if (it != siblings.end()) ++it;
        siblings.insert(it, index);
        return index;
    }

    TreeNode& Node(int index) { return nodes_[static_cast<std::size_t>(index)]; }

    // Emission starts at node 0, so the root must be added first; the output is preorder, with
    // each parent placed before its children and its childCount taken from its list.
    [[nodiscard]] TreeModel Flatten() const
    {
        TreeModel model;
        model.nodes.reserve(nodes_.size());
        Emit(0, -1, model);
        return model;
    }

private:
    std::vector<TreeNode> nodes_;
    std::vector<std::vector<int>> children_;

    int NewNode(int parent, std::string text, Address address, int image, TreeNodeKind kind)
    {
        TreeNode node;
        node.parent = parent;
        node.text = std::move(text);
        node.address = address;
        node.image = image;
        node.kind = kind;
        nodes_.push_back(std::move(node));
        // children_ grows with nodes_ so every node index has a child list.
        children_.emplace_back();
        return static_cast<int>(nodes_.size() - 1);
    }

    void Emit(int index, int newParent, TreeModel& model) const
    {
        const auto i = static_cast<std::size_t>(index);
        // A copy is taken because parent and childCount are rewritten for the flattened layout.
        TreeNode node = nodes_[i];
        node.parent = newParent;
        node.childCount = static_cast<int>(children_[i].size());
        model.nodes.push_back(std::move(node));
        const int self = static_cast<int>(model.nodes.size() - 1);
        for (const int child : children_[i]) Emit(child, self, model);
    }
};

// The first module, in list order, whose [start, start + size) holds address. A process may
// hold thousands of modules and tens of thousands of regions, so a sorted list (the sources give
// one) is searched, not scanned.
class ModuleOwners {
public:
    explicit ModuleOwners(std::span<const ModuleEntry> modules)
        : modules_(modules),
          sorted_(std::is_sorted(modules.begin(), modules.end(),
                                 [](const ModuleEntry& a, const ModuleEntry& b) { return a.start < b.start; }))
    {
        // An unsorted list leaves reachEnd_ empty, and Find then scans every module.
        if (!sorted_) return;
        // reachEnd_[k]: the highest end among modules 0..k, so the first module still reaching past
        // an address is found by one more search.
        reachEnd_.reserve(modules.size());
        Address highest = 0;
        for (const ModuleEntry& m : modules) {
            // The end is clamped to the largest Address instead of wrapping, so a module reaching
            // the top of the space cannot look like it ends low.
            const Address end = m.size > ~Address{0} - m.start ? ~Address{0} : m.start + m.size;
            highest = std::max(highest, end);
            // reachEnd_ never decreases, which is what lets Find use upper_bound on it.
            reachEnd_.push_back(highest);
        }
    }

    // -1 when no module holds address.
    [[nodiscard]] int Find(Address address) const
    {
        if (!sorted_) {
            for (std::size_t k = 0; k < modules_.size(); ++k) {
                if (Holds(modules_[k], address)) return static_cast<int>(k);
            }
            return -1;
        }
        // Modules 0..startedBefore-1 start at or below address; the first of them whose end lies
        // above it holds it.
        const auto startedBefore =
            static_cast<std::size_t>(std::upper_bound(modules_.begin(), modules_.end(), address,
                                                      [](Address a, const ModuleEntry& m) { return a < m.start; }) -
                                     modules_.begin());
        // Example: modules starting at 0x1000, 0x2000, 0x8000 and 0xC000, ending at 0x9000,
        // 0x3000, 0xA000 and 0xD000, give reachEnd_ 0x9000, 0x9000, 0xA000, 0xD000. For 0x9000,
        // startedBefore is 3 and the first reach above it is at index 2, so the module at 0x8000
        // is chosen. For 0xB000 the search returns 3, which is not below startedBefore, so the
        // result is -1.
        const auto first = static_cast<std::size_t>(
            std::upper_bound(reachEnd_.begin(), reachEnd_.begin() + static_cast<std::ptrdiff_t>(startedBefore),
                             address) -
            reachEnd_.begin());
        return first < startedBefore ? static_cast<int>(first) : -1;
    }

private:
    static bool Holds(const ModuleEntry& m, Address address)
    {
        // Subtracting instead of computing start + size keeps the test from overflowing for
        // modules near the top of the address space.
        return address >= m.start && address - m.start < m.size;
    }

    std::span<const ModuleEntry> modules_;
    bool sorted_;
    std::vector<Address> reachEnd_;
};

// The first region, in list order, that does not start below address: a search when the list is
// ascending, as the sources give it.
const RegionEntry* FirstNotBelow(std::span<const RegionEntry> regions, bool sorted, Address address)
{
    if (sorted) {
        const auto it = std::lower_bound(regions.begin(), regions.end(), address,
                                         [](const RegionEntry& r, Address a) { return r.baseAddress < a; });
        return it == regions.end() ? nullptr : &*it;
    }
    for (const RegionEntry& r : regions) {
        if (r.baseAddress >= address) return &r;
    }
    return nullptr;
}

bool IsAscending(std::span<const RegionEntry> regions)
{
    // The comparison is strict, so equal base addresses still count as ascending.
    return std::is_sorted(regions.begin(), regions.end(),
                          [](const RegionEntry& a, const RegionEntry& b) { return a.baseAddress < b.baseAddress; });
}

bool SameStartAndSize(const RegionEntry& a, const RegionEntry& b)
{
    return a.baseAddress == b.baseAddress && a.size == b.size;
}

std::string ModuleText(const ModuleEntry& module, int digits)
{
    std::string text;
    FormatModuleLine(module, text, digits);
    return text;
}

std::string RegionText(const RegionEntry& region, int digits)
{
    std::string text;
    FormatRegionLine(region, text, digits);
    AppendRegionLabel(region, text);
    return text;
}

// Module nodes in list order, then the gone modules between them; returns module k's node by k.
std::vector<int> AddModules(TreeBuilder& tree, const TreeInput& in, int root, int group)
{
    std::vector<int> moduleNodes;
    moduleNodes.reserve(in.modules.size());
    for (const ModuleEntry& m : in.modules) {
        moduleNodes.push_back(
            tree.Add(root, ModuleText(m, in.addressDigits), m.start, tree_image::kModule, TreeNodeKind::Module));
    }
    // Without a previous module list, no module is marked new and no gone modules are added.
    if (in.previousModules.empty()) return moduleNodes;

    std::size_t j = 0;
    // Gone modules that come before the first module are placed right after the group node. For
    // example, 0x100 and then 0x200 both land there, with 0x200 ending up ahead of 0x100.
    int insertionPoint = group;
    for (std::size_t k = 0; k < in.modules.size(); ++k) {
        const Address start = in.modules[k].start;
        // Each gone module goes right after the same insertion point, so a run of them ends up
        // in descending order.
        while (j < in.previousModules.size() && in.previousModules[j].start < start) {
            const ModuleEntry& gone = in.previousModules[j];
            tree.InsertAfter(root, insertionPoint, ModuleText(gone, in.addressDigits), gone.start,
                             tree_image::kModuleGone, TreeNodeKind::GoneModule);
            ++j;
        }
        // A previous module with the same start as module k is taken as the same module; any other
        // case marks module k new.
        if (j < in.previousModules.size() && in.previousModules[j].start == start) {
            ++j;
        } else {
            tree.Node(moduleNodes[k]).image = tree_image::kModuleNew;
        }
        insertionPoint = moduleNodes[k];
    }
    return moduleNodes;
}

}  // namespace

// Each call scans every node, so the cost is linear in the size of the tree.
std::vector<int> TreeModel::Children(int node) const
{
    std::vector<int> result;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].parent == node) result.push_back(static_cast<int>(i));
    }
    return result;
}

Address TreeModel::GetNodeAddress(int topIndex, int childIndex) const
{
    if (nodes.empty()) return 0;
    // The root is taken to be node 0, and its children are the group followed by the module nodes.
    const std::vector<int> top = Children(0);
    // Stepping to the next sibling a negative number of times does not step at all.
    const std::size_t t = topIndex > 0 ? static_cast<std::size_t>(topIndex) : 0;
    if (t >= top.size()) return 0;
    const int node = top[t];
    // A childIndex of -1 returns the top-level node's own address; any other negative value
    // selects its first child, and an index past the end returns 0.
    if (childIndex == -1) return nodes[static_cast<std::size_t>(node)].address;
    const std::vector<int> children = Children(node);
    const std::size_t c = childIndex > 0 ? static_cast<std::size_t>(childIndex) : 0;
    if (c >= children.size()) return 0;
    return nodes[static_cast<std::size_t>(children[c])].address;
}

TreeInput TreeInput::From(const MemorySource& source)
{
    return {source.modules, source.regions, source.previousModules, source.previousRegions, source.AddressDigits()};
}

std::string LocalGroupCaption(Address start, int addressDigits)
{
    return FormatAddress(start, addressDigits) + " Local ";
}

TreeModel BuildMemoryTree(const TreeInput& in, std::string_view caption)
{
    TreeBuilder tree;
    const int root = tree.Add(-1, std::string(caption), 0, tree_image::kRoot, TreeNodeKind::Root);
    // With no regions or no modules, the result is the root alone, and it is not marked expanded.
    if (in.regions.empty() || in.modules.empty()) return tree.Flatten();

    // The group stays in the tree even when no region falls outside every module, and it then
    // keeps its empty text and address 0.
    const int group = tree.Add(root, {}, 0, tree_image::kRoot, TreeNodeKind::Group);
    const std::vector<int> moduleNodes = AddModules(tree, in, root, group);
    const ModuleOwners owners(in.modules);
    const bool regionsAscending = IsAscending(in.regions);
    const bool previousAscending = IsAscending(in.previousRegions);
    auto ownerNode = [&](Address address) {
        const int owner = owners.Find(address);
        return owner < 0 ? group : moduleNodes[static_cast<std::size_t>(owner)];
    };

    for (const RegionEntry& r : in.regions) {
        const int owner = ownerNode(r.baseAddress);
        // The first region without an owner gives the group its caption, address and module image;
        // in the owner test that start is 0x500.
        if (owner == group && tree.Node(group).text.empty()) {
            TreeNode& g = tree.Node(group);
            g.text = LocalGroupCaption(r.baseAddress, in.addressDigits);
            g.address = r.baseAddress;
            g.image = tree_image::kModule;
        }
        int image = tree_image::kRegion;
        if (!in.previousRegions.empty()) {
            const RegionEntry* p = FirstNotBelow(in.previousRegions, previousAscending, r.baseAddress);
            // A region is marked changed when the first previous region at or above its start
            // differs in start or size. That covers both a region that grew at the same base and a
            // brand-new base whose next previous region lies higher. If no previous region starts
            // at or above it, nothing is marked.
            if (p != nullptr && !SameStartAndSize(*p, r)) image = tree_image::kRegionChanged;
        }
        tree.Add(owner, RegionText(r, in.addressDigits), r.baseAddress, image, TreeNodeKind::Region);
    }

    for (const RegionEntry& p : in.previousRegions) {
        const RegionEntry* c = FirstNotBelow(in.regions, regionsAscending, p.baseAddress);
        // A previous region counts as gone only if some current region starts at or above it and
        // that region differs; previous regions above every current start are skipped.
        if (c == nullptr || SameStartAndSize(*c, p)) continue;
        // Gone regions carry kNoAddress, so NodeKeys tells them apart by their text.
        tree.Add(ownerNode(p.baseAddress), RegionText(p, in.addressDigits), kNoAddress, tree_image::kRegionGone,
                 TreeNodeKind::GoneRegion);
    }

    tree.Node(root).expanded = true;
    return tree.Flatten();
}

void TreeMemoryLogic::SetProcessCaption(std::string_view text)
{
    // An empty name falls back to kDefaultCaption.
    caption_ = text.empty() ? std::string(kDefaultCaption) : std::string(text);
}

const TreeModel& TreeMemoryLogic::FillTree(const MemorySource& source)
{
    return FillTree(TreeInput::From(source));
}

const TreeModel& TreeMemoryLogic::FillTree(const TreeInput& input)
{
    model_ = BuildMemoryTree(input, caption_);
    // Each refill clears the ended flag, so the process-ended mark can be shown again.
    ended_ = false;
    return model_;
}

void TreeMemoryLogic::MarkProcessEnded()
{
    if (ended_ || model_.nodes.empty()) return;
    ended_ = true;
    // The root's text is rebuilt from the caption, not from its current text, so the mark appears
    // only once.
    model_.nodes.front().text = caption_ + " " + std::string(StringOrEmpty(sid::kProcessEndedMark));
}

namespace {

// One key per node: the parent's key, then the node's kind and its address, or its text for the
// gone nodes that share the no-address mark.
std::vector<std::string> NodeKeys(const TreeModel& model)
{
    std::vector<std::string> keys(model.nodes.size());
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
        const TreeNode& node = model.nodes[i];
        // The key of a node's parent is already built because Flatten puts every parent before its
        // children.
        std::string key = node.parent >= 0 ? keys[static_cast<std::size_t>(node.parent)] + '/' : std::string();
        // The node's kind is stored as a single character counted up from '0'.
        key += static_cast<char>('0' + static_cast<int>(node.kind));
        if (node.kind == TreeNodeKind::GoneRegion || node.kind == TreeNodeKind::GoneModule) {
            key += node.text;
        } else if (node.kind != TreeNodeKind::Root && node.kind != TreeNodeKind::Group) {
            key += std::to_string(node.address);
        }
        keys[i] = std::move(key);
    }
    return keys;
}

}  // namespace

std::optional<std::string> GoneRegionStatus(const TreeModel& model, int node)
{
    // Returns nullopt for an index out of range or for any node other than a gone region.
    if (node < 0 || static_cast<std::size_t>(node) >= model.nodes.size()) return std::nullopt;
    const TreeNode& gone = model.nodes[static_cast<std::size_t>(node)];
    if (gone.kind != TreeNodeKind::GoneRegion) return std::nullopt;
    return std::string(StringOrEmpty(sid::kRegionGoneText)) + " " + gone.text;
}

TreeCarry CarryTreeState(const TreeModel& before, std::span<const int> expanded, int current, const TreeModel& after)
{
    TreeCarry carry;
    const std::vector<std::string> oldKeys = NodeKeys(before);
    std::unordered_map<std::string, int> newNodes;
    {
        std::vector<std::string> newKeys = NodeKeys(after);
        newNodes.reserve(newKeys.size());
        // When two nodes share a key, emplace keeps the first index and ignores the later ones.
        for (std::size_t i = 0; i < newKeys.size(); ++i) newNodes.emplace(std::move(newKeys[i]), static_cast<int>(i));
    }
    auto find = [&](int node) {
        if (node < 0 || static_cast<std::size_t>(node) >= oldKeys.size()) return -1;
        const auto found = newNodes.find(oldKeys[static_cast<std::size_t>(node)]);
        return found == newNodes.end() ? -1 : found->second;
    };
    // Expanded nodes with no match in the new model are dropped, and a current node with no match
    // becomes -1.
    for (const int node : expanded) {
        if (const int now = find(node); now >= 0) carry.expand.push_back(now);
    }
    carry.current = find(current);
    return carry;
}

TreeClickResult TreeMemoryLogic::Click(int node, TreeClick click)
{
    if (node < 0 || static_cast<std::size_t>(node) >= model_.nodes.size()) return {};
    const TreeNode& hit = model_.nodes[static_cast<std::size_t>(node)];
    // Only leaves respond, so the group and any module that has regions return an empty result; a
    // module with no regions still answers with its start.
    if (hit.kind == TreeNodeKind::Root || hit.childCount > 0) return {};
    // The address is recorded for every click kind, and a gone region records kNoAddress.
    clickedAddress_ = hit.address;
    switch (click) {
        case TreeClick::Single:
            return {TreeAction::ShowDump, hit.address};
        case TreeClick::Double:
            return {TreeAction::ReloadDump, hit.address};
        case TreeClick::Right:
            return {TreeAction::ShowPopup, hit.address};
    }
    // Reached only for a click value outside the three handled cases.
    return {};
}

TreeModel TreeMemoryLogic::InitialModel()
{
    TreeModel model;
    TreeNode root;
    root.text = std::string(kDefaultCaption);
    model.nodes.push_back(std::move(root));
    return model;
}

}  // namespace kx
