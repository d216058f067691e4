#pragma once

// The search family on the link: its bodies and their codec. This header is the one place where
// their layout is written down (integers little-endian, u32 unless marked u64, no padding).
//
// 0x0180 Search, client -> server                                 (exactly 72 + n bytes)
//    0 type, 4 version = 1, 8 pid, 12 scope kind (0 whole process, 1 range, 2 outside modules),
//   16 scope flags (bit 0 writable only, bit 1 executable only), 20 range start u64,
//   28 range size u64, 36 most hits u64 (at least 1), 44 pattern kind (0 bytes, 1 text,
//   2 value, 3 expression), 48 text encoding (0 cp932, 1 utf-8, 2 utf-16le) or value type
//   (0 int8, 1 uint8, 2 int16, ... 7 uint64, 8 float, 9 double), 52 pattern flags (bit 0 ignore
//   case, bit 1 big endian, bit 2 tolerance given), 56 alignment (1, 2, 4, 8),
//   60 tolerance (IEEE-754 double bits) u64, 68 n (<= 4096), 72 n bytes of pattern text (UTF-8
//   as typed)
//   Undefined flag bits must be zero. Another version is answered by a done frame, status 4.
// 0x0181 SearchResults, server -> client, any number, in address order    (exactly as counted)
//    0 type, 4 bytes done u64, 12 bytes to search u64, 20 n records, 24 records:
//      hit         0 kind = 1, 4 address u64, 12 length, 16 region base u64,
//                  24 context address u64, 32 c (<= 128), 36 c context bytes     (36 + c)
//      unreadable  0 kind = 2, 4 region base u64, 12 region size u64, 20 from u64      (28)
//   n may be 0: the chunk then only reports progress (sent at least every 250 ms).
// 0x8180 SearchDone, server -> client, last                         (exactly 48 + m bytes)
//    0 type, 4 status (0 ran, 1 busy: another job runs, 2 the process cannot be opened, 3 the
//   pattern does not compile, 4 malformed request), 8 flags (bit 0 cancelled, bit 1 capped),
//   12 hits u64, 20 bytes searched u64, 28 bytes to search u64, 36 unreadable regions,
//   40 reserved = 0, 44 m (<= 1024), 48 m bytes of message (UTF-8; why it failed)
// 0x0190 CancelJob ends the running search; its done frame still comes, flag bit 0 set.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "memory/Records.h"
#include "search/SearchPattern.h"
#include "search/SearchScope.h"
#include "search/Searcher.h"

namespace kx::search {

inline constexpr std::uint32_t kSearchVersion = 1;
inline constexpr std::size_t kSearchRequestHeaderSize = 72;
inline constexpr std::size_t kResultsHeaderSize = 24;
inline constexpr std::size_t kHitRecordHeaderSize = 36;
inline constexpr std::size_t kUnreadableRecordSize = 28;
inline constexpr std::size_t kDoneHeaderSize = 48;
inline constexpr std::size_t kMaxDoneMessage = 1024;
// A results chunk is sent once its records reach this size (or on time, or at the end).
inline constexpr std::size_t kResultsChunkTarget = 64 * 1024;

inline constexpr std::uint32_t kHitRecord = 1;
inline constexpr std::uint32_t kUnreadableRecord = 2;

enum class DoneStatus : std::uint32_t { kRan = 0, kBusy = 1, kNoProcess = 2, kBadPattern = 3, kMalformed = 4 };

struct SearchRequest {
    ProcessId pid = 0;
    SearchScope scope;
    PatternQuery pattern;
    std::uint64_t maxHits = kDefaultMaxHits;
    friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

using ResultRecord = std::variant<Hit, UnreadableRegion>;

struct ResultChunk {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::vector<ResultRecord> records;
};

struct SearchDone {
    DoneStatus status = DoneStatus::kRan;
    SearchSummary summary;  // summary.error carries the message
};

[[nodiscard]] std::vector<std::uint8_t> EncodeSearchRequest(const SearchRequest& request);
// nullopt for a body of another size, version or with a value out of its range.
[[nodiscard]] std::optional<SearchRequest> DecodeSearchRequest(std::span<const std::uint8_t> body);

// Builds one results chunk record by record.
class ResultChunkWriter {
public:
    ResultChunkWriter();
    void Add(const Hit& hit);
    void Add(const UnreadableRegion& region);
    [[nodiscard]] std::size_t Records() const { return records_; }
    [[nodiscard]] std::size_t Bytes() const { return body_.size(); }
    // The finished body; the writer starts afresh.
    [[nodiscard]] std::vector<std::uint8_t> Take(std::uint64_t done, std::uint64_t total);

private:
    std::vector<std::uint8_t> body_;
    std::uint32_t records_ = 0;
};

[[nodiscard]] std::optional<ResultChunk> DecodeResultChunk(std::span<const std::uint8_t> body);

[[nodiscard]] std::vector<std::uint8_t> EncodeSearchDone(const SearchDone& done);
[[nodiscard]] std::optional<SearchDone> DecodeSearchDone(std::span<const std::uint8_t> body);

}  // namespace kx::search
