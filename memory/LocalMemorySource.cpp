/*
 * Reads a local process's memory through the ProcessServices it was given. It lists processes and
 * their names, walks the address space into region and module lists, copies a region into a
 * DumpImage, a vector or a stream of chunks, and writes bytes. Each operation opens the process
 * anew through services_ and lets it go when done. entryPoints_ picks between the process-status
 * calls and the snapshot calls. Calls without an id act on selectedProcess_, set by SelectProcess.
 * Failures come back as 0 or as an AccessProblem.
 */
#include "memory/LocalMemorySource.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

namespace {

constexpr Address kPage = 4096;
// Room the region list starts with when the platform cannot say how many regions to expect.
constexpr std::size_t kInitialRegionRoom = 256;

std::string_view AfterLastBackslash(std::string_view text)
{
    // For example, "C:\dir\app.exe" gives "app.exe"; text without a backslash comes back whole.
    const auto pos = text.rfind('\\');
    return pos == std::string_view::npos ? text : text.substr(pos + 1);
}

// a + step, or false when it would pass the walk's end or wrap.
bool Advance(Address& a, Address step, Address limit)
{
    // Comparing step with limit - a never forms the sum, so nothing wraps. For example, with a =
    // 0xFFFFE000, step 0x2000 and limit 0xFFFFF000, limit - a is 0x1000 < step, so the walk ends.
    // Expects a <= limit.
    if (step > limit - a) return false;
    a += step;
    return true;
}

}  // namespace

