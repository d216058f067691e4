#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/JobControl.h"
#include "memory/RangeReader.h"
#include "memory/Records.h"
#include "snapshot/SnapshotFile.h"

namespace kx::snapshot {

// Half-open [start, end).
struct ByteRange {
    Address start = 0;
    Address end = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A hash of a live range computed where the process runs (a peer): the range, and its hash or
// nothing when it could not be read.
struct RangeHash {
    ByteRange range;
    std::optional<std::uint64_t> hash;
};

// One side of a comparison: a snapshot file or a live process.
class DiffSide {
public:
    virtual ~DiffSide() = default;
    [[nodiscard]] virtual std::span<const RegionEntry> Regions() const = 0;
    [[nodiscard]] virtual std::span<const ModuleEntry> Modules() const = 0;
    // The ranges whose bytes this side holds, ascending and disjoint.
    [[nodiscard]] virtual std::vector<ByteRange> Extents() const = 0;
    // Where a piece starting at address must end at the latest (a block's end).
    [[nodiscard]] virtual Address PieceEnd(Address address) const;
    // The hash of exactly [start, end) when the side knows it without reading the bytes.
    [[nodiscard]] virtual std::optional<std::uint64_t> KnownHash(ByteRange range) const;
    // Whether the side learns hashes ahead, where that saves moving bytes (a peer hashes them).
    [[nodiscard]] virtual bool HashesAhead() const;
    // Learns the hashes of these ranges, adding the bytes hashed to job.done and stopping once
    // job is cancelled; false when cancelled or on an error (Error()).
    [[nodiscard]] virtual bool Prepare(std::span<const ByteRange> ranges, JobControl& job);
    // The bytes of [start, start + n), valid until the next call; empty when they cannot be read.
    [[nodiscard]] virtual std::span<const std::uint8_t> Bytes(Address start, std::size_t n) = 0;
    // Set when the side is broken (a damaged file), not merely unreadable at a place: the
    // comparison then fails instead of going on.
    [[nodiscard]] virtual const std::string& Error() const = 0;
};

// A snapshot file's side: its saved bytes, cut at its blocks, each block's hash known.
class SnapshotSide final : public DiffSide {
public:
    explicit SnapshotSide(std::shared_ptr<const SnapshotFile> file);

    [[nodiscard]] std::span<const RegionEntry> Regions() const override { return regions_; }
    [[nodiscard]] std::span<const ModuleEntry> Modules() const override { return file_->Modules(); }
    [[nodiscard]] std::vector<ByteRange> Extents() const override;
    [[nodiscard]] Address PieceEnd(Address address) const override;
    [[nodiscard]] std::optional<std::uint64_t> KnownHash(ByteRange range) const override;
    [[nodiscard]] std::span<const std::uint8_t> Bytes(Address start, std::size_t n) override;
    [[nodiscard]] const std::string& Error() const override { return error_; }

private:
    std::shared_ptr<const SnapshotFile> file_;
    std::vector<RegionEntry> regions_;
    SnapshotBlockReader reader_;
    std::vector<std::uint8_t> joined_;
    std::string error_;
};

// Hashes live ranges where the process is (a peer's job); nullopt when cancelled or failed.
using RangeHasher = std::function<std::optional<std::vector<RangeHash>>(std::span<const ByteRange>, JobControl&,
                                                                        std::string& error)>;

// A live process's side: its walk and a reader of its memory; with a hasher, the ranges the
// other side knows hashes of are hashed where the process runs.
class LiveSide final : public DiffSide {
public:
    LiveSide(std::vector<RegionEntry> regions, std::vector<ModuleEntry> modules, std::unique_ptr<RangeReader> reader,
             RangeHasher hasher = {});

    [[nodiscard]] std::span<const RegionEntry> Regions() const override { return regions_; }
    [[nodiscard]] std::span<const ModuleEntry> Modules() const override { return modules_; }
    [[nodiscard]] std::vector<ByteRange> Extents() const override;
    [[nodiscard]] std::optional<std::uint64_t> KnownHash(ByteRange range) const override;
    [[nodiscard]] bool HashesAhead() const override;
    [[nodiscard]] bool Prepare(std::span<const ByteRange> ranges, JobControl& job) override;
    [[nodiscard]] std::span<const std::uint8_t> Bytes(Address start, std::size_t n) override;
    [[nodiscard]] const std::string& Error() const override { return error_; }

private:
    std::vector<RegionEntry> regions_;
    std::vector<ModuleEntry> modules_;
    std::unique_ptr<RangeReader> reader_;
    RangeHasher hasher_;
    std::vector<RangeHash> hashes_;  // ascending by start
    std::vector<std::uint8_t> buffer_;
    std::string error_;
};

enum class MapChange : char { kAdded = '+', kRemoved = '-', kChanged = '~' };

// Takes a comparison's findings in order: the map (modules, then regions, each ascending), then
// the changed byte ranges ascending with adjacent changed bytes merged.
class DiffSink {
public:
    virtual ~DiffSink() = default;
    // The entry of B for added and changed, of A for removed.
    virtual void OnModule(MapChange change, const ModuleEntry& entry) = 0;
    virtual void OnRegion(MapChange change, const RegionEntry& entry) = 0;
    virtual void OnBytes(Address start, Address length) = 0;
    // A range both sides should hold that one of them could not read (a live region that went
    // away meanwhile): said, never taken as equal or changed.
    virtual void OnNotCompared(Address start, Address length, char side) = 0;
};

struct DiffResult {
    bool ok = false;
    bool cancelled = false;
    std::string error;  // one line when !ok and not cancelled
    std::uint64_t mapChanges = 0;
    std::uint64_t changedRanges = 0;
    std::uint64_t changedBytes = 0;
    std::uint64_t comparedBytes = 0;
    std::uint64_t notComparedBytes = 0;
    std::uint64_t piecesByHash = 0;  // pieces found equal by their hashes alone
    std::uint64_t piecesByBytes = 0;

    [[nodiscard]] bool Differ() const { return mapChanges != 0 || changedRanges != 0; }
};

// The map differences alone: by start, modules then regions.
void CompareMaps(std::span<const ModuleEntry> modulesA, std::span<const RegionEntry> regionsA,
                 std::span<const ModuleEntry> modulesB, std::span<const RegionEntry> regionsB, DiffSink& sink,
                 DiffResult& result);

// The bytes both sides hold, piece by piece (a window at a time, cut at the blocks of a snapshot
// side): a piece whose hashes match is equal without reading the snapshot's block; otherwise both
// are read and compared byte by byte.
[[nodiscard]] DiffResult Compare(DiffSide& a, DiffSide& b, DiffSink& sink, JobControl& job);

// Where the bytes of two equally long spans differ: runs of changed bytes as (offset, length).
void ForEachChangedRun(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                       const std::function<void(std::size_t, std::size_t)>& run);

// The largest piece compared at once on live sides.
inline constexpr std::size_t kDiffWindow = std::size_t{1} << 20;

}  // namespace kx::snapshot
