#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memory/Records.h"

namespace kx::search {

// How the bytes handed to a scan end.
enum class ScanEnd {
    kMore,       // more bytes of the region follow: a hit that might need them waits for them
    kFlush,      // no more bytes will come, but the region goes on (a read failed): report what is whole
    kRegionEnd,  // the region ends here
};

// One scan over a buffer of one region's bytes.
struct ScanInput {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    Address address = 0;       // of bytes[0]
    std::size_t from = 0;      // the first start not yet decided; bytes before it are context
    bool atRegionStart = false;  // bytes[0] is the region's first byte
    ScanEnd end = ScanEnd::kMore;
    // With kMore, a hit is reported only when this many bytes after it are in the buffer too
    // (its context); otherwise it waits for the next scan.
    std::size_t keepAfter = 0;
    const std::atomic<bool>* cancelled = nullptr;  // checked between hits of a slow matcher
};

struct ScanResult {
    // The first start whose outcome is not known yet: the next scan begins there. With kFlush
    // and kRegionEnd every start is decided.
    std::size_t decided = 0;
    bool stopped = false;  // the hit callback said stop
    std::string error;     // the matcher failed (an expression that needs too much work)
};

// A hit's offset in the buffer and its length; false stops the scan.
using HitFound = std::function<bool(std::size_t offset, std::size_t length)>;

// Per-search state of a matcher (an expression's match data and JIT stack): one per thread.
class Scanner {
public:
    virtual ~Scanner() = default;
    // Reports every hit starting at or after input.from, in address order, then says where the
    // next scan must begin.
    [[nodiscard]] virtual ScanResult Scan(const ScanInput& input, const HitFound& found) = 0;
};

enum class MatcherKind { kFixed, kMasked, kFloat, kExpression };

// A compiled pattern, shared read-only by every search that uses it.
class Matcher {
public:
    virtual ~Matcher() = default;
    [[nodiscard]] virtual MatcherKind Kind() const = 0;
    // The longest hit (bytes); a scan keeps that much less one from a window for the next.
    [[nodiscard]] virtual std::size_t LongestHit() const = 0;
    // Bytes before a start the matcher may look at (an expression's lookbehind).
    [[nodiscard]] virtual std::size_t LookBehind() const { return 0; }
    [[nodiscard]] virtual std::unique_ptr<Scanner> NewScanner() const = 0;
};

// Fixed bytes, found with memmem; overlapping hits all count.
[[nodiscard]] std::shared_ptr<const Matcher> MakeFixedMatcher(std::vector<std::uint8_t> bytes, std::uint32_t alignment);
// Bytes under masks (a byte b matches position i when (b & mask[i]) == value[i]): wildcards
// (mask 0) and ASCII letters of either case (mask 0xDF). A fixed byte is looked for with memchr
// and the rest checked around it. Needs at least one position with a nonzero mask.
[[nodiscard]] std::shared_ptr<const Matcher> MakeMaskedMatcher(std::vector<std::uint8_t> value,
                                                               std::vector<std::uint8_t> mask,
                                                               std::uint32_t alignment);
// A float or double (size 4 or 8) within [low, high]; NaN never matches.
[[nodiscard]] std::shared_ptr<const Matcher> MakeFloatMatcher(std::size_t size, bool bigEndian, double low,
                                                              double high, std::uint32_t alignment);

// The longest hit an expression reports. A longer one is not found: the scan keeps at most this
// much of an unfinished match from one window for the next.
inline constexpr std::size_t kMaxExpressionHit = std::size_t{1} << 20;

}  // namespace kx::search
