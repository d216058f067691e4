#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "memory/Records.h"

namespace kx {

// The kernel's memory figures of one mapping (Linux: /proc/PID/smaps), in KiB.
struct MappingFigures {
    std::uint64_t rss = 0;
    std::uint64_t pss = 0;
    std::uint64_t privateDirty = 0;
    std::uint64_t sharedDirty = 0;
    std::uint64_t swap = 0;
    friend bool operator==(const MappingFigures&, const MappingFigures&) = default;
};

// The kernel's facts of one mapping beyond the classic region record: its permissions, where in
// its file it starts, the file's device and inode, and its path as the kernel shows it.
struct MappingFacts {
    Address start = 0;
    Address end = 0;
    bool read = false;
    bool write = false;
    bool execute = false;
    bool shared = false;
    Address offset = 0;
    std::uint32_t devMajor = 0;
    std::uint32_t devMinor = 0;
    std::uint64_t inode = 0;
    // A file's path (" (deleted)" included), a pseudo-path in brackets, or empty (anonymous).
    std::string path;

    // "rwxp" as the maps file writes it: '-' for a missing right, 's' or 'p' last.
    [[nodiscard]] std::string Permissions() const;
    // The bracketed pseudo-path ([heap], [stack], [vdso], [anon:NAME]...), empty for files and
    // anonymous memory: a label, never a file name.
    [[nodiscard]] std::string_view Label() const;
    // "MAJOR:MINOR" in hexadecimal, two digits at least, as the maps file writes them.
    [[nodiscard]] std::string Device() const;

    friend bool operator==(const MappingFacts&, const MappingFacts&) = default;
};

// A mapping's facts and, when they were asked for, its memory figures.
struct MappingDetail : MappingFacts {
    std::optional<MappingFigures> figures;
    friend bool operator==(const MappingDetail&, const MappingDetail&) = default;
};

// The label of a kernel path: the path itself when it is in brackets, else empty.
[[nodiscard]] std::string_view PseudoPathLabel(std::string_view path);

}  // namespace kx
