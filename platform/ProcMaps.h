#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memory/MappingDetail.h"
#include "memory/ProcessServices.h"
#include "memory/Records.h"

namespace kx {

inline constexpr Address kPageSize = 4096;
// The end of x86-64 user space with 4-level paging; the region walk stops here.
inline constexpr Address kUserSpaceTop = 0x7FFFFFFFF000;

// One line of /proc/PID/maps.
struct MapsLine : MappingFacts {
    // [heap], [stack], [vdso], [anon:name]... : kernel-made names, not files.
    [[nodiscard]] bool IsPseudo() const { return !path.empty() && path.front() == '['; }
    [[nodiscard]] bool IsFile() const { return !path.empty() && path.front() != '['; }
    [[nodiscard]] bool IsVdso() const { return path == "[vdso]"; }
    [[nodiscard]] bool Deleted() const;
};

// false when the line is not a maps line.
[[nodiscard]] bool ParseMapsLine(std::string_view line, MapsLine& out);
// The range a maps line starts with ("start-end "), without the rest of the line.
[[nodiscard]] bool ParseMapsRange(std::string_view line, Address& start, Address& end);
// Every well-formed line of a maps text, in text order; malformed lines are skipped.
[[nodiscard]] std::vector<MapsLine> ParseMaps(std::string_view text);

// Reads a whole procfs file (one read loop); false when it cannot be opened or read.
[[nodiscard]] bool ReadProcFile(const char* path, std::string& text);
// /proc/PID/maps of one process.
[[nodiscard]] bool ReadProcMaps(ProcessId pid, std::string& text);
// readlink("/proc/PID/exe"); empty when there is none (kernel threads) or it cannot be read.
[[nodiscard]] std::string ReadExeLink(ProcessId pid);
// The part after the last '/'.
[[nodiscard]] std::string_view BaseName(std::string_view path);

// Mapping b continues the run of a when they touch and show the same object: the same file
// (device and inode) and b not at offset 0 (a load's header), or anonymous memory of the same
// kind ([heap], [stack], plain).
[[nodiscard]] bool SameObject(const MapsLine& a, const MapsLine& b);
// The classic protection value of a mapping.
[[nodiscard]] std::uint32_t ProtectOf(const MapsLine& m);

// What the run of a mapping (the touching mappings of the same object around it) tells about it.
// A loaded ELF object is a file run with an executable mapping; a later view of the same file
// elsewhere is a run of its own without one, so it is a mapped file, not a second module.
struct MappingRun {
    Address start = 0;               // the run's first mapping: the allocation base
    std::uint32_t firstProtect = 0;  // its protection: the allocation protect
    bool image = false;              // a loaded ELF object or the vDSO
};
// The region query's answer for an address inside line, whose run is run.
void DescribeMapping(const MapsLine& line, const MappingRun& run, Address address, RegionInfo& info);
// The region query's answer for an address in the free space below next.
void DescribeGap(Address address, Address next, RegionInfo& info);
// The mapped file name a mapping answers: its path for a file; empty for anonymous memory and
// for pseudo-paths in brackets, which name no file.
[[nodiscard]] std::string_view MappedFileNameOf(const MapsLine& line);

// One loaded ELF object (or the vDSO).
struct MapsModule {
    Address start = 0;
    Address end = 0;  // end of its highest mapping
    std::string path;
};

// A snapshot of a process's mappings, answering region queries in the classic terms.
class MemoryLayout {
public:
    MemoryLayout() = default;
    explicit MemoryLayout(std::vector<MapsLine> lines);
    [[nodiscard]] static MemoryLayout FromText(std::string_view text) { return MemoryLayout(ParseMaps(text)); }

    // The region holding address, or the free space around it. Addresses at or above the top of
    // user space are nobody's region: false.
    [[nodiscard]] bool Query(Address address, RegionInfo& info) const;
    // The file mapped at address; empty for anonymous mappings, pseudo-paths and gaps.
    [[nodiscard]] std::string_view MappedFileName(Address address) const;
    // The mapping holding address; nullptr in a gap.
    [[nodiscard]] const MapsLine* Holding(Address address) const;
    // Ascending by start.
    [[nodiscard]] const std::vector<MapsModule>& Modules() const { return modules_; }
    [[nodiscard]] const MapsModule* FindModule(Address start) const;
    // Modules with the one whose path is exePath first, then the others ascending.
    [[nodiscard]] std::vector<const MapsModule*> ModulesExecutableFirst(std::string_view exePath) const;
    [[nodiscard]] std::size_t MappingCount() const { return lines_.size(); }
    // Every mapping below the top of user space, ascending.
    [[nodiscard]] const std::vector<MapsLine>& Lines() const { return lines_; }

private:
    // Index of the mapping holding address, or of the first mapping above it (may be size()).
    [[nodiscard]] std::size_t Locate(Address address) const;

    std::vector<MapsLine> lines_;       // ascending by start
    std::vector<std::uint32_t> runOf_;  // per line: its index into runs_
    std::vector<MappingRun> runs_;
    // Where the last lookup ended: a walk asks in ascending order, so the next answer is usually
    // there or one further. Only a hint; a layout serves one thread.
    mutable std::size_t hint_ = 0;
    std::vector<MapsModule> modules_;
};

}  // namespace kx
