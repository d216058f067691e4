// The desktop's snapshot rules without a display: which file is shown and which is the base of the
// marks for the files the user picks, the tree's input and the dump's red bytes against the base,
// what a save of a tree node covers, and the value scan dock's inputs, enabling and rows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/KestreluxDoc.h"
#include "snapshot/ScanPanel.h"
#include "snapshot/SnapshotDesk.h"
#include "tree/TreeModel.h"
#include "tests/support/SnapshotTestSupport.h"
#include "ui/StringTable.h"

namespace kx::test {
namespace {

using namespace snapshot;

class DeskTest : public ::testing::Test {
protected:
    // Builds a fake process with two committed regions and fills the first with 0x11. The document
    // takes ownership of the services; fake_ keeps a plain pointer to them.
    DeskTest()
    {
        // The document's own fake: the snapshot machine's process, written to files from here.
        auto services = std::make_unique<FakeProcessServices>();
        // The pointer is taken before the move; it stays valid only while doc_ lives.
        fake_ = services.get();
        FakeProcess& p = AddTarget(*fake_, kSnapPid, "target",
                                   {Committed(kSnapRw, kSnapRwSize), Committed(kSnapHigh, kSnapHighSize)});
        p.regions[0].bytes.assign(kSnapRwSize, 0x11);
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
    }

    // A snapshot of the document's process as it is now, written at a given time.
    std::string Save(const std::string& name, std::int64_t time)
    {
        // A save needs the process selected, so it is selected only when it is not already.
        const bool selected = doc_->CurrentSource().GetSelectedProcess() == kSnapPid;
        if (!selected) static_cast<void>(doc_->SelectOrRefreshProcess(kSnapPid));
        auto job = PrepareSave(*doc_, {}, time);
        EXPECT_NE(job, nullptr);
        JobControl control;
        // The block size is forced to kSnapBlock so that offsets in these tests fall in known
        // blocks. The time argument orders files as older and newer.
        job->plan.header.blockSize = kSnapBlock;
        EXPECT_TRUE(WriteSnapshot(folder_.File(name), job->plan, *job->reader, control).ok);
        return folder_.File(name);
    }
    void Poke(Address address, std::uint8_t value)
    {
        // Writes straight into the fake's first region, at address minus base, so only addresses
        // in that region may be poked.
        FakeRegion& r = fake_->Find(kSnapPid)->regions[0];
        r.bytes[address - r.base] = value;
    }
    // Returns the offsets in the shown window that the dump marks red.
    std::vector<Address> Red() const
    {
        std::vector<Address> out;
        const DumpBuffer& dump = doc_->CurrentSource().dump;
        for (Address i = 0; i < dump.current.length(); ++i) {
            if (dump.IsChanged(i)) out.push_back(i);
        }
        return out;
    }

