// Fuzz target for the snapshot reader: any bytes are opened as a snapshot file; when they open,
// every block is read and checked and the map is walked, and what was accepted must keep the
// rules the reader promises. The first byte picks a mode: odd values rewrite the header's, the
// map's and the footer's checksums first, so that mutations reach the checks behind them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/Wire.h"
#include "snapshot/SnapshotFile.h"
#include "snapshot/SnapshotFormat.h"

namespace {

using namespace kx;
using namespace kx::snapshot;

void Require(bool condition)
{
    if (!condition) __builtin_trap();
}

void FixChecksums(std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() >= kHeaderSize) wire::PutU64(bytes.data() + 312, Hash({bytes.data(), 312}));
    if (bytes.size() < kHeaderSize + kFooterSize) return;
    std::uint8_t* footer = bytes.data() + bytes.size() - kFooterSize;
    const std::uint64_t mapOffset = wire::GetU64(footer);
    const std::uint64_t metaEnd = bytes.size() - kFooterSize;
    if (mapOffset <= metaEnd) wire::PutU64(footer + 32, Hash({bytes.data() + mapOffset, metaEnd - mapOffset}));
    wire::PutU64(footer + 48, Hash({footer, 48}));
}

void Exercise(const SnapshotFile& file)
{
    const auto& regions = file.Regions();
    const auto& blocks = file.Blocks();
    for (std::size_t i = 1; i < regions.size(); ++i) {
        Require(regions[i - 1].entry.baseAddress + regions[i - 1].entry.size <= regions[i].entry.baseAddress);
    }
    SnapshotBlockReader reader(file);
    std::uint64_t raw = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const BlockEntry& b = blocks[i];
        Require(b.rawSize > 0 && b.rawSize <= file.Head().blockSize);
        Require(b.fileOffset + b.compressedSize <= file.FileSize());
        const SnapshotRegion* r = file.RegionHolding(b.address);
        Require(r != nullptr && b.End() <= r->SavedEnd());
        Require(file.BlockHolding(b.address) == i);
        raw += b.rawSize;
        const auto bytes = reader.Block(i);
        // A block is handed out whole and checked, or not at all.
        Require(bytes.empty() ? !reader.Error().empty() : (bytes.size() == b.rawSize && Hash(bytes) == b.hash));
    }
    Require(raw == file.RawBytes());
    // Reads across block edges and past what was saved stay inside their bounds.
    std::vector<std::uint8_t> out(64);
    for (const SnapshotRegion& r : regions) {
        if (r.savedBytes == 0) continue;
        const Address near = r.SavedEnd() - std::min<Address>(r.savedBytes, 32);
        static_cast<void>(reader.Read(near, out));
        static_cast<void>(reader.Read(r.entry.baseAddress, {out.data(), 1}));
    }
    static_cast<void>(file.RegionEntries());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool fix = (data[0] & 1) != 0;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if (fix) FixChecksums(bytes);
    std::string error;
    const auto file = SnapshotFile::FromBytes(std::move(bytes), error);
    if (!file) {
        Require(!error.empty());
        return 0;
    }
    Exercise(*file);
    return 0;
}
