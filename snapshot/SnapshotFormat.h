#pragma once

// The snapshot file (.kxsnap): one process's map and bytes at one moment. This header is the one
// place where the layout is written down; SnapshotFormat.cpp encodes and checks it.
//
// Integers are little-endian, u32 unless marked u64; no padding. Texts are 260-byte fields
// holding a NUL-terminated byte string, as on the link. A file is, in this order:
//
//   header   320 bytes at offset 0: what, whose, when
//   blocks   zstd frames back to back from offset 320, one per block of raw bytes
//   map      region count region records, then module count module records
//   index    block count entries, in the blocks' order
//   footer   64 bytes, the last of the file: where the map and the index are
//
// Each block is compressed on its own, so one block can be read, checked and compared alone.
// A reader finds everything from the two fixed ends, and checks every stored size against the
// file's length before it allocates anything.
//
// Header (320):
//     0  magic[8]            "KXSNAP" 0x0D 0x0A (a text tool's line-end mangling shows)
//     8  format version      1
//    12  header size         320
//    16  process id
//    20  address bits        32..64 of the machine the process ran on
//    24  time u64            seconds since 1970-01-01 UTC when writing began
//    32  block size          raw bytes of every block but a region's last; a power of two,
//                            4 KiB..16 MiB (1 MiB as written by this build)
//    36  flags               0 (reserved bits must be zero)
//    40  process name[260]
//   300  reserved[12]        zero
//   312  xxh3-64 u64         of bytes 0..311
//
// Region record (316): the link's wide RegionEntry (300 bytes), then
//   300  saved state         0 not saved (outside what was asked, or no access),
//                            1 saved, 2 unreadable (a read failed), 3 not saved: larger than
//                            the writer's bound (an address-space reservation such as a
//                            sanitizer's shadow, whose untouched pages read as zeros)
//   304  reserved            zero
//   308  saved bytes u64     bytes saved from the region's base: the size when saved, the part
//                            read before the failure when unreadable, 0 otherwise
// Regions are ascending by base and do not overlap.
//
// Module record (292): the link's wide ModuleEntry.
//
// Index entry (32):
//     0  file offset u64     of the block's zstd frame
//     8  compressed size     1..ZSTD_compressBound(block size)
//    12  raw size            1..block size
//    16  address u64         of the block's first raw byte
//    24  xxh3-64 u64         of the block's raw bytes
// The blocks tile each region's saved bytes from its base in block-size steps (the last one
// shorter), regions in order; their frames tile the file from offset 320 to the map.
//
// Footer (64):
//     0  map offset u64
//     8  region count
//    12  module count
//    16  index offset u64    map offset + the map's size
//    24  block count u64     index offset + 32 x count + 64 is the file's length
//    32  xxh3-64 u64         of the map and the index (map offset .. footer)
//    40  raw bytes u64       the sum of the blocks' raw sizes
//    48  xxh3-64 u64         of footer bytes 0..47
//    56  end magic[8]        "KXSNAPIX"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory/Records.h"

namespace kx::snapshot {

inline constexpr std::array<std::uint8_t, 8> kMagic = {'K', 'X', 'S', 'N', 'A', 'P', 0x0D, 0x0A};
inline constexpr std::array<std::uint8_t, 8> kEndMagic = {'K', 'X', 'S', 'N', 'A', 'P', 'I', 'X'};
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderSize = 320;
inline constexpr std::size_t kRegionRecordSize = 316;
inline constexpr std::size_t kModuleRecordSize = 292;
inline constexpr std::size_t kIndexEntrySize = 32;
inline constexpr std::size_t kFooterSize = 64;
inline constexpr std::uint32_t kBlockSize = std::uint32_t{1} << 20;
inline constexpr std::uint32_t kMinBlockSize = std::uint32_t{1} << 12;
inline constexpr std::uint32_t kMaxBlockSize = std::uint32_t{1} << 24;
// The file name suffix the save dialog offers.
inline constexpr const char* kFileSuffix = "kxsnap";

enum class SavedState : std::uint32_t { kNotSaved = 0, kSaved = 1, kUnreadable = 2, kTooLarge = 3 };

struct Header {
    ProcessId processId = 0;
    int addressBits = 48;
    std::int64_t time = 0;
    std::uint32_t blockSize = kBlockSize;
    NameField processName;
};

struct SnapshotRegion {
    RegionEntry entry;
    SavedState state = SavedState::kNotSaved;
    Address savedBytes = 0;

    [[nodiscard]] Address SavedEnd() const { return entry.baseAddress + savedBytes; }
};

struct BlockEntry {
    std::uint64_t fileOffset = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t rawSize = 0;
    Address address = 0;
    std::uint64_t hash = 0;

    [[nodiscard]] Address End() const { return address + rawSize; }
};

struct Footer {
    std::uint64_t mapOffset = 0;
    std::uint32_t regionCount = 0;
    std::uint32_t moduleCount = 0;
    std::uint64_t indexOffset = 0;
    std::uint64_t blockCount = 0;
    std::uint64_t metaHash = 0;
    std::uint64_t rawBytes = 0;
};

// The hash every block and section is checked with.
[[nodiscard]] std::uint64_t Hash(std::span<const std::uint8_t> bytes);

[[nodiscard]] std::array<std::uint8_t, kHeaderSize> EncodeHeader(const Header& header);
// The header of a file's first bytes; nullopt with why in error (a foreign file, another
// version, a damaged header).
[[nodiscard]] std::optional<Header> DecodeHeader(std::span<const std::uint8_t> bytes, std::string& error);

void EncodeRegionRecord(const SnapshotRegion& region, std::span<std::uint8_t, kRegionRecordSize> out);
[[nodiscard]] bool DecodeRegionRecord(std::span<const std::uint8_t, kRegionRecordSize> in, SnapshotRegion& out);
void EncodeModuleRecord(const ModuleEntry& module, std::span<std::uint8_t, kModuleRecordSize> out);
[[nodiscard]] bool DecodeModuleRecord(std::span<const std::uint8_t, kModuleRecordSize> in, ModuleEntry& out);
void EncodeIndexEntry(const BlockEntry& block, std::span<std::uint8_t, kIndexEntrySize> out);
[[nodiscard]] BlockEntry DecodeIndexEntry(std::span<const std::uint8_t, kIndexEntrySize> in);

[[nodiscard]] std::array<std::uint8_t, kFooterSize> EncodeFooter(const Footer& footer);
// The footer of a file's last 64 bytes; nullopt with why (no end mark: truncated or unfinished;
// a damaged footer).
[[nodiscard]] std::optional<Footer> DecodeFooter(std::span<const std::uint8_t, kFooterSize> bytes, std::string& error);

// Whether a footer's sections fit a file of fileSize bytes exactly (checked before the sections
// are read or anything is allocated for them); false with why.
[[nodiscard]] bool FooterFits(const Footer& footer, std::uint64_t fileSize, std::string& error);

// The map and the index, decoded from the bytes between the map offset and the footer and
// checked against each other and the header; nullopt with why.
struct Contents {
    std::vector<SnapshotRegion> regions;
    std::vector<ModuleEntry> modules;
    std::vector<BlockEntry> blocks;
};
[[nodiscard]] std::optional<Contents> DecodeContents(const Header& header, const Footer& footer,
                                                     std::span<const std::uint8_t> metaBytes, std::string& error);

// Whether a region's bytes may be read at all: committed, with access, not a guard page.
[[nodiscard]] bool IsReadableRegion(const RegionEntry& region);

}  // namespace kx::snapshot
