#pragma once

#include <cstdint>

#include "memory/ProcessServices.h"
#include "platform/ProcMaps.h"

namespace kx {

// One-address questions about a process's mappings, asked of the kernel's per-mapping query on
// an open /proc/PID/maps (Linux 6.11 on), so that a click costs a few mappings' worth of work,
// not the whole maps text of a process with tens of thousands of mappings.
class MapsQuery {
public:
    // kTooFar: the answer needs more of the maps than a few mappings around the address (a run of
    // thousands of touching mappings); the whole text answers it faster.
    enum class Result { kFound, kNone, kUnsupported, kFailed, kTooFar };
    // Mappings a run is followed through before the question counts as too far.
    static constexpr int kMaxRunSteps = 256;

    explicit MapsQuery(int mapsFd) : fd_(mapsFd) {}

    // The mapping holding address, or with orNext the first one at or above it. kUnsupported:
    // this kernel has no such query (ask the maps text instead); kFailed: the process is gone or
    // the query was refused.
    [[nodiscard]] Result Find(Address address, bool orNext, MapsLine& line);
    // The classic region query at address, as MemoryLayout answers it from the whole text.
    [[nodiscard]] Result Query(Address address, RegionInfo& info);
    // The run facts of line (walks the touching mappings of the same object).
    [[nodiscard]] Result RunOf(const MapsLine& line, MappingRun& run);

private:
    int fd_;
    bool unsupported_ = false;
};

}  // namespace kx
