#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory/RangeReader.h"
#include "memory/Records.h"
#include "platform/UniqueFd.h"
#include "snapshot/SnapshotFormat.h"

struct ZSTD_DCtx_s;

namespace kx::snapshot {

// An opened snapshot file whose header, footer, map and index were checked: every size and
// offset fits the file, the blocks tile the saved regions, the checksums match. The blocks
// themselves are checked as they are read (SnapshotBlockReader), so opening a large file reads
// only its ends. Read-only; readers on several threads may share it.
class SnapshotFile {
public:
    SnapshotFile(const SnapshotFile&) = delete;
    SnapshotFile& operator=(const SnapshotFile&) = delete;
    ~SnapshotFile() = default;

    // nullptr with one line naming what is wrong (without the path).
    [[nodiscard]] static std::unique_ptr<SnapshotFile> Open(const std::string& path, std::string& error);
    // The same over bytes in memory (the fuzz target, tests).
    [[nodiscard]] static std::unique_ptr<SnapshotFile> FromBytes(std::vector<std::uint8_t> bytes, std::string& error);

    [[nodiscard]] const Header& Head() const { return header_; }
    [[nodiscard]] const std::vector<SnapshotRegion>& Regions() const { return contents_.regions; }
    [[nodiscard]] const std::vector<ModuleEntry>& Modules() const { return contents_.modules; }
    [[nodiscard]] const std::vector<BlockEntry>& Blocks() const { return contents_.blocks; }
    [[nodiscard]] std::uint64_t FileSize() const { return fileSize_; }
    [[nodiscard]] std::uint64_t RawBytes() const { return rawBytes_; }

    // The map's regions as plain entries (for the tree and the map comparison).
    [[nodiscard]] std::vector<RegionEntry> RegionEntries() const;
    // The block holding address, or nullopt.
    [[nodiscard]] std::optional<std::size_t> BlockHolding(Address address) const;
    // The saved region holding address, or nullptr.
    [[nodiscard]] const SnapshotRegion* RegionHolding(Address address) const;
    // Exactly size bytes of the file from offset; false on a short read.
    [[nodiscard]] bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t size) const;

private:
    SnapshotFile() = default;
    [[nodiscard]] bool Load(std::string& error);

    UniqueFd fd_;
    std::vector<std::uint8_t> memory_;  // FromBytes: the whole file
    std::uint64_t fileSize_ = 0;
    std::uint64_t rawBytes_ = 0;
    Header header_;
    Contents contents_;
};

// Reads blocks of one file: decompresses each into scratch, checks its hash, and only then hands
// its bytes out. Keeps the last block, so reads walking forward decompress each block once.
// One reader belongs to one thread.
class SnapshotBlockReader final : public RangeReader {
public:
    explicit SnapshotBlockReader(const SnapshotFile& file);
    ~SnapshotBlockReader() override;
    SnapshotBlockReader(const SnapshotBlockReader&) = delete;
    SnapshotBlockReader& operator=(const SnapshotBlockReader&) = delete;

    // The block's checked raw bytes (valid until the next call); empty with Error() on damage.
    [[nodiscard]] std::span<const std::uint8_t> Block(std::size_t index);
    // Exactly out.size() saved bytes from address; false where any of them is not saved or a
    // block is damaged (Error() then says which).
    [[nodiscard]] bool Read(Address address, std::span<std::uint8_t> out) override;
    // Why the last read failed on damage; empty when the bytes were simply not saved.
    [[nodiscard]] const std::string& Error() const { return error_; }

private:
    const SnapshotFile& file_;
    ZSTD_DCtx_s* dctx_ = nullptr;
    std::vector<std::uint8_t> packed_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> raw_;
    std::optional<std::size_t> held_;
    std::string error_;
};

}  // namespace kx::snapshot
