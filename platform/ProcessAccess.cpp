/*
 * Works out, from procfs and the caller's own credentials, whether each process can have its
 * memory opened for reading and writing, and if not, which kernel rule most likely refuses it.
 * Examine is the centre: it reads /proc/PID/stat, the exe link and ReadProcessFacts, tries to open
 * /proc/PID/mem, and only on a failed open hands the facts to ClassifyRefusal together with an
 * AccessContext read once by ReadAccessContext. ListProcessStatuses shares one AccessContext and
 * one UserNames cache across every process, so each uid is looked up once per listing.
 */
#include "platform/ProcessAccess.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "platform/ProcMaps.h"
#include "platform/ProcfsProcessServices.h"
#include "platform/UniqueFd.h"

namespace kx {

namespace {

constexpr int kCapSysPtrace = 19;
// PF_KTHREAD in the flags of /proc/PID/stat.
constexpr unsigned long long kKernelThreadFlag = 0x00200000;
// A parent chain longer than this is no chain of real processes; the walk stops.
constexpr int kMaxAncestors = 4096;

// Builds "/proc/PID/leaf"; an empty leaf gives the process directory itself, which Examine stats
// to tell a vanished process from a zombie.
std::string ProcPath(ProcessId pid, const char* leaf)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/%s", pid, leaf);
    return path;
}

struct StatLine {
    char state = '?';
    ProcessId parent = 0;
    unsigned long long flags = 0;
    std::string comm;
};

// "pid (comm) state ppid pgrp session tty_nr tpgid flags ...": comm may hold anything, so the
// fields count from its last ')'.
bool ReadStat(ProcessId pid, StatLine& out)
{
    std::string stat;
    // The fields after comm are parsed from the last ')' on, so a comm such as "a) b" cannot shift
    // them.
    if (!ReadProcFile(ProcPath(pid, "stat").c_str(), stat)) return false;
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size())
        return false;
    out.comm = stat.substr(open + 1, close - open - 1);
    out.state = stat[close + 2];
    unsigned parent = 0;
    // Reads state (skipped here), ppid, skips pgrp, session, tty_nr and tpgid, then reads flags;
    // both conversions are needed or the line counts as unreadable.
    if (std::sscanf(stat.c_str() + close + 2, "%*c %u %*d %*d %*d %*d %llu", &parent, &out.flags) != 2) return false;
    out.parent = parent;
    return true;
}

// Walks parent links upward from pid. For example, 500 → 400 → 300 with ancestor 300 answers true
// after two reads. It stops at pid 1 or 0, after kMaxAncestors steps, or when a stat in the chain
// cannot be read, and answers false in each of those cases.
bool IsDescendant(ProcessId pid, ProcessId ancestor)
{
    StatLine stat;
    for (int step = 0; step < kMaxAncestors && pid > 1; ++step) {
        if (!ReadStat(pid, stat)) return false;
        if (stat.parent == ancestor) return true;
        pid = stat.parent;
    }
    return false;
}

class UserNames {
public:
    // The returned reference points into a std::map, whose nodes stay put when later uids are
    // inserted. Failed lookups are cached as the decimal uid too, so an unknown uid is asked for
    // only once.
    const std::string& Of(uid_t uid)
    {
        auto it = names_.find(uid);
        if (it != names_.end()) return it->second;
        std::string name = std::to_string(uid);
        passwd entry{};
        passwd* found = nullptr;
        std::string buffer(16384, '\0');
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_name != nullptr) {
            name = found->pw_name;
        }
        return names_.emplace(uid, std::move(name)).first->second;
    }

private:
    std::map<uid_t, std::string> names_;
};

