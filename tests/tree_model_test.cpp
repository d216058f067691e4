/*
 * Pins down how BuildMemoryTree turns current and previous module and region lists into a flat
 * TreeModel, and how TreeMemoryLogic keeps a caption and a clicked address across rebuilds. Each
 * node stores its parent's index, so ShapeOf recovers depth by walking parents, and the
 * parameterised cases compare depth, image and address in node order. The root comes first, then a
 * group node for regions outside every module, then each module with its regions. Entries that
 * differ from the previous lists get new, changed or gone images, and gone ones become nodes of
 * their own. Clicks act on leaf nodes only.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/Descriptions.h"
#include "tree/TreeModel.h"

namespace kx {
namespace {

namespace img = tree_image;

// Handle and start are equal; modules are matched across refreshes by start, so size and path may
// change without a mark, as ModuleWithUnchangedStartCountsAsPresent shows.
ModuleEntry Mod(Address start, Address size, const char* path = "/lib/x.so")
{
    ModuleEntry m;
    m.moduleHandle = start;
    m.start = start;
    m.size = size;
    m.path.Set(path);
    return m;
}

// Every region made here is committed private read-write, so tests tell regions apart only by base
// and size.
RegionEntry Reg(Address base, Address size)
{
    RegionEntry r;
    r.baseAddress = base;
    r.allocationBase = base;
    r.type = region::kTypePrivate;
    r.state = region::kStateCommit;
    r.protect = region::kReadWrite;
    r.size = size;
    return r;
}

// One node as the tests see it: depth below the root, image and address.
struct Shape {
    int depth;
    int image;
    Address address;
    // Defaulted equality lets EXPECT_EQ compare whole vectors of shapes.
    friend bool operator==(const Shape&, const Shape&) = default;
};

std::ostream& operator<<(std::ostream& os, const Shape& s)
{
    // Hex addresses keep a failed vector comparison readable; std::dec restores the stream for
    // whatever is printed next.
    return os << "{depth " << s.depth << ", image " << s.image << ", 0x" << std::hex << s.address << std::dec << "}";
}

std::vector<Shape> ShapeOf(const TreeModel& model)
{
    std::vector<Shape> shapes;
    for (const TreeNode& node : model.nodes) {
        int depth = 0;
        // The root's parent is negative, so the loop counts the links between a node and the root.
        for (int p = node.parent; p >= 0; p = model.nodes[static_cast<std::size_t>(p)].parent) ++depth;
        shapes.push_back({depth, node.image, node.address});
    }
    return shapes;
}

struct Lists {
    std::vector<ModuleEntry> modules;
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> previousModules;
    std::vector<RegionEntry> previousRegions;

    [[nodiscard]] TreeInput Input(int digits = 8) const
    {
        // Fields go to TreeInput in the order current modules, current regions, previous modules,
        // previous regions, then the address digit count, eight by default.
        return {modules, regions, previousModules, previousRegions, digits};
    }
};

constexpr Address kExe = 0x400000;
constexpr Address kLibA = 0x500000;
constexpr Address kLibB = 0x600000;
constexpr Address kLibC = 0x700000;
// Gone region nodes carry kNoAddress rather than their old base, as the expected shapes show.
constexpr Address kGone = kNoAddress;

// A process with an executable and one library, plus two regions outside every module.
Lists BaseProcess()
{
    Lists l;
    l.modules = {Mod(kExe, 0x3000, "/bin/target"), Mod(kLibC, 0x2000, "/lib/c.so")};
    // 0x10000 and 0x900000 lie outside both modules and form the group; the executable spans
    // 0x400000-0x402FFF and holds two regions, c.so holds one.
    l.regions = {Reg(0x10000, 0x1000), Reg(kExe, 0x1000), Reg(kExe + 0x1000, 0x2000), Reg(kLibC, 0x2000),
                 Reg(0x900000, 0x4000)};
    return l;
}

struct TreeCase {
    const char* name;
    Lists lists;
    std::vector<Shape> expected;
};

// Lets gtest print a failing case by its name instead of a byte dump of the struct.
void PrintTo(const TreeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<TreeCase> TreeCases()
{
    std::vector<TreeCase> cases;

    // With empty previous lists nothing is marked, and the group takes image kModule and the
    // address of its first region. Later cases copy cases[0].expected, so this case must stay
    // first.
    cases.push_back({"FirstSelectionMarksNothing",
                     BaseProcess(),
                     {{0, img::kRoot, 0},
                      {1, img::kModule, 0x10000},
                      {2, img::kRegion, 0x10000},
                      {2, img::kRegion, 0x900000},
                      {1, img::kModule, kExe},
                      {2, img::kRegion, kExe},
                      {2, img::kRegion, kExe + 0x1000},
                      {1, img::kModule, kLibC},
                      {2, img::kRegion, kLibC}}});

    {  // The same lists again: every mark is "unchanged".
        Lists l = BaseProcess();
        l.previousModules = l.modules;
        l.previousRegions = l.regions;
        cases.push_back({"UnchangedRefreshKeepsPlainImages", l, cases[0].expected});
    }

    {  // A library between the executable and c.so was unloaded.
        Lists l = BaseProcess();
        l.previousModules = {l.modules[0], Mod(kLibA, 0x1000, "/lib/a.so"), l.modules[1]};
        l.previousRegions = l.regions;
        // Inserted at index 3 so the previous list stays ascending, between the executable's
        // regions and c.so's.
        l.previousRegions.insert(l.previousRegions.begin() + 3, Reg(kLibA, 0x1000));
        // The gone module follows the executable, the current module below it, and its region has
        // no current owner, so it lands at the end of the group as a gone region.
        cases.push_back({"UnloadedLibraryIsGoneAfterPrecedingModuleAndItsRegionGoesToGroup",
                         l,
                         {{0, img::kRoot, 0},
                          {1, img::kModule, 0x10000},
                          {2, img::kRegion, 0x10000},
                          {2, img::kRegion, 0x900000},
                          {2, img::kRegionGone, kGone},
                          {1, img::kModule, kExe},
                          {2, img::kRegion, kExe},
                          {2, img::kRegion, kExe + 0x1000},
                          {1, img::kModuleGone, kLibA},
                          {1, img::kModule, kLibC},
                          {2, img::kRegion, kLibC}}});
    }

    {  // A library below every current module was unloaded: it follows the group node.
        Lists l = BaseProcess();
        // The gone module lies below the executable, the lowest current module, so it is placed
        // directly after the group and its regions.
        l.previousModules = {Mod(0x300000, 0x1000), l.modules[0], l.modules[1]};
        l.previousRegions = l.regions;
        cases.push_back({"UnloadedLowestModuleFollowsTheGroupNode",
                         l,
                         {{0, img::kRoot, 0},
                          {1, img::kModule, 0x10000},
                          {2, img::kRegion, 0x10000},
                          {2, img::kRegion, 0x900000},
                          {1, img::kModuleGone, 0x300000},
                          {1, img::kModule, kExe},
                          {2, img::kRegion, kExe},
                          {2, img::kRegion, kExe + 0x1000},
                          {1, img::kModule, kLibC},
                          {2, img::kRegion, kLibC}}});
    }

    {  // Two adjacent libraries unloaded: both after the executable, in descending order.
        Lists l = BaseProcess();
        l.previousModules = {l.modules[0], Mod(kLibA, 0x1000), Mod(kLibB, 0x1000), l.modules[1]};
        l.previousRegions = l.regions;
        cases.push_back({"TwoAdjacentGoneModulesStandInDescendingOrder",
                         l,
                         {{0, img::kRoot, 0},
                          {1, img::kModule, 0x10000},
                          {2, img::kRegion, 0x10000},
                          {2, img::kRegion, 0x900000},
                          {1, img::kModule, kExe},
                          {2, img::kRegion, kExe},
                          {2, img::kRegion, kExe + 0x1000},
                          {1, img::kModuleGone, kLibB},
                          {1, img::kModuleGone, kLibA},
                          {1, img::kModule, kLibC},
                          {2, img::kRegion, kLibC}}});
    }

    {  // Loaded above every previous module: image 2; its region lies above every previous
       // region, so no previous region is found for it and it keeps image 4.
        Lists l = BaseProcess();
        l.previousModules = l.modules;
        l.previousRegions = l.regions;
        l.modules.push_back(Mod(0xA00000, 0x1000, "/lib/new.so"));
        l.regions.push_back(Reg(0xA00000, 0x1000));
        std::vector<Shape> expected = cases[0].expected;
        expected.push_back({1, img::kModuleNew, 0xA00000});
        expected.push_back({2, img::kRegion, 0xA00000});
        cases.push_back({"ModuleAboveAllPreviousIsNewAndItsRegionKeepsImage4", l, expected});
    }

    {  // A previous region above every current region is not shown.
        Lists l = BaseProcess();
        l.previousModules = l.modules;
        l.previousRegions = l.regions;
        l.previousRegions.push_back(Reg(0xB00000, 0x1000));
        cases.push_back({"PreviousRegionAboveAllCurrentIsNotShown", l, cases[0].expected});
    }

    {  // A heap region grew: shown with its new size (5) and its old size as gone (6).
        Lists l = BaseProcess();
        l.previousModules = l.modules;
        l.previousRegions = l.regions;
        // Same base, size 0x4000 grown to 0x8000; both nodes stay under the group because 0x900000
        // lies outside every module.
        l.regions[4].size = 0x8000;
        cases.push_back({"GrownRegionShowsTwiceUnderTheSameOwner",
                         l,
                         {{0, img::kRoot, 0},
                          {1, img::kModule, 0x10000},
                          {2, img::kRegion, 0x10000},
                          {2, img::kRegionChanged, 0x900000},
                          {2, img::kRegionGone, kGone},
                          {1, img::kModule, kExe},
                          {2, img::kRegion, kExe},
                          {2, img::kRegion, kExe + 0x1000},
                          {1, img::kModule, kLibC},
                          {2, img::kRegion, kLibC}}});
    }

    {  // Same start, other size and path: still the same module.
        Lists l = BaseProcess();
        // The previous executable had size 0x9000 and another path but the same start, so neither
        // a gone nor a new mark appears.
        l.previousModules = {Mod(kExe, 0x9000, "/bin/other"), l.modules[1]};
        l.previousRegions = l.regions;
        cases.push_back({"ModuleWithUnchangedStartCountsAsPresent", l, cases[0].expected});
    }

    {  // Previous modules above the last current one are not shown.
        Lists l = BaseProcess();
        // 0xC00000 lies above c.so, so there is no current module for it to follow.
        l.previousModules = {l.modules[0], l.modules[1], Mod(0xC00000, 0x1000)};
        l.previousRegions = l.regions;
        cases.push_back({"GoneModulesAboveTheLastCurrentModuleAreNotShown", l, cases[0].expected});
    }

    {  // A new region below a previous one gets image 5; its successor scan finds the previous one.
        Lists l = BaseProcess();
        l.previousModules = l.modules;
        l.previousRegions = l.regions;
        // Inserted at index 1 to keep the current list ascending; 0x20000 has no previous match,
        // and unlike a region above every previous one it gets the changed image.
        l.regions.insert(l.regions.begin() + 1, Reg(0x20000, 0x1000));
        cases.push_back({"NewRegionBelowAPreviousOneIsMarkedChanged",
                         l,
                         {{0, img::kRoot, 0},
                          {1, img::kModule, 0x10000},
                          {2, img::kRegion, 0x10000},
                          {2, img::kRegionChanged, 0x20000},
                          {2, img::kRegion, 0x900000},
                          {1, img::kModule, kExe},
                          {2, img::kRegion, kExe},
                          {2, img::kRegion, kExe + 0x1000},
                          {1, img::kModule, kLibC},
                          {2, img::kRegion, kLibC}}});
    }

    {  // Every region inside a module: the group node stays uncaptioned (image 0, address 0),
       // and a gone region with no owner still goes under it.
        Lists l;
        l.modules = {Mod(kExe, 0x3000)};
        l.regions = {Reg(kExe, 0x3000)};
        l.previousModules = l.modules;
        // The only local region is a previous one at 0x10000; it still becomes a gone child of the
        // group although no current region captions the group.
        l.previousRegions = {Reg(0x10000, 0x1000), Reg(kExe, 0x3000)};
        cases.push_back({"GoneRegionGoesUnderAnUncaptionedGroupNode",
                         l,
                         {{0, img::kRoot, 0},
                          {1, img::kRoot, 0},
                          {2, img::kRegionGone, kGone},
                          {1, img::kModule, kExe},
                          {2, img::kRegion, kExe}}});
    }

    {  // Overlapping module ranges: the first module in list order owns the region.
        Lists l;
        // The second module starts inside the first; the region at kExe + 0x1000 lies in both,
        // only the first takes it, and the second is left childless.
        l.modules = {Mod(kExe, 0x3000), Mod(kExe + 0x1000, 0x1000)};
        l.regions = {Reg(kExe + 0x1000, 0x1000)};
        cases.push_back({"FirstContainingModuleOwnsTheRegion",
                         l,
                         {{0, img::kRoot, 0},
                          {1, img::kRoot, 0},
                          {1, img::kModule, kExe},
                          {2, img::kRegion, kExe + 0x1000},
                          {1, img::kModule, kExe + 0x1000}}});
    }

    {  // A module's end is exclusive: a region at start + size lies outside it.
        Lists l;
        // 0x400000 + 0x1000 = 0x401000 is the region's base, outside the module, so the group
        // takes it and still comes before the module despite its higher address.
        l.modules = {Mod(kExe, 0x1000)};
        l.regions = {Reg(kExe + 0x1000, 0x1000)};
        cases.push_back({"RegionAtModuleEndBelongsToTheGroup",
                         l,
                         {{0, img::kRoot, 0},
                          {1, img::kModule, kExe + 0x1000},
                          {2, img::kRegion, kExe + 0x1000},
                          {1, img::kModule, kExe}}});
    }

    {  // The process exited: empty current lists give the root alone.
        Lists l;
        l.previousModules = BaseProcess().modules;
        l.previousRegions = BaseProcess().regions;
        cases.push_back({"EmptyCurrentListsGiveTheRootAlone", l, {{0, img::kRoot, 0}}});
    }

    {
        Lists l = BaseProcess();
        // Regions remain, but without a module nothing is built below the root.
        l.modules.clear();
        cases.push_back({"NoModulesGiveTheRootAlone", l, {{0, img::kRoot, 0}}});
    }

    {
        Lists l = BaseProcess();
        // Modules remain, but without a region nothing is built below the root.
        l.regions.clear();
        cases.push_back({"NoRegionsGiveTheRootAlone", l, {{0, img::kRoot, 0}}});
    }

    return cases;
}

class TreeBuildTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeBuildTest, NodesImagesAndAddressesMatch)
{
    const TreeCase& c = GetParam();
    const TreeModel model = BuildMemoryTree(c.lists.Input(), "Process");
    EXPECT_EQ(ShapeOf(model), c.expected);
    // Every case yields at least the root, which the index checks below rely on.
    ASSERT_FALSE(model.nodes.empty());
    // The root is expanded exactly when it has children.
    EXPECT_EQ(model.nodes[0].expanded, model.nodes.size() > 1);
    for (std::size_t i = 1; i < model.nodes.size(); ++i) {
        EXPECT_FALSE(model.nodes[i].expanded) << "node " << i;
        // Nodes are stored parent before child, so a parent's index is always below its child's.
        EXPECT_LT(model.nodes[i].parent, static_cast<int>(i)) << "a parent precedes its children";
    }
}

// Each case's name becomes its test suffix, so names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, TreeBuildTest, ::testing::ValuesIn(TreeCases()),
                         [](const ::testing::TestParamInfo<TreeCase>& p) { return p.param.name; });

TEST(TreeModelTest, TextsAreTheDescriptionLinesOfCurrentAndPreviousEntries)
{
    Lists l = BaseProcess();
    l.previousModules = {l.modules[0], Mod(kLibA, 0x1000, "/lib/a.so"), l.modules[1]};
    l.previousRegions = l.regions;
    l.previousRegions.push_back(Reg(0xF00000, 0x2000));  // above every current region: not shown
    l.regions[4].size = 0x8000;
    // The grown region and the unloaded library together give nodes whose texts come from previous
    // entries.
    const TreeModel model = BuildMemoryTree(l.Input(), "target(PID:42)");

    // Picks the module or region formatter at compile time from the entry's type, with eight
    // digits to match Input's default.
    auto lineOf = [](const auto& entry) {
        std::string text;
        if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, ModuleEntry>) {
            FormatModuleLine(entry, text, 8);
        } else {
            FormatRegionLine(entry, text, 8);
        }
        return text;
    };
    std::vector<std::string> texts;
    for (const TreeNode& node : model.nodes) texts.push_back(node.text);
    const std::vector<std::string> expected{
        "target(PID:42)",
        "00010000 Local ",
        lineOf(l.regions[0]),
        lineOf(l.regions[4]),
        lineOf(Reg(0x900000, 0x4000)),  // the old size, as gone
        lineOf(l.modules[0]),
        lineOf(l.regions[1]),
        lineOf(l.regions[2]),
        lineOf(Mod(kLibA, 0x1000, "/lib/a.so")),
        lineOf(l.modules[1]),
        lineOf(l.regions[3]),
    };
    // The root's text is the caption, the group's is its caption string, and every other node's is
    // the formatted line of its entry; the gone region shows its previous size 0x4000.
    EXPECT_EQ(texts, expected);
    // Indices follow the layout: root 0, group 1, regions at 2 and 3, the gone region 4, the
    // executable and its regions 5 to 7, the gone library 8.
    EXPECT_EQ(model.nodes[1].kind, TreeNodeKind::Group);
    EXPECT_EQ(model.nodes[4].kind, TreeNodeKind::GoneRegion);
    EXPECT_EQ(model.nodes[8].kind, TreeNodeKind::GoneModule);
}

TEST(TreeModelTest, GroupCaptionUsesTheSourcesAddressDigitsAndATrailingBlank)
{
    struct {
        Address start;
        int digits;
        const char* caption;
    } const cases[] = {
        {0x10000, 8, "00010000 Local "},
        {0x10000, 12, "000000010000 Local "},
        {0x7F1234560000, 12, "7F1234560000 Local "},
    };
    for (const auto& c : cases) {
        Lists l;
        // The module sits far above every start, so both regions are local; the caption zero-pads
        // the first base to the digit count and ends with " Local ".
        l.modules = {Mod(0x7FFF00000000, 0x1000)};
        l.regions = {Reg(c.start, 0x1000), Reg(c.start + 0x1000, 0x1000)};
        const TreeModel model = BuildMemoryTree(l.Input(c.digits), "Process");
        ASSERT_GE(model.nodes.size(), 2u);
        EXPECT_EQ(model.nodes[1].text, c.caption);
        EXPECT_EQ(model.nodes[1].address, c.start) << "captioned by the first local region only";
        EXPECT_EQ(model.nodes[1].image, img::kModule);
    }
}

TEST(TreeModelTest, GetNodeAddressWalksTopLevelAndChildren)
{
    Lists l = BaseProcess();
    l.previousModules = {l.modules[0], Mod(kLibA, 0x1000), l.modules[1]};
    l.previousRegions = l.regions;
    // Top-level indices count the root's children: 0 the group, 1 the executable, 2 the gone
    // kLibA, 3 c.so; child -1 asks for the top-level node itself.
    const TreeModel model = BuildMemoryTree(l.Input(), "Process");
    struct {
        int top;
        int child;
        Address address;
    } const cases[] = {
        {0, -1, 0x10000},  // the group node
        {0, 0, 0x10000},  {0, 1, 0x900000},
        {0, 2, 0},  // past the last child
        {1, -1, kExe},    {1, 1, kExe + 0x1000},
        {2, -1, kLibA},   {2, 0, 0},   // a gone module has no children
        {3, -1, kLibC},   {4, -1, 0},  // past the last top-level node
        {40, 3, 0},
    };
    for (const auto& c : cases) {
        // An index past the end, at either level, gives 0 rather than failing.
        EXPECT_EQ(model.GetNodeAddress(c.top, c.child), c.address) << c.top << "," << c.child;
    }
    // A tree of the root alone has no top-level node, so even index 0 gives 0.
    EXPECT_EQ(BuildMemoryTree(Lists{}.Input(), "Process").GetNodeAddress(0, -1), 0u);
}

TEST(TreeMemoryLogicTest, StartsWithTheRootProcessAlone)
{
    // A fresh object already holds a one-node model captioned Process, with no address clicked.
    const TreeMemoryLogic tree;
    ASSERT_EQ(tree.Model().nodes.size(), 1u);
    EXPECT_EQ(tree.Model().nodes[0].text, "Process");
    EXPECT_EQ(tree.Model().nodes[0].image, img::kRoot);
    EXPECT_EQ(tree.ClickedAddress(), 0u);
}

TEST(TreeMemoryLogicTest, CaptionAppliesAtTheNextFillAndEmptyMeansProcess)
{
    TreeMemoryLogic tree;
    const Lists l = BaseProcess();
    tree.SetProcessCaption("notepad.exe(PID:1234)");
    EXPECT_EQ(tree.Model().nodes[0].text, "Process") << "the root keeps its text until FillTree";
    // SetProcessCaption only stores the caption; FillTree puts it on the root, and an empty
    // caption falls back to Process, which Caption also reports.
    EXPECT_EQ(tree.FillTree(l.Input()).nodes[0].text, "notepad.exe(PID:1234)");
    tree.SetProcessCaption("");
    EXPECT_EQ(tree.Caption(), "Process");
    EXPECT_EQ(tree.FillTree(l.Input()).nodes[0].text, "Process");
}

TEST(TreeMemoryLogicTest, FillTreeReadsTheSourcesListsAndDigits)
{
    MemorySource source;  // 8 digits
    const Lists l = BaseProcess();
    source.modules = l.modules;
    source.regions = l.regions;
    // Only previous modules are given; the gone module at 0x300000 follows the group's two regions
    // as node 4.
    source.previousModules = {Mod(0x300000, 0x1000)};
    TreeMemoryLogic tree;
    // This overload reads the lists and the address digit count from the source itself.
    const TreeModel& model = tree.FillTree(source);
    EXPECT_EQ(model.nodes[1].text, "00010000 Local ");
    EXPECT_EQ(model.nodes[4].kind, TreeNodeKind::GoneModule);
    EXPECT_EQ(model.nodes[4].address, 0x300000u);
}

TEST(TreeMemoryLogicTest, ClicksActOnLeavesOnly)
{
    Lists l = BaseProcess();
    l.previousModules = l.modules;
    l.previousRegions = l.regions;
    l.regions[4].size = 0x8000;
    TreeMemoryLogic tree;
    const TreeModel& model = tree.FillTree(l.Input());
    // 0 root, 1 group, 2 region 0x10000, 3 region 0x900000, 4 gone region, 5 exe module, ...
    ASSERT_EQ(model.nodes[4].kind, TreeNodeKind::GoneRegion);
    ASSERT_EQ(model.nodes[5].kind, TreeNodeKind::Module);

    struct {
        int node;
        TreeClick click;
        TreeAction action;
        Address address;
        Address clickedAfter;
    } const steps[] = {
        {2, TreeClick::Single, TreeAction::ShowDump, 0x10000, 0x10000},
        {3, TreeClick::Double, TreeAction::ReloadDump, 0x900000, 0x900000},
        {0, TreeClick::Right, TreeAction::None, 0, 0x900000},   // the root: no popup
        {5, TreeClick::Right, TreeAction::None, 0, 0x900000},   // a module with regions
        {1, TreeClick::Single, TreeAction::None, 0, 0x900000},  // the group node with regions
        {4, TreeClick::Right, TreeAction::ShowPopup, kNoAddress, kNoAddress},
        {4, TreeClick::Single, TreeAction::ShowDump, kNoAddress, kNoAddress},
        {99, TreeClick::Single, TreeAction::None, 0, kNoAddress},
    };
    for (const auto& s : steps) {
        const TreeClickResult r = tree.Click(s.node, s.click);
        EXPECT_EQ(r.action, s.action) << "node " << s.node;
        // The address is checked only when there is an action; for None it is not compared.
        if (s.action != TreeAction::None) {
            EXPECT_EQ(r.address, s.address) << "node " << s.node;
        }
        EXPECT_EQ(tree.ClickedAddress(), s.clickedAfter) << "node " << s.node;
    }
}

TEST(TreeMemoryLogicTest, ClickedAddressSurvivesRebuilds)
{
    TreeMemoryLogic tree;
    const Lists l = BaseProcess();
    tree.FillTree(l.Input());
    ASSERT_EQ(tree.Click(2, TreeClick::Single).action, TreeAction::ShowDump);
    tree.FillTree(Lists{}.Input());
    // Node 2 is the region at 0x10000; rebuilding from empty lists leaves only the root yet keeps
    // that address.
    EXPECT_EQ(tree.ClickedAddress(), 0x10000u);
}

}  // namespace
}  // namespace kx