    TempFolder folder_;
    FakeProcessServices* fake_ = nullptr;
    // Declared after fake_, so doc_ is destroyed before folder_ and fake_; fake_ points into
    // doc_'s services.
    std::unique_ptr<CKestreluxDoc> doc_;
    SnapshotDesk desk_;
};

TEST_F(DeskTest, OneFileIsComparedWithTheProcessShownAndMarksItsWindow)
{
    const std::string a = Save("a.kxsnap", 100);
    // The window starts at kSnapRw, so this byte shows at window offset kSnapBlock + 7.
    Poke(kSnapRw + kSnapBlock + 7, 0x22);
    ASSERT_EQ(doc_->ReadDumpWindow(kSnapRw), 1);
    const SnapshotDesk::Outcome outcome = desk_.Open(*doc_, {a});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(desk_.Comparing());
    EXPECT_FALSE(doc_->IsOtherSource()) << "the live process stays shown";
    EXPECT_EQ(desk_.StatusText(), std::string(StringOrEmpty(sid::kSnapshotComparedWith)) + "a.kxsnap");
    // MarkWindow returns no value here, and the window is now marked against the file's bytes
    // instead of against the read before it.
    EXPECT_FALSE(desk_.MarkWindow(*doc_).has_value());
    EXPECT_EQ(Red(), std::vector<Address>{kSnapBlock + 7});
    // The tree's marks: the snapshot's map is the base.
    EXPECT_EQ(std::vector<RegionEntry>(desk_.BaseRegions().begin(), desk_.BaseRegions().end()),
              doc_->CurrentSource().regions);
    // The next read of the window is marked against the snapshot again, not the read before it.
    ASSERT_EQ(doc_->ReadDumpWindow(kSnapRw), 1);
    // A plain read marks against the read before it, so no byte is red; MarkWindow must follow
    // each read to compare with the file again.
    EXPECT_TRUE(Red().empty()) << "a plain re-read compares with the read before";
    EXPECT_FALSE(desk_.MarkWindow(*doc_).has_value());
    EXPECT_EQ(Red(), std::vector<Address>{kSnapBlock + 7});
    EXPECT_TRUE(desk_.End(*doc_));
    EXPECT_FALSE(desk_.Comparing());
    // End clears the red marks and the status text along with the comparison.
    EXPECT_TRUE(Red().empty()) << "the marks go with the comparison";
    EXPECT_TRUE(desk_.StatusText().empty());
}

TEST_F(DeskTest, TwoFilesShowTheNewerAgainstTheOlderWithoutAProcess)
{
    // The older file has 0x11 at kSnapRw + 3 and the newer has 0x33. Both pick orders must show
    // the newer file and use the older as the base, so offset 3 turns red.
    const std::string older = Save("older.kxsnap", 100);
    Poke(kSnapRw + 3, 0x33);
    const std::string newer = Save("newer.kxsnap", 200);
    // With no process shown, two files are shown as a source of their own.
    doc_->ReleaseAll();
    for (const std::vector<std::string>& picked : {std::vector<std::string>{older, newer}, {newer, older}}) {
        const SnapshotDesk::Outcome outcome = desk_.Open(*doc_, picked);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_TRUE(doc_->IsOtherSource());
        EXPECT_TRUE(doc_->IsSourceUsable());
        // The caption is built from the process name and id stored in the file.
        EXPECT_EQ(outcome.caption, "target(PID:42)");
        EXPECT_NE(desk_.StatusText().find("newer.kxsnap"), std::string::npos);
        EXPECT_NE(desk_.StatusText().find(std::string(StringOrEmpty(sid::kSnapshotComparedWith)) + "older.kxsnap"),
                  std::string::npos)
            << desk_.StatusText();
        ASSERT_EQ(doc_->ReadDumpWindow(kSnapRw), 1);
        EXPECT_FALSE(desk_.MarkWindow(*doc_).has_value());
        EXPECT_EQ(Red(), std::vector<Address>{3});
        // The shown snapshot cannot be written to.
        const std::uint16_t one[] = {0x44};
        // The shown file cannot be written to, so no value is written.
        EXPECT_EQ(doc_->WriteValues(kSnapRw, one), 0);
    }
    EXPECT_TRUE(desk_.End(*doc_));
    EXPECT_FALSE(doc_->IsOtherSource());
    EXPECT_TRUE(doc_->IsLocalSource());
    // After End the local source is back, and the dump address is reset to kNoAddress.
    EXPECT_EQ(doc_->DumpAddress(), kNoAddress) << "the window starts afresh";
}

TEST_F(DeskTest, OneFileWithNothingShownIsShownItself)
{
    const std::string a = Save("a.kxsnap", 100);
    doc_->ReleaseAll();
    // With nothing shown, one file becomes the shown source: there is no comparison, but the desk
    // is active. Its two regions are the two saved from the fake.
    const SnapshotDesk::Outcome outcome = desk_.Open(*doc_, {a});
    ASSERT_TRUE(outcome.ok);
    EXPECT_TRUE(doc_->IsOtherSource());
    EXPECT_FALSE(desk_.Comparing());
    EXPECT_TRUE(desk_.Active(*doc_));
    EXPECT_EQ(doc_->CurrentSource().regionCount(), 2u);
    // Choosing the local source again (a disconnect) ends the shown file too.
    doc_->UseRemoteSource(false);
    EXPECT_FALSE(doc_->IsOtherSource());
}

TEST_F(DeskTest, ABadPickChangesNothing)
{
    const std::string a = Save("a.kxsnap", 100);
    ASSERT_TRUE(WriteWholeFile(folder_.File("bad.kxsnap"), {'n', 'o'}));
    struct Case {
        std::vector<std::string> paths;
        std::string says;
    };
    // Each case gives the start of the expected error. A file that is not a snapshot, a missing
    // second file, three files and no files are all refused.
    const Case cases[] = {
        {{folder_.File("bad.kxsnap")}, "bad.kxsnap: not a Kestrelux snapshot"},
        {{a, folder_.File("missing.kxsnap")}, "missing.kxsnap: "},
        {{a, a, a}, std::string(StringOrEmpty(sid::kSnapshotPickOneOrTwo))},
        {{}, std::string(StringOrEmpty(sid::kSnapshotPickOneOrTwo))},
    };
    for (const Case& c : cases) {
        const SnapshotDesk::Outcome outcome = desk_.Open(*doc_, c.paths);
        EXPECT_FALSE(outcome.ok);
        // rfind with position 0 checks for a prefix: the error must begin with the expected text.
        EXPECT_EQ(outcome.error.rfind(c.says, 0), 0u) << outcome.error;
        EXPECT_FALSE(desk_.Comparing());
        // After every refusal, no comparison is open and nothing else is shown.
        EXPECT_FALSE(doc_->IsOtherSource());
    }
}

TEST_F(DeskTest, ASaveCoversTheNodeTheTreeHasCurrent)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kSnapPid), 1);
    const TreeModel tree = BuildMemoryTree(TreeInput::From(doc_->CurrentSource()), "target");
    // Finds a node by kind and address with a linear search; -1 means none.
    auto nodeOf = [&](TreeNodeKind kind, Address address) {
        for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
            if (tree.nodes[i].kind == kind && tree.nodes[i].address == address) return static_cast<int>(i);
        }
        return -1;
    };
    struct Case {
        const char* name;
        int node;
        bool whole;
        Address low;
        Address high;
    };
    // The root and "no node" (-1) both cover the whole address range and have no node line. A
    // module or region node covers exactly [start, end) of its span and has a node line.
    const Case cases[] = {
        {"the root", 0, true, 0, ~Address{0}},
        {"a module", nodeOf(TreeNodeKind::Module, 0x400000), false, 0x400000, 0x401000},
        {"a region", nodeOf(TreeNodeKind::Region, kSnapHigh), false, kSnapHigh, kSnapHigh + kSnapHighSize},
        {"no node", -1, true, 0, ~Address{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SaveScope scope = ScopeOfNode(tree, doc_->CurrentSource(), c.node);
        EXPECT_EQ(scope.wholeProcess, c.whole);
        EXPECT_EQ(scope.low, c.low);
        EXPECT_EQ(scope.high, c.high);
        EXPECT_EQ(scope.nodeLine.empty(), c.whole);
    }
    // cases[2] is the high region's node. Only region 1, which lies inside that span, should have
    // its bytes saved.
    const auto job = PrepareSave(*doc_, ScopeOfNode(tree, doc_->CurrentSource(), cases[2].node), 5);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->plan.header.processId, kSnapPid);
    EXPECT_EQ(job->plan.header.processName.View(), "target");
    EXPECT_TRUE(job->plan.WantsBytes(doc_->CurrentSource().regions[1]));
    EXPECT_FALSE(job->plan.WantsBytes(doc_->CurrentSource().regions[0]));
    doc_->ReleaseAll();
    // After ReleaseAll nothing is shown, so PrepareSave returns null.
    EXPECT_EQ(PrepareSave(*doc_, {}, 5), nullptr) << "nothing shown, nothing to save";
}

