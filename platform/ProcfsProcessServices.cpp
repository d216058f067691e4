/*
 * Implements the process services over Linux procfs. Processes are found by listing numeric /proc
 * entries and opened through a read-write /proc/PID/mem descriptor. Memory is read with
 * process_vm_readv and written byte by byte with pwrite on that descriptor. Region and mapping
 * questions are answered by a per-address MapsQuery on /proc/PID/maps until a full MemoryLayout
 * snapshot is taken (or fails), after which the snapshot alone answers. Module enumeration, names
 * and info always go through the snapshot. DiagnoseProcess and DescribeOpenFailure explain a
 * failed open after the fact.
 */
#include "platform/ProcfsProcessServices.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "memory/MemorySource.h"
#include "platform/Smaps.h"

namespace kx {

namespace {

// The kernel moves at most about 2 GiB per process_vm_readv call; stay well below.
constexpr std::size_t kReadChunk = std::size_t{1} << 30;
// PF_KTHREAD in the flags of /proc/PID/stat: a kernel thread, which has no user memory.
constexpr unsigned long long kKernelThreadFlag = 0x00200000;
// Room reserved for the id list up front; a busy machine runs a few thousand processes.
constexpr std::size_t kExpectedProcesses = 4096;

// Calls visit with each numeric entry of /proc, in directory order, until it returns false.
template <typename Visit>
bool ForEachProcessId(Visit&& visit)
{
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return false;
    bool ok = true;
    for (;;) {
        // readdir reports both the end and an error as nullptr, so errno is cleared first to tell
        // the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            ok = errno == 0;  // the end of the directory leaves errno alone
            break;
        }
        const char* name = entry->d_name;
        // An empty name would otherwise count as numeric and become pid 0.
        if (*name == '\0') continue;
        std::uint64_t pid = 0;
        bool numeric = true;
        for (const char* p = name; *p != '\0'; ++p) {
            // Entries such as "self" or "sys" stop at their first non-digit. The limit check
            // before each digit stops the accumulation early for a name too long to be a pid.
            if (*p < '0' || *p > '9' || pid > std::numeric_limits<ProcessId>::max()) {
                numeric = false;
                break;
            }
            pid = pid * 10 + static_cast<std::uint64_t>(*p - '0');
        }
        if (!numeric || pid > std::numeric_limits<ProcessId>::max()) continue;
        // A visitor that stops the walk leaves ok true: stopping early is not a failure.
        if (!visit(static_cast<ProcessId>(pid))) break;
    }
    static_cast<void>(::closedir(dir));
    return ok;
}

}  // namespace

// Reads in chunks of at most kReadChunk; for example, 3 GiB takes three calls. Any short or failed
// chunk fails the whole read, and the buffer may then hold a partial copy. A zero size succeeds
// without a system call.
bool ReadProcessVm(ProcessId pid, Address address, void* buffer, std::size_t size)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const std::size_t chunk = std::min(size, kReadChunk);
        // Keeps address + chunk from wrapping past the top of the address space.
        if (address > std::numeric_limits<std::uintptr_t>::max() - chunk) return false;
        iovec local{out, chunk};
        iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), chunk};
        const ssize_t n = ::process_vm_readv(static_cast<pid_t>(pid), &local, 1, &remote, 1, 0);
        if (n < 0 || static_cast<std::size_t>(n) != chunk) return false;
        out += chunk;
        address += chunk;
        size -= chunk;
    }
    return true;
}

// Expects end >= start. A position-independent object (ET_DYN) stores its entry relative to its
// load address: start 0x555555554000 with e_entry 0x1040 gives 0x555555555040 when that is below
// end. ET_EXEC stores it absolute. Any other type, or an entry outside [start, end), gives 0.
Address ElfEntryPoint(const void* header, std::size_t size, Address start, Address end)
{
    Elf64_Ehdr ehdr;
    if (size < sizeof ehdr) return 0;
    std::memcpy(&ehdr, header, sizeof ehdr);
    if (std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0 || ehdr.e_ident[EI_CLASS] != ELFCLASS64) return 0;
    if (ehdr.e_entry == 0) return 0;  // a library without an entry point
    Address entry = 0;
    if (ehdr.e_type == ET_DYN) {
        // Checking e_entry against the span before adding it keeps start + e_entry from
        // overflowing.
        if (ehdr.e_entry > end - start) return 0;
        entry = start + ehdr.e_entry;
    } else if (ehdr.e_type == ET_EXEC) {
        entry = ehdr.e_entry;
    }
    return entry >= start && entry < end ? entry : 0;
}

