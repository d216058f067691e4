/*
 * Stands in for the operating system's process services with scripted data: processes, regions,
 * modules and failure lists live in plain containers on `FakeProcessServices`. `Open` hands out a
 * `FakeOpenedProcess` that answers region queries, reads, writes and module calls from the one
 * `FakeProcess` it was opened on, bumping counters on its owner so tests can check how often each
 * call happened. Service flags make chosen calls fail, and `Present` counts each call that reaches
 * an absent service. A handle keeps references to its owner and its process entry, so both must
 * stay in place while it lives.
 */
#include "tests/support/FakeProcessServices.h"

#include <algorithm>
#include <cstring>

namespace kx::test {

namespace {

// Clears the low 12 bits, giving the 4 KiB page that holds an address: 0x12345 becomes 0x12000.
constexpr Address kPageMask = ~Address{0xFFF};
// The fake keeps no memory of its own; a larger read fails as if the range could not be read.
constexpr std::size_t kMaxFakeRead = std::size_t{1} << 30;

// Linear search; if two modules share a handle, the first one listed wins.
const FakeModule* FindModule(const FakeProcess& p, Address handle)
{
    for (const FakeModule& m : p.modules) {
        if (m.handle == handle) return &m;
    }
    return nullptr;
}

// Returns the first listed region that contains the address, so overlapping scripted regions
// resolve in list order.
const FakeRegion* RegionAt(const FakeProcess& p, Address address)
{
    for (const FakeRegion& r : p.regions) {
        if (address >= r.base && address < r.End()) return &r;
    }
    return nullptr;
}

// A region can be read only if it is committed and has neither the no-access nor the guard bit.
bool Readable(const FakeRegion& r)
{
    return r.state == region::kStateCommit && (r.protect & (region::kNoAccess | region::kGuard)) == 0;
}

class FakeOpenedProcess final : public OpenedProcess {
public:
    // `openHandles` goes up here and down in the destructor, so it counts the handles currently
    // alive. The owner is const, so this counter and the others are changed through a const
    // reference.
    FakeOpenedProcess(const FakeProcessServices& owner, const FakeProcess& process) : owner_(owner), p_(process)
    {
        ++owner_.openHandles;
    }
    ~FakeOpenedProcess() override { --owner_.openHandles; }
    FakeOpenedProcess(const FakeOpenedProcess&) = delete;
    FakeOpenedProcess& operator=(const FakeOpenedProcess&) = delete;

    bool QueryRegion(Address address, RegionInfo& info) override
    {
        ++owner_.queries;
        return owner_.QueryAt(p_, address, info);
    }

    bool Read(Address address, void* buffer, std::size_t size) override
    {
        ++owner_.reads;
        // If `address + size` wraps past the top of the address space, `end` is below `address`
        // and the read fails.
        const Address end = address + size;
        if (end < address || size > kMaxFakeRead) return false;
        // A read that touches any scripted failure range fails as a whole, even if most of it is
        // readable.
        for (const AddressRange& f : p_.readFailures) {
            if (f.Overlaps(address, end)) return false;
        }
        // The gone ranges are checked before any trigger is set, so the read that trips a trigger
        // still succeeds. Only later reads overlapping the gone range fail.
        for (const FakeDisappearance& d : p_.disappearances) {
            if (d.happened->load() && d.gone.Overlaps(address, end)) return false;
        }
        for (const FakeDisappearance& d : p_.disappearances) {
            if (d.trigger.Overlaps(address, end)) d.happened->store(true);
        }
        auto* out = static_cast<std::uint8_t*>(buffer);
        Address a = address;
        // Walks region by region. Reaching an unmapped or unreadable address fails the whole read,
        // but bytes already copied stay in the buffer.
        while (a < end) {
            const FakeRegion* r = RegionAt(p_, a);
            if (r == nullptr || !Readable(*r)) return false;
            const Address stop = std::min(end, r->End());
            // Scripted bytes in one copy: searches read megabytes of them.
            const Address scripted = std::min(stop, r->base + r->bytes.size());
            if (a < scripted) {
                std::memcpy(out, r->bytes.data() + (a - r->base), scripted - a);
                out += scripted - a;
                a = scripted;
            }
            for (; a < stop; ++a) {
                const Address offset = a - r->base;
                *out++ = offset < r->bytes.size() ? r->bytes[offset] : FakeByteAt(a);
            }
        }
        return true;
    }

    bool WriteByte(Address address, std::uint8_t value) override
    {
        ++owner_.writes;
        // Write failures match exact addresses. Protection is not checked, only the committed
        // state. The value goes to the log and not into the region's bytes, so a later read still
        // returns the old byte.
        if (p_.writeFailures.contains(address)) return false;
        const FakeRegion* r = RegionAt(p_, address);
        if (r == nullptr || r->state != region::kStateCommit) return false;
        owner_.LogWrite({p_.id, address, value});
        return true;
    }