TEST(ScanPanel, WhatIsEnabledFollowsTheScansState)
{
    // One ScanInputs is reused. Each case sets only type and the two kinds; the other fields keep
    // their defaults.
    ScanInputs in;
    struct Case {
        const char* name;
        int type;
        int firstKind;
        int nextKind;
        bool scanned;
        bool running;
        bool selected;
        ScanControls expected;
    };
    // The kinds are cast to int, the form ScanInputs holds them in.
    const int i32 = static_cast<int>(ValueType::kI32);
    const int f64 = static_cast<int>(ValueType::kF64);
    const int exact = static_cast<int>(FirstKind::kExact);
    const int range = static_cast<int>(FirstKind::kRange);
    const int unknown = static_cast<int>(FirstKind::kUnknown);
    const int changed = static_cast<int>(NextKind::kChanged);
    const int by = static_cast<int>(NextKind::kIncreasedBy);
    //                                   value  high  tol    nextV  first  next   cancel end    write  settings
    const Case cases[] = {
        {"fresh, a value", i32, exact, changed, false, false, false, {true, false, false, false, true, false, false, false, false, true}},
        {"fresh, a range of doubles", f64, range, changed, false, false, false, {true, true, true, false, true, false, false, false, false, true}},
        {"fresh, unknown", i32, unknown, changed, false, false, false, {false, false, false, false, true, false, false, false, false, true}},
        {"scanned, changed", i32, exact, changed, true, false, false, {true, false, false, false, true, true, false, true, false, false}},
        {"scanned, by a value", i32, exact, by, true, false, true, {true, false, false, true, true, true, false, true, true, false}},
        {"running", f64, range, by, true, true, true, {false, false, false, false, false, false, true, false, false, false}},
    };
    // In these cases: a running scan leaves only cancel enabled; settings are open only before the
    // first scan; write needs a scan and a selected row; the next value is open only for a "by"
    // kind; high and tolerance are open for a range of doubles.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in.type = c.type;
        in.firstKind = c.firstKind;
        in.nextKind = c.nextKind;
        const ScanControls got = ScanPanel::Enabled(in, c.scanned, c.running, c.selected);
        const ScanControls& e = c.expected;
        EXPECT_EQ(got.firstValue, e.firstValue);
        EXPECT_EQ(got.firstHigh, e.firstHigh);
        EXPECT_EQ(got.tolerance, e.tolerance);
        EXPECT_EQ(got.nextValue, e.nextValue);
        EXPECT_EQ(got.first, e.first);
        EXPECT_EQ(got.next, e.next);
        EXPECT_EQ(got.cancel, e.cancel);
        EXPECT_EQ(got.end, e.end);
        EXPECT_EQ(got.write, e.write);
        EXPECT_EQ(got.settings, e.settings);
    }
}

