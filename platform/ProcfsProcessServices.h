#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memory/ProcessServices.h"
#include "platform/ProcMaps.h"
#include "platform/UniqueFd.h"

namespace kx {

// An opened process on Linux: /proc/PID/mem open for reading and writing, plus one snapshot of
// /proc/PID/maps taken at open. Region and module questions are answered from the snapshot, so
// one handle describes one moment of the process, as a classic walk with one handle did.
class ProcfsOpenedProcess final : public OpenedProcess {
public:
    ProcfsOpenedProcess(ProcessId pid, UniqueFd mem, MemoryLayout layout);

    [[nodiscard]] bool QueryRegion(Address address, RegionInfo& info) override;
    [[nodiscard]] bool Read(Address address, void* buffer, std::size_t size) override;
    [[nodiscard]] bool WriteByte(Address address, std::uint8_t value) override;
    [[nodiscard]] bool EnumModules(std::vector<Address>& handles, std::size_t max) override;
    [[nodiscard]] bool ModuleBaseName(Address moduleHandle, std::string& name) override;
    [[nodiscard]] bool ModuleFileName(Address moduleHandle, std::string& path) override;
    [[nodiscard]] bool ModuleInfo(Address moduleHandle, ModuleInformation& info) override;
    [[nodiscard]] std::string MappedFileName(Address address) override;

    [[nodiscard]] const MemoryLayout& Layout() const { return layout_; }

private:
    [[nodiscard]] const std::string& ExePath();

    ProcessId pid_;
    UniqueFd mem_;
    MemoryLayout layout_;
    std::string exePath_;
    bool exePathRead_ = false;
};

// Reads size bytes of another process with process_vm_readv; false unless every byte came.
[[nodiscard]] bool ReadProcessVm(ProcessId pid, Address address, void* buffer, std::size_t size);

// The entry point an ELF header at start describes: e_entry, relocated by start for a
// position-independent object; 0 when the header is not a 64-bit ELF header or e_entry is 0.
[[nodiscard]] Address ElfEntryPoint(const void* header, std::size_t size, Address start);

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
