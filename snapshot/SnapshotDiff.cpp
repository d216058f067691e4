/*
 * Compares two sides of a memory picture, each a snapshot file or a live process: first their maps
 * (modules and regions by start address), then the bytes both hold. Compare cuts the common
 * extents into pieces no longer than kDiffWindow and never crossing either side's block end. It
 * lets a side that hashes ahead precompute hashes for the pieces the other side knows one for.
 * Each piece is then settled by matching hashes when possible, or by reading and diffing its
 * bytes. Changed runs pass through Merger so the sink receives ascending, merged ranges. Progress
 * and cancellation go through JobControl.
 */
#include "snapshot/SnapshotDiff.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "snapshot/SnapshotWriter.h"

namespace kx::snapshot {

namespace {

// The value PieceEnd returns when a side puts no cut after an address.
constexpr Address kNoLimit = std::numeric_limits<Address>::max();

// The ranges both lists cover.
std::vector<ByteRange> Intersect(const std::vector<ByteRange>& a, const std::vector<ByteRange>& b)
{
    std::vector<ByteRange> out;
    std::size_t i = 0;
    std::size_t j = 0;
    // Both lists must be ascending and disjoint; whichever range ends first is advanced. For
    // example, a = [0,10),[20,30) and b = [5,25) give [5,10), then a advances, [20,25), then b
    // advances and the loop ends.
    while (i < a.size() && j < b.size()) {
        const Address start = std::max(a[i].start, b[j].start);
        const Address end = std::min(a[i].end, b[j].end);
        if (start < end) out.push_back({start, end});
        if (a[i].end < b[j].end) {
            ++i;
        } else {
            ++j;
        }
    }
    return out;
}

// Changed ranges merged across pieces, handed on when the next one does not touch them.
class Merger {
public:
    Merger(DiffSink& sink, DiffResult& result) : sink_(sink), result_(result) {}
    // changedBytes counts every call, but a run that begins exactly where the pending one ends
    // only lengthens it. Add(100,4) then Add(104,2) make one range of 6 at 100; a following
    // Add(200,1) hands that range to the sink. This joining also works across piece boundaries,
    // because pieces are consecutive.
    void Add(Address start, Address length)
    {
        result_.changedBytes += length;
        if (length_ != 0 && start_ + length_ == start) {
            length_ += length;
            return;
        }
        Flush();
        start_ = start;
        length_ = length;
    }
    // Each range handed to the sink counts once in changedRanges; with nothing pending this does
    // nothing.
    void Flush()
    {
        if (length_ == 0) return;
        sink_.OnBytes(start_, length_);
        ++result_.changedRanges;
        length_ = 0;
    }

private:
    DiffSink& sink_;
    DiffResult& result_;
    Address start_ = 0;
    Address length_ = 0;
};

// A merge walk over two lists that it relies on being ascending by start. An entry only in a is
// removed, an entry only in b is added, and entries with equal starts are paired one to one and
// reported as changed (with b's entry) when they differ.
template <typename Entry, typename Start>
void CompareLists(std::span<const Entry> a, std::span<const Entry> b, Start start,
                  const std::function<void(MapChange, const Entry&)>& emit)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && start(a[i]) < start(b[j]))) {
            emit(MapChange::kRemoved, a[i++]);
        } else if (i == a.size() || start(b[j]) < start(a[i])) {
            emit(MapChange::kAdded, b[j++]);
        } else {
            if (!(a[i] == b[j])) emit(MapChange::kChanged, b[j]);
            ++i;
            ++j;
        }
    }
}

// Matches what a snapshot saves: unreadable regions and regions larger than kMaxSavedRegion are
// skipped. Regions that touch are joined, so [0x1000,+0x1000) and [0x2000,+0x1000) become
// [0x1000,0x3000); a skipped region between them leaves a gap.
std::vector<ByteRange> ReadableExtents(std::span<const RegionEntry> regions)
{
    std::vector<ByteRange> out;
    for (const RegionEntry& r : regions) {
        // As a snapshot leaves them out: a reservation of terabytes is never read whole.
        if (!IsReadableRegion(r) || r.size > kMaxSavedRegion) continue;
        if (!out.empty() && out.back().end == r.baseAddress) {
            out.back().end += r.size;
        } else {
            out.push_back({r.baseAddress, r.baseAddress + r.size});
        }
    }
    return out;
}

}  // namespace

