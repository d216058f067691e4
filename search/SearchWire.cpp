/*
 * Encodes and decodes the search family's bodies in the layout written in SearchWire.h: the
 * request sent to the server, the results chunks and the done frame that come back. Encoders
 * append the fields in a fixed order through little-endian helpers. Decoders check the type, the
 * exact size, the counts, and every enum and flag against its range before building a value, and
 * return nullopt on any mismatch instead of a partial result. ResultChunkWriter keeps a zeroed
 * header, appends records behind it, and fills the header in Take, after which it starts over.
 */
#include "search/SearchWire.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "net/Wire.h"

namespace kx::search {

namespace {

using kx::wire::GetU32;
using kx::wire::GetU64;
using kx::wire::PutU32;
using kx::wire::PutU64;

// Scope, pattern and done flags each live in their own word, so bit numbers repeat between groups.
// Each *Flags mask lets a decoder refuse undefined bits.
constexpr std::uint32_t kWritableOnly = 1u << 0;
constexpr std::uint32_t kExecutableOnly = 1u << 1;
constexpr std::uint32_t kScopeFlags = kWritableOnly | kExecutableOnly;
constexpr std::uint32_t kIgnoreCase = 1u << 0;
constexpr std::uint32_t kBigEndian = 1u << 1;
constexpr std::uint32_t kToleranceGiven = 1u << 2;
constexpr std::uint32_t kPatternFlags = kIgnoreCase | kBigEndian | kToleranceGiven;
constexpr std::uint32_t kCancelled = 1u << 0;
constexpr std::uint32_t kCapped = 1u << 1;
constexpr std::uint32_t kDoneFlags = kCancelled | kCapped;
// The number of DoneStatus values, used to bound the status on decode.
constexpr std::uint32_t kDoneStatusCount = 5;

// These asserts tie the size constants to the literal offsets passed to GetU32 and GetU64 below,
// so a size change without matching offsets fails to compile.
static_assert(kSearchRequestHeaderSize == 72);
static_assert(kResultsHeaderSize == 24);
static_assert(kHitRecordHeaderSize == 36 && kUnreadableRecordSize == 28);
static_assert(kDoneHeaderSize == 48);
static_assert(kContextMost <= 128, "the hit record's context fits the layout");

// The vector grows first and the value is then written at the old end, so no separate byte buffer
// is needed.
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    const std::size_t at = out.size();
    out.resize(at + 4);
    PutU32(out.data() + at, v);
}

void AppendU64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    const std::size_t at = out.size();
    out.resize(at + 8);
    PutU64(out.data() + at, v);
}

}  // namespace

std::vector<std::uint8_t> EncodeSearchRequest(const SearchRequest& r)
{
    std::vector<std::uint8_t> out;
    // Reserves exactly the final size: 72 header bytes plus the pattern text.
    out.reserve(kSearchRequestHeaderSize + r.pattern.text.size());
    AppendU32(out, MsgSearch);
    AppendU32(out, kSearchVersion);
    AppendU32(out, r.pid);
    AppendU32(out, static_cast<std::uint32_t>(r.scope.kind));
    AppendU32(out, (r.scope.writableOnly ? kWritableOnly : 0u) | (r.scope.executableOnly ? kExecutableOnly : 0u));
    AppendU64(out, r.scope.start);
    AppendU64(out, r.scope.size);
    AppendU64(out, r.maxHits);
    AppendU32(out, static_cast<std::uint32_t>(r.pattern.kind));
    const bool typed = r.pattern.kind == PatternKind::kValue;
    // A single slot carries the value type for value patterns and the encoding for all other
    // kinds. The decoder splits it the same way.
    AppendU32(out, typed ? static_cast<std::uint32_t>(r.pattern.type) : static_cast<std::uint32_t>(r.pattern.encoding));
    AppendU32(out, (r.pattern.ignoreCase ? kIgnoreCase : 0u) | (r.pattern.bigEndian ? kBigEndian : 0u) |
                       (r.pattern.tolerance ? kToleranceGiven : 0u));
    AppendU32(out, r.pattern.alignment);
    // The tolerance travels as raw double bits. When it is absent, zero bits are sent and flag bit
    // 2 stays clear, so the decoder leaves the tolerance empty.
    AppendU64(out, std::bit_cast<std::uint64_t>(r.pattern.tolerance.value_or(0.0)));
    AppendU32(out, static_cast<std::uint32_t>(r.pattern.text.size()));
    out.insert(out.end(), r.pattern.text.begin(), r.pattern.text.end());
    return out;
}