    bool EnumModules(std::vector<Address>& handles, std::size_t max) override
    {
        ++owner_.moduleListings;
        // Fails if the service is absent or the process's module list is scripted to fail.
        // Otherwise it lists at most `max` handles and still reports success when it truncates.
        if (!owner_.Present(owner_.services.enumProcessModules) || p_.moduleListFails) return false;
        handles.clear();
        for (const FakeModule& m : p_.modules) {
            if (handles.size() >= max) break;
            handles.push_back(m.handle);
        }
        return true;
    }

    bool ModuleBaseName(Address moduleHandle, std::string& name) override
    {
        if (!owner_.Present(owner_.services.getModuleBaseName)) return false;
        const FakeModule* m = FindModule(p_, moduleHandle);
        if (m == nullptr || m->baseNameFails) return false;
        // Without a scripted base name, the name is the part of the path after the last slash or
        // backslash: "/bin/app" gives "app".
        if (!m->baseName.empty()) {
            name = m->baseName;
        } else {
            const auto slash = m->path.find_last_of("/\\");
            name = slash == std::string::npos ? m->path : m->path.substr(slash + 1);
        }
        return true;
    }

    bool ModuleFileName(Address moduleHandle, std::string& path) override
    {
        if (!owner_.Present(owner_.services.getModuleFileNameEx)) return false;
        const FakeModule* m = FindModule(p_, moduleHandle);
        if (m == nullptr || m->fileNameFails) return false;
        path = m->path;
        return true;
    }

    bool ModuleInfo(Address moduleHandle, ModuleInformation& info) override
    {
        if (!owner_.Present(owner_.services.getModuleInformation)) return false;
        const FakeModule* m = FindModule(p_, moduleHandle);
        if (m == nullptr || m->infoFails) return false;
        info = {m->start, m->size, m->entryPoint};
        return true;
    }

    std::string MappedFileName(Address address) override
    {
        ++owner_.mappedNameLookups;
        if (!owner_.Present(owner_.services.getMappedFileName)) return {};
        const auto it = p_.mappedNames.find(address);
        return it == p_.mappedNames.end() ? std::string() : it->second;
    }

    // Returns the first detail that contains the address. Figures are removed from the copy when
    // the caller did not ask for them.
    bool MappingDetailAt(Address address, bool figures, MappingDetail& out) override
    {
        ++owner_.detailLookups;
        for (const MappingDetail& d : p_.mappingDetails) {
            if (address < d.start || address >= d.end) continue;
            out = d;
            if (!figures) out.figures.reset();
            return true;
        }
        return false;
    }

    bool MappingDetails(bool figures, std::vector<MappingDetail>& out) override
    {
        ++owner_.detailLookups;
        // A process with no scripted details reports failure, not an empty success.
        if (p_.mappingDetails.empty()) return false;
        out = p_.mappingDetails;
        if (!figures) {
            for (MappingDetail& d : out) d.figures.reset();
        }
        return true;
    }