// The base side imposes no cuts, knows no hashes, needs no preparation and does not hash ahead.
Address DiffSide::PieceEnd(Address /*address*/) const
{
    return kNoLimit;
}

std::optional<std::uint64_t> DiffSide::KnownHash(ByteRange /*range*/) const
{
    return std::nullopt;
}

bool DiffSide::Prepare(std::span<const ByteRange> /*ranges*/, JobControl& /*job*/)
{
    return true;
}

bool DiffSide::HashesAhead() const
{
    return false;
}

// ---- a snapshot file ----------------------------------------------------------------------

SnapshotSide::SnapshotSide(std::shared_ptr<const SnapshotFile> file)
    : file_(std::move(file)), regions_(file_->RegionEntries()), reader_(*file_)
{
}

// A region whose saved bytes stop short of its next neighbour's base starts a new extent, so only
// saved bytes are ever compared.
std::vector<ByteRange> SnapshotSide::Extents() const
{
    std::vector<ByteRange> out;
    for (const SnapshotRegion& r : file_->Regions()) {
        if (r.savedBytes == 0) continue;
        if (!out.empty() && out.back().end == r.entry.baseAddress) {
            out.back().end = r.SavedEnd();
        } else {
            out.push_back({r.entry.baseAddress, r.SavedEnd()});
        }
    }
    return out;
}

// The containing block's end, so no piece needs two blocks; an address outside every block adds no
// cut.
Address SnapshotSide::PieceEnd(Address address) const
{
    const auto block = file_->BlockHolding(address);
    return block ? file_->Blocks()[*block].End() : kNoLimit;
}

// Only a range covering a whole block has a hash; a piece cut shorter by the other side's block or
// by the window gets none, and its bytes are read instead.
std::optional<std::uint64_t> SnapshotSide::KnownHash(ByteRange range) const
{
    const auto block = file_->BlockHolding(range.start);
    if (!block) return std::nullopt;
    const BlockEntry& b = file_->Blocks()[*block];
    if (b.address != range.start || b.End() != range.end) return std::nullopt;
    return b.hash;
}

std::span<const std::uint8_t> SnapshotSide::Bytes(Address start, std::size_t n)
{
    // Fast path: a range inside one block is a view into that block's decompressed bytes at the
    // range's offset.
    const auto block = file_->BlockHolding(start);
    if (block) {
        const BlockEntry& b = file_->Blocks()[*block];
        if (start + n <= b.End()) {
            const auto bytes = reader_.Block(*block);
            // A block that fails to load marks this side as broken, so Compare stops rather than
            // reporting a not-compared piece.
            if (bytes.empty()) error_ = reader_.Error();
            return bytes.empty() ? bytes : bytes.subspan(start - b.address, n);
        }
    }
    // A piece across blocks (never cut so by Compare, but whoever asks gets it whole).
    joined_.resize(n);
    // The slow path copies across blocks into joined_, which stays valid until the next call.
    if (!reader_.Read(start, joined_)) {
        error_ = reader_.Error();
        return {};
    }
    return joined_;
}

// ---- a live process -----------------------------------------------------------------------

LiveSide::LiveSide(std::vector<RegionEntry> regions, std::vector<ModuleEntry> modules,
                   std::unique_ptr<RangeReader> reader, RangeHasher hasher)
    : regions_(std::move(regions)), modules_(std::move(modules)), reader_(std::move(reader)), hasher_(std::move(hasher))
{
}

// Uses the same selection a snapshot makes when saving, so both sides agree on which regions can
// hold bytes.
std::vector<ByteRange> LiveSide::Extents() const
{
    return ReadableExtents(regions_);
}

