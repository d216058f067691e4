#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory/MappingDetail.h"
#include "memory/Records.h"

namespace kx {

// What a region query reports (the classic platform query's fields).
struct RegionInfo {
    Address baseAddress = 0;
    Address allocationBase = 0;
    std::uint32_t allocationProtect = 0;
    Address regionSize = 0;  // from the page holding the queried address to the region's end
    std::uint32_t state = 0;
    std::uint32_t protect = 0;
    std::uint32_t type = 0;
    // Not a classic field: where the region holding the address begins (baseAddress is the
    // address's page), so that one query can name the region without a walk.
    Address regionStart = 0;
};

struct ModuleInformation {
    Address start = 0;
    Address size = 0;
    Address entryPoint = 0;
};

struct SnapshotProcess {
    ProcessId processId = 0;
    std::string exeFile;  // may be a full path with backslashes on the classic platform
};

struct SnapshotModule {
    Address moduleHandle = 0;
    Address start = 0;
    Address size = 0;
    std::string path;
};

// Which entry points of the two classic service sets exist. Fixed once a source is built.
struct ServiceSet {
    // the process-status set
    bool queryWorkingSet = false;
    bool enumProcesses = false;
    bool enumProcessModules = false;
    bool getMappedFileName = false;
    bool getModuleBaseName = false;
    bool getModuleFileNameEx = false;
    bool getModuleInformation = false;
    // the snapshot set
    bool createSnapshot = false;
    bool process32First = false;
    bool process32Next = false;
    bool module32First = false;
    bool module32Next = false;

    [[nodiscard]] bool AllProcessStatus() const
    {
        return queryWorkingSet && enumProcesses && enumProcessModules && getMappedFileName && getModuleBaseName &&
               getModuleFileNameEx && getModuleInformation;
    }
    [[nodiscard]] bool AllSnapshot() const
    {
        return createSnapshot && process32First && process32Next && module32First && module32Next;
    }
    [[nodiscard]] static ServiceSet All()
    {
        return {true, true, true, true, true, true, true, true, true, true, true, true};
    }
    [[nodiscard]] static ServiceSet SnapshotOnly()
    {
        ServiceSet s;
        s.createSnapshot = s.process32First = s.process32Next = s.module32First = s.module32Next = true;
        return s;
    }
};

// An opened process. Closing is destruction. Every call is independent of the others so that
// several threads may each work on their own handle.
class OpenedProcess {
public:
    virtual ~OpenedProcess() = default;

    // false on failure.
    [[nodiscard]] virtual bool QueryRegion(Address address, RegionInfo& info) = 0;
    // Reads exactly size bytes or fails; any failure reads nothing.
    [[nodiscard]] virtual bool Read(Address address, void* buffer, std::size_t size) = 0;
    [[nodiscard]] virtual bool WriteByte(Address address, std::uint8_t value) = 0;
    // Module handles, the executable's first, at most max of them; false on failure.
    [[nodiscard]] virtual bool EnumModules(std::vector<Address>& handles, std::size_t max) = 0;
    [[nodiscard]] virtual bool ModuleBaseName(Address moduleHandle, std::string& name) = 0;
    [[nodiscard]] virtual bool ModuleFileName(Address moduleHandle, std::string& path) = 0;
    [[nodiscard]] virtual bool ModuleInfo(Address moduleHandle, ModuleInformation& info) = 0;
    // The name of the file mapped at address; empty when there is none.
    [[nodiscard]] virtual std::string MappedFileName(Address address) = 0;

    // The executable's file name without its directory, when the platform can tell it without
    // listing modules: empty when the process has none (a kernel thread, one that ended);
    // nullopt sends the caller to the module list, as the classic platforms need.
    [[nodiscard]] virtual std::optional<std::string> ExecutableBaseName() { return std::nullopt; }
    // The caller is about to query the whole address space: a platform that answers one-address
    // questions without a snapshot takes one now, so the walk sees one moment of the process.
    virtual void PrepareWalk() {}
    // How many regions a walk will likely meet (0: unknown); it only sizes the list.
    [[nodiscard]] virtual std::size_t RegionCountHint() { return 0; }

    // The kernel's own account of mappings, where the platform keeps one (the classic platforms
    // keep none: false). The detail of the mapping holding address, with its memory figures when
    // figures is set; false in free space or when it cannot be read.
    [[nodiscard]] virtual bool MappingDetailAt(Address /*address*/, bool /*figures*/, MappingDetail& /*out*/)
    {
        return false;
    }
    // Every mapping's detail, ascending.
    [[nodiscard]] virtual bool MappingDetails(bool /*figures*/, std::vector<MappingDetail>& /*out*/) { return false; }
    // The pseudo-path label of the mapping holding address ([heap], [stack], [anon:NAME]...);
    // empty for files, plain anonymous memory and free space.
    [[nodiscard]] virtual std::string RegionLabel(Address /*address*/) { return {}; }
};

// The platform services the local memory source needs, shaped like the classic ones.
class ProcessServices {
public:
    virtual ~ProcessServices() = default;

    [[nodiscard]] virtual ServiceSet Available() const = 0;
    // The OS version code of this machine; 0 when it cannot be determined.
    [[nodiscard]] virtual std::int32_t DetectOsVersion() const = 0;
    // Address bits of the machine's processes (32 or 48).
    [[nodiscard]] virtual int AddressBits() const = 0;

    // nullptr when the process cannot be opened for reading and writing.
    [[nodiscard]] virtual std::unique_ptr<OpenedProcess> Open(ProcessId id) const = 0;
    // At most max ids (SIZE_MAX: every one); false on failure.
    [[nodiscard]] virtual bool EnumProcessIds(std::vector<ProcessId>& ids, std::size_t max) const = 0;
    // A snapshot of all processes; false when it cannot be taken.
    [[nodiscard]] virtual bool SnapshotProcesses(std::vector<SnapshotProcess>& processes) const = 0;
    // A snapshot of one process's modules; false when it cannot be taken.
    [[nodiscard]] virtual bool SnapshotModules(ProcessId id, std::vector<SnapshotModule>& modules) const = 0;
    // The process owning the top-level window with exactly this title; 0 when none.
    [[nodiscard]] virtual ProcessId FindWindowProcess(const std::string& title) const = 0;
};

// The services of the machine this program runs on.
[[nodiscard]] std::unique_ptr<ProcessServices> MakePlatformProcessServices();

}  // namespace kx
