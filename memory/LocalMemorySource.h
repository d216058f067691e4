#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "memory/MemorySource.h"
#include "memory/ProcessServices.h"

namespace kx {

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

    // Process-level routines.
    [[nodiscard]] std::uint32_t EnumerateProcesses(std::vector<ProcessEntry>& table) const;
    [[nodiscard]] int GetProcessNameOf(ProcessId id, std::string& name) const;
    [[nodiscard]] int BuildMemoryMap(ProcessId id, std::vector<RegionEntry>& regions,
                                     std::vector<ModuleEntry>& modules) const;
    [[nodiscard]] int ReadRegionBytes(ProcessId id, Address address, DumpImage& image) const;
    // The same read into caller-owned bytes that can be handed on without a copy; a region
    // longer than maxSize fails before anything is allocated.
    [[nodiscard]] int ReadRegionBytes(ProcessId id, Address address, std::vector<std::uint8_t>& bytes,
                                      Address maxSize) const;
    [[nodiscard]] int FindMappedFileName(ProcessId id, Address address, std::string& name) const;
    [[nodiscard]] int WriteProcessBytes(ProcessId id, Address address, std::span<const WritePair> pairs) const;

    // The end of the region walk for an OS version code.
    [[nodiscard]] static Address WalkLimit(std::int32_t osCode);

protected:
    [[nodiscard]] std::int32_t DetectOsVersion() override;

private:
    // Reads the region from address on into what allocate returns for its size (nullptr: no
    // memory); returns the bytes read, or 0 on any failure.
    template <typename Allocate>
    [[nodiscard]] Address ReadRegionInto(ProcessId id, Address address, Allocate&& allocate) const;

    std::unique_ptr<ProcessServices> services_;
    ServiceSet entryPoints_;
    ProcessId selectedProcess_ = 0;
};

}  // namespace kx
