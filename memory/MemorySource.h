#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/DumpBuffer.h"
#include "memory/RangeReader.h"
#include "memory/Records.h"

namespace kx {

// OS version codes. 1..7 are the classic Windows families; codes above 4 are the NT family from
// NT 4.0 on. 8 is this build's own: Linux x86-64 (decimal ids, no-access regions listed, walk to
// the top of user space).
namespace os_code {
inline constexpr std::int32_t kUnknown = 0;
inline constexpr std::int32_t kWin95 = 3;
inline constexpr std::int32_t kWin98 = 4;
inline constexpr std::int32_t kNt4 = 5;
inline constexpr std::int32_t kLinux64 = 8;
}  // namespace os_code

// The classic mapping from what the OS version service reports to a code (0 when unrecognised).
[[nodiscard]] std::int32_t OsCodeFromVersion(std::uint32_t platformId, std::uint32_t major, std::uint32_t minor);

// Detects this machine's code; 0 when detection fails.
[[nodiscard]] std::int32_t DetectThisMachineOsVersion();

class OsVersionInfo {
public:
    virtual ~OsVersionInfo() = default;

    // The stored code, detecting it first while it is still 0.
    [[nodiscard]] std::int32_t QueryOsVersion();

    std::int32_t osVersion = 0;

protected:
    // The detection run by QueryOsVersion; a source may ask its own services instead.
    [[nodiscard]] virtual std::int32_t DetectOsVersion() { return DetectThisMachineOsVersion(); }
};

// The abstract source of the process list, the memory map and the dump images. The document and
// the views read the data members directly; implementations fill them. Counts are the sizes of
// the vectors, so "owned exactly when the count is nonzero" holds by construction.
class MemorySource : public OsVersionInfo {
public:
    MemorySource() = default;
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;
    ~MemorySource() override = default;

    // Operations in slot order; 0 is failure. The base implementation does nothing.
    [[nodiscard]] virtual int IsAvailable() { return 0; }
    [[nodiscard]] virtual std::uint32_t RefreshProcessList() { return 0; }
    [[nodiscard]] virtual int SelectProcess(ProcessId /*id*/) { return 0; }
    [[nodiscard]] virtual int SelectProcessByWindowTitle(std::string_view /*title*/) { return 0; }
    [[nodiscard]] virtual int ReadRegion(Address /*address*/) { return 0; }
    [[nodiscard]] virtual int GetProcessName(ProcessId /*id*/, std::string& /*name*/) { return 0; }
    [[nodiscard]] virtual int LookupMappedFileName(Address /*address*/, std::string& /*name*/) { return 0; }
    [[nodiscard]] virtual int WriteBytes(Address /*address*/, std::span<const WritePair> /*pairs*/) { return 0; }
    [[nodiscard]] virtual ProcessId GetSelectedProcess() { return 0; }

    // Hex digits every address text of this source uses (8 or 12).
    [[nodiscard]] virtual int AddressDigits() const { return 8; }
    // A reader of the selected process's memory for our features; nullptr when none can be had
    // (no process selected, the process cannot be opened, no link).
    [[nodiscard]] virtual std::unique_ptr<RangeReader> OpenRangeReader() { return nullptr; }

    void RotateMaps();
    void ClearMaps();
    void RotateDump() { dump.Rotate(); }
    void ClearDumps() { dump.Clear(); }

    [[nodiscard]] std::uint32_t moduleCount() const { return static_cast<std::uint32_t>(modules.size()); }
    [[nodiscard]] std::uint32_t regionCount() const { return static_cast<std::uint32_t>(regions.size()); }
    // The region of the last walk that holds address, or nullptr.
    [[nodiscard]] const RegionEntry* RegionHolding(Address address) const
    {
        for (const RegionEntry& region : regions) {
            if (address >= region.baseAddress && address - region.baseAddress < region.size) return &region;
        }
        return nullptr;
    }
    [[nodiscard]] std::uint32_t processCount() const { return static_cast<std::uint32_t>(processes.size()); }

    std::vector<ModuleEntry> modules;          // ascending by start
    std::vector<RegionEntry> regions;          // ascending by base address
    std::vector<ModuleEntry> previousModules;  // before the last process refresh
    std::vector<RegionEntry> previousRegions;
    DumpBuffer dump;
    std::vector<ProcessEntry> processes;  // classic codes: at most kMaxProcesses
};

}  // namespace kx
