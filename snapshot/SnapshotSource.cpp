/*
 * Presents one opened SnapshotFile as a process source that holds a single process, the one named
 * in the snapshot's header, and compares a window of live bytes with the saved ones. SelectProcess
 * records the chosen id. ReadRegion and OpenRangeReader yield bytes only while that id matches the
 * header's. Reads go through SnapshotBlockReader, so each block's hash is checked before its bytes
 * are used. CompareWindow fills a previous image from the snapshot and decompresses only the
 * blocks that the window covers in part or whose hash differs from the current bytes.
 */
#include "snapshot/SnapshotSource.h"

#include <algorithm>
#include <cstring>

namespace kx::snapshot {

namespace {

// A block reader that keeps its file alive as long as it reads.
class OwningBlockReader final : public RangeReader {
public:
    // The shared_ptr keeps the SnapshotFile alive as long as reader_, which holds only a reference
    // to it; file_ is declared first, so it is set before reader_ is built.
    explicit OwningBlockReader(std::shared_ptr<const SnapshotFile> file) : file_(std::move(file)), reader_(*file_) {}
    bool Read(Address address, std::span<std::uint8_t> out) override { return reader_.Read(address, out); }

private:
    std::shared_ptr<const SnapshotFile> file_;
    SnapshotBlockReader reader_;
};

}  // namespace

SnapshotSource::SnapshotSource(std::shared_ptr<const SnapshotFile> file, std::string label)
    : file_(std::move(file)), label_(std::move(label))
{
    osVersion = os_code::kLinux64;
}

std::uint32_t SnapshotSource::RefreshProcessList()
{
    // The list holds exactly one entry, built from the header.
    processes = {ProcessEntry{file_->Head().processId, file_->Head().processName}};
    return processCount();
}

int SnapshotSource::SelectProcess(ProcessId id)
{
    // The id is stored even when it does not match, so later reads yield nothing until the
    // header's id is selected.
    selected_ = id;
    if (id != file_->Head().processId) return 0;
    regions = file_->RegionEntries();
    modules = file_->Modules();
    return 1;
}

int SnapshotSource::ReadRegion(Address address)
{
    // The old image and error are dropped first, so a failed read leaves an empty image.
    dump.current.Release();
    readError_.clear();
    const SnapshotRegion* region = selected_ == file_->Head().processId ? file_->RegionHolding(address) : nullptr;
    // An address past the saved part of its region, such as the unread tail of an unreadable
    // region, yields 0.
    if (region == nullptr || address >= region->SavedEnd()) return 0;
    // Reads from the address to the end of the saved bytes, not to the end of the region.
    const Address size = region->SavedEnd() - address;
    if (!dump.current.Allocate(size)) return 0;
    // A fresh reader on each call, so no decompressed block is kept between calls.
    SnapshotBlockReader reader(*file_);
    if (!reader.Read(address, {dump.current.mutableData(), static_cast<std::size_t>(size)})) {
        // An empty error here means the bytes were not saved, not that a block was damaged.
        readError_ = reader.Error();
        return 0;
    }
    dump.current.SetLength(size);
    return 1;
}

int SnapshotSource::GetProcessName(ProcessId id, std::string& name)
{
    if (id != file_->Head().processId) return 0;
    name = file_->Head().processName.Str();
    return 1;
}

int SnapshotSource::LookupMappedFileName(Address address, std::string& name)
{
    const SnapshotRegion* region = file_->RegionHolding(address);
    if (region == nullptr || region->entry.mappedFileName.Empty()) return 0;
    name = region->entry.mappedFileName.Str();
    return 1;
}

int SnapshotSource::AddressDigits() const
{
    return AddressDigitsForBits(file_->Head().addressBits);
}

std::unique_ptr<RangeReader> SnapshotSource::OpenRangeReader()
{
    if (selected_ != file_->Head().processId) return nullptr;
    return std::make_unique<OwningBlockReader>(file_);
}

WindowComparison CompareWindow(const SnapshotFile& file, Address windowStart, const DumpImage& current,
                               DumpImage& previous)
{
    WindowComparison result;
    previous.Release();
    const Address length = current.length();
    // An empty window counts as a successful comparison with nothing to mark; a failed allocation
    // leaves ok false.
    if (length == 0 || !previous.Allocate(length)) {
        result.ok = length == 0;
        return result;
    }
    // previous starts as a copy of current, so every range skipped below compares equal.
    std::memcpy(previous.mutableData(), current.data(), static_cast<std::size_t>(length));
    previous.SetLength(length);
    const Address windowEnd = windowStart + length;
    SnapshotBlockReader reader(file);
    const auto& blocks = file.Blocks();
    // The first block that ends after the window's start.
    auto it = std::upper_bound(blocks.begin(), blocks.end(), windowStart,
                               [](Address a, const BlockEntry& b) { return a < b.End(); });
    // With 4 KiB blocks at 0x1000 and 0x2000 and a window of 0x1800..0x2800, the first block is
    // clipped to 0x1800..0x2000 and the second to 0x2000..0x2800.
    for (; it != blocks.end() && it->address < windowEnd; ++it) {
        const Address from = std::max(windowStart, it->address);
        const Address to = std::min(windowEnd, it->End());
        const std::uint8_t* now = current.data() + (from - windowStart);
        // Only a block the window covers whole can be judged by its hash; a clipped block is
        // always decompressed.
        if (from == it->address && to == it->End() && Hash({now, it->rawSize}) == it->hash) {
            ++result.blocksEqualByHash;
            continue;
        }
        const auto saved = reader.Block(static_cast<std::size_t>(it - blocks.begin()));
        if (saved.empty()) {
            // No marks rather than wrong ones.
            previous.Release();
            result.error = reader.Error();
            return result;
        }
        ++result.blocksDecompressed;
        // Copies just the clipped range, offset by from within both the window and the block.
        std::memcpy(previous.mutableData() + (from - windowStart), saved.data() + (from - it->address),
                    static_cast<std::size_t>(to - from));
    }
    result.ok = true;
    return result;
}

}  // namespace kx::snapshot