ProcessStatus Examine(ProcessId pid, const AccessContext& context, UserNames& users)
{
    ProcessStatus status;
    status.id = pid;
    StatLine stat;
    if (!ReadStat(pid, stat)) {
        status.refusal = OpenRefusal::kGone;
        return status;
    }
    const std::string exe = ReadExeLink(pid);
    // The exe link is unreadable for others' processes, kernel threads and zombies, so comm stands
    // in for them.
    status.name = exe.empty() ? stat.comm : std::string(BaseName(exe));
    ProcessFacts facts = ReadProcessFacts(pid);
    if (facts.exists && !facts.kernelThread) {
        status.hasUid = true;
        // Index 1 is the effective uid, which is what the list shows.
        status.uid = facts.uids[1];
        status.user = users.Of(status.uid);
    }
    // These three cases need no open attempt; ClassifyRefusal turns them into gone, kernel thread
    // or zombie.
    if (!facts.exists || facts.kernelThread || facts.zombie) {
        status.refusal = ClassifyRefusal(facts, context);
        return status;
    }
    UniqueFd mem(::open(ProcPath(pid, "mem").c_str(), O_RDWR | O_CLOEXEC));
    if (mem.Valid()) {
        // Success: an open /proc/PID/mem plus an executable leaves refusal at kNone.
        if (!exe.empty()) return status;
        // Opened, yet without an executable: it ended meanwhile.
        struct stat st {};
        status.refusal = ::stat(ProcPath(pid, "").c_str(), &st) != 0 ? OpenRefusal::kGone : OpenRefusal::kZombie;
        return status;
    }
    // errno still holds the failed open's error here.
    if (errno == ENOENT || errno == ESRCH) {
        status.refusal = OpenRefusal::kGone;
        return status;
    }
    // Descendant status matters only to Yama level 1, so the parent walk is done only there.
    if (context.ptraceScope == 1) facts.descendant = IsDescendant(pid, context.self);
    status.refusal = ClassifyRefusal(facts, context);
    if (status.refusal == OpenRefusal::kPtraceScope) status.ptraceScope = context.ptraceScope;
    return status;
}

}  // namespace

std::string_view RefusalCode(OpenRefusal refusal)
{
    switch (refusal) {
        case OpenRefusal::kNone:
            return "";
        case OpenRefusal::kOtherUser:
            return "other-user";
        case OpenRefusal::kPtraceScope:
            return "ptrace-scope";
        case OpenRefusal::kNoCapability:
            return "no-cap-sys-ptrace";
        case OpenRefusal::kNotDumpable:
            return "not-dumpable";
        case OpenRefusal::kKernelThread:
            return "kernel-thread";
        case OpenRefusal::kZombie:
            return "zombie";
        case OpenRefusal::kGone:
            return "gone";
        case OpenRefusal::kDenied:
            return "denied";
    }
    // Reached only for a value outside the enumerators.
    return "denied";
}

// Scans line by line for "key:" at the start of a line. The last line may lack '\n', in which case
// find gives npos and min clamps it to the end. For example, "Uid:\t1000\t1000\t1000\t1000" fills
// all four ids with 1000. The first matching line decides: fewer than four numbers, or any above
// the uint32 range, answers false without looking further.
bool ParseStatusIds(std::string_view status, std::string_view key, std::array<std::uint32_t, 4>& ids)
{
    std::size_t at = 0;
    while (at < status.size()) {
        const std::size_t end = std::min(status.find('\n', at), status.size());
        const std::string_view line = status.substr(at, end - at);
        at = end + 1;
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') continue;
        const std::string text(line.substr(key.size() + 1));
        unsigned long long values[4] = {};
        if (std::sscanf(text.c_str(), "%llu %llu %llu %llu", &values[0], &values[1], &values[2], &values[3]) != 4)
            return false;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (values[i] > std::numeric_limits<std::uint32_t>::max()) return false;
            ids[i] = static_cast<std::uint32_t>(values[i]);
        }
        return true;
    }
    return false;
}

bool ParseCapSysPtrace(std::string_view status)
{
    constexpr std::string_view kKey = "CapEff:";
    const std::size_t at = status.find(kKey);
    if (at == std::string_view::npos) return false;
    // Only a short window after the key is copied; sscanf skips the tab before the hex digits.
    const std::string text(status.substr(at + kKey.size(), 40));
    unsigned long long caps = 0;
    if (std::sscanf(text.c_str(), "%llx", &caps) != 1) return false;
    // For example, CapEff 0x80000 has exactly bit 19 set and answers true.
    return (caps >> kCapSysPtrace & 1) != 0;
}