ProcessProblem DiagnoseProcess(ProcessId pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    std::string stat;
    if (!ReadProcFile(path, stat)) return ProcessProblem::kGone;
    // "pid (comm) state ppid pgrp session tty_nr tpgid flags ...": comm may hold anything, so
    // the fields count from its last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return ProcessProblem::kGone;
    const char state = stat[close + 2];
    unsigned long long flags = 0;
    // Skips state, ppid, pgrp, session, tty_nr and tpgid to reach flags. A line without flags is
    // still judged by its state alone.
    const bool haveFlags = std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %llu", &flags) == 1;
    if (state == 'Z' || state == 'X' || (haveFlags && (flags & kKernelThreadFlag) != 0)) {
        return ProcessProblem::kNoUserMemory;
    }
    std::snprintf(path, sizeof path, "/proc/%u/mem", pid);
    // The descriptor serves only as a probe and is closed when mem leaves scope.
    UniqueFd mem(::open(path, O_RDWR | O_CLOEXEC));
    if (!mem.Valid()) return errno == ENOENT || errno == ESRCH ? ProcessProblem::kGone : ProcessProblem::kDenied;
    // Opened, yet without an executable: it ended meanwhile, or has no address space.
    if (ReadExeLink(pid).empty()) {
        std::snprintf(path, sizeof path, "/proc/%u", pid);
        struct stat st {};
        return ::stat(path, &st) != 0 ? ProcessProblem::kGone : ProcessProblem::kNoUserMemory;
    }
    return ProcessProblem::kNone;
}

std::string DescribeOpenFailure(ProcessId pid)
{
    const std::string id = std::to_string(pid);
    switch (DiagnoseProcess(pid)) {
        case ProcessProblem::kGone:
            return "no such process: " + id + " (it does not exist or has ended)";
        case ProcessProblem::kNoUserMemory:
            return "process " + id + " has no user memory (a kernel thread, or one that ended and is not yet reaped)";
        case ProcessProblem::kDenied:
            return "cannot open process " + id + ": permission denied (needs ptrace rights)";
        case ProcessProblem::kNone:
            break;
    }
    // kNone means the process opens now, so the earlier failure came from a change in between.
    return "cannot open process " + id + " (it changed while it was opened)";
}

ProcfsOpenedProcess::ProcfsOpenedProcess(ProcessId pid, UniqueFd mem) : pid_(pid), mem_(std::move(mem)) {}

const MemoryLayout* ProcfsOpenedProcess::Snapshot()
{
    // Both the layout and a failure are remembered, so one failed read of maps makes every later
    // Snapshot on this object answer nullptr.
    if (layout_) return &*layout_;
    if (layoutFailed_) return nullptr;
    // The text of a process with tens of thousands of mappings runs to megabytes; each thread
    // keeps its buffer, so a refresh does not fault in fresh pages for it every time.
    thread_local std::string text;
    if (!ReadProcMaps(pid_, text)) {
        layoutFailed_ = true;
        return nullptr;
    }
    // From here on, Query() answers nullptr, and every region question goes through this layout.
    layout_ = MemoryLayout::FromText(text);
    return &*layout_;
}

MapsQuery* ProcfsOpenedProcess::Query()
{
    // The incremental query is used only while no snapshot exists or has failed.
    if (layout_ || layoutFailed_) return nullptr;
    if (!query_) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%u/maps", pid_);
        // A failed open leaves query_ empty, so the next call tries again.
        maps_.Reset(::open(path, O_RDONLY | O_CLOEXEC));
        if (!maps_.Valid()) return nullptr;
        // The query borrows the descriptor that maps_ keeps open.
        query_.emplace(maps_.Get());
    }
    return &*query_;
}

bool ProcfsOpenedProcess::QueryRegion(Address address, RegionInfo& info)
{
    if (address >= kUserSpaceTop) return false;
    if (MapsQuery* query = Query()) {
        const MapsQuery::Result r = query->Query(address, info);
        // kFound and kFailed are final; any other result falls back to the snapshot.
        if (r == MapsQuery::Result::kFound) return true;
        if (r == MapsQuery::Result::kFailed) return false;
    }
    const MemoryLayout* layout = Snapshot();
    return layout != nullptr && layout->Query(address, info);
}