TEST(ScanPanel, RequestsAreMadeOnlyFromValuesThatFitTheType)
{
    ScanInputs in;
    // A u8 takes 255 but not 256. Aligned is left at its default here, which gives alignment 0.
    in.type = static_cast<int>(ValueType::kU8);
    in.value = "255";
    auto first = ScanPanel::First(in);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->comparison.value.bits, 255u);
    EXPECT_EQ(first->settings.alignment, 0u);
    in.value = "256";
    EXPECT_FALSE(ScanPanel::First(in));
    // An unknown first scan needs no value, so it succeeds even with 256 still set.
    in.firstKind = static_cast<int>(FirstKind::kUnknown);
    EXPECT_TRUE(ScanPanel::First(in)) << "an unknown scan needs no value";
    in.firstKind = static_cast<int>(FirstKind::kRange);
    in.value = "1";
    // A range needs a high value; an empty one is refused.
    in.high = "";
    EXPECT_FALSE(ScanPanel::First(in));
    in.high = "9";
    // Turning alignment off gives alignment 1.
    in.aligned = false;
    ASSERT_TRUE(ScanPanel::First(in));
    EXPECT_EQ(ScanPanel::First(in)->settings.alignment, 1u);
    in.type = static_cast<int>(ValueType::kF32);
    // A negative tolerance is refused; 0.5 is carried into the settings.
    in.tolerance = "-1";
    EXPECT_FALSE(ScanPanel::First(in));
    in.tolerance = "0.5";
    EXPECT_EQ(ScanPanel::First(in)->settings.tolerance, 0.5);

    in.nextKind = static_cast<int>(NextKind::kChanged);
    in.nextValue = "not a number";
    EXPECT_TRUE(ScanPanel::Next(in)) << "changed takes no value";
    // For i8, 255 is accepted as a step for decreased-by but refused as a value for equal.
    in.nextKind = static_cast<int>(NextKind::kDecreasedBy);
    in.type = static_cast<int>(ValueType::kI8);
    in.nextValue = "255";
    ASSERT_TRUE(ScanPanel::Next(in)) << "a step spans the type";
    in.nextKind = static_cast<int>(NextKind::kEqual);
    EXPECT_FALSE(ScanPanel::Next(in)) << "but a value does not";

    // Bytes come back little-endian, one per uint16. -2 as i16 is FE FF; 1.0f as f32 is
    // 0x3F800000, written 00 00 80 3F. 300 does not fit a u8, so the result is empty.
    EXPECT_EQ(ScanPanel::WriteValues(ValueType::kI16, "-2"), (std::vector<std::uint16_t>{0xFE, 0xFF}));
    EXPECT_EQ(ScanPanel::WriteValues(ValueType::kF32, "1"), (std::vector<std::uint16_t>{0, 0, 0x80, 0x3F}));
    EXPECT_FALSE(ScanPanel::WriteValues(ValueType::kU8, "300"));
}

