#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory/JobControl.h"
#include "memory/RangeReader.h"
#include "memory/Records.h"
#include "snapshot/CandidateStore.h"
#include "snapshot/ScanValue.h"
#include "snapshot/SnapshotDiff.h"

namespace kx::snapshot {

class SnapshotFile;

// What a scan is: the type, where values may start, the float tolerance and which regions.
struct ScanSettings {
    ValueType type = ValueType::kI32;
    std::uint32_t alignment = 0;  // 1, 2, 4 or 8; 0: the type's size
    double tolerance = 0.0;       // floats: values this close count as equal
    bool writableOnly = true;     // only regions the process may write
    StoreLimits limits;
    // For the snapshot an unknown first scan keeps.
    ProcessId pid = 0;
    std::string processName;
    int addressBits = 48;

    [[nodiscard]] std::uint32_t Stride() const;
};

struct CandidateRow {
    Address address = 0;
    ScanValue stored;                // as the last scan found it
    std::optional<ScanValue> now;    // read when the rows were asked for; nothing when unreadable
    friend bool operator==(const CandidateRow&, const CandidateRow&) = default;
};

struct ScanReport {
    bool ok = false;
    bool cancelled = false;
    std::string error;  // one line when !ok and not cancelled
    std::uint64_t candidates = 0;
    std::uint64_t bytesScanned = 0;
    // Candidates dropped because their memory could not be read any more (a next scan).
    std::uint64_t lost = 0;
    // Where nothing could be read, merged; regions too large to scan are named here too.
    std::vector<ByteRange> unreadable;
};

// A value scan over one process: a first scan over its regions, then next scans over the
// candidates only. Candidates stay compact (CandidateStore); an unknown first scan keeps the
// regions' bytes as a snapshot file in the cache folder instead, and every slot of it is a
// candidate until the next scan. A cancelled or failed scan leaves the candidates as they were.
// Not thread-safe: one scan at a time, from one thread.
class ValueScanner {
public:
    explicit ValueScanner(ScanSettings settings);
    ~ValueScanner();
    ValueScanner(const ValueScanner&) = delete;
    ValueScanner& operator=(const ValueScanner&) = delete;

    [[nodiscard]] const ScanSettings& Settings() const { return settings_; }
    [[nodiscard]] ScanReport First(FirstKind kind, const Comparison& comparison, std::span<const RegionEntry> regions,
                                   RangeReader& reader, JobControl& job);
    [[nodiscard]] ScanReport Next(NextKind kind, const Comparison& comparison, RangeReader& reader, JobControl& job);

    // Whether a first scan has completed.
    [[nodiscard]] bool Started() const { return store_ != nullptr || unknown_ != nullptr; }
    [[nodiscard]] std::uint64_t Count() const;
    // Candidates first.. first+count-1 in address order, with their values now when a reader is
    // given.
    [[nodiscard]] std::vector<CandidateRow> Rows(std::uint64_t first, std::size_t count, RangeReader* reader) const;
    // The file an unknown first scan keeps (empty otherwise) and the store's spill file.
    [[nodiscard]] std::string UnknownPath() const { return unknownPath_; }
    [[nodiscard]] const CandidateStore* Store() const { return store_.get(); }

private:
    void DropUnknown();
    // The comparison with the scan's type and tolerance.
    [[nodiscard]] Comparison WithSettings(const Comparison& comparison) const;

    ScanSettings settings_;
    std::unique_ptr<CandidateStore> store_;
    std::shared_ptr<const SnapshotFile> unknown_;
    std::string unknownPath_;
    std::uint64_t unknownCount_ = 0;
};

// The largest stretch of memory a scan reads at once.
inline constexpr std::size_t kScanWindow = std::size_t{1} << 20;

}  // namespace kx::snapshot
