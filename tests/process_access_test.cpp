// Why a process cannot be opened: the kernel's rules as a table, the ids procfs shows, and real
// processes this test makes (a zombie, one that is gone, a kernel thread of the machine).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/ProcessAccess.h"

namespace kx::test {
namespace {

constexpr uid_t kMe = 1000;
constexpr uid_t kOther = 1001;

ProcessFacts Facts(uid_t uid, bool dumpable = true, bool descendant = false)
{
    ProcessFacts f;
    f.uids = {uid, uid, uid};
    f.gids = {uid, uid, uid};
    f.dumpable = dumpable;
    f.descendant = descendant;
    return f;
}

AccessContext Caller(uid_t uid, bool cap, int scope)
{
    AccessContext c;
    c.uid = uid;
    c.gid = uid;
    c.capSysPtrace = cap;
    c.ptraceScope = scope;
    return c;
}

TEST(ProcessAccess, TheRulesNameTheFirstCheckThatRefuses)
{
    struct Case {
        const char* what;
        ProcessFacts facts;
        AccessContext caller;
        OpenRefusal refusal;
    };
    ProcessFacts gone;
    gone.exists = false;
    ProcessFacts kthread = Facts(0);
    kthread.kernelThread = true;
    ProcessFacts zombie = Facts(kMe);
    zombie.zombie = true;
    ProcessFacts setuid = Facts(kMe);
    setuid.uids[1] = 0;  // a set-user-ID program we started: its effective id is root's
    ProcessFacts otherGroup = Facts(kMe);
    otherGroup.gids[2] = kOther;
    const std::vector<Case> cases = {
        {"gone", gone, Caller(kMe, false, 0), OpenRefusal::kGone},
        {"a kernel thread, even for root", kthread, Caller(0, true, 0), OpenRefusal::kKernelThread},
        {"a zombie", zombie, Caller(kMe, true, 0), OpenRefusal::kZombie},
        {"another user's", Facts(kOther), Caller(kMe, false, 0), OpenRefusal::kOtherUser},
        {"our own set-user-ID program", setuid, Caller(kMe, false, 0), OpenRefusal::kOtherUser},
        {"a saved group that is not ours", otherGroup, Caller(kMe, false, 0), OpenRefusal::kOtherUser},
        {"root without the capability", Facts(kOther), Caller(0, false, 0), OpenRefusal::kNoCapability},
        {"not dumpable", Facts(kMe, false), Caller(kMe, false, 0), OpenRefusal::kNotDumpable},
        {"not dumpable, root without the capability", Facts(0, false), Caller(0, false, 0), OpenRefusal::kNoCapability},
        {"scope 1, not a child", Facts(kMe), Caller(kMe, false, 1), OpenRefusal::kPtraceScope},
        {"scope 1, a child: refused by something else", Facts(kMe, true, true), Caller(kMe, false, 1),
         OpenRefusal::kDenied},
        {"scope 1 with the capability", Facts(kMe), Caller(kMe, true, 1), OpenRefusal::kDenied},
        {"scope 2 without the capability, own process", Facts(kMe, true, true), Caller(kMe, false, 2),
         OpenRefusal::kPtraceScope},
        {"scope 2 with the capability", Facts(kOther), Caller(kMe, true, 2), OpenRefusal::kDenied},
        {"scope 3 even with the capability", Facts(kOther), Caller(0, true, 3), OpenRefusal::kPtraceScope},
        {"the owner check comes before the scope", Facts(kOther), Caller(kMe, false, 3), OpenRefusal::kOtherUser},
        {"no Yama and every check passed", Facts(kMe), Caller(kMe, false, -1), OpenRefusal::kDenied},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyRefusal(c.facts, c.caller), c.refusal) << c.what;
    }
}

TEST(ProcessAccess, StatusIdsAndTheCapabilityAreReadFromTheirLines)
{
    const std::string status =
        "Name:\tcat\nUmask:\t0022\nState:\tR (running)\nUid:\t1000\t1001\t1002\t1003\n"
        "Gid:\t100\t101\t102\t103\nCapInh:\t0000000000000000\nCapEff:\t0000000000080000\n";
    std::array<std::uint32_t, 4> ids{};
    ASSERT_TRUE(ParseStatusIds(status, "Uid", ids));
    EXPECT_EQ(ids, (std::array<std::uint32_t, 4>{1000, 1001, 1002, 1003}));
    ASSERT_TRUE(ParseStatusIds(status, "Gid", ids));
    EXPECT_EQ(ids, (std::array<std::uint32_t, 4>{100, 101, 102, 103}));
    EXPECT_FALSE(ParseStatusIds(status, "Groups", ids));
    EXPECT_FALSE(ParseStatusIds("Uid:\t1\t2\n", "Uid", ids)) << "three ids are too few";
    EXPECT_TRUE(ParseCapSysPtrace(status)) << "bit 19 alone";
    EXPECT_FALSE(ParseCapSysPtrace("CapEff:\t000001fffff7ffff\n")) << "every bit but 19";
    EXPECT_FALSE(ParseCapSysPtrace("CapPrm:\t0000000000080000\n")) << "permitted is not effective";
}

TEST(ProcessAccess, AZombieThenGone)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    const AccessContext context = ReadAccessContext();
    // Not reaped yet: a zombie, once it has ended (bounded wait).
    ProcessStatus status;
    for (int i = 0; i < 500; ++i) {
        status = ExamineProcess(static_cast<ProcessId>(child), context);
        if (status.refusal == OpenRefusal::kZombie) break;
        ::usleep(2000);
    }
    EXPECT_EQ(status.refusal, OpenRefusal::kZombie);
    EXPECT_FALSE(status.name.empty()) << "the kernel's command name stands in for the executable";
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    EXPECT_EQ(ExamineProcess(static_cast<ProcessId>(child), context).refusal, OpenRefusal::kGone);
}

TEST(ProcessAccess, ThisProcessOpensAndAKernelThreadDoesNot)
{
    const AccessContext context = ReadAccessContext();
    const ProcessStatus self = ExamineProcess(context.self, context);
    EXPECT_EQ(self.refusal, OpenRefusal::kNone);
    EXPECT_EQ(self.uid, ::geteuid());
    EXPECT_FALSE(self.user.empty());

    std::vector<ProcessStatus> all;
    ASSERT_TRUE(ListProcessStatuses(all));
    bool sawSelf = false;
    const ProcessStatus* kthread = nullptr;
    for (const ProcessStatus& s : all) {
        sawSelf = sawSelf || s.id == context.self;
        if (kthread == nullptr && ReadProcessFacts(s.id).kernelThread) kthread = &s;
    }
    EXPECT_TRUE(sawSelf);
    if (kthread == nullptr) GTEST_SKIP() << "no kernel thread is visible here (a process namespace)";
    EXPECT_EQ(kthread->refusal, OpenRefusal::kKernelThread) << kthread->name;
    EXPECT_FALSE(kthread->hasUid);
}

}  // namespace
}  // namespace kx::test