bool ProcfsOpenedProcess::Holding(Address address, MapsLine& line)
{
    if (MapsQuery* query = Query()) {
        const MapsQuery::Result r = query->Find(address, false, line);
        if (r == MapsQuery::Result::kFound) return true;
        // Unlike QueryRegion, only kUnsupported falls back here; every other result means no
        // mapping.
        if (r != MapsQuery::Result::kUnsupported) return false;
    }
    const MemoryLayout* layout = Snapshot();
    const MapsLine* found = layout != nullptr ? layout->Holding(address) : nullptr;
    if (found == nullptr) return false;
    line = *found;
    return true;
}

bool ProcfsOpenedProcess::Read(Address address, void* buffer, std::size_t size)
{
    return ReadProcessVm(pid_, address, buffer, size);
}

bool ProcfsOpenedProcess::WriteByte(Address address, std::uint8_t value)
{
    // pwrite takes the address as an off_t offset into the mem file, so larger addresses cannot be
    // expressed.
    if (address > static_cast<Address>(std::numeric_limits<off_t>::max())) return false;
    // /proc/PID/mem writes as a debugger does, even into pages without any access; the classic
    // platform refuses those, and so does a read here.
    MapsLine line;
    if (!Holding(address, line) || ProtectOf(line) == region::kNoAccess) return false;
    for (;;) {
        const ssize_t n = ::pwrite(mem_.Get(), &value, 1, static_cast<off_t>(address));
        if (n == 1) return true;
        // An interrupted write is retried; a short or failed write is not.
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

const std::string& ProcfsOpenedProcess::ExePath()
{
    // Read once per opened process; an empty answer is cached as well.
    if (!exePathRead_) {
        exePath_ = ReadExeLink(pid_);
        exePathRead_ = true;
    }
    return exePath_;
}

std::optional<std::string> ProcfsOpenedProcess::ExecutableBaseName()
{
    // Always has a value, which is empty when the exe link could not be read.
    return std::string(BaseName(ExePath()));
}

bool ProcfsOpenedProcess::EnumModules(std::vector<Address>& handles, std::size_t max)
{
    handles.clear();
    const MemoryLayout* layout = Snapshot();
    if (layout == nullptr) return false;
    for (const MapsModule* m : layout->ModulesExecutableFirst(ExePath())) {
        // Truncation to max still counts as success.
        if (handles.size() >= max) break;
        // A module's handle is its start address, which FindModule looks up again.
        handles.push_back(m->start);
    }
    return true;
}

bool ProcfsOpenedProcess::ModuleBaseName(Address moduleHandle, std::string& name)
{
    const MemoryLayout* layout = Snapshot();
    const MapsModule* m = layout != nullptr ? layout->FindModule(moduleHandle) : nullptr;
    if (m == nullptr) return false;
    name.assign(BaseName(m->path));
    return true;
}

bool ProcfsOpenedProcess::ModuleFileName(Address moduleHandle, std::string& path)
{
    const MemoryLayout* layout = Snapshot();
    const MapsModule* m = layout != nullptr ? layout->FindModule(moduleHandle) : nullptr;
    if (m == nullptr) return false;
    path = m->path;
    return true;
}

bool ProcfsOpenedProcess::ModuleInfo(Address moduleHandle, ModuleInformation& info)
{
    const MemoryLayout* layout = Snapshot();
    const MapsModule* m = layout != nullptr ? layout->FindModule(moduleHandle) : nullptr;
    if (m == nullptr) return false;
    info.start = m->start;
    // The size spans from the first mapping to the end of the highest one, gaps included.
    info.size = m->end - m->start;
    Elf64_Ehdr header;
    info.entryPoint =
        Read(m->start, &header, sizeof header) ? ElfEntryPoint(&header, sizeof header, m->start, m->end) : 0;
    return true;
}

std::string ProcfsOpenedProcess::MappedFileName(Address address)
{
    // With a snapshot present, the answer comes from it without copying the mapping.
    if (layout_) return std::string(layout_->MappedFileName(address));
    MapsLine line;
    if (!Holding(address, line)) return {};
    return std::string(MappedFileNameOf(line));
}

bool ProcfsOpenedProcess::MappingDetailAt(Address address, bool figures, MappingDetail& out)
{
    if (address >= kUserSpaceTop) return false;
    MapsLine line;
    // Free space is told by the query alone, before any smaps text is made.
    if (!Holding(address, line)) return false;
    if (!figures) {
        // Without figures, the maps line alone gives the detail.
        out = DetailOf(line);
        return true;
    }
    SmapsEntry entry;
    // Only smaps holds the figures; a missing block at address fails the call.
    if (ReadSmapsEntry(pid_, address, entry) != SmapsRead::kFound) return false;
    // The smaps block's own head, so that the figures and the facts describe one moment.
    out = DetailOf(entry);
    return true;
}

bool ProcfsOpenedProcess::MappingDetails(bool figures, std::vector<MappingDetail>& out)
{
    out.clear();
    if (figures) {
        std::vector<SmapsEntry> entries;
        if (!ReadSmapsEntries(pid_, entries)) return false;
        out.reserve(entries.size());
        for (const SmapsEntry& entry : entries) {
            // Snapshot lines are already limited to user space; the smaps entries are filtered
            // here to match.
            if (entry.mapping.start < kUserSpaceTop) out.push_back(DetailOf(entry));
        }
        return true;
    }
    const MemoryLayout* layout = Snapshot();
    if (layout == nullptr) return false;
    out.reserve(layout->Lines().size());
    for (const MapsLine& line : layout->Lines()) out.push_back(DetailOf(line));
    return true;
}

std::string ProcfsOpenedProcess::RegionLabel(Address address)
{
    // A walk asks this of every region: answered from its snapshot without copying the mapping.
    if (layout_) {
        const MapsLine* found = layout_->Holding(address);
        return found != nullptr ? std::string(PseudoPathLabel(found->path)) : std::string();
    }
    MapsLine line;
    if (!Holding(address, line)) return {};
    return std::string(PseudoPathLabel(line.path));
}

std::int32_t ProcfsProcessServices::DetectOsVersion() const
{
    return DetectThisMachineOsVersion();
}

std::unique_ptr<OpenedProcess> ProcfsProcessServices::Open(ProcessId id) const
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/mem", id);
    UniqueFd mem(::open(path, O_RDWR | O_CLOEXEC));
    // On failure nothing is kept; DescribeOpenFailure can rediagnose the process later.
    if (!mem.Valid()) return nullptr;
    return std::make_unique<ProcfsOpenedProcess>(id, std::move(mem));
}

bool ProcfsProcessServices::EnumProcessIds(std::vector<ProcessId>& ids, std::size_t max) const
{
    ids.clear();
    // A zero max leaves /proc unread and answers an empty list.
    if (max == 0) return true;
    ids.reserve(std::min<std::size_t>(max, kExpectedProcesses));
    return ForEachProcessId([&](ProcessId pid) {
        ids.push_back(pid);
        // Returning false stops the directory walk once max ids have been collected.
        return ids.size() < max;
    });
}

bool ProcfsProcessServices::SnapshotProcesses(std::vector<SnapshotProcess>& processes) const
{
    processes.clear();
    return ForEachProcessId([&](ProcessId pid) {
        const std::string exe = ReadExeLink(pid);
        // Processes whose exe link is empty (kernel threads, or others' processes whose link
        // cannot be read) are left out.
        if (!exe.empty()) processes.push_back({pid, std::string(BaseName(exe))});
        return true;
    });
}

bool ProcfsProcessServices::SnapshotModules(ProcessId id, std::vector<SnapshotModule>& modules) const
{
    modules.clear();
    std::string text;
    if (!ReadProcMaps(id, text)) return false;
    // Each call reads a fresh maps text, independent of any opened process.
    const MemoryLayout layout = MemoryLayout::FromText(text);
    for (const MapsModule* m : layout.ModulesExecutableFirst(ReadExeLink(id))) {
        // The module start fills both of the first two fields.
        modules.push_back({m->start, m->start, m->end - m->start, m->path});
    }
    return true;
}

ProcessId ProcfsProcessServices::FindWindowProcess(const std::string& /*title*/) const
{
    // Answers 0 for any title; no lookup of windows happens here.
    return 0;
}

std::unique_ptr<ProcessServices> MakePlatformProcessServices()
{
    return std::make_unique<ProcfsProcessServices>();
}

}  // namespace kx
