#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "memory/MemorySource.h"
#include "memory/ProcessServices.h"

namespace kx {

// How long the lists of one OS version code may grow. The classic platforms filled fixed tables;
// this build's own code lists everything.
struct ListCaps {
    std::size_t processes;
    std::size_t modules;
    std::size_t regions;
};

// Why the bytes at an address cannot be read (or written).
enum class AccessProblem {
    kNone,
    kNoProcess,      // the process cannot be opened
    kQueryFailed,    // the region query failed (the process ended meanwhile)
    kNotMapped,      // free space
    kNotAccessible,  // reserved space or a no-access page
    kGuard,          // a guard page
    kTooLarge,       // more than can be allocated at once
    kReadFailed,     // the read itself failed (the memory went away)
    kStopped,        // the receiver of a streamed read gave up
};

// The reason an error line shows for a problem ("not accessible", ...).
[[nodiscard]] std::string_view AccessProblemText(AccessProblem problem);
// Whether a queried region may be read; a write is refused where a read is refused for lack of
// access.
[[nodiscard]] AccessProblem RegionAccess(const RegionInfo& info);

// The result of a streamed read.
struct StreamResult {
    AccessProblem problem = AccessProblem::kNone;
    Address delivered = 0;  // bytes handed to the receiver
    RegionInfo region;      // what the query reported
};

// The memory source over this machine's process services. The process-level routines take the
// process id and return their results to the caller; they keep no state of their own and may
// run on several threads at once (the server's connections use them).
class LocalMemorySource : public MemorySource {
public:
    explicit LocalMemorySource(std::unique_ptr<ProcessServices> services);
    ~LocalMemorySource() override;

    [[nodiscard]] int IsAvailable() override;
    [[nodiscard]] std::uint32_t RefreshProcessList() override;
    [[nodiscard]] int SelectProcess(ProcessId id) override;
    [[nodiscard]] int SelectProcessByWindowTitle(std::string_view title) override;
    [[nodiscard]] int ReadRegion(Address address) override;
    [[nodiscard]] int GetProcessName(ProcessId id, std::string& name) override;
    [[nodiscard]] int LookupMappedFileName(Address address, std::string& name) override;
    [[nodiscard]] int WriteBytes(Address address, std::span<const WritePair> pairs) override;
    [[nodiscard]] ProcessId GetSelectedProcess() override { return selectedProcess_; }
    [[nodiscard]] int AddressDigits() const override;
    [[nodiscard]] std::unique_ptr<RangeReader> OpenRangeReader() override;
    // A reader of any process of this machine (the server's jobs); nullptr when it cannot be opened.
    [[nodiscard]] std::unique_ptr<RangeReader> OpenRangeReaderFor(ProcessId id) const;

    // Process-level routines.
    [[nodiscard]] std::uint32_t EnumerateProcesses(std::vector<ProcessEntry>& table) const;
    [[nodiscard]] int GetProcessNameOf(ProcessId id, std::string& name) const;
    [[nodiscard]] int BuildMemoryMap(ProcessId id, std::vector<RegionEntry>& regions,
                                     std::vector<ModuleEntry>& modules) const;
    [[nodiscard]] int ReadRegionBytes(ProcessId id, Address address, DumpImage& image,
                                      AccessProblem* problem = nullptr) const;
    // The same read into caller-owned bytes that can be handed on without a copy; a region
    // longer than maxSize fails before anything is allocated.
    [[nodiscard]] int ReadRegionBytes(ProcessId id, Address address, std::vector<std::uint8_t>& bytes,
                                      Address maxSize) const;
    // The region query at one address, as the platform answers it: 1, or 0 when the process
    // cannot be opened or the query fails.
    [[nodiscard]] int QueryRegionAt(ProcessId id, Address address, RegionInfo& info) const;
    // Reads from address to the end of its region in pieces of at most chunk bytes, handing each
    // to receive in order (false from it stops the read); memory stays bounded by chunk whatever
    // the region's size.
    using ChunkReceiver = std::function<bool(const std::uint8_t* bytes, std::size_t size)>;
    [[nodiscard]] StreamResult StreamRegionBytes(ProcessId id, Address address, std::size_t chunk,
                                                 const ChunkReceiver& receive) const;
    // An opened process and the readable region at an address, with the bytes from the address
    // to the region's end; read piece by piece while the process stays open (a streamed answer).
    struct ReadableRegion {
        std::unique_ptr<OpenedProcess> process;
        RegionInfo info;
        Address address = 0;
        Address size = 0;
        // Exactly n bytes from offset on, or nothing.
        [[nodiscard]] bool ReadAt(Address offset, std::uint8_t* out, std::size_t n) const
        {
            return process->Read(address + offset, out, n);
        }
    };
    [[nodiscard]] AccessProblem OpenRegionForRead(ProcessId id, Address address, ReadableRegion& out) const;
    // Opens the process of a region again after its handle was let go (an answer waiting in a
    // queue holds no open process); false when it cannot be opened.
    [[nodiscard]] bool ReopenRegion(ProcessId id, ReadableRegion& region) const;
    [[nodiscard]] int FindMappedFileName(ProcessId id, Address address, std::string& name) const;
    // The kernel's detail of the mapping holding address, with its memory figures when figures is
    // set: 1, or 0 when the process cannot be opened, nothing is mapped there or the platform
    // keeps no such detail.
    [[nodiscard]] int QueryMappingDetail(ProcessId id, Address address, bool figures, MappingDetail& out) const;
    // Every mapping's detail, ascending; 0 as above.
    [[nodiscard]] int ListMappingDetails(ProcessId id, bool figures, std::vector<MappingDetail>& out) const;
    [[nodiscard]] int WriteProcessBytes(ProcessId id, Address address, std::span<const WritePair> pairs) const;

    // The end of the region walk for an OS version code.
    [[nodiscard]] static Address WalkLimit(std::int32_t osCode);
    // The list caps of an OS version code.
    [[nodiscard]] static ListCaps CapsFor(std::int32_t osCode);

protected:
    [[nodiscard]] std::int32_t DetectOsVersion() override;

private:
    std::unique_ptr<ProcessServices> services_;
    ServiceSet entryPoints_;
    ProcessId selectedProcess_ = 0;
};

}  // namespace kx
