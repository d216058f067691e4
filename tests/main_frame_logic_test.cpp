/*
 * Tests the frame's window-free logic: timestamp text, status-bar updates and pane layout, the
 * dump and process refresh flows, and the link progress marker. FrameFlowTest builds a
 * CKestreluxDoc over a FakeProcessServices with one process. Each flow's outcome can then be
 * checked against the document's state and the fake's read counter. A flow returns a DumpOutcome
 * or ProcessRefreshOutcome that says whether a read ran and succeeded, which panes to write, how
 * to reset the view and what message to show. A null document makes every flow do nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "frame/MainFrameLogic.h"
#include "frame/TimeStamp.h"
#include "support/FakeProcessServices.h"

namespace kx {
namespace {

// Builds a std::tm from calendar values. tm_year counts from 1900 and tm_mon from zero, so
// Tm(2002, 7, 10, ...) stores tm_year 102 and tm_mon 6. All other fields stay zero.
std::tm Tm(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(TimeStampTest, FieldsAreNotZeroPadded)
{
    struct {
        std::tm time;
        const char* text;
    } const cases[] = {
        {Tm(2002, 7, 10, 9, 5, 3), "2002/7/10 9:5:3"},
        {Tm(2002, 7, 1, 0, 0, 5), "2002/7/1 0:0:5"},
        {Tm(2023, 12, 31, 23, 59, 59), "2023/12/31 23:59:59"},
        {Tm(2024, 1, 9, 10, 0, 0), "2024/1/9 10:0:0"},
    };
    // No field is zero-padded: July prints as 7 and five past nine as 9:5, not 09:05.
    for (const auto& c : cases) EXPECT_EQ(FormatTimeStamp(c.time), c.text);
}

// Runs with TZ set to UTC and puts the old value back.
class UtcTimeZone {
public:
    UtcTimeZone()
    {
        // old_ stays empty when TZ was unset, so the destructor then unsets TZ instead of setting
        // it to an empty value.
        if (const char* old = std::getenv("TZ")) old_ = old;
        EXPECT_EQ(setenv("TZ", "UTC0", 1), 0);
        // tzset makes the C library reread TZ; without it, local-time conversion could keep the
        // zone it loaded before.
        tzset();
    }
    ~UtcTimeZone()
    {
        if (old_) {
            EXPECT_EQ(setenv("TZ", old_->c_str(), 1), 0);
        } else {
            EXPECT_EQ(unsetenv("TZ"), 0);
        }
        tzset();
    }
    // A copy would restore TZ a second time when it is destroyed, so copying is forbidden.
    UtcTimeZone(const UtcTimeZone&) = delete;
    UtcTimeZone& operator=(const UtcTimeZone&) = delete;

private:
    // TZ as it was before construction, or nullopt when it was not set.
    std::optional<std::string> old_;
};

TEST(TimeStampTest, TimeValuesAreShownInLocalTime)
{
    const UtcTimeZone utc;
    // Under UTC0 local time equals UTC, so this time_t gives the same text as the first Tm case of
    // the test above.
    EXPECT_EQ(FormatTimeStamp(std::time_t{1026291903}), "2002/7/10 9:5:3");
    EXPECT_EQ(FormatTimeStamp(std::time_t{1025481605}), "2002/7/1 0:0:5");
}

TEST(StatusInfoTest, OnlyThePresentArgumentsWriteTheirPanes)
{
    const UtcTimeZone utc;
    // Each case passes the text and the two times to MakeStatusInfo. A time of 0 writes no date
    // pane. A missing text writes no information pane, but an empty text does.
    const std::time_t t = 1026291903;
    struct {
        std::optional<std::string_view> text;
        std::time_t module;
        std::time_t memory;
        std::optional<std::string> info;
        std::optional<std::string> moduleDate;
        std::optional<std::string> memoryDate;
    } const cases[] = {
        {std::nullopt, 0, 0, std::nullopt, std::nullopt, std::nullopt},
        {"line", 0, t, "line", std::nullopt, "2002/7/10 9:5:3"},
        {"", 0, t, "", std::nullopt, "2002/7/10 9:5:3"},  // an empty text still writes the pane
        {std::nullopt, t, 0, std::nullopt, "2002/7/10 9:5:3", std::nullopt},
    };
    for (const auto& c : cases) {
        const StatusUpdate u = MakeStatusInfo(c.text, c.module, c.memory);
        EXPECT_EQ(u.information, c.info);
        EXPECT_EQ(u.moduleDate, c.moduleDate);
        EXPECT_EQ(u.memoryDate, c.memoryDate);
    }
}

TEST(StatusInfoTest, PanesInTheirClassicOrderAndWidths)
{
    // Asserted first so the loop's fixed index of up to 3 stays inside the list.
    ASSERT_EQ(StatusPanes().size(), 4u);
    struct {
        int id;
        const char* name;
        int width;
        bool stretch;
    } const expected[] = {
        {10000, "InformationText", 40, true},
        {10003, "NetworkStatus", 100, false},
        {10001, "ModuleDate", 120, false},
        {10002, "MemoryDate", 120, false},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(StatusPanes()[i].id, expected[i].id);
        EXPECT_EQ(StatusPanes()[i].name, expected[i].name);
        EXPECT_EQ(StatusPanes()[i].width, expected[i].width);
        EXPECT_EQ(StatusPanes()[i].stretch, expected[i].stretch);
    }
}

// Starts of the three committed data regions. Reads anywhere in the kUnreadable region are made to
// fail.
constexpr ProcessId kPid = 321;
constexpr Address kHeap = 0x10000;
constexpr Address kData = 0x20000;
constexpr Address kUnreadable = 0x30000;

// Fake process with a 0x2000-byte heap, a 0x1000-byte data region, an unreadable region and one
// image module at 0x400000 with its own execute-read image region.
class FrameFlowTest : public ::testing::Test {
protected:
    FrameFlowTest()
    {
        auto services = std::make_unique<test::FakeProcessServices>();
        // The raw pointer is kept before ownership moves into the document, so tests can change
        // the fake later. It stays valid as long as doc_ lives.
        fake_ = services.get();
        auto& p = fake_->AddProcess(kPid, "target");
        p.regions = {test::Committed(kHeap, 0x2000), test::Committed(kData, 0x1000),
                     test::Committed(kUnreadable, 0x1000)};
        p.readFailures = {{kUnreadable, kUnreadable + 0x1000}};
        test::FakeModule m;
        m.handle = m.start = 0x400000;
        m.size = 0x1000;
        m.path = "/bin/target";
        p.modules = {m};
        p.regions.push_back(test::Committed(0x400000, 0x1000, region::kExecuteRead, region::kTypeImage));
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
    }

    // SelectOrRefreshProcess returns 1 on success; every flow except the no-selection cases needs
    // a selected process first.
    void Select() { ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1); }

    // The description line the document gives for a region start, used as the expected information
    // text.
    std::string RegionLine(Address address) const
    {
        std::string line;
        EXPECT_EQ(doc_->GetRegionLine(address, line), 1);
        return line;
    }

    test::FakeProcessServices* fake_ = nullptr;
    std::unique_ptr<CKestreluxDoc> doc_;
    // Initialized before the constructor body runs, so TZ is UTC during every test, and kNowText
    // is kNow's local text.
    const UtcTimeZone utc_;
    static constexpr std::time_t kNow = 1026291903;
    static constexpr const char* kNowText = "2002/7/10 9:5:3";
};

TEST_F(FrameFlowTest, ShowDumpAtReadsAndShowsTheRegionLine)
{
    Select();
    const DumpOutcome o = ShowDumpAt(doc_.get(), kHeap, kNow);
    EXPECT_TRUE(o.readDone);
    EXPECT_TRUE(o.readOk);
    EXPECT_EQ(o.status.information, RegionLine(kHeap));
    EXPECT_FALSE(o.status.moduleDate.has_value());
    EXPECT_EQ(o.status.memoryDate, kNowText);
    EXPECT_EQ(o.view, ViewReset::ToTop);
    EXPECT_EQ(doc_->DumpAddress(), kHeap);
    // The dump covers the whole 0x2000-byte heap region.
    EXPECT_EQ(doc_->CurrentSource().dump.current.length(), 0x2000u);
}

TEST_F(FrameFlowTest, ShowDumpAtTheCurrentAddressDoesNothing)
{
    Select();
    ASSERT_TRUE(ShowDumpAt(doc_.get(), kHeap, kNow).readOk);
    // The fake's read counter shows whether a flow touched the process at all.
    const int readsBefore = fake_->reads.load();
    const DumpOutcome o = ShowDumpAt(doc_.get(), kHeap, kNow);
    EXPECT_FALSE(o.readDone);
    EXPECT_TRUE(o.status.Empty());
    EXPECT_EQ(o.view, ViewReset::None);
    EXPECT_EQ(fake_->reads.load(), readsBefore);
    // A repeat of the current address neither reads nor rotates the current image into previous.
    EXPECT_FALSE(doc_->CurrentSource().dump.previous.Owns()) << "no rotation either";
}

TEST_F(FrameFlowTest, ClickOnGoneRegionBeforeAnyDumpDoesNothing)
{
    Select();
    // Before any dump the address is kNoAddress, so asking for kNoAddress matches it and nothing
    // happens.
    ASSERT_EQ(doc_->DumpAddress(), kNoAddress);
    const DumpOutcome o = ShowDumpAt(doc_.get(), kNoAddress, kNow);
    EXPECT_FALSE(o.readDone);
    EXPECT_EQ(o.view, ViewReset::None);
}

TEST_F(FrameFlowTest, FailedShowDumpStillResetsTheViewAndEmptiesOnlyTheDescription)
{
    Select();
    // The read fails, but the address still moves and the view still goes to the top. The
    // information pane is written empty and no memory date is stamped.
    const DumpOutcome o = ShowDumpAt(doc_.get(), kUnreadable, kNow);
    EXPECT_TRUE(o.readDone);
    EXPECT_FALSE(o.readOk);
    EXPECT_EQ(o.status.information, "") << "no region is shown, so none is described";
    EXPECT_FALSE(o.status.moduleDate.has_value());
    EXPECT_FALSE(o.status.memoryDate.has_value());
    EXPECT_EQ(o.view, ViewReset::ToTop);
    EXPECT_EQ(doc_->DumpAddress(), kUnreadable);
}

TEST_F(FrameFlowTest, AddressThatStartsNoRegionShowsAnEmptyLine)
{
    Select();
    // kHeap + 0x1000 lies inside the heap but starts no region, so the read succeeds while the
    // description is empty.
    const DumpOutcome o = ShowDumpAt(doc_.get(), kHeap + 0x1000, kNow);
    ASSERT_TRUE(o.readOk);
    EXPECT_EQ(o.status.information, "");
}

TEST_F(FrameFlowTest, ReloadKeepsThePreviousImageAndOnlyStampsMemoryDate)
{
    Select();
    ASSERT_TRUE(ShowDumpAt(doc_.get(), kData, kNow).readOk);
    // 61 seconds after 9:5:3 gives 9:6:4, the expected memory date.
    const std::time_t later = kNow + 61;
    const DumpOutcome o = ReloadDumpAt(doc_.get(), kData, later);
    EXPECT_TRUE(o.readOk);
    EXPECT_FALSE(o.status.information.has_value());
    EXPECT_FALSE(o.status.moduleDate.has_value());
    EXPECT_EQ(o.status.memoryDate, "2002/7/10 9:6:4");
    EXPECT_EQ(o.view, ViewReset::KeepPosition);
    // A reload keeps the old image as previous, so the view can compare the two.
    EXPECT_TRUE(doc_->CurrentSource().dump.previous.Owns());
}

TEST_F(FrameFlowTest, FailedReloadLeavesMemoryDateAndKeepsPosition)
{
    Select();
    ASSERT_TRUE(ShowDumpAt(doc_.get(), kData, kNow).readOk);
    // Failing only the first byte of the data region is enough to fail the whole reload.
    fake_->Find(kPid)->readFailures.push_back({kData, kData + 1});
    const DumpOutcome o = ReloadDumpAt(doc_.get(), kData, kNow);
    EXPECT_TRUE(o.readDone);
    EXPECT_FALSE(o.readOk);
    EXPECT_EQ(o.status.information, "");
    EXPECT_FALSE(o.status.memoryDate.has_value());
    EXPECT_EQ(o.view, ViewReset::KeepPosition);
}

TEST_F(FrameFlowTest, DumpRefreshReloadsTheDumpAddress)
{
    Select();
    ASSERT_TRUE(ShowDumpAt(doc_.get(), kHeap, kNow).readOk);
    // DumpRefresh reloads whatever DumpAddress holds, here kHeap, with the same outcome as a
    // reload there.
    const DumpOutcome o = DumpRefresh(doc_.get(), kNow);
    EXPECT_TRUE(o.readOk);
    EXPECT_EQ(o.view, ViewReset::KeepPosition);
    EXPECT_EQ(doc_->DumpAddress(), kHeap);
    EXPECT_TRUE(doc_->CurrentSource().dump.previous.Owns());
}

TEST_F(FrameFlowTest, DumpRefreshAtAddressZeroDoesNothing)
{
    Select();
    // Reading at address 0 leaves DumpAddress at 0. The refresh then treats it as nothing to
    // reload and makes no read.
    static_cast<void>(doc_->ReadDumpWindow(0));
    ASSERT_EQ(doc_->DumpAddress(), 0u);
    const int readsBefore = fake_->reads.load();
    const DumpOutcome o = DumpRefresh(doc_.get(), kNow);
    EXPECT_FALSE(o.readDone);
    EXPECT_EQ(o.view, ViewReset::None);
    EXPECT_EQ(fake_->reads.load(), readsBefore);
}

TEST_F(FrameFlowTest, ProcessRefreshWithoutSelectionShowsTheNoProcessBox)
{
    // With no process selected, no refresh runs and only the message box is filled; textId and
    // icon identify it.
    const ProcessRefreshOutcome o = ProcessRefresh(doc_.get(), kNow);
    EXPECT_FALSE(o.refreshed);
    EXPECT_TRUE(o.status.Empty()) << "ModuleDate is not touched";
    ASSERT_TRUE(o.message.has_value());
    EXPECT_EQ(o.message->textId, 20004);
    EXPECT_EQ(o.message->Text(), "プロセスが存在しません。");
    EXPECT_EQ(o.message->Caption(), "確認");
    EXPECT_EQ(o.message->icon, MessageIcon::Stop);
}

TEST_F(FrameFlowTest, ProcessRefreshKeepsThePreviousMapAndStampsModuleDate)
{
    Select();
    ASSERT_TRUE(ShowDumpAt(doc_.get(), kHeap, kNow).readOk);
    // The region list is copied before the refresh, to compare with previousRegions afterwards.
    const auto firstRegions = doc_->CurrentSource().regions;
    const int readsBefore = fake_->reads.load();
    const ProcessRefreshOutcome o = ProcessRefresh(doc_.get(), kNow);
    EXPECT_TRUE(o.refreshed);
    EXPECT_FALSE(o.message.has_value());
    EXPECT_EQ(o.status.moduleDate, kNowText);
    EXPECT_FALSE(o.status.memoryDate.has_value());
    EXPECT_FALSE(o.status.information.has_value());
    EXPECT_EQ(doc_->CurrentSource().previousRegions, firstRegions);
    // A process refresh only rewalks regions and modules. It stamps ModuleDate and leaves the
    // dump, its address and MemoryDate alone.
    EXPECT_EQ(fake_->reads.load(), readsBefore) << "the dump is not re-read";
    EXPECT_EQ(doc_->DumpAddress(), kHeap);
}

TEST_F(FrameFlowTest, RefreshOfAnEndedProcessSaysSoAndKeepsTheLastMap)
{
    Select();
    const auto regions = doc_->CurrentSource().regions;
    const auto modules = doc_->CurrentSource().modules;
    ASSERT_FALSE(regions.empty());
    // Once the process can't be opened, the refresh reports it ended, shows the no-process message
    // and keeps the last regions and modules, not an empty walk.
    fake_->Find(kPid)->canOpen = false;  // the process has ended
    const ProcessRefreshOutcome o = ProcessRefresh(doc_.get(), kNow);
    EXPECT_TRUE(o.processEnded);
    EXPECT_FALSE(o.refreshed) << "no empty tree is built";
    ASSERT_TRUE(o.message.has_value());
    EXPECT_EQ(o.message->Text(), "プロセスが存在しません。");
    EXPECT_TRUE(o.status.Empty()) << "ModuleDate keeps the time of the last walk";
    EXPECT_EQ(doc_->CurrentSource().regions, regions);
    EXPECT_EQ(doc_->CurrentSource().modules, modules);

    // A live process that is walked again is no ended one.
    fake_->Find(kPid)->canOpen = true;
    // Reopening works again, so the next refresh succeeds and clears the ended state.
    const ProcessRefreshOutcome again = ProcessRefresh(doc_.get(), kNow);
    EXPECT_TRUE(again.refreshed);
    EXPECT_FALSE(again.processEnded);
}

TEST_F(FrameFlowTest, DumpRefreshOfAnEndedProcessSaysSoAndKeepsTheLastBytes)
{
    Select();
    ASSERT_TRUE(ShowDumpAt(doc_.get(), kData, kNow).readOk);
    // The first byte is saved to prove the failed refresh leaves the old bytes in place.
    const std::uint8_t first = doc_->CurrentSource().dump.current.data()[0];
    fake_->Find(kPid)->canOpen = false;
    const DumpOutcome o = DumpRefresh(doc_.get(), kNow + 5);
    EXPECT_FALSE(o.readOk);
    EXPECT_TRUE(o.processEnded);
    ASSERT_TRUE(o.message.has_value());
    EXPECT_EQ(o.message->textId, sid::kNoProcess);
    EXPECT_TRUE(o.status.Empty()) << "the description and MemoryDate stay";
    // The image keeps its 0x1000 bytes and first byte, and the status panes are not touched.
    const DumpImage& image = doc_->CurrentSource().dump.current;
    ASSERT_TRUE(image.Owns()) << "the dump is not blanked";
    EXPECT_EQ(image.length(), 0x1000u);
    EXPECT_EQ(image.data()[0], first);
}

TEST_F(FrameFlowTest, AReadThatFailsInALiveProcessIsNoEndedProcess)
{
    Select();
    // A read failure while the process can still be opened is just a failed read: no ended flag
    // and no message.
    const DumpOutcome o = ShowDumpAt(doc_.get(), kUnreadable, kNow);
    EXPECT_FALSE(o.readOk);
    EXPECT_FALSE(o.processEnded);
    EXPECT_FALSE(o.message.has_value());
}

TEST_F(FrameFlowTest, TimerTickShowsTheLinkStatusText)
{
    // The tick text follows the document's link status; a null document gives nullopt, so no pane
    // is written.
    EXPECT_EQ(TimerTickText(doc_.get()), "未接続");
    doc_->SetLinkStatus(LinkConnecting);
    EXPECT_EQ(TimerTickText(doc_.get()), "接続処理中");
    EXPECT_EQ(TimerTickText(nullptr), std::nullopt);
}

TEST(FrameNoDocumentTest, EveryFlowDoesNothing)
{
    // With a null document each flow returns an outcome with no read, no view reset and no
    // message.
    EXPECT_FALSE(ShowDumpAt(nullptr, 0x1000, 1).readDone);
    EXPECT_EQ(ShowDumpAt(nullptr, 0x1000, 1).view, ViewReset::None);
    EXPECT_EQ(ReloadDumpAt(nullptr, 0x1000, 1).view, ViewReset::None);
    EXPECT_FALSE(DumpRefresh(nullptr, 1).readDone);
    const ProcessRefreshOutcome o = ProcessRefresh(nullptr, 1);
    EXPECT_FALSE(o.refreshed);
    EXPECT_FALSE(o.message.has_value());
}

TEST(LinkProgressTest, MarkerMovesRightAndWrapsAfterSixteenSteps)
{
    // Step returns the marker shifted right by one space per call. Widths 0 to 15 take sixteen
    // calls, then it wraps to 0.
    LinkProgress progress;
    for (int step = 0; step < 16; ++step) {
        EXPECT_EQ(progress.Step(false), std::string(static_cast<std::size_t>(step), ' ') + ">>") << step;
    }
    EXPECT_EQ(progress.Step(false), ">>") << "the seventeenth step";
    EXPECT_EQ(progress.Step(false), " >>");
    // A final step shows the next width, then the next wait starts at the left.
    EXPECT_EQ(progress.Step(true), "  >>");
    EXPECT_EQ(progress.Step(false), ">>");
}

}  // namespace
}  // namespace kx
