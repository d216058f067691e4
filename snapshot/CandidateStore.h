#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "memory/Records.h"
#include "platform/UniqueFd.h"

namespace kx::snapshot {

// Where a value scan keeps what does not stay in memory: $XDG_CACHE_HOME/kestrelux, else
// ~/.cache/kestrelux. Empty when neither can be told.
[[nodiscard]] std::string UserCacheFolder();
// Creates the folder (and its parents) for this user alone; false with why.
[[nodiscard]] bool EnsureFolder(const std::string& folder, std::string& error);
// A new file in folder named PREFIX-PID-XXXXXX[SUFFIX], opened for reading and writing;
// invalid fd with why. Files of scans whose process has ended are removed first.
[[nodiscard]] UniqueFd CreateScanFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                                      std::string& path, std::string& error);

struct StoreLimits {
    // Bytes of runs kept in memory; beyond it, pages go compressed to a file in folder.
    std::size_t memoryBound = std::size_t{256} << 20;
    std::size_t pageBytes = std::size_t{1} << 20;
    std::string folder;  // empty: UserCacheFolder()
};

// A scan's candidates as runs: a start address and the values remembered for the slots that
// follow it a stride apart, packed, one run per stretch of consecutive slots (a new run where
// the candidates are not consecutive), not one object per candidate. Runs fill pages; pages
// beyond the memory bound are compressed into a file under the cache folder, which goes with the
// store.
class CandidateStore {
public:
    CandidateStore(std::size_t valueSize, std::uint32_t stride, StoreLimits limits);
    ~CandidateStore();
    CandidateStore(const CandidateStore&) = delete;
    CandidateStore& operator=(const CandidateStore&) = delete;

    // Adds a candidate after every one added so far (addresses ascending); false when a page
    // could not be put into the file (Error()).
    [[nodiscard]] bool Add(Address address, const std::uint8_t* value);
    // Runs in order: (start, count, packed values); false from the visitor stops the walk.
    // False when a page in the file could not be read back (Error()).
    using RunVisitor = std::function<bool(Address start, std::uint32_t count, const std::uint8_t* values)>;
    [[nodiscard]] bool ForEachRun(const RunVisitor& visit) const;

    [[nodiscard]] std::uint64_t Count() const { return count_; }
    [[nodiscard]] std::size_t ValueSize() const { return valueSize_; }
    [[nodiscard]] std::uint32_t Stride() const { return stride_; }
    // Bytes of runs held in memory now.
    [[nodiscard]] std::size_t HeldBytes() const { return held_; }
    // Bytes written to the file (compressed), and its path (empty while nothing spilled).
    [[nodiscard]] std::uint64_t SpilledBytes() const { return spilledBytes_; }
    [[nodiscard]] const std::string& SpillPath() const { return spillPath_; }
    [[nodiscard]] const std::string& Error() const { return error_; }

    // A run's header: start u64, count u32.
    static constexpr std::size_t kRunHeader = 12;

private:
    struct Page {
        std::vector<std::uint8_t> bytes;  // runs, while in memory
        bool spilled = false;
        std::uint64_t fileOffset = 0;
        std::uint32_t packedSize = 0;
        std::uint32_t rawSize = 0;
    };

    void CloseRun();
    [[nodiscard]] bool Spill(Page& page);
    [[nodiscard]] bool KeepWithinBound();

    std::size_t valueSize_;
    std::uint32_t stride_;
    StoreLimits limits_;
    std::vector<Page> pages_;
    bool runOpen_ = false;
    std::size_t runHeaderAt_ = 0;  // in the last page
    std::uint32_t runCount_ = 0;
    Address runNext_ = 0;  // the address that would continue the run
    std::uint64_t count_ = 0;
    std::size_t held_ = 0;
    std::uint64_t spilledBytes_ = 0;
    UniqueFd spill_;
    std::string spillPath_;
    mutable std::vector<std::uint8_t> scratch_;
    mutable std::string error_;
};

}  // namespace kx::snapshot
