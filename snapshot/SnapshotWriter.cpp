#include "snapshot/SnapshotWriter.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

#include "memory/OneJobThread.h"
#include "snapshot/ReplacingFile.h"

namespace kx::snapshot {

namespace {

struct CctxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// Hashes and writes blocks on a thread of its own while the next block is read and compressed:
// on a snapshot of GiB they are a fifth of the work. One block at a time, in order.
class BlockStore {
public:
    BlockStore(ReplacingFile& file, std::vector<BlockEntry>& blocks) : file_(file), blocks_(blocks) {}

    // Waits until the block handed over last is in the file; false once a write has failed
    // (the file's Error() says why). The file and the block list are the caller's again after it.
    [[nodiscard]] bool Wait()
    {
        worker_.Wait();
        return !failed_;
    }

    // Hands a block over. Its bytes must stay as they are until the next Wait().
    void Store(std::span<const std::uint8_t> raw, std::span<const std::uint8_t> packed, Address address)
    {
        raw_ = raw;
        packed_ = packed;
        address_ = address;
        try {
            worker_.Start([this] { StoreNow(); });
        } catch (const std::system_error&) {
            StoreNow();  // no thread to be had: stored here
        }
    }

private:
    void StoreNow()
    {
        const BlockEntry entry{file_.Written(), static_cast<std::uint32_t>(packed_.size()),
                               static_cast<std::uint32_t>(raw_.size()), address_, Hash(raw_)};
        const bool written = blocks_.size() < blocks_.capacity() && file_.Write(packed_);
        if (written) blocks_.push_back(entry);
        failed_ = failed_ || !written;
    }

    ReplacingFile& file_;
    std::vector<BlockEntry>& blocks_;
    std::span<const std::uint8_t> raw_;
    std::span<const std::uint8_t> packed_;
    Address address_ = 0;
    bool failed_ = false;
    // Last: its thread ends before what the job uses goes.
    OneJobThread worker_;
};

class Writer {
public:
    Writer(const SnapshotPlan& plan, RangeReader& reader, JobControl& job, ReplacingFile& file)
        : plan_(plan), reader_(reader), job_(job), file_(file), store_(file, blocks_)
    {
    }

    SnapshotWriteResult Run()
    {
        const std::uint32_t blockSize = plan_.header.blockSize;
        for (std::size_t i = 0; i < raw_.size(); ++i) {
            raw_[i].resize(blockSize);
            packed_[i].resize(ZSTD_compressBound(blockSize));
        }
        cctx_.reset(ZSTD_createCCtx());
        if (!cctx_) return Failure("cannot set up the compressor");
        // The list is never grown on the storing thread.
        std::size_t blockCount = 0;
        for (const RegionEntry& region : plan_.regions) {
            if (plan_.WantsBytes(region)) blockCount += static_cast<std::size_t>((region.size + blockSize - 1) / blockSize);
        }
        blocks_.reserve(blockCount);
        const auto header = EncodeHeader(plan_.header);
        if (!file_.Write(header)) return Failure(file_.Error());

        std::vector<SnapshotRegion> records;
        records.reserve(plan_.regions.size());
        for (const RegionEntry& region : plan_.regions) {
            if (!records.empty() && region.baseAddress < records.back().entry.baseAddress + records.back().entry.size) {
                return Failure("the region list is not in ascending order");
            }
            SnapshotRegion record{region, SavedState::kNotSaved, 0};
            if (plan_.TooLarge(region)) {
                record.state = SavedState::kTooLarge;
                result_.tooLarge.push_back(region.baseAddress);
            } else if (plan_.WantsBytes(region) && !SaveRegion(record)) {
                return file_.Error().empty() ? result_ : Failure(file_.Error());
            }
            records.push_back(record);
        }
        if (!WriteTail(records)) return Failure(file_.Error());
        if (!file_.Commit()) return Failure(file_.Error());
        result_.ok = true;
        result_.fileBytes = file_.Written();
        return result_;
    }

private:
    SnapshotWriteResult Failure(const std::string& error)
    {
        static_cast<void>(store_.Wait());
        file_.Abandon();
        result_.ok = false;
        result_.error = error;
        return result_;
    }

