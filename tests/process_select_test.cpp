#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/KestreluxDoc.h"
#include "frame/ProcessSelect.h"
#include "frame/TimeStamp.h"
#include "support/FakeProcessServices.h"

namespace kx {
namespace {

ProcessEntry Entry(ProcessId id, const char* name)
{
    ProcessEntry e;
    e.processId = id;
    e.name.Set(name);
    return e;
}

TEST(ProcessSelectTest, IdTextAndCaptionFollowTheOsCode)
{
    struct {
        std::int32_t os;
        const char* idText;
        const char* caption;
    } const cases[] = {
        {0, "000004D2", "notepad.exe(PID:000004D2)"}, {3, "000004D2", "notepad.exe(PID:000004D2)"},
        {4, "000004D2", "notepad.exe(PID:000004D2)"}, {5, "1234", "notepad.exe(PID:1234)"},
        {7, "1234", "notepad.exe(PID:1234)"},         {8, "1234", "notepad.exe(PID:1234)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatProcessId(1234, c.os), c.idText) << c.os;
        EXPECT_EQ(FormatProcessCaption("notepad.exe", 1234, c.os), c.caption) << c.os;
    }
    // Large classic ids keep all eight digits, upper case.
    EXPECT_EQ(FormatProcessId(0xFFF3A2B1, 4), "FFF3A2B1");
}

TEST(ProcessSelectTest, RowsFollowTheListAndOkWithoutAClickTakesTheLastRow)
{
    const std::vector<ProcessEntry> list{Entry(300, "init"), Entry(12, "bash"), Entry(4711, "target")};
    ProcessSelectLogic dialog;
    dialog.Initialise(list, 8);
    ASSERT_EQ(dialog.Rows().size(), 3u);
    EXPECT_EQ(dialog.Rows()[0].idText, "300");
    EXPECT_EQ(dialog.Rows()[1].name, "bash");
    EXPECT_EQ(dialog.Rows()[2].id, 4711u);
    ASSERT_TRUE(dialog.HasResult());
    EXPECT_EQ(dialog.SelectedName(), "target");
    EXPECT_EQ(dialog.SelectedProcessId(), 4711u);

    // Moving the selection reports the losing row first and the gaining row last.
    dialog.OnRowChanged(0);
    dialog.OnRowChanged(1);
    EXPECT_EQ(dialog.SelectedName(), "bash");
    EXPECT_EQ(dialog.SelectedProcessId(), 12u);
    dialog.OnRowChanged(3);  // no such row
    EXPECT_EQ(dialog.SelectedProcessId(), 12u);
}

TEST(ProcessSelectTest, EmptyListHasNoResult)
{
    ProcessSelectLogic dialog;
    dialog.Initialise({}, 8);
    EXPECT_TRUE(dialog.Rows().empty());
    EXPECT_FALSE(dialog.HasResult());
}

TEST(ProcessSelectTest, NameComparisonFoldsAsciiLettersAndComparesUnsignedBytes)
{
    struct {
        const char* a;
        const char* b;
        int sign;
    } const cases[] = {
        {"notepad.exe", "NOTEPAD.EXE", 0},
        {"abc", "abd", -1},
        {"B", "a", 1},
        {"_init", "a", -1},
        {"_init", "A", -1},           // 'A' is compared as 'a' (0x61), above '_' (0x5F)
        {"[", "a", -1},               // 0x5B
        {"Zeta", "\x83\x41", -1},     // a Shift-JIS lead byte is above every ASCII byte
        {"\x83\x41", "\x83\x61", 0},  // folding is byte by byte, trail bytes included
        {"ab", "abc", -1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        const int r = CompareProcessNames(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        const int back = CompareProcessNames(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
    // Only the first 259 bytes take part.
    const std::string stem(259, 'x');
    EXPECT_EQ(CompareProcessNames(stem + "a", stem + "b"), 0);
}

TEST(ProcessSelectTest, IdComparisonIsSigned)
{
    EXPECT_LT(CompareProcessIds(0x80000000u, 4), 0);
    EXPECT_LT(CompareProcessIds(0xFFFFFFFFu, 0), 0);
    EXPECT_GT(CompareProcessIds(8, 4), 0);
    EXPECT_EQ(CompareProcessIds(77, 77), 0);
}

struct SortCase {
    const char* name;
    std::vector<ProcessEntry> list;
    std::vector<int> clicks;             // column per click
    std::vector<ProcessId> expectedIds;  // after the last click
    bool lastDescending;
};

void PrintTo(const SortCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProcessSortTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(ProcessSortTest, ColumnClickSortsAscendingUnlessAlreadyAscending)
{
    const SortCase& c = GetParam();
    ProcessSelectLogic dialog;
    dialog.Initialise(c.list, 8);
    bool descending = false;
    for (const int column : c.clicks) descending = dialog.SortByColumn(column);
    std::vector<ProcessId> ids;
    for (const ProcessRow& row : dialog.Rows()) ids.push_back(row.id);
    EXPECT_EQ(ids, c.expectedIds);
    EXPECT_EQ(descending, c.lastDescending);
}

const std::vector<ProcessEntry> kMixed{Entry(300, "sshd"), Entry(12, "Bash"), Entry(4711, "_kx"),
                                       Entry(0x80000001u, "init"), Entry(45, "bash")};

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessSortTest,
    ::testing::Values(
        SortCase{"PidUnorderedSortsAscending", kMixed, {0}, {0x80000001u, 12, 45, 300, 4711}, false},
        SortCase{"PidSecondClickSortsDescending", kMixed, {0, 0}, {4711, 300, 45, 12, 0x80000001u}, true},
        SortCase{"PidThirdClickSortsAscendingAgain", kMixed, {0, 0, 0}, {0x80000001u, 12, 45, 300, 4711}, false},
        // Equal names ("Bash", "bash") count as in order and keep their order both ways.
        SortCase{"NameUnorderedSortsAscendingStably", kMixed, {1}, {4711, 12, 45, 0x80000001u, 300}, false},
        SortCase{"NameSecondClickSortsDescendingStably", kMixed, {1, 1}, {300, 0x80000001u, 12, 45, 4711}, true},
        SortCase{"NameAlreadyAscendingTurnsDescendingAtTheFirstClick",
                 {Entry(5, "alpha"), Entry(3, "Beta"), Entry(9, "gamma")},
                 {1},
                 {9, 3, 5},
                 true},
        SortCase{"SingleRowCountsAsAscending", {Entry(5, "alpha")}, {0}, {5}, true},
        SortCase{"EmptyListCountsAsAscending", {}, {1}, {}, true}),
    [](const ::testing::TestParamInfo<SortCase>& p) { return p.param.name; });

TEST(ProcessSelectTest, SortingKeepsTheStoredResult)
{
    ProcessSelectLogic dialog;
    dialog.Initialise(kMixed, 8);
    dialog.OnRowChanged(0);
    ASSERT_EQ(dialog.SelectedProcessId(), 300u);
    static_cast<void>(dialog.SortByColumn(0));
    EXPECT_EQ(dialog.SelectedProcessId(), 300u);
    EXPECT_EQ(dialog.SelectedName(), "sshd");
}

TEST(ProcessSelectTest, DialogTemplateAndColumns)
{
    const DialogTemplate& d = ProcessSelectDialog();
    EXPECT_EQ(d.title.ja, "プロセス選択");
    EXPECT_EQ(d.fontFace, "ＭＳ ゴシック");
    EXPECT_EQ(d.width, 243);
    EXPECT_EQ(d.height, 143);
    ASSERT_EQ(d.controls.size(), 4u);
    EXPECT_EQ(d.controls[2].text.ja, "ｷｬﾝｾﾙ");
    // Ours, after the classic three: between the buttons, clear of both.
    EXPECT_EQ(d.controls[3].kind, ControlKind::CheckBox);
    EXPECT_EQ(d.controls[3].text.ja, "開けないプロセスも表示");
    EXPECT_GT(d.controls[3].x, d.controls[1].x + d.controls[1].width);
    EXPECT_LT(d.controls[3].x + d.controls[3].width, d.controls[2].x);
    ASSERT_EQ(ProcessListColumns().size(), 2u);
    EXPECT_EQ(ProcessListColumns()[0].heading.ja, "PID");
    EXPECT_TRUE(ProcessListColumns()[0].alignRight);
    EXPECT_EQ(ProcessListColumns()[1].widthPixels, 260);
    // Dialog units with the font's base units (here 6 by 12 pixels).
    EXPECT_EQ(DialogUnitsToPixels(186, 122, 50, 14, 6, 12), (PixelRect{279, 183, 75, 21}));
}

class ProcessSelectFlowTest : public ::testing::Test {
protected:
    void Make(std::int32_t osCode)
    {
        auto services = std::make_unique<test::FakeProcessServices>();
        services->osCode = osCode;
        fake_ = services.get();
        for (const auto& [id, exe] : {std::pair{1234u, "notepad.exe"}, std::pair{77u, "calc.exe"}}) {
            auto& p = fake_->AddProcess(id, exe);
            p.regions = {test::Committed(0x10000, 0x1000)};
            test::FakeModule m;
            m.handle = m.start = 0x400000;
            m.size = 0x1000;
            m.path = exe;
            p.modules = {m};
        }
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
    }

    test::FakeProcessServices* fake_ = nullptr;
    std::unique_ptr<CKestreluxDoc> doc_;
};

TEST_F(ProcessSelectFlowTest, OkSelectsTheLastRowAndCaptionsWithTheSourcesIdFormat)
{
    struct {
        std::int32_t os;
        const char* caption;
    } const cases[] = {{8, "calc.exe(PID:77)"}, {5, "calc.exe(PID:77)"}, {4, "calc.exe(PID:0000004D)"}};
    for (const auto& c : cases) {
        Make(c.os);
        ProcessSelectLogic dialog;
        ASSERT_TRUE(PrepareProcessSelect(doc_.get(), dialog));
        ASSERT_EQ(dialog.Rows().size(), 2u) << c.os;
        const std::time_t now = 1026259503;
        const ProcessSelectOutcome outcome = ApplyProcessSelection(doc_.get(), dialog, now);
        EXPECT_TRUE(outcome.selected);
        EXPECT_TRUE(outcome.FillTree());
        EXPECT_FALSE(outcome.message.has_value());
        EXPECT_EQ(outcome.caption, c.caption);
        EXPECT_EQ(outcome.moduleDate, FormatTimeStamp(now));
        EXPECT_EQ(doc_->CurrentSource().GetSelectedProcess(), 77u);
        EXPECT_GT(doc_->CurrentSource().regionCount(), 0u);
    }
}

TEST_F(ProcessSelectFlowTest, ClickedRowIsSelected)
{
    Make(8);
    ProcessSelectLogic dialog;
    ASSERT_TRUE(PrepareProcessSelect(doc_.get(), dialog));
    dialog.OnRowChanged(0);
    const ProcessSelectOutcome outcome = ApplyProcessSelection(doc_.get(), dialog, 1);
    EXPECT_EQ(outcome.caption, "notepad.exe(PID:1234)");
    EXPECT_EQ(doc_->CurrentSource().GetSelectedProcess(), 1234u);
}

TEST_F(ProcessSelectFlowTest, ExitedProcessStillCountsAsSelected)
{
    Make(8);
    ProcessSelectLogic dialog;
    ASSERT_TRUE(PrepareProcessSelect(doc_.get(), dialog));
    fake_->Find(77)->canOpen = false;  // ended between listing and OK
    const ProcessSelectOutcome outcome = ApplyProcessSelection(doc_.get(), dialog, 1);
    EXPECT_TRUE(outcome.selected);
    EXPECT_EQ(outcome.caption, "calc.exe(PID:77)");
    EXPECT_EQ(doc_->CurrentSource().regionCount(), 0u);
}

TEST_F(ProcessSelectFlowTest, ListedIdZeroWithNothingSelectedShowsTheNoProcessBox)
{
    Make(8);
    ProcessSelectLogic dialog;
    dialog.Initialise(std::vector<ProcessEntry>{Entry(0, "idle")}, 8);
    const ProcessSelectOutcome outcome = ApplyProcessSelection(doc_.get(), dialog, 1);
    EXPECT_FALSE(outcome.selected);
    ASSERT_TRUE(outcome.message.has_value());
    EXPECT_EQ(outcome.message->Text(), "プロセスが存在しません。");
    EXPECT_EQ(outcome.message->Caption(), "確認");
    EXPECT_EQ(outcome.message->icon, MessageIcon::Stop);
    EXPECT_EQ(outcome.message->buttons, MessageButtons::Ok);
    EXPECT_TRUE(outcome.caption.empty());
    EXPECT_TRUE(outcome.moduleDate.empty());
}

TEST_F(ProcessSelectFlowTest, OkOnAnEmptyListOrWithoutDocumentDoesNothing)
{
    Make(8);
    fake_->processes.clear();
    ProcessSelectLogic dialog;
    ASSERT_TRUE(PrepareProcessSelect(doc_.get(), dialog));
    EXPECT_TRUE(dialog.Rows().empty());
    const ProcessSelectOutcome outcome = ApplyProcessSelection(doc_.get(), dialog, 1);
    EXPECT_FALSE(outcome.selected);
    EXPECT_FALSE(outcome.message.has_value());
    EXPECT_EQ(doc_->CurrentSource().GetSelectedProcess(), 0u);

    ProcessSelectLogic none;
    EXPECT_FALSE(PrepareProcessSelect(nullptr, none));
    EXPECT_FALSE(ApplyProcessSelection(nullptr, dialog, 1).selected);
}

}  // namespace
}  // namespace kx
