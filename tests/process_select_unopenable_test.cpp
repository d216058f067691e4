// The process dialog with the processes that cannot be opened: each at its place among the
// classic rows, with its reason, the choice kept where it can be, and such a row never chosen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detail/RefusalText.h"
#include "frame/ProcessSelect.h"

namespace kx::test {
namespace {

std::vector<ProcessEntry> Classic(std::initializer_list<std::pair<ProcessId, const char*>> rows)
{
    std::vector<ProcessEntry> entries;
    for (const auto& [id, name] : rows) entries.push_back({id, NameField(name)});
    return entries;
}

ProcessStatus Status(ProcessId id, const char* name, OpenRefusal refusal, int scope = -1)
{
    ProcessStatus s;
    s.id = id;
    s.name = name;
    s.refusal = refusal;
    s.ptraceScope = scope;
    return s;
}

std::vector<ProcessId> Ids(const ProcessSelectLogic& logic)
{
    std::vector<ProcessId> ids;
    for (const ProcessRow& row : logic.Rows()) ids.push_back(row.id);
    return ids;
}

class Unopenable : public ::testing::Test {
protected:
    void SetUp() override { logic.Initialise(Classic({{10, "bash"}, {20, "cat"}, {40, "vim"}}), 8); }

    // The machine as it is now: one of the classic rows' processes ended, one became openable
    // since the classic list was made.
    const std::vector<ProcessStatus> machine = {
        Status(2, "kthreadd", OpenRefusal::kKernelThread),
        Status(10, "bash", OpenRefusal::kNone),
        Status(20, "cat", OpenRefusal::kNone),
        Status(30, "sshd", OpenRefusal::kOtherUser),
        Status(35, "sleep", OpenRefusal::kNone),
        Status(50, "sudo", OpenRefusal::kPtraceScope, 2),
        Status(60, "defunct", OpenRefusal::kZombie),
    };
    ProcessSelectLogic logic;
};

TEST_F(Unopenable, TheyGoBetweenTheClassicRowsInTheMachinesOrder)
{
    logic.ShowUnopenable(machine, Language::English);
    EXPECT_TRUE(logic.ShowsUnopenable());
    // 40 ended meanwhile: the classic list still has it, after the row before it; 35 opens now
    // but was not in the classic list, so it is not made up.
    EXPECT_EQ(Ids(logic), (std::vector<ProcessId>{2, 10, 20, 40, 30, 50, 60}));
    const auto& rows = logic.Rows();
    EXPECT_EQ(rows[0].reason, "a kernel thread");
    EXPECT_TRUE(rows[0].refused.has_value());
    EXPECT_EQ(rows[1].reason, "");
    EXPECT_FALSE(rows[1].refused.has_value());
    EXPECT_EQ(rows[4].reason, "another user's process");
    EXPECT_EQ(rows[5].reason, "kernel.yama.ptrace_scope 2 (CAP_SYS_PTRACE only)");
    EXPECT_EQ(rows[4].idText, "30");

    logic.HideUnopenable();
    EXPECT_FALSE(logic.ShowsUnopenable());
    EXPECT_EQ(Ids(logic), (std::vector<ProcessId>{10, 20, 40}));
}

TEST_F(Unopenable, AClassicRowThatEndedKeepsItsPlaceAndTheRestStillMeetTheirs)
{
    // 10 and 20 ended after the classic list was made; later processes still merge in order.
    const std::vector<ProcessStatus> now = {
        Status(2, "kthreadd", OpenRefusal::kKernelThread),
        Status(30, "sshd", OpenRefusal::kOtherUser),
        Status(40, "vim", OpenRefusal::kNone),
        Status(50, "sudo", OpenRefusal::kPtraceScope, 2),
    };
    logic.ShowUnopenable(now, Language::English);
    EXPECT_EQ(Ids(logic), (std::vector<ProcessId>{10, 20, 2, 30, 40, 50}));
    const std::vector<ProcessStatus> firstEnded = {
        Status(5, "init", OpenRefusal::kOtherUser),
        Status(20, "cat", OpenRefusal::kNone),
        Status(30, "sshd", OpenRefusal::kOtherUser),
        Status(40, "vim", OpenRefusal::kNone),
    };
    logic.ShowUnopenable(firstEnded, Language::English);
    EXPECT_EQ(Ids(logic), (std::vector<ProcessId>{10, 5, 20, 30, 40}));
}

TEST_F(Unopenable, TheChoiceStaysWhileItsRowIsListed)
{
    ASSERT_EQ(logic.SelectedProcessId(), 40u) << "the classic result: the last row";
    logic.ShowUnopenable(machine, Language::Japanese);
    EXPECT_EQ(logic.SelectedProcessId(), 40u) << "not the new last row";
    EXPECT_EQ(logic.ChosenRefusal(), nullptr);

    logic.OnRowChanged(4);  // sshd, another user's
    ASSERT_NE(logic.ChosenRefusal(), nullptr);
    EXPECT_EQ(logic.ChosenRefusal()->refusal, OpenRefusal::kOtherUser);
    EXPECT_EQ(logic.Rows()[4].reason, "他のユーザーのプロセス");
    // Its row goes with the check box: the classic result again, never a process that cannot be opened.
    logic.HideUnopenable();
    EXPECT_EQ(logic.SelectedProcessId(), 40u);
    EXPECT_EQ(logic.ChosenRefusal(), nullptr);
}

TEST_F(Unopenable, TheReasonColumnSorts)
{
    logic.ShowUnopenable(machine, Language::English);
    EXPECT_FALSE(logic.SortByColumn(2));
    // Openable rows have no reason and come first; then the reasons in order.
    EXPECT_EQ(Ids(logic), (std::vector<ProcessId>{10, 20, 40, 2, 60, 30, 50}));
    EXPECT_TRUE(logic.SortByColumn(2)) << "a second click turns it round";
    EXPECT_EQ(logic.Rows().front().id, 50u);
}

TEST_F(Unopenable, NoClassicRowsAtAll)
{
    ProcessSelectLogic empty;
    empty.Initialise({}, 8);
    EXPECT_FALSE(empty.HasResult());
    empty.ShowUnopenable(machine, Language::English);
    EXPECT_EQ(Ids(empty), (std::vector<ProcessId>{2, 30, 50, 60}));
    EXPECT_EQ(empty.SelectedProcessId(), 60u);
    ASSERT_NE(empty.ChosenRefusal(), nullptr) << "the only rows there are cannot be opened";
    empty.HideUnopenable();
    EXPECT_FALSE(empty.HasResult());
}

TEST(RefusalText, EveryReasonHasWordsAndAdviceInBothLanguages)
{
    for (int value = 1; value < static_cast<int>(kOpenRefusalCount); ++value) {
        for (const int scope : {-1, 1, 2, 3}) {
            const ProcessStatus status = Status(1, "x", static_cast<OpenRefusal>(value), scope);
            for (const Language language : {Language::Japanese, Language::English}) {
                SCOPED_TRACE(testing::Message()
                             << value << " scope " << scope << " " << (language == Language::English ? "en" : "ja"));
                EXPECT_FALSE(RefusalReason(status, language).empty());
                EXPECT_FALSE(RefusalAdvice(status, language).empty());
                EXPECT_NE(RefusalMessage(status, language).find(RefusalReason(status, language)), std::string::npos);
            }
        }
    }
    // The levels of the scope have words of their own.
    EXPECT_NE(RefusalReason(Status(1, "x", OpenRefusal::kPtraceScope, 1), Language::English),
              RefusalReason(Status(1, "x", OpenRefusal::kPtraceScope, 3), Language::English));
    EXPECT_NE(RefusalAdvice(Status(1, "x", OpenRefusal::kPtraceScope, 1), Language::English),
              RefusalAdvice(Status(1, "x", OpenRefusal::kPtraceScope, 3), Language::English));
    EXPECT_TRUE(RefusalReason(Status(1, "x", OpenRefusal::kNone), Language::English).empty());
}

}  // namespace
}  // namespace kx::test
