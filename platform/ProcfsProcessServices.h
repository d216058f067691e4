#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory/ProcessServices.h"
#include "platform/MapsQuery.h"
#include "platform/ProcMaps.h"
#include "platform/UniqueFd.h"

namespace kx {

// An opened process on Linux: /proc/PID/mem open for reading and writing. One-address questions
// (query, mapped name, the access check of a write) ask the kernel about the mappings around
// that address; a walk or a module question takes one snapshot of /proc/PID/maps first and
// answers from it, so a walk describes one moment of the process as a classic walk did. A kernel
// without the per-mapping query gets the snapshot for every question, one per handle.
class ProcfsOpenedProcess final : public OpenedProcess {
public:
    ProcfsOpenedProcess(ProcessId pid, UniqueFd mem);

    [[nodiscard]] bool QueryRegion(Address address, RegionInfo& info) override;
    [[nodiscard]] bool Read(Address address, void* buffer, std::size_t size) override;
    [[nodiscard]] bool WriteByte(Address address, std::uint8_t value) override;
    [[nodiscard]] bool EnumModules(std::vector<Address>& handles, std::size_t max) override;
    [[nodiscard]] bool ModuleBaseName(Address moduleHandle, std::string& name) override;
    [[nodiscard]] bool ModuleFileName(Address moduleHandle, std::string& path) override;
    [[nodiscard]] bool ModuleInfo(Address moduleHandle, ModuleInformation& info) override;
    [[nodiscard]] std::string MappedFileName(Address address) override;
    [[nodiscard]] std::optional<std::string> ExecutableBaseName() override;
    void PrepareWalk() override { (void)Snapshot(); }
    [[nodiscard]] std::size_t RegionCountHint() override { return layout_ ? layout_->MappingCount() : 0; }
    // The mapping from the per-mapping query; its figures from smaps, read up to that mapping only.
    [[nodiscard]] bool MappingDetailAt(Address address, bool figures, MappingDetail& out) override;
    [[nodiscard]] bool MappingDetails(bool figures, std::vector<MappingDetail>& out) override;
    [[nodiscard]] std::string RegionLabel(Address address) override;

    // The snapshot, taken on first use; nullptr when the maps file cannot be read.
    [[nodiscard]] const MemoryLayout* Snapshot();

private:
    [[nodiscard]] const std::string& ExePath();
    // The per-mapping query, or nullptr when there is a snapshot or the kernel lacks the query.
    [[nodiscard]] MapsQuery* Query();
    // The mapping holding address; false in a gap or when it cannot be told.
    [[nodiscard]] bool Holding(Address address, MapsLine& line);

    ProcessId pid_;
    UniqueFd mem_;
    UniqueFd maps_;
    std::optional<MapsQuery> query_;
    std::optional<MemoryLayout> layout_;
    bool layoutFailed_ = false;
    std::string exePath_;
    bool exePathRead_ = false;
};

// Reads size bytes of another process with process_vm_readv; false unless every byte came.
[[nodiscard]] bool ReadProcessVm(ProcessId pid, Address address, void* buffer, std::size_t size);

// The entry point an ELF header at start describes: e_entry, relocated by start for a
// position-independent object; 0 when the header is not a 64-bit ELF header, e_entry is 0, or
// the entry falls outside [start, end) (a header that does not describe this object).
[[nodiscard]] Address ElfEntryPoint(const void* header, std::size_t size, Address start, Address end);

// Why a process cannot be opened, in the words an error line uses.
enum class ProcessProblem { kNone, kGone, kNoUserMemory, kDenied };
[[nodiscard]] ProcessProblem DiagnoseProcess(ProcessId pid);
// One error line's text for a process that could not be opened, with its id.
[[nodiscard]] std::string DescribeOpenFailure(ProcessId pid);

// The process services of Linux, over procfs and process_vm_readv. Stateless: every call opens
// what it needs, so any number of threads may use one instance.
class ProcfsProcessServices final : public ProcessServices {
public:
    [[nodiscard]] ServiceSet Available() const override { return ServiceSet::All(); }
    [[nodiscard]] std::int32_t DetectOsVersion() const override;
    [[nodiscard]] int AddressBits() const override { return 48; }

    [[nodiscard]] std::unique_ptr<OpenedProcess> Open(ProcessId id) const override;
    [[nodiscard]] bool EnumProcessIds(std::vector<ProcessId>& ids, std::size_t max) const override;
    [[nodiscard]] bool SnapshotProcesses(std::vector<SnapshotProcess>& processes) const override;
    [[nodiscard]] bool SnapshotModules(ProcessId id, std::vector<SnapshotModule>& modules) const override;
    // There is no window system service here: no window is ever found.
    [[nodiscard]] ProcessId FindWindowProcess(const std::string& title) const override;
};

}  // namespace kx