TEST(ScanPanel, RowsNameTheirModuleAndSayWhatCouldNotBeRead)
{
    const std::vector<ModuleEntry> modules = {[] {
        ModuleEntry m;
        m.moduleHandle = m.start = 0x7F0000001000;
        m.size = 0x2000;
        m.path.Set("/usr/lib/libgame.so.1");
        return m;
    }()};
    // The previous value -5 is stored as its 32-bit two's complement and must print as -5 when the
    // type is i32.
    CandidateRow row{0x7F0000001A2C, ScanValue{static_cast<std::uint64_t>(-5) & 0xFFFFFFFF}, ScanValue{7}};
    auto text = ScanPanel::Row(row, ValueType::kI32, modules, 12);
    EXPECT_EQ(text.address, "7F0000001A2C");
    // 0x7F0000001A2C minus the module start 0x7F0000001000 is 0xA2C, printed after the file name
    // from the module's path.
    EXPECT_EQ(text.where, "libgame.so.1+A2C");
    EXPECT_EQ(text.current, "7");
    EXPECT_EQ(text.previous, "-5");
    // 0x7F0000001000 + 0x2000 = 0x7F0000003000, which lies just outside [start, start + size), so
    // no module is named. With no current value, "?" is printed.
    row.address = 0x7F0000003000;  // just past the module
    row.now.reset();
    text = ScanPanel::Row(row, ValueType::kI32, modules, 12);
    EXPECT_EQ(text.where, "");
    EXPECT_EQ(text.current, "?");

    ScanReport report;
    // With more candidates than shown, both counts appear with thousands separators; when they are
    // equal, only one count appears.
    EXPECT_EQ(ScanPanel::Status(1234567, 10000, report),
              Filled(sid::kScanCandidatesShown, {"1,234,567", "10,000"}));
    EXPECT_EQ(ScanPanel::Status(10000, 10000, report), Filled(sid::kScanCandidates, {"10,000"}));
    report.lost = 3;
    // The unreadable count is the number of entries, so one pair prints as "1"; the lost count
    // appears next to it in the same line.
    report.unreadable = {{1, 2}};
    const std::string line = ScanPanel::Status(2, 2, report);
    EXPECT_NE(line.find(Filled(sid::kScanLost, {"3"})), std::string::npos) << line;
    EXPECT_NE(line.find(Filled(sid::kScanUnreadable, {"1"})), std::string::npos) << line;
}

}  // namespace
}  // namespace kx::test
