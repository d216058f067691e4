#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "memory/MappingDetail.h"
#include "memory/ProcessServices.h"
#include "memory/Records.h"

namespace kx::test {

// Half-open [begin, end).
struct AddressRange {
    Address begin = 0;
    Address end = 0;
    [[nodiscard]] bool Contains(Address a) const { return a >= begin && a < end; }
    [[nodiscard]] bool Overlaps(Address b, Address e) const { return b < end && begin < e; }
};

// What an unscripted byte of a fake region reads as, so reads can be checked without scripting
// every byte.
[[nodiscard]] std::uint8_t FakeByteAt(Address address);

struct FakeRegion {
    Address base = 0;
    Address size = 0;
    std::uint32_t state = region::kStateCommit;
    std::uint32_t protect = region::kReadWrite;
    std::uint32_t type = region::kTypePrivate;
    std::optional<Address> allocationBase;  // the region's own base when unset
    std::uint32_t allocationProtect = region::kReadWrite;
    std::vector<std::uint8_t> bytes;  // contents from base; the rest reads as FakeByteAt

    [[nodiscard]] Address End() const { return base + size; }
};

[[nodiscard]] FakeRegion Committed(Address base, Address size, std::uint32_t protect = region::kReadWrite,
                                   std::uint32_t type = region::kTypePrivate);
[[nodiscard]] FakeRegion Reserved(Address base, Address size);

struct FakeModule {
    Address handle = 0;
    Address start = 0;
    Address size = 0;
    Address entryPoint = 0;
    std::string path;
    std::string baseName;  // derived from path (after the last '/' or '\') when empty
    bool fileNameFails = false;
    bool infoFails = false;
    bool baseNameFails = false;
};

// A stretch of memory that goes away once a read has touched another (a region unmapped while
// a long read or search runs): from then on reads touching `gone` fail.
struct FakeDisappearance {
    AddressRange trigger;
    AddressRange gone;
    std::shared_ptr<std::atomic<bool>> happened = std::make_shared<std::atomic<bool>>(false);
};

struct FakeProcess {
    ProcessId id = 0;
    std::string exeFile;  // the snapshot's text, may be a full path with backslashes
    bool canOpen = true;
    std::vector<FakeRegion> regions;  // non-overlapping; any order
    std::map<Address, std::string> mappedNames;
    std::vector<FakeModule> modules;  // listing order, the executable's first
    bool moduleListFails = false;     // both the handle listing and the module snapshot fail
    std::vector<AddressRange> queryFailures;
    std::vector<AddressRange> zeroSizeQueries;  // the query succeeds there but reports size 0
    std::vector<AddressRange> readFailures;     // a read touching one fails
    std::vector<FakeDisappearance> disappearances;
    std::set<Address> writeFailures;
    // The kernel's account of the mappings (ascending), with figures where it has them; empty:
    // the platform keeps none.
    std::vector<MappingDetail> mappingDetails;
};

struct FakeWrite {
    ProcessId id = 0;
    Address address = 0;
    std::uint8_t value = 0;
    friend bool operator==(const FakeWrite&, const FakeWrite&) = default;
};

// A scriptable ProcessServices. Script it (the public fields) before sharing it; afterwards it
// is only read, apart from the atomic counters, the write log and osCode, so several threads may
// use it at once.
class FakeProcessServices final : public ProcessServices {
public:
    ServiceSet services = ServiceSet::All();
    std::atomic<std::int32_t> osCode{8};
    int addressBits = 48;
    Address addressSpaceEnd = Address{1} << 47;  // queries at or above fail
    bool enumIdsFails = false;
    bool processSnapshotFails = false;
    std::deque<FakeProcess> processes;  // listing order; references stay valid as it grows
    std::map<std::string, ProcessId> windows;

    // Calls seen.
    mutable std::atomic<int> opens{0};
    mutable std::atomic<int> openHandles{0};  // opened and not yet closed
    mutable std::atomic<int> queries{0};
    mutable std::atomic<int> reads{0};
    mutable std::atomic<int> writes{0};
    mutable std::atomic<int> moduleListings{0};
    mutable std::atomic<int> mappedNameLookups{0};
    mutable std::atomic<int> detailLookups{0};
    mutable std::atomic<int> processSnapshots{0};
    mutable std::atomic<int> moduleSnapshots{0};
    mutable std::atomic<int> idListings{0};
    mutable std::atomic<int> osDetections{0};
    mutable std::atomic<int> absentServiceCalls{0};  // calls of services that ServiceSet says are missing

    FakeProcess& AddProcess(ProcessId id, std::string exeFile);
    [[nodiscard]] FakeProcess* Find(ProcessId id);
    [[nodiscard]] const FakeProcess* Find(ProcessId id) const;
    [[nodiscard]] std::vector<FakeWrite> WriteLog() const;
    void ResetCounters();

    [[nodiscard]] ServiceSet Available() const override { return services; }
    [[nodiscard]] std::int32_t DetectOsVersion() const override;
    [[nodiscard]] int AddressBits() const override { return addressBits; }
    [[nodiscard]] std::unique_ptr<OpenedProcess> Open(ProcessId id) const override;
    [[nodiscard]] bool EnumProcessIds(std::vector<ProcessId>& ids, std::size_t max) const override;
    [[nodiscard]] bool SnapshotProcesses(std::vector<SnapshotProcess>& list) const override;
    [[nodiscard]] bool SnapshotModules(ProcessId id, std::vector<SnapshotModule>& list) const override;
    [[nodiscard]] ProcessId FindWindowProcess(const std::string& title) const override;

    // What the platform's query reports at address for a process; false when it fails.
    [[nodiscard]] bool QueryAt(const FakeProcess& p, Address address, RegionInfo& info) const;
    void LogWrite(const FakeWrite& w) const;
    // Counts a call of an absent service; returns whether it is present.
    [[nodiscard]] bool Present(bool available) const;

private:
    mutable std::mutex writeLogMutex_;
    mutable std::vector<FakeWrite> writeLog_;
};

// A process whose one module is its executable "/bin/NAME" at 0x400000 (0x1000 bytes), with the
// given regions: the usual target of a test.
FakeProcess& AddTarget(FakeProcessServices& services, ProcessId id, const std::string& name,
                       std::vector<FakeRegion> regions);

}  // namespace kx::test