    // Reads and stores one region block by block; false when the write failed or was cancelled
    // (result_ says which). A read failure is no failure of the file: the region is recorded as
    // unreadable from there on.
    bool SaveRegion(SnapshotRegion& record)
    {
        const Address size = record.entry.size;
        const Address base = record.entry.baseAddress;
        const std::uint32_t blockSize = plan_.header.blockSize;
        for (Address at = 0; at < size; at += blockSize) {
            if (job_.Cancelled()) {
                static_cast<void>(store_.Wait());
                file_.Abandon();
                result_.cancelled = true;
                return false;
            }
            // The block before this one is still being stored from the other pair of buffers.
            std::vector<std::uint8_t>& rawBuffer = raw_[slot_];
            std::vector<std::uint8_t>& packedBuffer = packed_[slot_];
            const std::size_t n = static_cast<std::size_t>(std::min<Address>(blockSize, size - at));
            std::span<std::uint8_t> raw(rawBuffer.data(), n);
            if (!reader_.Read(base + at, raw)) {
                record.state = SavedState::kUnreadable;
                record.savedBytes = at;
                result_.unreadable.push_back({base, size, at});
                job_.Add(size - at);
                return true;
            }
            const std::size_t packed =
                ZSTD_compressCCtx(cctx_.get(), packedBuffer.data(), packedBuffer.size(), raw.data(), n, plan_.level);
            if (!store_.Wait()) return false;
            if (ZSTD_isError(packed)) {
                result_.error = std::string("cannot compress: ") + ZSTD_getErrorName(packed);
                file_.Abandon();
                return false;
            }
            store_.Store(raw, {packedBuffer.data(), packed}, base + at);
            slot_ ^= 1U;
            rawBytes_ += n;
            job_.Add(n);
        }
        record.state = SavedState::kSaved;
        record.savedBytes = size;
        ++result_.regionsSaved;
        return true;
    }

    bool WriteTail(const std::vector<SnapshotRegion>& records)
    {
        if (!store_.Wait()) return false;
        Footer footer;
        footer.mapOffset = file_.Written();
        footer.regionCount = static_cast<std::uint32_t>(records.size());
        footer.moduleCount = static_cast<std::uint32_t>(plan_.modules.size());
        footer.blockCount = blocks_.size();
        footer.rawBytes = rawBytes_;
        std::vector<std::uint8_t> meta(records.size() * kRegionRecordSize + plan_.modules.size() * kModuleRecordSize +
                                       blocks_.size() * kIndexEntrySize);
        std::uint8_t* p = meta.data();
        for (const SnapshotRegion& r : records) {
            EncodeRegionRecord(r, std::span<std::uint8_t, kRegionRecordSize>(p, kRegionRecordSize));
            p += kRegionRecordSize;
        }
        for (const ModuleEntry& m : plan_.modules) {
            EncodeModuleRecord(m, std::span<std::uint8_t, kModuleRecordSize>(p, kModuleRecordSize));
            p += kModuleRecordSize;
        }
        footer.indexOffset = footer.mapOffset + static_cast<std::uint64_t>(p - meta.data());
        for (const BlockEntry& b : blocks_) {
            EncodeIndexEntry(b, std::span<std::uint8_t, kIndexEntrySize>(p, kIndexEntrySize));
            p += kIndexEntrySize;
        }
        footer.metaHash = Hash(meta);
        result_.bytesSaved = rawBytes_;
        return file_.Write(meta) && file_.Write(EncodeFooter(footer));
    }

    const SnapshotPlan& plan_;
    RangeReader& reader_;
    JobControl& job_;
    ReplacingFile& file_;
    std::unique_ptr<ZSTD_CCtx, CctxFree> cctx_;
    // Two pairs of buffers: one being filled, one being stored.
    std::array<std::vector<std::uint8_t>, 2> raw_;
    std::array<std::vector<std::uint8_t>, 2> packed_;
    unsigned slot_ = 0;
    std::vector<BlockEntry> blocks_;
    std::uint64_t rawBytes_ = 0;
    SnapshotWriteResult result_;
    // Last: its thread ends before the buffers and the block list it uses go.
    BlockStore store_;
};

}  // namespace

bool IsWritableRegion(const RegionEntry& region)
{
    constexpr std::uint32_t kWrite =
        region::kReadWrite | region::kWriteCopy | region::kExecuteReadWrite | region::kExecuteWriteCopy;
    return IsReadableRegion(region) && (region.protect & kWrite) != 0;
}

bool SnapshotPlan::WantsBytes(const RegionEntry& region) const
{
    if (!IsReadableRegion(region) || (writableOnly && !IsWritableRegion(region))) return false;
    return region.baseAddress >= scopeLow && region.baseAddress < scopeHigh && region.size <= maxRegionBytes;
}

bool SnapshotPlan::TooLarge(const RegionEntry& region) const
{
    return region.size > maxRegionBytes && IsReadableRegion(region) && (!writableOnly || IsWritableRegion(region)) &&
           region.baseAddress >= scopeLow && region.baseAddress < scopeHigh;
}

std::uint64_t BytesToSave(const SnapshotPlan& plan)
{
    std::uint64_t total = 0;
    for (const RegionEntry& region : plan.regions) {
        if (plan.WantsBytes(region)) total += region.size;
    }
    return total;
}

SnapshotWriteResult WriteSnapshot(const std::string& path, const SnapshotPlan& plan, RangeReader& reader,
                                  JobControl& job)
{
    SnapshotWriteResult result;
    auto file = ReplacingFile::Create(path, result.error);
    if (!file) return result;
    job.total.store(BytesToSave(plan));
    Writer writer(plan, reader, job, *file);
    return writer.Run();
}

}  // namespace kx::snapshot