std::optional<SearchRequest> DecodeSearchRequest(std::span<const std::uint8_t> body)
{
    if (body.size() < kSearchRequestHeaderSize) return std::nullopt;
    const std::uint8_t* b = body.data();
    // n is read before the type check because the exact-size test needs it. The 72-byte minimum
    // checked above makes offset 68 readable.
    const std::uint32_t n = GetU32(b + 68);
    // The size must match exactly, so trailing bytes or short text are refused. With n = 5 the
    // body must be 77 bytes.
    if (GetU32(b) != MsgSearch || GetU32(b + 4) != kSearchVersion || n > kMaxPatternText ||
        body.size() != kSearchRequestHeaderSize + n) {
        return std::nullopt;
    }
    SearchRequest r;
    r.pid = GetU32(b + 8);
    const std::uint32_t scopeKind = GetU32(b + 12);
    const std::uint32_t scopeFlags = GetU32(b + 16);
    const std::uint32_t kind = GetU32(b + 44);
    const std::uint32_t typeOrEncoding = GetU32(b + 48);
    const std::uint32_t flags = GetU32(b + 52);
    // Each enum is bounded by its count, and any undefined flag bit rejects the body.
    if (scopeKind >= kScopeKindCount || (scopeFlags & ~kScopeFlags) != 0 || kind >= kPatternKindCount ||
        (flags & ~kPatternFlags) != 0) {
        return std::nullopt;
    }
    r.scope.kind = static_cast<ScopeKind>(scopeKind);
    r.scope.writableOnly = (scopeFlags & kWritableOnly) != 0;
    r.scope.executableOnly = (scopeFlags & kExecutableOnly) != 0;
    r.scope.start = GetU64(b + 20);
    r.scope.size = GetU64(b + 28);
    r.maxHits = GetU64(b + 36);
    // The layout requires at least one hit, so a zero cap is refused.
    if (r.maxHits == 0) return std::nullopt;
    r.pattern.kind = static_cast<PatternKind>(kind);
    if (r.pattern.kind == PatternKind::kValue) {
        if (typeOrEncoding >= kValueTypeCount) return std::nullopt;
        r.pattern.type = static_cast<ValueType>(typeOrEncoding);
    } else {
        if (typeOrEncoding >= kEncodingCount) return std::nullopt;
        r.pattern.encoding = static_cast<TextEncoding>(typeOrEncoding);
    }
    r.pattern.ignoreCase = (flags & kIgnoreCase) != 0;
    r.pattern.bigEndian = (flags & kBigEndian) != 0;
    r.pattern.alignment = GetU32(b + 56);
    // Without the flag, the tolerance keeps SearchRequest's default and the wire bits are ignored.
    if ((flags & kToleranceGiven) != 0) r.pattern.tolerance = std::bit_cast<double>(GetU64(b + 60));
    // The pattern text is copied byte for byte, with no check of its encoding.
    r.pattern.text.assign(reinterpret_cast<const char*>(b + kSearchRequestHeaderSize), n);
    return r;
}

ResultChunkWriter::ResultChunkWriter()
{
    // The 24 header bytes start as zeros and are filled only in Take.
    body_.resize(kResultsHeaderSize);
}

void ResultChunkWriter::Add(const Hit& hit)
{
    // Context longer than kContextMost is cut, and the kept count c is written so the decoder
    // knows the record's length (36 + c).
    const std::size_t c = std::min(hit.context.size(), kContextMost);
    AppendU32(body_, kHitRecord);
    AppendU64(body_, hit.address);
    AppendU32(body_, hit.length);
    AppendU64(body_, hit.regionBase);
    AppendU64(body_, hit.contextAddress);
    AppendU32(body_, static_cast<std::uint32_t>(c));
    body_.insert(body_.end(), hit.context.begin(), hit.context.begin() + static_cast<std::ptrdiff_t>(c));
    ++records_;
}

void ResultChunkWriter::Add(const UnreadableRegion& region)
{
    AppendU32(body_, kUnreadableRecord);
    AppendU64(body_, region.base);
    AppendU64(body_, region.size);
    AppendU64(body_, region.at);
    ++records_;
}

std::vector<std::uint8_t> ResultChunkWriter::Take(std::uint64_t done, std::uint64_t total)
{
    // The body is moved out and then rebuilt from scratch, so the writer can be reused right away
    // and Bytes() reads 24 again.
    std::vector<std::uint8_t> out = std::move(body_);
    PutU32(out.data(), MsgSearchResults);
    PutU64(out.data() + 4, done);
    PutU64(out.data() + 12, total);
    PutU32(out.data() + 20, records_);
    body_.assign(kResultsHeaderSize, 0);
    records_ = 0;
    return out;
}

