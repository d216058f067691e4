/*
 * Finds the addresses where a value of the set type meets a comparison, and narrows that list scan
 * by scan. A first scan reads each region in scope, one window at a time, and runs a comparison
 * loop chosen for the type and the kind; the loop fills a CandidateStore. An unknown first scan
 * writes a snapshot file instead and counts every aligned slot in it as a candidate. A next scan
 * compares memory as it is now with the snapshot's blocks or with the stored values, and builds a
 * new store. store_ and unknown_ never hold results at the same time: each successful scan drops
 * the other, and DropUnknown deletes the snapshot's file.
 */
#include "snapshot/ValueScan.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "snapshot/ScanCompare.h"
#include "snapshot/SnapshotFile.h"
#include "snapshot/SnapshotWriter.h"

namespace kx::snapshot {

namespace {

// Candidates this close together share one read.
constexpr Address kReadGap = 4096;

// Unreadable ranges, merged as they come (they come in ascending order).
class Gaps {
public:
    explicit Gaps(std::vector<ByteRange>& out) : out_(out) {}
    // Merging depends on ranges coming in ascending order: a range that starts at or before the
    // last range's end widens it. For example, [0x1000,0x2000) and then [0x2000,0x3000) become
    // [0x1000,0x3000).
    void Add(Address start, Address end)
    {
        if (!out_.empty() && out_.back().end >= start) {
            out_.back().end = std::max(out_.back().end, end);
        } else {
            out_.push_back({start, end});
        }
    }

private:
    std::vector<ByteRange>& out_;
};

// alignment must not be zero. For example, AlignUp(0x1003, 4) is 0x1004.
Address AlignUp(Address value, std::uint32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Slots (aligned starts whose value ends by `end`) starting in [begin, startEnd).
std::uint64_t SlotsIn(Address begin, Address startEnd, Address end, std::uint32_t stride, std::size_t size)
{
    const Address first = AlignUp(begin, stride);
    // This test also keeps end - size - first from wrapping below zero. For example, begin 0x1001,
    // startEnd 0x1010, end 0x1012, stride 4 and size 4 give first 0x1004, byEnd
    // (0x100E-0x1004)/4+1 = 3 and byStart (12+3)/4 = 3, so the slots are 0x1004, 0x1008 and
    // 0x100C.
    if (first >= startEnd || end < first + size) return 0;
    const std::uint64_t byEnd = (end - size - first) / stride + 1;
    const std::uint64_t byStart = (startEnd - first + stride - 1) / stride;
    return std::min(byEnd, byStart);
}

// ---- the comparison loops, one instance per type and kind -----------------------------------

using FirstKernel = bool (*)(const std::uint8_t* bytes, std::size_t slots, std::uint32_t stride, Address at,
                             const Comparison& c, CandidateStore& out);
using NextKernel = bool (*)(const std::uint8_t* now, std::size_t nowStep, const std::uint8_t* before,
                            std::size_t beforeStep, std::size_t slots, Address at, std::uint32_t stride,
                            const Comparison& c, CandidateStore& out);

template <typename T, FirstKind K>
bool FirstLoop(const std::uint8_t* bytes, std::size_t slots, std::uint32_t stride, Address at, const Comparison& c,
               CandidateStore& out)
{
    std::size_t i = 0;
    // Chunks are used only for packed values; any other stride, and the slots after the last whole
    // chunk, go through the plain loop below.
    if (stride == sizeof(T)) {
        // Whole chunks are tested first without a branch per value (the compiler vectorises
        // it); only a chunk holding a match is walked again.
        constexpr std::size_t kChunk = 64;
        for (; i + kChunk <= slots; i += kChunk) {
            const std::uint8_t* p = bytes + i * sizeof(T);
            unsigned hits = 0;
            for (std::size_t j = 0; j < kChunk; ++j) hits += compare::First<T, K>(p + j * sizeof(T), c) ? 1u : 0u;
            if (hits == 0) continue;
            for (std::size_t j = 0; j < kChunk; ++j) {
                // A false from Add stops the scan; the caller then reports the store's Error().
                if (compare::First<T, K>(p + j * sizeof(T), c) && !out.Add(at + (i + j) * stride, p + j * sizeof(T))) {
                    return false;
                }
            }
        }
    }
    for (; i < slots; ++i) {
        const std::uint8_t* p = bytes + i * stride;
        if (compare::First<T, K>(p, c) && !out.Add(at + i * stride, p)) return false;
    }
    return true;
}

// Each side has its own step. Live bytes and snapshot bytes step by the stride, while values kept
// in a store are packed and step by size.
template <typename T, NextKind K>
bool NextLoop(const std::uint8_t* now, std::size_t nowStep, const std::uint8_t* before, std::size_t beforeStep,
              std::size_t slots, Address at, std::uint32_t stride, const Comparison& c, CandidateStore& out)
{
    for (std::size_t i = 0; i < slots; ++i) {
        const std::uint8_t* p = now + i * nowStep;
        if (compare::Next<T, K>(p, before + i * beforeStep, c) && !out.Add(at + i * stride, p)) return false;
    }
    return true;
}

template <typename T>
FirstKernel FirstKernelOf(FirstKind kind)
{
    // Any kind other than kRange gets the exact loop.
    return kind == FirstKind::kRange ? FirstLoop<T, FirstKind::kRange> : FirstLoop<T, FirstKind::kExact>;
}

template <typename T>
NextKernel NextKernelOf(NextKind kind)
{
    // kDecreasedBy breaks out to the return after the switch, and that return also serves any
    // value outside the listed kinds.
    switch (kind) {
        case NextKind::kEqual:
            return NextLoop<T, NextKind::kEqual>;
        case NextKind::kNotEqual:
            return NextLoop<T, NextKind::kNotEqual>;
        case NextKind::kLess:
            return NextLoop<T, NextKind::kLess>;
        case NextKind::kGreater:
            return NextLoop<T, NextKind::kGreater>;
        case NextKind::kIncreased:
            return NextLoop<T, NextKind::kIncreased>;
        case NextKind::kDecreased:
            return NextLoop<T, NextKind::kDecreased>;
        case NextKind::kChanged:
            return NextLoop<T, NextKind::kChanged>;
        case NextKind::kUnchanged:
            return NextLoop<T, NextKind::kUnchanged>;
        case NextKind::kIncreasedBy:
            return NextLoop<T, NextKind::kIncreasedBy>;
        case NextKind::kDecreasedBy:
            break;
    }
    return NextLoop<T, NextKind::kDecreasedBy>;
}

bool InScope(const ScanSettings& settings, const RegionEntry& region)
{
    // The same readable and writable test that SnapshotPlan applies, but without any address
    // scope.
    return IsReadableRegion(region) && (!settings.writableOnly || IsWritableRegion(region));
}

// The report is taken by value, so the gaps and counts gathered before the failure are still
// returned.
ScanReport Failed(ScanReport report, std::string error)
{
    report.ok = false;
    report.error = std::move(error);
    return report;
}

ScanReport Cancelled(ScanReport report)
{
    report.ok = false;
    report.cancelled = true;
    return report;
}

// Runs of a store gathered into reads: runs close together are read at once.
struct Batch {
    // valuesAt is the offset of this run's saved values in values, which holds size bytes for each
    // candidate.
    struct Run {
        Address start;
        std::uint32_t count;
        std::size_t valuesAt;
    };
    std::vector<Run> runs;
    std::vector<std::uint8_t> values;
    Address start = 0;
    Address end = 0;

    [[nodiscard]] bool Takes(Address runStart, Address runEnd) const
    {
        // A run joins if it starts no more than kReadGap past the batch's end and the batch would
        // still span at most kScanWindow. For example, with the batch ending at 0x5000, a run
        // starting at 0x5800 joins, because the gap of 0x800 is under 4096.
        return runs.empty() || (runStart <= end + kReadGap && runEnd - start <= kScanWindow);
    }
    void Clear()
    {
        runs.clear();
        values.clear();
    }
};

}  // namespace

std::uint32_t ScanSettings::Stride() const
{
    // An alignment of 0 means each value's own size. For example, a 4-byte type steps by 4.
    return alignment != 0 ? alignment : static_cast<std::uint32_t>(SizeOf(type));
}

ValueScanner::ValueScanner(ScanSettings settings) : settings_(std::move(settings))
{
    if (settings_.limits.folder.empty()) settings_.limits.folder = UserCacheFolder();
}

ValueScanner::~ValueScanner()
{
    // Deletes the kept snapshot's file from disk, if this scanner has one.
    DropUnknown();
}

void ValueScanner::DropUnknown()
{
    unknown_.reset();
    // The result of unlink is ignored. The path is then cleared so the same file is not unlinked
    // twice.
    if (!unknownPath_.empty()) static_cast<void>(::unlink(unknownPath_.c_str()));
    unknownPath_.clear();
    unknownCount_ = 0;
}

Comparison ValueScanner::WithSettings(const Comparison& comparison) const
{
    // Type and tolerance always come from the scanner's settings, whatever the caller passed.
    Comparison c = comparison;
    c.type = settings_.type;
    c.tolerance = settings_.tolerance;
    return c;
}

std::uint64_t ValueScanner::Count() const
{
    // The store takes precedence. Without one this is the unknown scan's slot count, and 0 after
    // DropUnknown.
    return store_ ? store_->Count() : unknownCount_;
}

ScanReport ValueScanner::First(FirstKind kind, const Comparison& comparison, std::span<const RegionEntry> regions,
                               RangeReader& reader, JobControl& job)
{
    ScanReport report;
    Gaps gaps(report.unreadable);
    const Comparison c = WithSettings(comparison);
    const std::size_t size = SizeOf(settings_.type);
    const std::uint32_t stride = settings_.Stride();
    std::vector<const RegionEntry*> scope;
    std::uint64_t total = 0;
    for (const RegionEntry& r : regions) {
        if (!InScope(settings_, r)) continue;
        // A region larger than kMaxSavedRegion is reported as unreadable and left out of the
        // progress total, just as the snapshot writer leaves it out as too large.
        if (r.size > kMaxSavedRegion) {
            gaps.Add(r.baseAddress, r.baseAddress + r.size);
            continue;
        }
        scope.push_back(&r);
        total += r.size;
    }
    job.total.store(total);

    if (kind == FirstKind::kUnknown) {
        std::string path;
        std::string error;
        if (!CreateScanFile(settings_.limits.folder, "unknown", ".kxsnap", path, error).Valid()) {
            return Failed(report, error);
        }
        SnapshotPlan plan;
        plan.header.processId = settings_.pid;
        plan.header.processName.Set(settings_.processName);
        plan.header.time = static_cast<std::int64_t>(std::time(nullptr));
        plan.header.addressBits = settings_.addressBits;
        // The whole map is passed, so the snapshot records every region. WriteSnapshot then sets
        // job.total again, from the same filters and bound as the total above.
        plan.regions = regions;
        plan.writableOnly = settings_.writableOnly;
        const SnapshotWriteResult written = WriteSnapshot(path, plan, reader, job);
        std::shared_ptr<const SnapshotFile> file;
        if (written.ok) file = SnapshotFile::Open(path, error);
        // On a failed or cancelled write, or a file that will not open, the scan file is deleted.
        // The error given is the write's error, or the opening error when the write succeeded.
        if (!file) {
            static_cast<void>(::unlink(path.c_str()));
            if (written.cancelled) return Cancelled(report);
            return Failed(report, written.ok ? error : written.error);
        }
        std::uint64_t count = 0;
        for (const SnapshotRegion& r : file->Regions()) {
            // Passing SavedEnd as both bounds counts only values that lie wholly inside the saved
            // bytes.
            count += SlotsIn(r.entry.baseAddress, r.SavedEnd(), r.SavedEnd(), stride, size);
            if (r.state == SavedState::kUnreadable) gaps.Add(r.SavedEnd(), r.entry.baseAddress + r.entry.size);
        }
        // DropUnknown must come first: it deletes the previous file and clears unknownPath_, which
        // is then set to the new path.
        DropUnknown();
        store_.reset();
        unknown_ = std::move(file);
        unknownPath_ = path;
        unknownCount_ = count;
        report.ok = true;
        report.candidates = count;
        report.bytesScanned = written.bytesSaved;
        return report;
    }

    // The new store is built aside, so a failed or cancelled scan leaves the previous results as
    // they were.
    auto store = std::make_unique<CandidateStore>(size, stride, settings_.limits);
    const FirstKernel kernel = compare::WithType(settings_.type, [&](auto t) { return FirstKernelOf<decltype(t)>(kind); });
    // The buffer has room for a window plus size bytes, which covers readEnd - at, at most
    // kScanWindow + size - 1.
    std::vector<std::uint8_t> window(kScanWindow + size);
    for (const RegionEntry* r : scope) {
        const Address end = r->baseAddress + r->size;
        for (Address at = AlignUp(r->baseAddress, stride); at < end; at += kScanWindow) {
            if (job.Cancelled()) return Cancelled(report);
            const Address chunkEnd = std::min<Address>(end, at + kScanWindow);
            // A value that starts in this window may end in the next.
            const Address readEnd = std::min<Address>(end, chunkEnd + size - 1);
            std::span<std::uint8_t> bytes(window.data(), readEnd - at);
            // Progress counts the window even when the read fails.
            job.Add(chunkEnd - at);
            if (!reader.Read(at, bytes)) {
                gaps.Add(at, chunkEnd);
                continue;
            }
            report.bytesScanned += chunkEnd - at;
            const std::uint64_t slots = SlotsIn(at, chunkEnd, readEnd, stride, size);
            if (!kernel(bytes.data(), slots, stride, at, c, *store)) return Failed(report, store->Error());
        }
    }
    DropUnknown();
    store_ = std::move(store);
    report.ok = true;
    report.candidates = store_->Count();
    return report;
}

ScanReport ValueScanner::Next(NextKind kind, const Comparison& comparison, RangeReader& reader, JobControl& job)
{
    ScanReport report;
    // Only a First that succeeded leaves candidates to narrow.
    if (!Started()) return Failed(report, "no first scan yet");
    Gaps gaps(report.unreadable);
    const Comparison c = WithSettings(comparison);
    const std::size_t size = SizeOf(settings_.type);
    const std::uint32_t stride = settings_.Stride();
    const NextKernel kernel = compare::WithType(settings_.type, [&](auto t) { return NextKernelOf<decltype(t)>(kind); });
    auto next = std::make_unique<CandidateStore>(size, stride, settings_.limits);
    std::vector<std::uint8_t> live;
    bool stopped = false;  // cancelled or failed

    if (unknown_) {
        // Every slot of the kept snapshot is a candidate: compare block by block.
        SnapshotBlockReader blocks(*unknown_);
        job.total.store(unknown_->RawBytes());
        // A value is at most 8 bytes, which is what this buffer and the row buffers assume.
        std::uint8_t before[8];
        for (std::size_t i = 0; i < unknown_->Blocks().size(); ++i) {
            if (job.Cancelled()) return Cancelled(report);
            const BlockEntry& b = unknown_->Blocks()[i];
            const Address savedEnd = unknown_->RegionHolding(b.address)->SavedEnd();
            // A block's last values may run past its end, but they are read only as far as the
            // region's saved bytes go.
            const Address readEnd = std::min<Address>(savedEnd, b.End() + size - 1);
            const std::uint64_t slots = SlotsIn(b.address, b.End(), readEnd, stride, size);
            job.Add(b.rawSize);
            live.resize(readEnd - b.address);
            if (!reader.Read(b.address, live)) {
                gaps.Add(b.address, b.End());
                // Every slot of an unreadable block is dropped and counted as lost.
                report.lost += slots;
                continue;
            }
            report.bytesScanned += live.size();
            const auto saved = blocks.Block(i);
            // An empty block is taken as damage in the snapshot, and the block reader's error is
            // reported.
            if (saved.empty()) return Failed(report, blocks.Error());
            const Address first = AlignUp(b.address, stride);
            // Slots whose value ends inside the block are compared against the block's own bytes,
            // with both sides at the stride.
            const std::uint64_t inside = SlotsIn(b.address, b.End(), b.End(), stride, size);
            const std::size_t offset = first - b.address;
            if (!kernel(live.data() + offset, stride, saved.data() + offset, stride, inside, first, stride, c, *next)) {
                return Failed(report, next->Error());
            }
            // Values across the block's end take their first bytes from it and the rest from
            // the next block.
            for (std::uint64_t k = inside; k < slots; ++k) {
                const Address at = first + k * stride;
                // The reader fills before with bytes from this block and the next, and each value
                // is compared on its own with beforeStep size.
                if (!blocks.Read(at, {before, size})) return Failed(report, blocks.Error());
                if (!kernel(live.data() + (at - b.address), stride, before, size, 1, at, stride, c, *next)) {
                    return Failed(report, next->Error());
                }
            }
        }
    } else {
        // Progress is measured in candidate values, size bytes each.
        job.total.store(store_->Count() * size);
        Batch batch;
        // Reads a batch at once; where that fails, each run, then each candidate, so one value
        // gone takes no other with it.
        auto flush = [&]() -> bool {
            if (batch.runs.empty()) return true;
            if (job.Cancelled()) {
                stopped = true;
                return false;
            }
            live.resize(batch.end - batch.start);
            const bool whole = reader.Read(batch.start, live);
            // bytesScanned counts only reads that succeeded.
            if (whole) report.bytesScanned += live.size();
            for (const Batch::Run& run : batch.runs) {
                const std::uint8_t* before = batch.values.data() + run.valuesAt;
                job.Add(std::uint64_t{run.count} * size);
                // For example, start 0x1000, count 3, stride 4 and size 4 give 0x1000 + 8 + 4 =
                // 0x100C.
                const Address runEnd = run.start + (run.count - 1) * Address{stride} + size;
                std::vector<std::uint8_t> own;
                const std::uint8_t* now = live.data() + (run.start - batch.start);
                if (!whole) {
                    own.resize(runEnd - run.start);
                    now = reader.Read(run.start, own) ? own.data() : nullptr;
                    if (now != nullptr) report.bytesScanned += own.size();
                }
                if (now != nullptr) {
                    if (!kernel(now, stride, before, size, run.count, run.start, stride, c, *next)) {
                        stopped = true;
                        return false;
                    }
                    continue;
                }
                for (std::uint32_t k = 0; k < run.count; ++k) {
                    const Address at = run.start + k * Address{stride};
                    own.resize(size);
                    // A candidate that cannot be read is lost, counted, and recorded as a gap; the
                    // rest of its run goes on.
                    if (!reader.Read(at, own)) {
                        ++report.lost;
                        gaps.Add(at, at + size);
                        continue;
                    }
                    if (!kernel(own.data(), stride, before + k * size, size, 1, at, stride, c, *next)) {
                        stopped = true;
                        return false;
                    }
                }
            }
            // The batch is cleared only after every run in it has been compared; a flush that
            // stops leaves it as it was.
            batch.Clear();
            return true;
        };
        const bool walked = store_->ForEachRun([&](Address start, std::uint32_t count, const std::uint8_t* values) {
            const Address end = start + (count - 1) * Address{stride} + size;
            // A run that does not fit sends the gathered batch first. A false here ends the walk.
            if (!batch.Takes(start, end) && !flush()) return false;
            // An empty batch, at the start or after a flush, starts its span at this run.
            if (batch.runs.empty()) batch.start = batch.end = start;
            // The offset is taken before this run's values are appended.
            batch.runs.push_back({start, count, batch.values.size()});
            batch.values.insert(batch.values.end(), values, values + std::size_t{count} * size);
            batch.end = std::max(batch.end, end);
            return true;
        });
        if (!walked) return Failed(report, store_->Error());
        // The walk leaves the last batch unsent, so it is sent here.
        if (!stopped) flush();
        // stopped covers both cancellation and a store that refused a candidate; job.Cancelled()
        // tells the two apart.
        if (stopped) return job.Cancelled() ? Cancelled(report) : Failed(report, next->Error());
    }
    DropUnknown();
    store_ = std::move(next);
    report.ok = true;
    report.candidates = store_->Count();
    return report;
}

// Gives candidates first to first + count - 1 in store order, with their saved values and, when a
// reader is given, their current ones.
std::vector<CandidateRow> ValueScanner::Rows(std::uint64_t first, std::size_t count, RangeReader* reader) const
{
    std::vector<CandidateRow> rows;
    const std::size_t size = SizeOf(settings_.type);
    const std::uint32_t stride = settings_.Stride();
    std::uint64_t index = 0;
    if (store_) {
        static_cast<void>(store_->ForEachRun([&](Address start, std::uint32_t n, const std::uint8_t* values) {
            // Whole runs before first are skipped without being read.
            if (index + n <= first) {
                index += n;
                return true;
            }
            for (std::uint32_t k = static_cast<std::uint32_t>(first > index ? first - index : 0);
                 k < n && rows.size() < count; ++k) {
                rows.push_back({start + k * Address{stride}, LoadValue(settings_.type, values + k * size), {}});
            }
            index += n;
            // The walk ends once count rows are gathered.
            return rows.size() < count;
        }));
    } else if (unknown_) {
        SnapshotBlockReader blocks(*unknown_);
        std::uint8_t bytes[8];
        for (const BlockEntry& b : unknown_->Blocks()) {
            const Address savedEnd = unknown_->RegionHolding(b.address)->SavedEnd();
            // Counts slots as First did, so that row indexes agree with the candidate count.
            const std::uint64_t n = SlotsIn(b.address, b.End(), savedEnd, stride, size);
            if (index + n <= first) {
                index += n;
                continue;
            }
            const Address at = AlignUp(b.address, stride);
            for (std::uint64_t k = first > index ? first - index : 0; k < n && rows.size() < count; ++k) {
                // A damaged block ends the list early, with the rows gathered so far.
                if (!blocks.Read(at + k * stride, {bytes, size})) return rows;
                rows.push_back({at + k * stride, LoadValue(settings_.type, bytes), {}});
            }
            index += n;
            if (rows.size() >= count) break;
        }
    }
    // Without a reader, now stays empty in every row.
    if (reader == nullptr) return rows;
    // Values now, rows close together read at once.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i + 1;
        // A row joins the group if it starts within size + kReadGap of the previous row's end and
        // the group's span stays within kScanWindow.
        while (j < rows.size() && rows[j].address <= rows[j - 1].address + size + kReadGap &&
               rows[j].address + size - rows[i].address <= kScanWindow) {
            ++j;
        }
        const Address start = rows[i].address;
        bytes.resize(rows[j - 1].address + size - start);
        const bool whole = reader->Read(start, bytes);
        for (std::size_t k = i; k < j; ++k) {
            std::uint8_t one[8];
            const std::uint8_t* p = bytes.data() + (rows[k].address - start);
            // When the group's read fails, each row is read on its own; a row that still fails
            // keeps an empty now.
            if (!whole) p = reader->Read(rows[k].address, {one, size}) ? one : nullptr;
            if (p != nullptr) rows[k].now = LoadValue(settings_.type, p);
        }
        i = j;
    }
    return rows;
}

}  // namespace kx::snapshot