// A binary search by start over hashes_, which Prepare sorted. The range must match exactly; a
// stored entry that could not be read returns its empty hash.
std::optional<std::uint64_t> LiveSide::KnownHash(ByteRange range) const
{
    auto at = std::lower_bound(hashes_.begin(), hashes_.end(), range.start,
                               [](const RangeHash& h, Address a) { return h.range.start < a; });
    if (at == hashes_.end() || !(at->range == range)) return std::nullopt;
    return at->hash;
}

bool LiveSide::HashesAhead() const
{
    return static_cast<bool>(hasher_);
}

// With no hasher, or nothing asked for, there is nothing to learn and this succeeds. On failure,
// error_ holds whatever the hasher wrote.
bool LiveSide::Prepare(std::span<const ByteRange> ranges, JobControl& job)
{
    if (!hasher_ || ranges.empty()) return true;
    auto hashes = hasher_(ranges, job, error_);
    if (!hashes) return false;
    hashes_ = std::move(*hashes);
    // Sorted so that KnownHash can search by start.
    std::sort(hashes_.begin(), hashes_.end(),
              [](const RangeHash& x, const RangeHash& y) { return x.range.start < y.range.start; });
    return true;
}

std::span<const std::uint8_t> LiveSide::Bytes(Address start, std::size_t n)
{
    buffer_.resize(n);
    // A failed read leaves error_ empty, so Compare reports the piece as not compared instead of
    // failing.
    if (!reader_ || !reader_->Read(start, buffer_)) return {};
    return buffer_;
}

// ---- the comparison -----------------------------------------------------------------------

void ForEachChangedRun(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                       const std::function<void(std::size_t, std::size_t)>& run)
{
    // Only the first min(a, b) bytes are compared. With 128 equal bytes except 70..72: at 64 the
    // stride differs, bytes are stepped one by one to 70, run(70,3) is reported, and the tail
    // (under 64 bytes) goes byte by byte.
    constexpr std::size_t kStride = 64;
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n) {
        // Equal stretches are skipped a stride at a time.
        if (n - i >= kStride && std::memcmp(a.data() + i, b.data() + i, kStride) == 0) {
            i += kStride;
            continue;
        }
        if (a[i] == b[i]) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        while (i < n && a[i] != b[i]) ++i;
        run(first, i - first);
    }
}

// Every module or region change reported to the sink also adds one to mapChanges.
void CompareMaps(std::span<const ModuleEntry> modulesA, std::span<const RegionEntry> regionsA,
                 std::span<const ModuleEntry> modulesB, std::span<const RegionEntry> regionsB, DiffSink& sink,
                 DiffResult& result)
{
    CompareLists<ModuleEntry>(modulesA, modulesB, [](const ModuleEntry& m) { return m.start; },
                              [&](MapChange change, const ModuleEntry& m) {
                                  ++result.mapChanges;
                                  sink.OnModule(change, m);
                              });
    CompareLists<RegionEntry>(regionsA, regionsB, [](const RegionEntry& r) { return r.baseAddress; },
                              [&](MapChange change, const RegionEntry& r) {
                                  ++result.mapChanges;
                                  sink.OnRegion(change, r);
                              });
}