std::string_view AccessProblemText(AccessProblem problem)
{
    switch (problem) {
        case AccessProblem::kNone:
            return "readable";
        case AccessProblem::kNoProcess:
            return "the process cannot be opened";
        case AccessProblem::kQueryFailed:
            return "the region query failed (the process may have ended)";
        case AccessProblem::kNotMapped:
            return "not in a mapped region";
        case AccessProblem::kNotAccessible:
            return "not accessible";
        case AccessProblem::kGuard:
            return "a guard page";
        case AccessProblem::kTooLarge:
            return "the region is too large to allocate";
        case AccessProblem::kReadFailed:
            return "the memory could not be read";
        case AccessProblem::kStopped:
            return "the output stopped";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

AccessProblem RegionAccess(const RegionInfo& info)
{
    // The checks run in order: unmapped first, then reserved or no-access, then guard. So a region
    // of size 0 or without an allocation base is not mapped whatever its state.
    if (info.regionSize == 0 || info.allocationBase == 0 || info.state == region::kStateFree)
        return AccessProblem::kNotMapped;
    if (info.state == region::kStateReserve || (info.protect & region::kNoAccess) != 0)
        return AccessProblem::kNotAccessible;
    if ((info.protect & region::kGuard) != 0) return AccessProblem::kGuard;
    return AccessProblem::kNone;
}

LocalMemorySource::LocalMemorySource(std::unique_ptr<ProcessServices> services)
    : services_(std::move(services)), entryPoints_(services_ ? services_->Available() : ServiceSet{})
{
    (void)QueryOsVersion();
}

LocalMemorySource::~LocalMemorySource() = default;

std::int32_t LocalMemorySource::DetectOsVersion()
{
    // Without services every query answers 0 or false; here the version is 0.
    return services_ ? services_->DetectOsVersion() : 0;
}

int LocalMemorySource::AddressDigits() const
{
    // Without services the digits are those of 32-bit addresses.
    return AddressDigitsForBits(services_ ? services_->AddressBits() : 32);
}

namespace {

// Ranges of one opened process; a range the process cannot give whole reads as a failure.
class OpenedProcessReader final : public RangeReader {
public:
    explicit OpenedProcessReader(std::unique_ptr<OpenedProcess> process) : process_(std::move(process)) {}

    bool Read(Address address, std::span<std::uint8_t> out) override
    {
        // An empty span succeeds without touching the process; otherwise the whole range must be
        // read.
        return out.empty() || process_->Read(address, out.data(), out.size());
    }

private:
    std::unique_ptr<OpenedProcess> process_;
};

}  // namespace

std::unique_ptr<RangeReader> LocalMemorySource::OpenRangeReader()
{
    // Id 0 means no process is selected, and the reader is null.
    return selectedProcess_ == 0 ? nullptr : OpenRangeReaderFor(selectedProcess_);
}

std::unique_ptr<RangeReader> LocalMemorySource::OpenRangeReaderFor(ProcessId id) const
{
    if (!services_) return nullptr;
    auto process = services_->Open(id);
    if (!process) return nullptr;
    return std::make_unique<OpenedProcessReader>(std::move(process));
}

Address LocalMemorySource::WalkLimit(std::int32_t osCode)
{
    // The walk's upper end depends only on the OS code.
    if (osCode == os_code::kLinux64) return 0x7FFFFFFFF000ULL;
    return osCode > 4 ? 0x80000000ULL : 0xFFFFF000ULL;
}

ListCaps LocalMemorySource::CapsFor(std::int32_t osCode)
{
    if (osCode == os_code::kLinux64) {
        constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
        // On this OS the process, module and region lists are not capped.
        return {kAll, kAll, kAll};
    }
    return {kMaxProcesses, kMaxModules, kMaxRegions};
}

int LocalMemorySource::IsAvailable()
{
    if (entryPoints_.AllProcessStatus()) return 1;
    return entryPoints_.AllSnapshot() ? 1 : 0;
}

std::uint32_t LocalMemorySource::RefreshProcessList()
{
    std::vector<ProcessEntry> table;
    (void)EnumerateProcesses(table);
    processes = std::move(table);
    return processCount();
}

int LocalMemorySource::SelectProcess(ProcessId id)
{
    selectedProcess_ = id;
    return BuildMemoryMap(id, regions, modules);
}

int LocalMemorySource::SelectProcessByWindowTitle(std::string_view title)
{
    if (title.empty() || !services_) return 0;
    // Cleared before the lookup, so a failed lookup leaves no process selected; an empty title
    // returns earlier and keeps the old one.
    selectedProcess_ = 0;
    // The classic title buffer holds 259 bytes; a longer title cannot name a window.
    if (title.size() > kNameFieldSize - 1) return 0;
    const ProcessId owner = services_->FindWindowProcess(std::string(title));
    if (owner == 0) return 0;
    return SelectProcess(owner);
}

int LocalMemorySource::ReadRegion(Address address)
{
    dump.current.Release();
    return ReadRegionBytes(selectedProcess_, address, dump.current);
}

int LocalMemorySource::GetProcessName(ProcessId id, std::string& name)
{
    return GetProcessNameOf(id, name);
}

int LocalMemorySource::LookupMappedFileName(Address address, std::string& name)
{
    return FindMappedFileName(selectedProcess_, address, name);
}

int LocalMemorySource::WriteBytes(Address address, std::span<const WritePair> pairs)
{
    return WriteProcessBytes(selectedProcess_, address, pairs);
}

std::uint32_t LocalMemorySource::EnumerateProcesses(std::vector<ProcessEntry>& table) const
{
    table.clear();
    if (!services_) return 0;
    const std::size_t cap = CapsFor(osVersion).processes;
    std::vector<ProcessId> ids;
    if (entryPoints_.enumProcesses) {
        // A failed enumeration yields an empty list, not a partial one.
        if (!services_->EnumProcessIds(ids, cap)) ids.clear();
    } else if (entryPoints_.createSnapshot && entryPoints_.process32First) {
        std::vector<SnapshotProcess> snapshot;
        if (services_->SnapshotProcesses(snapshot)) {
            for (const auto& entry : snapshot) {
                if (ids.size() >= cap) break;
                ids.push_back(entry.processId);
                // Without the next-entry call only the first snapshot entry is used.
                if (!entryPoints_.process32Next) break;
            }
        }
    }
    // Capped again in case the enumeration returned more ids than asked.
    if (ids.size() > cap) ids.resize(cap);
    table.reserve(ids.size());
    std::string name;
    for (const ProcessId id : ids) {
        // Processes whose name cannot be had are left out, so the table can be shorter than the id
        // list.
        if (GetProcessNameOf(id, name) != 1) continue;
        ProcessEntry entry;
        entry.processId = id;
        entry.name.Set(name);
        table.push_back(entry);
    }
    return static_cast<std::uint32_t>(table.size());
}

int LocalMemorySource::GetProcessNameOf(ProcessId id, std::string& name) const
{
    if (!services_) return 0;
    if (entryPoints_.enumProcessModules) {
        auto process = services_->Open(id);
        if (!process) return 0;
        if (const auto exe = process->ExecutableBaseName()) {
            // An empty executable name counts as failure rather than falling through to the module
            // list.
            if (exe->empty()) return 0;
            name = NameField(*exe).Str();
            return 1;
        }
        std::vector<Address> handles;
        // Without an executable name, the first listed module's base name stands in.
        if (!process->EnumModules(handles, CapsFor(osVersion).modules) || handles.empty()) return 0;
        if (!entryPoints_.getModuleBaseName) return 0;
        std::string base;
        if (!process->ModuleBaseName(handles.front(), base)) return 0;
        name = NameField(base).Str();
        return 1;
    }
    if (!entryPoints_.createSnapshot || !entryPoints_.process32First) return 0;
    std::vector<SnapshotProcess> snapshot;
    if (!services_->SnapshotProcesses(snapshot)) return 0;
    for (const auto& entry : snapshot) {
        if (entry.processId == id) {
            // Snapshot entries may carry a path; only the part after the last backslash is kept.
            name = NameField(AfterLastBackslash(entry.exeFile)).Str();
            return 1;
        }
        if (!entryPoints_.process32Next) break;
    }
    return 0;
}

int LocalMemorySource::BuildMemoryMap(ProcessId id, std::vector<RegionEntry>& regionsOut,
                                      std::vector<ModuleEntry>& modulesOut) const
{
    if (!services_) return 0;
    auto process = services_->Open(id);
    if (!process) return 0;

    // Read once so the limit and the caps agree for the whole walk.
    const std::int32_t osCode = osVersion;
    const Address limit = WalkLimit(osCode);
    const ListCaps caps = CapsFor(osCode);
    process->PrepareWalk();

    // Past the open nothing fails, so the regions go straight into the caller's list, whose room
    // a refresh of the same process reuses.
    std::vector<RegionEntry>& found = regionsOut;
    found.clear();
    // Reserves at least 256 entries even when the hint is lower.
    found.reserve(std::max<std::size_t>(process->RegionCountHint(), kInitialRegionRoom));
    Address a = 0;
    RegionInfo info;
    while (a < limit && found.size() < caps.regions) {
        // A failed query or a zero size steps one page, so the walk still advances.
        Address step = kPage;
        if (process->QueryRegion(a, info) && info.regionSize != 0) {
            step = info.regionSize;
            const bool freeOrReserved =
                info.allocationBase == 0 || info.state == region::kStateFree || info.state == region::kStateReserve;
            // On OS codes of 4 and below, no-access regions are also left out.
            const bool hiddenNoAccess = osCode <= 4 && (info.protect & region::kNoAccess) != 0;
            if (!freeOrReserved && !hiddenNoAccess) {
                RegionEntry& entry = found.emplace_back();
                entry.baseAddress = info.baseAddress;
                entry.allocationBase = info.allocationBase;
                entry.type = info.type;
                entry.state = info.state;
                entry.protect = info.protect;
                entry.allocationProtect = info.allocationProtect;
                entry.size = info.regionSize;
            }
        }
        // Ends the walk when the next step would pass the limit or wrap.
        if (!Advance(a, step, limit)) break;
    }

    std::vector<ModuleEntry> mods;
    if (entryPoints_.enumProcessModules) {
        std::vector<Address> handles;
        if (!process->EnumModules(handles, caps.modules)) handles.clear();
        if (handles.size() > caps.modules) handles.resize(caps.modules);
        mods.reserve(handles.size());
        std::string path;
        ModuleInformation moduleInfo;
        for (const Address handle : handles) {
            // Without both entry points no module is listed.
            if (!entryPoints_.getModuleFileNameEx || !entryPoints_.getModuleInformation) break;
            // A module whose name or information cannot be had is skipped.
            if (!process->ModuleFileName(handle, path) || !process->ModuleInfo(handle, moduleInfo)) continue;
            ModuleEntry entry;
            entry.moduleHandle = handle;
            entry.start = moduleInfo.start;
            entry.size = moduleInfo.size;
            entry.entryPoint = moduleInfo.entryPoint;
            entry.path.Set(path);
            mods.push_back(entry);
        }
    } else if (entryPoints_.createSnapshot && entryPoints_.module32First) {
        std::vector<SnapshotModule> snapshot;
        if (services_->SnapshotModules(id, snapshot)) {
            for (const auto& module : snapshot) {
                if (mods.size() >= caps.modules) break;
                ModuleEntry entry;
                entry.moduleHandle = module.moduleHandle;
                entry.start = module.start;
                entry.size = module.size;
                entry.entryPoint = 0;  // the snapshot does not report it
                entry.path.Set(module.path);
                mods.push_back(entry);
                if (!entryPoints_.module32Next) break;
            }
        }
    }

    // Stable bubble sort: neighbours swap only when strictly out of order, so equal starts keep
    // their listing order.
    for (std::size_t end = mods.size(); end > 1; --end) {
        bool swapped = false;
        for (std::size_t i = 0; i + 1 < end; ++i) {
            if (mods[i].start > mods[i + 1].start) {
                std::swap(mods[i], mods[i + 1]);
                swapped = true;
            }
        }
        // Stops once a pass swaps nothing. Starts [0x2000, 0x1000, 0x1000'] become [0x1000,
        // 0x1000', 0x2000] in one pass; the second pass swaps nothing.
        if (!swapped) break;
    }

    if (entryPoints_.getMappedFileName) {
        for (auto& entry : found) {
            const std::string name = process->MappedFileName(entry.baseAddress);
            // An empty mapped name leaves the field as it was.
            if (!name.empty()) entry.mappedFileName.Set(name);
        }
    }
    for (auto& entry : found) entry.label = process->RegionLabel(entry.baseAddress);

    // Modules are assigned only at the end, while regions were filled in place.
    modulesOut = std::move(mods);
    return 1;
}

AccessProblem LocalMemorySource::OpenRegionForRead(ProcessId id, Address address, ReadableRegion& out) const
{
    if (!services_) return AccessProblem::kNoProcess;
    out.process = services_->Open(id);
    if (!out.process) return AccessProblem::kNoProcess;
    if (!out.process->QueryRegion(address, out.info)) return AccessProblem::kQueryFailed;
    if (const AccessProblem problem = RegionAccess(out.info); problem != AccessProblem::kNone) return problem;
    // The reported size counts from the page holding the address; reading that much from an
    // address inside the page would run past the region's end, so stop at the end.
    const Address pageOffset = address % kPage;
    // The page offset is trimmed from the region size. For example, address 0x401234 has offset
    // 0x234, so with a region size of 0x3000 the read covers 0x2DCC bytes. A size no larger than
    // the offset leaves nothing to read.
    if (out.info.regionSize <= pageOffset) return AccessProblem::kNotMapped;
    out.address = address;
    out.size = out.info.regionSize - pageOffset;
    return AccessProblem::kNone;
}

bool LocalMemorySource::ReopenRegion(ProcessId id, ReadableRegion& region) const
{
    if (!services_) return false;
    region.process = services_->Open(id);
    return region.process != nullptr;
}

int LocalMemorySource::ReadRegionBytes(ProcessId id, Address address, DumpImage& image, AccessProblem* problem) const
{
    AccessProblem ignored = AccessProblem::kNone;
    // Callers that pass no problem pointer get their answer into a local.
    AccessProblem& why = problem != nullptr ? *problem : ignored;
    ReadableRegion region;
    why = OpenRegionForRead(id, address, region);
    if (why != AccessProblem::kNone) return 0;
    // A region larger than memory allows fails cleanly instead of ending the program.
    if (!image.Allocate(region.size)) {
        why = AccessProblem::kTooLarge;
        return 0;
    }
    if (!region.process->Read(address, image.mutableData(), static_cast<std::size_t>(region.size))) {
        // After a failed read the image keeps its storage but has length 0, so none of its bytes
        // count as valid.
        image.SetLength(0);
        why = AccessProblem::kReadFailed;
        return 0;
    }
    image.SetLength(region.size);
    return 1;
}

int LocalMemorySource::QueryRegionAt(ProcessId id, Address address, RegionInfo& info) const
{
    if (!services_) return 0;
    auto process = services_->Open(id);
    if (!process) return 0;
    return process->QueryRegion(address, info) ? 1 : 0;
}

StreamResult LocalMemorySource::StreamRegionBytes(ProcessId id, Address address, std::size_t chunk,
                                                  const ChunkReceiver& receive) const
{
    StreamResult result;
    ReadableRegion region;
    // A chunk of 0 fails as kNoProcess before anything is opened. The region information is
    // returned even on failure.
    result.problem = chunk == 0 ? AccessProblem::kNoProcess : OpenRegionForRead(id, address, region);
    result.region = region.info;
    if (result.problem != AccessProblem::kNone) return result;
    Address left = region.size;
    // The buffer holds at most one chunk. With 0x2DCC bytes and a chunk of 0x1000, the reads are
    // 0x1000, 0x1000 and 0xDCC.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<Address>(left, chunk)));
    Address at = address;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<Address>(left, buffer.size()));
        if (!region.process->Read(at, buffer.data(), n)) {
            result.problem = AccessProblem::kReadFailed;
            return result;
        }
        if (!receive(buffer.data(), n)) {
            // delivered counts only the chunks the receiver took before it said stop.
            result.problem = AccessProblem::kStopped;
            return result;
        }
        result.delivered += n;
        at += n;
        left -= n;
    }
    return result;
}

