#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "memory/JobControl.h"
#include "memory/RangeReader.h"
#include "memory/Records.h"
#include "snapshot/SnapshotFormat.h"

namespace kx::snapshot {

// zstd's level for blocks: memory compresses well at its fastest levels, and a snapshot of a
// large process should take about as long as reading it.
inline constexpr int kCompressionLevel = 1;
// A readable region larger than this is recorded as too large, not read: no program fills such a
// mapping, it is a reservation (a sanitizer's shadow of terabytes) whose reading would never end.
inline constexpr Address kMaxSavedRegion = Address{64} << 30;

// What to write: the header's facts, the whole map, and which regions' bytes to save.
struct SnapshotPlan {
    Header header;
    std::span<const RegionEntry> regions;  // ascending by base, as a walk gives them
    std::span<const ModuleEntry> modules;
    // Only readable regions whose base lies in [scopeLow, scopeHigh) are saved (a tree node, a
    // module); the rest of the map is recorded as not saved.
    Address scopeLow = 0;
    Address scopeHigh = std::numeric_limits<Address>::max();
    // Leaves out regions without write access (a value scan's regions).
    bool writableOnly = false;
    int level = kCompressionLevel;
    Address maxRegionBytes = kMaxSavedRegion;

    // Whether a region is to be saved (in scope and readable) and fits the bound.
    [[nodiscard]] bool WantsBytes(const RegionEntry& region) const;
    [[nodiscard]] bool TooLarge(const RegionEntry& region) const;
};

struct UnreadableRegion {
    Address base = 0;
    Address size = 0;
    Address savedBytes = 0;  // read before the failure
};

struct SnapshotWriteResult {
    bool ok = false;
    bool cancelled = false;
    std::string error;  // one line when !ok and not cancelled
    std::uint64_t regionsSaved = 0;
    std::uint64_t bytesSaved = 0;
    std::uint64_t fileBytes = 0;
    std::vector<UnreadableRegion> unreadable;
    std::vector<Address> tooLarge;  // bases of regions left out for their size
};

// The bytes a snapshot of plan reads: the progress total.
[[nodiscard]] std::uint64_t BytesToSave(const SnapshotPlan& plan);

// Writes the snapshot to path a block at a time (memory stays at about four blocks whatever the
// process's size; a block is stored on a second thread while the next is read), adding to job.done per block and stopping at the next block once job is
// cancelled. Nothing is left under path unless the file is complete.
[[nodiscard]] SnapshotWriteResult WriteSnapshot(const std::string& path, const SnapshotPlan& plan, RangeReader& reader,
                                                JobControl& job);

// Whether a region may be written (a value scan's default scope).
[[nodiscard]] bool IsWritableRegion(const RegionEntry& region);

}  // namespace kx::snapshot