DiffResult Compare(DiffSide& a, DiffSide& b, DiffSink& sink, JobControl& job)
{
    DiffResult result;
    // The maps go first, so the sink sees every map change before any byte range, as DiffSink
    // requires.
    CompareMaps(a.Modules(), a.Regions(), b.Modules(), b.Regions(), sink, result);

    // Pieces: what both hold, cut at either side's blocks and at the window.
    std::vector<ByteRange> pieces;
    std::uint64_t total = 0;
    for (const ByteRange& common : Intersect(a.Extents(), b.Extents())) {
        for (Address at = common.start; at < common.end;) {
            Address end = std::min({common.end, a.PieceEnd(at), b.PieceEnd(at)});
            // The window is capped at the bytes left in common, so at plus the window cannot
            // overflow near the top of the address space. With no blocks, [0,0x250000) becomes
            // [0,0x100000), [0x100000,0x200000) and [0x200000,0x250000).
            end = std::min<Address>(end, at + std::min<Address>(kDiffWindow, common.end - at));
            pieces.push_back({at, end});
            total += end - at;
            at = end;
        }
    }
    // Each side learns ahead the hashes of the pieces the other side knows one for; the bytes it
    // hashes so count towards the progress too.
    std::vector<ByteRange> wanted[2];
    DiffSide* sides[2] = {&a, &b};
    // Only pieces the other side already has a hash for are worth hashing ahead, and their bytes
    // are added to total so hashing shows as progress.
    for (int s = 0; s < 2; ++s) {
        if (!sides[s]->HashesAhead()) continue;
        for (const ByteRange& p : pieces) {
            if (sides[1 - s]->KnownHash(p)) {
                wanted[s].push_back(p);
                total += p.end - p.start;
            }
        }
    }
    // Set before Prepare so that progress during hashing has a total to measure against.
    job.total.store(total);
    for (int s = 0; s < 2; ++s) {
        // When the side gives no text, a generic message replaces it; cancelled says whether the
        // stop came from the job.
        if (!sides[s]->Prepare(wanted[s], job)) {
            result.cancelled = job.Cancelled();
            result.error = sides[s]->Error().empty() ? "cannot hash the live process" : sides[s]->Error();
            return result;
        }
    }

    Merger merger(sink, result);
    for (const ByteRange& p : pieces) {
        if (job.Cancelled()) {
            // Pending changes are flushed so the sink still gets every run found before the
            // cancel.
            merger.Flush();
            result.cancelled = true;
            return result;
        }
        const std::size_t n = static_cast<std::size_t>(p.end - p.start);
        job.Add(n);
        const auto hashA = a.KnownHash(p);
        const auto hashB = b.KnownHash(p);
        // Both hashes known and equal: the piece counts as compared without reading either side.
        if (hashA && hashB && *hashA == *hashB) {
            ++result.piecesByHash;
            result.comparedBytes += n;
            continue;
        }
        // One side's bytes first: a live piece whose hash matches the other's stored one spares
        // the block's decompression.
        const bool bFirst = hashA && !hashB;
        DiffSide& first = bFirst ? b : a;
        DiffSide& second = bFirst ? a : b;
        const auto firstBytes = first.Bytes(p.start, n);
        const std::optional<std::uint64_t> secondHash = bFirst ? hashA : hashB;
        if (!firstBytes.empty() && secondHash && Hash(firstBytes) == *secondHash) {
            ++result.piecesByHash;
            result.comparedBytes += n;
            continue;
        }
        std::span<const std::uint8_t> secondBytes;
        // The second side is read only when the first gave bytes; otherwise the piece is already
        // not comparable.
        if (!firstBytes.empty()) secondBytes = second.Bytes(p.start, n);
        // A broken side ends the comparison, but only after the pending run reaches the sink.
        for (DiffSide* side : {&a, &b}) {
            if (!side->Error().empty()) {
                merger.Flush();
                result.error = side->Error();
                return result;
            }
        }
        if (firstBytes.empty() || secondBytes.empty()) {
            // The flush keeps the sink's reports in address order, with the pending run reported
            // before this piece.
            merger.Flush();
            // Names the side whose read came back empty: the first side's letter when the first
            // read failed, otherwise the second's.
            const char which = firstBytes.empty() ? (bFirst ? 'B' : 'A') : (bFirst ? 'A' : 'B');
            sink.OnNotCompared(p.start, n, which);
            result.notComparedBytes += n;
            continue;
        }
        ++result.piecesByBytes;
        result.comparedBytes += n;
        ForEachChangedRun(firstBytes, secondBytes,
                          [&](std::size_t offset, std::size_t length) { merger.Add(p.start + offset, length); });
    }
    // The last run is still pending after the final piece.
    merger.Flush();
    result.ok = true;
    return result;
}

}  // namespace kx::snapshot
