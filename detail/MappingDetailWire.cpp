/*
 * Encodes and decodes the frames of the mapping detail family: the fixed 24-byte request, chunks
 * of fixed 348-byte records, and the 12-byte done frame. Each encoder writes fields at the
 * header's fixed offsets through the wire helpers. Each decoder checks the frame type and exact
 * size first, then rejects any reserved bit or out-of-range word. It returns nullopt rather than a
 * partial value. A chunk is valid only if every record in it decodes, so one bad record makes
 * DecodeRecords drop the whole chunk.
 */
#include "detail/MappingDetailWire.h"

#include <algorithm>

namespace kx::detail_wire {

namespace {

using wire::GetU32;
using wire::GetU64;
using wire::PutU32;
using wire::PutU64;

// Record field offsets, as written down in the header.
namespace at {
// Byte offsets within one record. The static_assert below ties the path offset plus the text size
// to kRecordSize, so growing a field without moving the path fails to compile.
constexpr std::size_t kStart = 0;
constexpr std::size_t kEnd = 8;
constexpr std::size_t kOffset = 16;
constexpr std::size_t kInode = 24;
constexpr std::size_t kDevMajor = 32;
constexpr std::size_t kDevMinor = 36;
constexpr std::size_t kPermissions = 40;
constexpr std::size_t kHasFigures = 44;
constexpr std::size_t kRss = 48;
constexpr std::size_t kPss = 56;
constexpr std::size_t kPrivateDirty = 64;
constexpr std::size_t kSharedDirty = 72;
constexpr std::size_t kSwap = 80;
constexpr std::size_t kPath = 88;
}  // namespace at
static_assert(at::kPath + wire::kTextSize == kRecordSize);

// Bits of the record's permissions word. Any other bit set makes DecodeRecord refuse the record.
constexpr std::uint32_t kRead = 1;
constexpr std::uint32_t kWrite = 2;
constexpr std::uint32_t kExecute = 4;
constexpr std::uint32_t kShared = 8;
constexpr std::uint32_t kPermissionBits = kRead | kWrite | kExecute | kShared;

}  // namespace

std::vector<std::uint8_t> EncodeRequest(const Request& request)
{
    // Sized and zero-filled up front, so the writes below, at offsets 0 through 23, fill it
    // exactly.
    std::vector<std::uint8_t> body(kRequestSize);
    PutU32(body.data(), MsgMappingDetail);
    PutU32(body.data() + 4, request.pid);
    PutU64(body.data() + 8, request.address);
    PutU32(body.data() + 16, static_cast<std::uint32_t>(request.scope));
    // Only bit 0 is ever set, matching DecodeRequest's refusal of any other flag bit.
    PutU32(body.data() + 20, request.figures ? kFlagFigures : 0);
    return body;
}

std::optional<Request> DecodeRequest(std::span<const std::uint8_t> body)
{
    // Type and exact size are checked before any field is read, so every read below stays inside
    // the body.
    if (body.size() != kRequestSize || GetU32(body.data()) != MsgMappingDetail) return std::nullopt;
    const std::uint32_t scope = GetU32(body.data() + 16);
    const std::uint32_t flags = GetU32(body.data() + 20);
    // An unknown scope or a foreign flag is refused rather than narrowed. For example, flags 3
    // fails because bit 1 is left after masking off kFlagFigures.
    if (scope > static_cast<std::uint32_t>(Scope::kLabels) || (flags & ~kFlagFigures) != 0) return std::nullopt;
    Request request;
    request.pid = GetU32(body.data() + 4);
    request.address = GetU64(body.data() + 8);
    request.scope = static_cast<Scope>(scope);
    request.figures = (flags & kFlagFigures) != 0;
    return request;
}

// Fills every field of the 348-byte slot, turning the four booleans into permission bits.
void EncodeRecord(const MappingDetail& d, std::span<std::uint8_t, kRecordSize> out)
{
    std::uint8_t* p = out.data();
    PutU64(p + at::kStart, d.start);
    PutU64(p + at::kEnd, d.end);
    PutU64(p + at::kOffset, d.offset);
    PutU64(p + at::kInode, d.inode);
    PutU32(p + at::kDevMajor, d.devMajor);
    PutU32(p + at::kDevMinor, d.devMinor);
    PutU32(p + at::kPermissions,
           (d.read ? kRead : 0) | (d.write ? kWrite : 0) | (d.execute ? kExecute : 0) | (d.shared ? kShared : 0));
    // A record without figures still writes all five counters, taken from a default-constructed
    // MappingFigures, and marks them absent with 0 below.
    const MappingFigures figures = d.figures.value_or(MappingFigures{});
    PutU32(p + at::kHasFigures, d.figures ? 1 : 0);
    PutU64(p + at::kRss, figures.rss);
    PutU64(p + at::kPss, figures.pss);
    PutU64(p + at::kPrivateDirty, figures.privateDirty);
    PutU64(p + at::kSharedDirty, figures.sharedDirty);
    PutU64(p + at::kSwap, figures.swap);
    wire::EncodeText(d.path, p + at::kPath);
}

std::optional<MappingDetail> DecodeRecord(std::span<const std::uint8_t, kRecordSize> in)
{
    const std::uint8_t* p = in.data();
    // Validity checks come first, so no MappingDetail is built from a record that will be refused.
    const std::uint32_t permissions = GetU32(p + at::kPermissions);
    const std::uint32_t hasFigures = GetU32(p + at::kHasFigures);
    NameField path;
    if ((permissions & ~kPermissionBits) != 0 || hasFigures > 1 || !wire::DecodeText(p + at::kPath, path))
        return std::nullopt;
    MappingDetail d;
    d.start = GetU64(p + at::kStart);
    d.end = GetU64(p + at::kEnd);
    // A range with end at or below start is refused, so every decoded mapping spans at least one
    // byte.
    if (d.end <= d.start) return std::nullopt;
    d.offset = GetU64(p + at::kOffset);
    d.inode = GetU64(p + at::kInode);
    d.devMajor = GetU32(p + at::kDevMajor);
    d.devMinor = GetU32(p + at::kDevMinor);
    d.read = (permissions & kRead) != 0;
    d.write = (permissions & kWrite) != 0;
    d.execute = (permissions & kExecute) != 0;
    d.shared = (permissions & kShared) != 0;
    // Figures are set only when the word is 1. With 0, the counter fields are ignored whatever
    // they hold.
    if (hasFigures == 1) {
        d.figures = MappingFigures{GetU64(p + at::kRss), GetU64(p + at::kPss), GetU64(p + at::kPrivateDirty),
                                   GetU64(p + at::kSharedDirty), GetU64(p + at::kSwap)};
    }
    d.path = path.Str();
    return d;
}

std::vector<std::uint8_t> EncodeRecords(std::span<const MappingDetail> details)
{
    // At most kRecordsPerChunk records go into one body, and the header's count is this n, not
    // details.size(). For example, 400 details encode only their first 150, and the rest are not
    // encoded by this call.
    const std::size_t n = std::min(details.size(), kRecordsPerChunk);
    // A full chunk is 150 × 348 = 52200 bytes of records after the header, which the header's
    // static_assert keeps under 64 KiB.
    std::vector<std::uint8_t> body(wire::kChunkHeaderSize + n * kRecordSize);
    const auto header = wire::EncodeChunkHeader(MsgMappingRecords, static_cast<std::uint32_t>(n));
    std::copy(header.begin(), header.end(), body.begin());
    for (std::size_t i = 0; i < n; ++i) {
        EncodeRecord(details[i], std::span<std::uint8_t, kRecordSize>(
                                     body.data() + wire::kChunkHeaderSize + i * kRecordSize, kRecordSize));
    }
    return body;
}

std::optional<std::vector<MappingDetail>> DecodeRecords(std::span<const std::uint8_t> body)
{
    if (body.size() < wire::kChunkHeaderSize || GetU32(body.data()) != MsgMappingRecords) return std::nullopt;
    // n must not exceed the chunk limit and must match the body length exactly, so a truncated or
    // padded chunk is refused. For example, n = 2 needs the header plus 696 bytes. The limit is
    // checked before the multiplication.
    const std::uint32_t n = GetU32(body.data() + 4);
    if (n > kRecordsPerChunk || body.size() != wire::kChunkHeaderSize + std::size_t{n} * kRecordSize)
        return std::nullopt;
    std::vector<MappingDetail> details;
    details.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto record = DecodeRecord(std::span<const std::uint8_t, kRecordSize>(
            body.data() + wire::kChunkHeaderSize + std::size_t{i} * kRecordSize, kRecordSize));
        // One bad record refuses the whole chunk, and no partial list is returned.
        if (!record) return std::nullopt;
        details.push_back(std::move(*record));
    }
    return details;
}

std::array<std::uint8_t, kDoneSize> EncodeDone(const Done& done)
{
    std::array<std::uint8_t, kDoneSize> body{};
    PutU32(body.data(), MsgMappingDetailDone);
    PutU32(body.data() + 4, done.result);
    PutU32(body.data() + 8, done.count);
    return body;
}

std::optional<Done> DecodeDone(std::span<const std::uint8_t> body)
{
    if (body.size() != kDoneSize || GetU32(body.data()) != MsgMappingDetailDone) return std::nullopt;
    const std::uint32_t result = GetU32(body.data() + 4);
    // Only results 0 and 1 exist. The count is passed on without a range check; Ask compares it
    // with the records gathered.
    if (result > 1) return std::nullopt;
    return Done{result, GetU32(body.data() + 8)};
}

}  // namespace kx::detail_wire