std::optional<ResultChunk> DecodeResultChunk(std::span<const std::uint8_t> body)
{
    if (body.size() < kResultsHeaderSize || GetU32(body.data()) != MsgSearchResults) return std::nullopt;
    ResultChunk chunk;
    chunk.done = GetU64(body.data() + 4);
    chunk.total = GetU64(body.data() + 12);
    const std::uint32_t n = GetU32(body.data() + 20);
    // Every record takes at least 28 bytes: a count the body cannot hold is refused before any
    // room is made for it.
    if (n > (body.size() - kResultsHeaderSize) / kUnreadableRecordSize) return std::nullopt;
    chunk.records.reserve(n);
    std::size_t at = kResultsHeaderSize;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t left = body.size() - at;
        // Every record needs at least its kind word before anything else is read.
        if (left < 4) return std::nullopt;
        const std::uint8_t* r = body.data() + at;
        const std::uint32_t kind = GetU32(r);
        if (kind == kHitRecord) {
            if (left < kHitRecordHeaderSize) return std::nullopt;
            const std::uint32_t c = GetU32(r + 32);
            // c must stay within 128 and fit in the bytes left. With left = 40 and c = 8, only 4
            // bytes follow the header, so the body is refused.
            if (c > kContextMost || left - kHitRecordHeaderSize < c) return std::nullopt;
            Hit hit;
            hit.address = GetU64(r + 4);
            hit.length = GetU32(r + 12);
            hit.regionBase = GetU64(r + 16);
            hit.contextAddress = GetU64(r + 24);
            hit.context.assign(r + kHitRecordHeaderSize, r + kHitRecordHeaderSize + c);
            chunk.records.emplace_back(std::move(hit));
            at += kHitRecordHeaderSize + c;
        } else if (kind == kUnreadableRecord) {
            if (left < kUnreadableRecordSize) return std::nullopt;
            // The fields are read in wire order: region base, region size, then the address where
            // reading failed.
            chunk.records.emplace_back(UnreadableRegion{GetU64(r + 4), GetU64(r + 12), GetU64(r + 20)});
            at += kUnreadableRecordSize;
        } else {
            return std::nullopt;
        }
    }
    // Bytes left over after the n counted records make the body invalid.
    if (at != body.size()) return std::nullopt;
    return chunk;
}

std::vector<std::uint8_t> EncodeSearchDone(const SearchDone& done)
{
    const SearchSummary& s = done.summary;
    // The message is cut to 1024 bytes, the most the decoder accepts.
    const std::size_t m = std::min(s.error.size(), kMaxDoneMessage);
    std::vector<std::uint8_t> out;
    out.reserve(kDoneHeaderSize + m);
    AppendU32(out, MsgSearchDone);
    AppendU32(out, static_cast<std::uint32_t>(done.status));
    AppendU32(out, (s.cancelled ? kCancelled : 0u) | (s.capped ? kCapped : 0u));
    AppendU64(out, s.hits);
    AppendU64(out, s.bytesSearched);
    AppendU64(out, s.bytesToSearch);
    AppendU32(out, s.unreadable);
    // The reserved word is written as zero, and the decoder refuses any other value.
    AppendU32(out, 0);
    AppendU32(out, static_cast<std::uint32_t>(m));
    out.insert(out.end(), s.error.begin(), s.error.begin() + static_cast<std::ptrdiff_t>(m));
    return out;
}

std::optional<SearchDone> DecodeSearchDone(std::span<const std::uint8_t> body)
{
    if (body.size() < kDoneHeaderSize) return std::nullopt;
    const std::uint8_t* b = body.data();
    // m is read early because the exact-size check depends on it.
    const std::uint32_t m = GetU32(b + 44);
    const std::uint32_t status = GetU32(b + 4);
    const std::uint32_t flags = GetU32(b + 8);
    // The status must be below 5, flags may use only bits 0–1, and the body must be exactly 48 + m
    // bytes.
    if (GetU32(b) != MsgSearchDone || status >= kDoneStatusCount || (flags & ~kDoneFlags) != 0 ||
        GetU32(b + 40) != 0 || m > kMaxDoneMessage || body.size() != kDoneHeaderSize + m) {
        return std::nullopt;
    }
    SearchDone done;
    done.status = static_cast<DoneStatus>(status);
    done.summary.cancelled = (flags & kCancelled) != 0;
    done.summary.capped = (flags & kCapped) != 0;
    done.summary.hits = GetU64(b + 12);
    done.summary.bytesSearched = GetU64(b + 20);
    done.summary.bytesToSearch = GetU64(b + 28);
    done.summary.unreadable = GetU32(b + 36);
    done.summary.error.assign(reinterpret_cast<const char*>(b + kDoneHeaderSize), m);
    return done;
}

}  // namespace kx::search
