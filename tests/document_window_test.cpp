/*
 * Tests how the document's dump window behaves at process and address boundaries. The no-address
 * mark is never read, selecting another process empties the window, and selecting the same one
 * keeps it. The process dialog reports when the window was emptied, and a refresh with no selected
 * process leaves a held map alone. A last test checks that BlinkTick pulls a cursor past the
 * window's end back to offset 0. The fixture gives two processes the same layout but different
 * bytes at kShared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "document/KestreluxDoc.h"
#include "dumpview/DumpPaint.h"
#include "dumpview/ViewState.h"
#include "frame/ProcessSelect.h"
#include "support/FakeProcessServices.h"

namespace kx {
namespace {

using test::Committed;
using test::FakeProcessServices;

constexpr ProcessId kFirst = 4242;
constexpr ProcessId kSecond = 4343;
// Filled with 0x11 in the first process and 0x22 in the second, so a byte shows which process was
// read.
constexpr Address kShared = 0x10000;  // both processes map a region here, with different bytes
// A mapping that holds the no-address mark, as a 64-bit process may have one.
constexpr Address kAroundMark = 0xFFFF0000;

class DocumentWindowTest : public ::testing::Test {
protected:
    DocumentWindowTest()
    {
        auto services = std::make_unique<FakeProcessServices>();
        fake_ = services.get();
        for (const ProcessId id : {kFirst, kSecond}) {
            auto& process =
                test::AddTarget(*fake_, id, "target", {Committed(kShared, 0x1000), Committed(kAroundMark, 0x20000)});
            process.regions[0].bytes = std::vector<std::uint8_t>(0x1000, id == kFirst ? 0x11 : 0x22);
        }
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
    }

    const DumpBuffer& Dump() const { return doc_->CurrentSource().dump; }

    FakeProcessServices* fake_ = nullptr;
    std::unique_ptr<CKestreluxDoc> doc_;
};

TEST_F(DocumentWindowTest, TheNoAddressMarkIsNeverRead)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kFirst), 1);
    struct Case {
        const char* name;
        bool windowOpenFirst;
    };
    // Both cases share one document and run in order. The second starts where the first's refused
    // read left DumpAddress, at kNoAddress.
    for (const Case c : {Case{"from a window at another address", true}, Case{"when it is the dump address", false}}) {
        SCOPED_TRACE(c.name);
        if (c.windowOpenFirst) {
            ASSERT_EQ(doc_->ReadDumpWindow(kShared), 1);
        } else {
            ASSERT_EQ(doc_->DumpAddress(), kNoAddress);
        }
        const int reads = fake_->reads.load();
        EXPECT_EQ(doc_->ReadDumpWindow(kNoAddress), 0);
        // An unchanged read count shows the refusal happens before any read of the process.
        EXPECT_EQ(fake_->reads.load(), reads);
        EXPECT_FALSE(Dump().current.Owns());
        EXPECT_FALSE(Dump().previous.Owns()) << "a refused read keeps nothing to compare with";
        EXPECT_EQ(doc_->DumpAddress(), kNoAddress);
    }
    // The mapping itself stays readable at its real start.
    EXPECT_EQ(doc_->ReadDumpWindow(kAroundMark), 1);
}

// After the switch the window is empty and has no address. The new process's first read at kShared
// has no previous image, so its 0x22 at byte 0 is not marked.
TEST_F(DocumentWindowTest, AnotherProcessStartsANewWindowSoRedComparesAProcessWithItself)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kFirst), 1);
    ASSERT_EQ(doc_->ReadDumpWindow(kShared), 1);
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kSecond), 1);
    EXPECT_FALSE(Dump().current.Owns()) << "the old process's bytes are not shown under the new one";
    EXPECT_EQ(doc_->DumpAddress(), kNoAddress);

    // The same region address in the new process is a new window: nothing is marked.
    ASSERT_EQ(doc_->ReadDumpWindow(kShared), 1);
    EXPECT_FALSE(Dump().previous.Owns());
    EXPECT_EQ(Dump().current.data()[0], 0x22);
    EXPECT_FALSE(Dump().IsChanged(0));
}

// Selecting the same process again keeps both image and address, so the next read at kShared fills
// previous.
TEST_F(DocumentWindowTest, SelectingTheSameProcessAgainKeepsItsWindow)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kFirst), 1);
    ASSERT_EQ(doc_->ReadDumpWindow(kShared), 1);
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kFirst), 1);
    EXPECT_TRUE(Dump().current.Owns());
    EXPECT_EQ(doc_->DumpAddress(), kShared);
    ASSERT_EQ(doc_->ReadDumpWindow(kShared), 1);
    EXPECT_TRUE(Dump().previous.Owns()) << "a refresh of the same window still compares";
}

// The cases share one document in order. The third case selects kFirst after the second left
// kSecond selected, then picks kFirst again in the dialog, so the window is kept.
TEST_F(DocumentWindowTest, TheProcessDialogReportsWhenTheWindowWasEmptied)
{
    const struct {
        const char* name;
        ProcessId before;
        ProcessId chosen;
        bool emptied;
    } cases[] = {
        {"first selection", 0, kFirst, true},
        {"another process", kFirst, kSecond, true},
        {"the same process", kFirst, kFirst, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before != 0) {
            ASSERT_EQ(doc_->SelectOrRefreshProcess(c.before), 1);
        }
        ProcessSelectLogic dialog;
        ASSERT_TRUE(PrepareProcessSelect(doc_.get(), dialog));
        for (std::size_t row = 0; row < dialog.Rows().size(); ++row) {
            // The dialog row is found by id, since row order is the fake's listing order.
            if (dialog.Rows()[row].id == c.chosen) dialog.OnRowChanged(row);
        }
        ASSERT_EQ(dialog.SelectedProcessId(), c.chosen);
        const ProcessSelectOutcome outcome = ApplyProcessSelection(doc_.get(), dialog, 1);
        EXPECT_TRUE(outcome.selected);
        EXPECT_EQ(outcome.windowEmptied, c.emptied);
    }
}

// The map is built by hand on the source, so no process is selected. A refresh with id 0 returns
// 0, leaves regions, previousRegions and modules as they were, and opens nothing.
TEST_F(DocumentWindowTest, ARefreshWithNoSelectedProcessChangesAMapItHolds)
{
    // A map held without a selected process (as a source may be left by a link that went down).
    MemorySource& source = doc_->CurrentSource();
    source.regions.push_back(RegionEntry{});
    source.regions.back().baseAddress = kShared;
    source.modules.push_back(ModuleEntry{});
    source.previousRegions.push_back(RegionEntry{});
    source.previousRegions.back().baseAddress = 0x90000;
    const auto regions = source.regions;
    const auto previous = source.previousRegions;
    ASSERT_EQ(source.GetSelectedProcess(), 0u);

    EXPECT_EQ(doc_->SelectOrRefreshProcess(0), 0);
    EXPECT_EQ(source.regions, regions);
    EXPECT_EQ(source.previousRegions, previous) << "the map did not rotate";
    EXPECT_EQ(source.moduleCount(), 1u);
    EXPECT_EQ(fake_->opens.load(), 0);
}

// Byte i holds i, so the cell's text for a cursor at offset k is k in two hex digits.
TEST(BlinkTickBoundaryTest, ACursorAtExactlyTheWindowLengthResetsAndOneBelowStays)
{
    constexpr Address kLength = 16;
    constexpr Address kBase = 0x5000;
    DumpBuffer dump;
    ASSERT_TRUE(dump.current.Allocate(kLength));
    for (Address i = 0; i < kLength; ++i) dump.current.mutableData()[i] = static_cast<std::uint8_t>(i);
    dump.current.SetLength(kLength);
    PaintInputs in;
    in.dump = &dump;
    in.dumpAddress = kBase;
    in.visibleLines = 10;

    const struct {
        Address selected;
        Address expected;
    } cases[] = {{kLength, 0}, {kLength - 1, kLength - 1}, {kLength + 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        ViewState state;
        state.selectedOffset = c.selected;
        state.selectedAddress = kBase + c.selected;
        const CursorCell cell = BlinkTick(state, in);  // an odd tick takes the selection
        EXPECT_EQ(state.cursorOffset, c.expected);
        EXPECT_EQ(state.selectedOffset, c.expected);
        EXPECT_EQ(state.selectedAddress, kBase + c.expected);
        ASSERT_TRUE(cell.draw);
        // Two hex digits plus the terminating NUL.
        char text[3] = {};
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(c.expected));
        EXPECT_EQ(std::string(cell.text, cell.count), text) << "the cell shows the byte at the cursor";
    }
}

}  // namespace
}  // namespace kx
