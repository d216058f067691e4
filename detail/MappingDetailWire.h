#pragma once

// The mapping detail family of the link (hello-ack flag bit 5): the kernel's account of a
// process's mappings, asked of the serving machine. This header is the one place where its
// layout is written down. Integers are little-endian u32 unless marked u64; no padding.
//
//   0x01C0 MappingDetail      0 type, 4 pid, 8 address u64, 16 scope, 20 flags          24 bytes
//                               scope 0: the mapping holding address; 1: every mapping of the
//                               process; 2: every mapping whose path is a pseudo-path in
//                               brackets (the labels of a walk). address is 0 for scopes 1, 2.
//                               flags bit 0: with the memory figures (smaps); the others are 0.
//   0x01C1 MappingRecords     0 type, 4 n, 8 n records                   (exactly 8 + 348 n)
//   0x81C0 MappingDetailDone  0 type, 4 result, 8 records sent                       12 bytes
//                               result 1: every record was sent; 0: the process cannot be
//                               opened, nothing is mapped at address, or the kernel keeps no
//                               such detail (a malformed request is answered so too).
//
//   record (348): 0 start u64, 8 end u64, 16 file offset u64, 24 inode u64, 32 device major,
//                 36 device minor, 40 permissions (bit 0 read, 1 write, 2 execute, 3 shared;
//                 the others 0), 44 figures (1: the five below are the kernel's; 0: none, and
//                 they are 0), 48 rss u64, 56 pss u64, 64 private dirty u64, 72 shared dirty u64,
//                 80 swap u64 (the five in KiB), 88 path[260] (as the kernel shows it; a longer
//                 path is cut at 259 bytes, as the region records cut names)
//
// Answered in order with the classic requests, on the connection's thread: records in chunks of
// at most kRecordsPerChunk, then the done frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "memory/MappingDetail.h"
#include "memory/Records.h"
#include "net/Wire.h"

namespace kx::detail_wire {

inline constexpr std::uint32_t MsgMappingRecords = MsgMappingDetail + 1;
inline constexpr std::uint32_t MsgMappingDetailDone = MsgMappingDetailReply;

inline constexpr std::size_t kRequestSize = 24;
inline constexpr std::size_t kRecordSize = 348;
inline constexpr std::size_t kDoneSize = 12;
inline constexpr std::size_t kRecordsPerChunk = 150;
static_assert(kRecordSize == 8 * 4 + 4 * 4 + 8 * 5 + wire::kTextSize);
static_assert(wire::kChunkHeaderSize + kRecordsPerChunk * kRecordSize < 64 * 1024);

enum class Scope : std::uint32_t { kOne = 0, kAll = 1, kLabels = 2 };
inline constexpr std::uint32_t kFlagFigures = 1;

struct Request {
    ProcessId pid = 0;
    Address address = 0;
    Scope scope = Scope::kOne;
    bool figures = false;
    friend bool operator==(const Request&, const Request&) = default;
};

struct Done {
    std::uint32_t result = 0;
    std::uint32_t count = 0;
};

[[nodiscard]] std::vector<std::uint8_t> EncodeRequest(const Request& request);
// nullopt for a body of another size, an unknown scope or a flag bit that is not ours.
[[nodiscard]] std::optional<Request> DecodeRequest(std::span<const std::uint8_t> body);

void EncodeRecord(const MappingDetail& detail, std::span<std::uint8_t, kRecordSize> out);
// nullopt for a path without its terminator, reserved permission bits, a figures word other than
// 0 or 1, or an end not above the start.
[[nodiscard]] std::optional<MappingDetail> DecodeRecord(std::span<const std::uint8_t, kRecordSize> in);

// One chunk body holding the records (at most kRecordsPerChunk of them).
[[nodiscard]] std::vector<std::uint8_t> EncodeRecords(std::span<const MappingDetail> details);
// nullopt when the body is not exactly a chunk of well-formed records.
[[nodiscard]] std::optional<std::vector<MappingDetail>> DecodeRecords(std::span<const std::uint8_t> body);

[[nodiscard]] std::array<std::uint8_t, kDoneSize> EncodeDone(const Done& done);
[[nodiscard]] std::optional<Done> DecodeDone(std::span<const std::uint8_t> body);

}  // namespace kx::detail_wire