int LocalMemorySource::ReadRegionBytes(ProcessId id, Address address, std::vector<std::uint8_t>& bytes,
                                       Address maxSize) const
{
    bytes.clear();
    ReadableRegion region;
    if (OpenRegionForRead(id, address, region) != AccessProblem::kNone) return 0;
    // The region must fit both the caller's maxSize and the vector's own maximum.
    if (region.size > maxSize || region.size > bytes.max_size()) return 0;
    try {
        bytes.resize(static_cast<std::size_t>(region.size));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!region.process->Read(address, bytes.data(), bytes.size())) {
        // Swapping with an empty vector gives the capacity back, which clear() would keep.
        std::vector<std::uint8_t>().swap(bytes);
        return 0;
    }
    return 1;
}

int LocalMemorySource::FindMappedFileName(ProcessId id, Address address, std::string& name) const
{
    if (!services_ || !entryPoints_.getMappedFileName) return 0;
    auto process = services_->Open(id);
    if (!process) return 0;
    const std::string found = NameField(process->MappedFileName(address)).Str();
    // An empty name returns 0 and leaves the caller's string untouched.
    if (found.empty()) return 0;
    name = found;
    return 1;
}

int LocalMemorySource::QueryMappingDetail(ProcessId id, Address address, bool figures, MappingDetail& out) const
{
    if (!services_) return 0;
    auto process = services_->Open(id);
    return process && process->MappingDetailAt(address, figures, out) ? 1 : 0;
}

int LocalMemorySource::ListMappingDetails(ProcessId id, bool figures, std::vector<MappingDetail>& out) const
{
    out.clear();
    if (!services_) return 0;
    auto process = services_->Open(id);
    return process && process->MappingDetails(figures, out) ? 1 : 0;
}

int LocalMemorySource::WriteProcessBytes(ProcessId id, Address address, std::span<const WritePair> pairs) const
{
    if (!services_) return 0;
    auto process = services_->Open(id);
    if (!process) return 0;
    int result = 1;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Pairs whose flag is 0 are not written.
        if (pairs[i].flag == 0) continue;
        // A position past the top of the address space fails rather than wrapping round to 0.
        if (address + i < address) {
            result = 0;
            continue;
        }
        // Each flagged pair sets result anew, so the return value is that of the last flagged byte
        // tried; it is 1 when no pair is flagged.
        result = process->WriteByte(address + i, pairs[i].value) ? 1 : 0;
    }
    return result;
}

}  // namespace kx
