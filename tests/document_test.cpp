/*
 * Tests CKestreluxDoc on top of a FakeProcessServices. The areas covered are: selecting and
 * refreshing a process and the region and module map kept with the previous one; reading dump
 * windows and comparing them with the previous image; releasing; writing values; and the text
 * lookups. The fixture gives the document ownership of the fake while keeping a raw pointer to it.
 * Through that pointer, tests change the fake process between calls and read its open, read and
 * write records.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "document/KestreluxDoc.h"
#include "support/FakeProcessServices.h"

namespace kx {
namespace {

using test::Committed;
using test::FakeProcessServices;

// One target with two committed regions, A (0x2000 bytes) and B (0x1000 bytes, read-only), and one
// module at 0x400000.
constexpr ProcessId kPid = 4242;
constexpr Address kRegionA = 0x10000;
constexpr Address kRegionB = 0x20000;

class DocumentTest : public ::testing::Test {
protected:
    DocumentTest()
    {
        auto services = std::make_unique<FakeProcessServices>();
        // Taken before the move, so fake_ stays usable while doc_ owns the object.
        fake_ = services.get();
        auto& process = fake_->AddProcess(kPid, "target");
        process.regions = {Committed(kRegionA, 0x2000), Committed(kRegionB, 0x1000, region::kReadOnly)};
        test::FakeModule exe;
        exe.handle = exe.start = 0x400000;
        exe.size = 0x3000;
        exe.path = "/bin/target";
        process.modules = {exe};
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
    }

    // Copies the current image up to its length, not its allocation.
    std::vector<std::uint8_t> Current() const
    {
        const auto& image = doc_->CurrentSource().dump.current;
        return {image.data(), image.data() + image.length()};
    }

    FakeProcessServices* fake_ = nullptr;
    // Declared after fake_, so it is destroyed first, and fake_ is never used after that.
    std::unique_ptr<CKestreluxDoc> doc_;
};

// A fresh document has no dump window. GetDumpRange returns 0 and overwrites both bounds with the
// 0xFFFFFFFF mark, replacing the 1s put there.
TEST_F(DocumentTest, FreshDocumentUsesLocalSourceWithNoDumpWindow)
{
    EXPECT_EQ(&doc_->CurrentSource(), &doc_->LocalSource());
    EXPECT_TRUE(doc_->IsLocalSource());
    EXPECT_TRUE(doc_->IsSourceUsable());
    EXPECT_EQ(doc_->DumpAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(doc_->GetLinkStatus(), LinkDown);
    EXPECT_EQ(doc_->LinkStatusText(), "未接続");
    Address low = 1;
    Address high = 1;
    EXPECT_EQ(doc_->GetDumpRange(low, high), 0);
    EXPECT_EQ(low, 0xFFFFFFFFu);
    EXPECT_EQ(high, low);
}

// Refreshing with id 0 and nothing selected returns 0 without opening any process.
TEST_F(DocumentTest, RefreshWithoutSelectionFailsAndKeepsTheMap)
{
    EXPECT_EQ(doc_->SelectOrRefreshProcess(0), 0);
    EXPECT_EQ(doc_->CurrentSource().regionCount(), 0u);
    EXPECT_EQ(fake_->opens.load(), 0);
}

// Refreshing with id 0 rotates the map: the first walk's two regions become previousRegions, and
// the new walk finds three. Selecting by id then clears both previous lists.
TEST_F(DocumentTest, RefreshKeepsTheFirstWalkAsPreviousMap)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    const auto firstRegions = doc_->CurrentSource().regions;
    ASSERT_EQ(firstRegions.size(), 2u);
    EXPECT_TRUE(doc_->CurrentSource().previousRegions.empty());

    fake_->Find(kPid)->regions.push_back(Committed(0x30000, 0x1000));
    ASSERT_EQ(doc_->SelectOrRefreshProcess(0), 1);
    EXPECT_EQ(doc_->CurrentSource().previousRegions, firstRegions);
    EXPECT_EQ(doc_->CurrentSource().regionCount(), 3u);
    EXPECT_EQ(doc_->CurrentSource().previousModules.size(), 1u);

    // Selecting by id drops the previous lists, so nothing shows as new or gone.
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    EXPECT_TRUE(doc_->CurrentSource().previousRegions.empty());
    EXPECT_TRUE(doc_->CurrentSource().previousModules.empty());
}

// A process that cannot be opened is still selected (return 1), but its map is empty.
TEST_F(DocumentTest, SelectingAnUnopenableProcessReportsOneWithAnEmptyMap)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    fake_->AddProcess(77, "locked").canOpen = false;
    EXPECT_EQ(doc_->SelectOrRefreshProcess(77), 1);
    EXPECT_EQ(doc_->CurrentSource().GetSelectedProcess(), 77u);
    EXPECT_EQ(doc_->CurrentSource().regionCount(), 0u);
    EXPECT_EQ(doc_->CurrentSource().moduleCount(), 0u);
}

// If the process can no longer be opened, the refresh empties the current map while the previous
// lists keep the last walk: 2 regions and 1 module.
TEST_F(DocumentTest, RefreshOfAnExitedProcessLeavesEverythingAsPrevious)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    fake_->Find(kPid)->canOpen = false;
    EXPECT_EQ(doc_->SelectOrRefreshProcess(0), 1);
    EXPECT_EQ(doc_->CurrentSource().regionCount(), 0u);
    EXPECT_EQ(doc_->CurrentSource().previousRegions.size(), 2u);
    EXPECT_EQ(doc_->CurrentSource().previousModules.size(), 1u);
}

// A second read at the same address moves the first image into previous, so byte 0, now 0xAB,
// reports changed. A read at another address drops previous, and the range becomes [B, B +
// 0x1000).
TEST_F(DocumentTest, SameAddressKeepsPreviousImageAndAnotherAddressDropsIt)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    ASSERT_EQ(doc_->ReadDumpWindow(kRegionA), 1);
    const auto first = Current();
    ASSERT_EQ(first.size(), 0x2000u);

    fake_->Find(kPid)->regions[0].bytes = {0xAB, 0xCD};
    ASSERT_EQ(doc_->ReadDumpWindow(kRegionA), 1);
    const auto& dump = doc_->CurrentSource().dump;
    ASSERT_TRUE(dump.previous.Owns());
    EXPECT_EQ(std::vector<std::uint8_t>(dump.previous.data(), dump.previous.data() + dump.previous.length()), first);
    EXPECT_EQ(Current()[0], 0xAB);
    ASSERT_NE(first[0], 0xAB);
    EXPECT_TRUE(dump.IsChanged(0));

    ASSERT_EQ(doc_->ReadDumpWindow(kRegionB), 1);
    EXPECT_FALSE(doc_->CurrentSource().dump.previous.Owns());
    EXPECT_EQ(doc_->DumpAddress(), kRegionB);
    Address low = 0;
    Address high = 0;
    EXPECT_EQ(doc_->GetDumpRange(low, high), 1);
    EXPECT_EQ(low, kRegionB);
    EXPECT_EQ(high, kRegionB + 0x1000);
}

// An unreadable address still becomes the dump address, but GetDumpRange returns 0 and nothing is
// kept to compare.
TEST_F(DocumentTest, UnreadableAddressFailsButBecomesTheDumpAddress)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    ASSERT_EQ(doc_->ReadDumpWindow(kRegionA), 1);
    EXPECT_EQ(doc_->ReadDumpWindow(0x90000), 0);
    EXPECT_EQ(doc_->DumpAddress(), 0x90000u);
    Address low = 0;
    Address high = 0;
    EXPECT_EQ(doc_->GetDumpRange(low, high), 0);
    EXPECT_FALSE(doc_->CurrentSource().dump.previous.Owns());
}

// When the read itself fails, GetDumpRange still returns 1 but with low == high == A, an empty
// range.
TEST_F(DocumentTest, ReadFailingAfterTheChecksGivesAnEmptyRange)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    fake_->Find(kPid)->readFailures.push_back({kRegionA, kRegionA + 0x2000});
    EXPECT_EQ(doc_->ReadDumpWindow(kRegionA), 0);
    Address low = 0;
    Address high = 0;
    EXPECT_EQ(doc_->GetDumpRange(low, high), 1);
    EXPECT_EQ(low, kRegionA);
    EXPECT_EQ(high, low);
}

// ReleaseAll keeps the address and the selection, so the next read succeeds. That read has no
// previous image, so nothing shows as changed.
TEST_F(DocumentTest, ReleaseAllKeepsTheAddressButNothingToCompare)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    ASSERT_EQ(doc_->ReadDumpWindow(kRegionA), 1);
    EXPECT_EQ(doc_->ReleaseAll(), 1);
    EXPECT_EQ(doc_->CurrentSource().regionCount(), 0u);
    EXPECT_FALSE(doc_->CurrentSource().dump.current.Owns());
    EXPECT_EQ(doc_->DumpAddress(), kRegionA);

    ASSERT_EQ(doc_->ReadDumpWindow(kRegionA), 1);
    EXPECT_FALSE(doc_->CurrentSource().dump.previous.Owns());
    EXPECT_EQ(Current().size(), 0x2000u);
}

// Value i goes to address + i. 0xFFFF is skipped and every other value writes its low byte: 0x1FF
// writes 0xFF at A + 10, and 0x00 is written. Only three writes result.
TEST_F(DocumentTest, WriteValuesFlagsEveryValueButFFFF)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    const std::uint16_t values[] = {0x11, 0xFFFF, 0x1FF, 0x00};
    EXPECT_EQ(doc_->WriteValues(kRegionA + 8, values), 1);
    const std::vector<test::FakeWrite> expected = {
        {kPid, kRegionA + 8, 0x11}, {kPid, kRegionA + 10, 0xFF}, {kPid, kRegionA + 11, 0x00}};
    EXPECT_EQ(fake_->WriteLog(), expected);
}

TEST_F(DocumentTest, WriteValuesWithNothingFlaggedOpensButWritesNothing)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    // Clears the counts left by the selection, so opens counts only WriteValues.
    fake_->ResetCounters();
    const std::uint16_t values[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_EQ(doc_->WriteValues(kRegionA, values), 1);
    EXPECT_EQ(fake_->opens.load(), 1);
    EXPECT_TRUE(fake_->WriteLog().empty());
}

// An empty list, or one over kMaxWriteValues, returns 0 before any process is opened.
TEST_F(DocumentTest, WriteValuesRefusesNoValuesAndMoreThanAHundred)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    fake_->ResetCounters();
    EXPECT_EQ(doc_->WriteValues(kRegionA, {}), 0);
    const std::vector<std::uint16_t> tooMany(CKestreluxDoc::kMaxWriteValues + 1, 0x90);
    EXPECT_EQ(doc_->WriteValues(kRegionA, tooMany), 0);
    EXPECT_EQ(fake_->opens.load(), 0);
    EXPECT_TRUE(fake_->WriteLog().empty());
}

// Before any selection every lookup returns 0 and leaves the strings as they were.
TEST_F(DocumentTest, LookupsTakeTheFirstEntryStartingThereAndLeaveTextAloneOtherwise)
{
    std::string text = "untouched";
    std::string name = "n";
    std::string value = "v";
    EXPECT_EQ(doc_->GetRegionLine(kRegionA, text), 0);
    EXPECT_EQ(doc_->GetModuleLine(0x400000, text), 0);
    EXPECT_EQ(doc_->GetPropertyRow(kRegionA, 0, name, value), 0);
    EXPECT_EQ(text, "untouched");

    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    EXPECT_EQ(doc_->GetRegionLine(kRegionA, text), 1);
    // Start and inclusive end (0x10000 + 0x2000 - 1) are shown in 12 hex digits, and the size in
    // 8.
    EXPECT_EQ(text, "000000010000-000000011FFF (00002000) Private ReadWrite ");
    EXPECT_EQ(doc_->GetModuleLine(0x400000, text), 1);
    EXPECT_EQ(text, "000000400000-000000402FFF (00003000) /bin/target");
    // Only an exact start address matches; one byte inside the region finds nothing.
    EXPECT_EQ(doc_->GetRegionLine(kRegionA + 1, text), 0);
    EXPECT_EQ(doc_->GetPropertyRow(kRegionB, 7, name, value), 1);
    EXPECT_EQ(name, "MappingFileName");
    EXPECT_EQ(value, "");
    // Rows 0 through 7 exist for a region, and row 8 returns 0.
    EXPECT_EQ(doc_->GetPropertyRow(kRegionB, 8, name, value), 0);

    // Two regions sharing a start: the first in list order answers.
    auto& regions = doc_->CurrentSource().regions;
    RegionEntry twin = regions[0];
    twin.protect = region::kReadOnly;
    // A second entry with the same start but another protection checks that the search stops at
    // the first match.
    regions.push_back(twin);
    EXPECT_EQ(doc_->GetRegionLine(kRegionA, text), 1);
    EXPECT_EQ(text, "000000010000-000000011FFF (00002000) Private ReadWrite ");
}

}  // namespace
}  // namespace kx