    std::string RegionLabel(Address address) override
    {
        for (const MappingDetail& d : p_.mappingDetails) {
            if (address >= d.start && address < d.end) return std::string(d.Label());
        }
        return {};
    }

private:
    const FakeProcessServices& owner_;
    const FakeProcess& p_;
};

}  // namespace

// A fixed function of the address, so every read of an unscripted byte gives the same value,
// whichever reader asks.
std::uint8_t FakeByteAt(Address address)
{
    return static_cast<std::uint8_t>((address * 31) ^ (address >> 8) ^ (address >> 20));
}

// The allocation protection copies `protect`. `state` is left at its default here, and `Reserved`
// overrides it.
FakeRegion Committed(Address base, Address size, std::uint32_t protect, std::uint32_t type)
{
    FakeRegion r;
    r.base = base;
    r.size = size;
    r.protect = protect;
    r.allocationProtect = protect;
    r.type = type;
    return r;
}

// A reserved region is built as no-access and then marked reserved, so `Readable` rejects it on
// both counts.
FakeRegion Reserved(Address base, Address size)
{
    FakeRegion r = Committed(base, size, region::kNoAccess);
    r.state = region::kStateReserve;
    return r;
}

// Appends a new process and returns a reference into `processes`, so tests can keep filling in
// that entry.
FakeProcess& FakeProcessServices::AddProcess(ProcessId id, std::string exeFile)
{
    FakeProcess& p = processes.emplace_back();
    p.id = id;
    p.exeFile = std::move(exeFile);
    return p;
}

FakeProcess* FakeProcessServices::Find(ProcessId id)
{
    for (FakeProcess& p : processes) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

const FakeProcess* FakeProcessServices::Find(ProcessId id) const
{
    for (const FakeProcess& p : processes) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

std::vector<FakeWrite> FakeProcessServices::WriteLog() const
{
    const std::lock_guard lock(writeLogMutex_);
    return writeLog_;
}

// The mutex guards the write log, which `WriteLog` copies and `ResetCounters` clears under the
// same lock.
void FakeProcessServices::LogWrite(const FakeWrite& w) const
{
    const std::lock_guard lock(writeLogMutex_);
    writeLog_.push_back(w);
}

// Counts every call that reaches a service switched off in `services`, then passes the flag
// through.
bool FakeProcessServices::Present(bool available) const
{
    if (!available) ++absentServiceCalls;
    return available;
}

// Zeroes the call counters and clears the write log; `openHandles` is left alone because it tracks
// handles that are still alive.
void FakeProcessServices::ResetCounters()
{
    for (auto* c : {&opens, &queries, &reads, &writes, &moduleListings, &mappedNameLookups, &detailLookups,
                    &processSnapshots, &moduleSnapshots, &idListings, &osDetections, &absentServiceCalls}) {
        *c = 0;
    }
    const std::lock_guard lock(writeLogMutex_);
    writeLog_.clear();
}

std::int32_t FakeProcessServices::DetectOsVersion() const
{
    ++osDetections;
    return osCode.load();
}

// The open is counted even when it fails. Unknown processes and those with `canOpen` false give
// null.
std::unique_ptr<OpenedProcess> FakeProcessServices::Open(ProcessId id) const
{
    ++opens;
    const FakeProcess* p = Find(id);
    if (p == nullptr || !p->canOpen) return nullptr;
    return std::make_unique<FakeOpenedProcess>(*this, *p);
}

bool FakeProcessServices::EnumProcessIds(std::vector<ProcessId>& ids, std::size_t max) const
{
    ++idListings;
    // Truncates the list at `max` and still reports success.
    if (!Present(services.enumProcesses) || enumIdsFails) return false;
    ids.clear();
    for (const FakeProcess& p : processes) {
        if (ids.size() >= max) break;
        ids.push_back(p.id);
    }
    return true;
}

bool FakeProcessServices::SnapshotProcesses(std::vector<SnapshotProcess>& list) const
{
    ++processSnapshots;
    // Process snapshots need both the snapshot service and the first-process service to be
    // present.
    if (!Present(services.createSnapshot && services.process32First) || processSnapshotFails) return false;
    list.clear();
    for (const FakeProcess& p : processes) list.push_back({p.id, p.exeFile});
    return true;
}

bool FakeProcessServices::SnapshotModules(ProcessId id, std::vector<SnapshotModule>& list) const
{
    ++moduleSnapshots;
    if (!Present(services.createSnapshot && services.module32First)) return false;
    const FakeProcess* p = Find(id);
    if (p == nullptr || p->moduleListFails) return false;
    list.clear();
    for (const FakeModule& m : p->modules) list.push_back({m.handle, m.start, m.size, m.path});
    return true;
}

ProcessId FakeProcessServices::FindWindowProcess(const std::string& title) const
{
    const auto it = windows.find(title);
    // A title with no scripted window gives process id 0.
    return it == windows.end() ? 0 : it->second;
}

// Answers in the order: past the end of the address space, scripted query failures, scripted
// zero-size answers, the containing region, then the free gap. For an address inside a region,
// `baseAddress` is the address's page and `regionSize` runs from that page to the region's end.
// For region 0x10000–0x14000 and address 0x12345, that gives base 0x12000 and size 0x2000.
bool FakeProcessServices::QueryAt(const FakeProcess& p, Address address, RegionInfo& info) const
{
    if (address >= addressSpaceEnd) return false;
    for (const AddressRange& f : p.queryFailures) {
        if (f.Contains(address)) return false;
    }
    const Address page = address & kPageMask;
    for (const AddressRange& z : p.zeroSizeQueries) {
        // Reports a committed read-write private page whose size is left at zero from the reset
        // `RegionInfo`.
        if (z.Contains(address)) {
            info = RegionInfo{};
            info.baseAddress = page;
            info.allocationBase = page;
            info.state = region::kStateCommit;
            info.protect = region::kReadWrite;
            info.type = region::kTypePrivate;
            return true;
        }
    }
    if (const FakeRegion* r = RegionAt(p, address)) {
        info.baseAddress = page;
        info.regionStart = r->base;
        info.allocationBase = r->allocationBase.value_or(r->base);
        info.allocationProtect = r->allocationProtect;
        info.regionSize = r->End() - page;
        info.state = r->state;
        info.protect = r->protect;
        info.type = r->type;
        return true;
    }
    // For a free address, the gap runs from its page to the nearest region base above it, or to
    // `addressSpaceEnd` if none lies above.
    Address next = addressSpaceEnd;
    for (const FakeRegion& r : p.regions) {
        if (r.base > address && r.base < next) next = r.base;
    }
    info = RegionInfo{};
    info.baseAddress = page;
    info.regionSize = next - page;
    info.state = region::kStateFree;
    info.protect = region::kNoAccess;
    return true;
}

// Adds a process named "/bin/<name>" with the given regions and one executable module at 0x400000
// of size 0x1000, whose handle equals its start.
FakeProcess& AddTarget(FakeProcessServices& services, ProcessId id, const std::string& name,
                       std::vector<FakeRegion> regions)
{
    FakeProcess& process = services.AddProcess(id, "/bin/" + name);
    process.regions = std::move(regions);
    FakeModule exe;
    exe.handle = exe.start = 0x400000;
    exe.size = 0x1000;
    exe.path = "/bin/" + name;
    process.modules = {exe};
    return process;
}

}  // namespace kx::test
