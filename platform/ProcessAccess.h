#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memory/Records.h"

namespace kx {

// Why a process of this machine cannot be opened for reading and writing, as far as the kernel's
// rules let us tell from outside (the same checks ptrace makes, in its order).
enum class OpenRefusal : std::uint8_t {
    kNone,          // it can be opened
    kOtherUser,     // it runs as another user, and we lack CAP_SYS_PTRACE
    kPtraceScope,   // kernel.yama.ptrace_scope forbids it (the level is kept beside)
    kNoCapability,  // we run as root without CAP_SYS_PTRACE (a container, a dropped bounding set)
    kNotDumpable,   // it made itself undumpable (set-user-ID, changed ids, prctl)
    kKernelThread,  // it has no user memory
    kZombie,        // it ended and waits for its parent
    kGone,          // it ended
    kDenied,        // refused for a reason not visible here (a security module)
};
inline constexpr std::size_t kOpenRefusalCount = 9;

// A stable name for scripts ("other-user", "ptrace-scope", ...); "" for kNone.
[[nodiscard]] std::string_view RefusalCode(OpenRefusal refusal);

// What decides on our side: our credentials and the machine's ptrace setting.
struct AccessContext {
    uid_t uid = 0;  // the uid the kernel compares (the filesystem uid, which follows the effective one)
    gid_t gid = 0;
    bool capSysPtrace = false;
    int ptraceScope = -1;  // kernel.yama.ptrace_scope; -1 without Yama
    ProcessId self = 0;
};
[[nodiscard]] AccessContext ReadAccessContext();

// What decides on the process's side, as procfs shows it to anyone.
struct ProcessFacts {
    bool exists = true;
    bool kernelThread = false;
    bool zombie = false;
    std::array<uid_t, 3> uids{};  // real, effective, saved
    std::array<gid_t, 3> gids{};
    bool dumpable = true;
    bool descendant = false;  // a descendant of the caller (what Yama's level 1 allows)
};

// The refusal the rules give for a process whose memory could not be opened (permission denied);
// kDenied when none of them explains it.
[[nodiscard]] OpenRefusal ClassifyRefusal(const ProcessFacts& facts, const AccessContext& context);

// One process of this machine and whether it can be opened.
struct ProcessStatus {
    ProcessId id = 0;
    // The executable's base name, as the classic list shows it; the kernel's command name when
    // the executable cannot be read (another user's process, a kernel thread, a zombie).
    std::string name;
    bool hasUid = false;
    uid_t uid = 0;     // effective
    std::string user;  // the account's name, or the number when it has none
    OpenRefusal refusal = OpenRefusal::kNone;
    int ptraceScope = -1;  // with kPtraceScope: the level
};

// Looks at one process (the same test the classic list makes: its memory opens for reading and
// writing and it has an executable), and says why not when it fails.
[[nodiscard]] ProcessStatus ExamineProcess(ProcessId pid, const AccessContext& context);
// Every process of /proc in directory order; false when /proc cannot be listed.
[[nodiscard]] bool ListProcessStatuses(std::vector<ProcessStatus>& out);

// The facts of one process from its procfs files; exists is false when it is gone.
[[nodiscard]] ProcessFacts ReadProcessFacts(ProcessId pid);
// The four ids (real, effective, saved, filesystem) of the "Uid:" or "Gid:" line of a status
// text; false when the line is missing or malformed.
[[nodiscard]] bool ParseStatusIds(std::string_view status, std::string_view key, std::array<std::uint32_t, 4>& ids);
// Bit 19 of "CapEff:" in a status text.
[[nodiscard]] bool ParseCapSysPtrace(std::string_view status);

}  // namespace kx