AccessContext ReadAccessContext()
{
    AccessContext context;
    context.self = static_cast<ProcessId>(::getpid());
    // These effective ids are kept if /proc/self/status cannot be read or parsed.
    context.uid = ::geteuid();
    context.gid = ::getegid();
    std::string status;
    if (ReadProcFile("/proc/self/status", status)) {
        // The fourth id is the filesystem one, which the kernel compares.
        std::array<std::uint32_t, 4> ids{};
        if (ParseStatusIds(status, "Uid", ids)) context.uid = ids[3];
        if (ParseStatusIds(status, "Gid", ids)) context.gid = ids[3];
        context.capSysPtrace = ParseCapSysPtrace(status);
    }
    std::string scope;
    int level = -1;
    if (ReadProcFile("/proc/sys/kernel/yama/ptrace_scope", scope) && std::sscanf(scope.c_str(), "%d", &level) == 1)
        context.ptraceScope = level;
    return context;
}

ProcessFacts ReadProcessFacts(ProcessId pid)
{
    ProcessFacts facts;
    StatLine stat;
    std::string status;
    // Either file missing counts as the process being gone; the other facts keep their defaults.
    if (!ReadStat(pid, stat) || !ReadProcFile(ProcPath(pid, "status").c_str(), status)) {
        facts.exists = false;
        return facts;
    }
    facts.kernelThread = (stat.flags & kKernelThreadFlag) != 0;
    facts.zombie = stat.state == 'Z' || stat.state == 'X';
    std::array<std::uint32_t, 4> ids{};
    if (ParseStatusIds(status, "Uid", ids)) facts.uids = {ids[0], ids[1], ids[2]};
    if (ParseStatusIds(status, "Gid", ids)) facts.gids = {ids[0], ids[1], ids[2]};
    // procfs gives the private files of an undumpable process to root instead of its effective
    // user (its directory keeps the user, for ps).
    struct stat st {};
    // When the effective uid is root, the environ owner is root either way, so nothing can be told
    // and dumpable stays true. descendant is left false for the caller to fill.
    if (::stat(ProcPath(pid, "environ").c_str(), &st) == 0 && facts.uids[1] != 0)
        facts.dumpable = st.st_uid == facts.uids[1];
    return facts;
}

OpenRefusal ClassifyRefusal(const ProcessFacts& facts, const AccessContext& context)
{
    if (!facts.exists) return OpenRefusal::kGone;
    if (facts.kernelThread) return OpenRefusal::kKernelThread;
    if (facts.zombie) return OpenRefusal::kZombie;
    bool sameIds = true;
    // All three uids and all three gids must equal the caller's. For example, a set-user-ID
    // process with uids {1000, 0, 0} differs from a caller with uid 1000 and is refused as
    // other-user unless the caller has the capability.
    for (const uid_t id : facts.uids) sameIds = sameIds && id == context.uid;
    for (const gid_t id : facts.gids) sameIds = sameIds && id == context.gid;
    // Root is refused only for want of the capability; anyone else for the owner first.
    if (!sameIds && !context.capSysPtrace)
        return context.uid == 0 ? OpenRefusal::kNoCapability : OpenRefusal::kOtherUser;
    if (!facts.dumpable && !context.capSysPtrace)
        return context.uid == 0 ? OpenRefusal::kNoCapability : OpenRefusal::kNotDumpable;
    // Level 3 refuses even a capable caller, level 2 needs the capability, and level 1 needs it or
    // a descendant. Other levels, including -1, add nothing.
    switch (context.ptraceScope) {
        case 3:
            return OpenRefusal::kPtraceScope;
        case 2:
            if (!context.capSysPtrace) return OpenRefusal::kPtraceScope;
            break;
        case 1:
            if (!context.capSysPtrace && !facts.descendant) return OpenRefusal::kPtraceScope;
            break;
        default:
            break;
    }
    // Never kNone: this is meant only for an open that already failed.
    return OpenRefusal::kDenied;
}

ProcessStatus ExamineProcess(ProcessId pid, const AccessContext& context)
{
    // A fresh name cache per call, so nothing is cached between separate calls.
    UserNames users;
    return Examine(pid, context, users);
}

bool ListProcessStatuses(std::vector<ProcessStatus>& out)
{
    out.clear();
    std::vector<ProcessId> ids;
    // No limit on the count; only a failure to list /proc fails the whole call, and each process's
    // own trouble becomes its refusal.
    if (!ProcfsProcessServices().EnumProcessIds(ids, std::numeric_limits<std::size_t>::max())) return false;
    const AccessContext context = ReadAccessContext();
    UserNames users;
    out.reserve(ids.size());
    for (const ProcessId id : ids) out.push_back(Examine(id, context, users));
    return true;
}

}  // namespace kx
