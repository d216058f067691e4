#pragma once

// The ranged read (hello-ack flag bit 1, peer_flag::kRangedRead): a few rows of a process read
// again without the whole region, for the live view and the inspector. Bodies (offset: field;
// little-endian u32 unless marked u64):
//
//   0x0170 ReadRange      0 type, 4 pid, 8 address u64, 16 length         exactly 20 bytes
//                         length 1 .. kMaxRangeRead (1 MiB)
//   0x0171 RangeData      0 type, 4 n, 8 n bytes                          exactly 8 + n
//   0x8170 ReadRangeDone  0 type, 4 result                                exactly 8 bytes
//
// The server reads the range whole or not at all: result 1 follows one RangeData frame holding
// exactly the length asked for; result 0 (no such process, a byte that cannot be read, a range
// past the end of the address space, a length of 0 or above the bound) follows no data frame.
// A body of any other size is malformed and gets no answer. It is answered in order with the
// other requests.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "memory/Records.h"

namespace kx::wire {

inline constexpr std::size_t kReadRangeSize = 20;
inline constexpr std::size_t kRangeDataHeaderSize = 8;
inline constexpr std::uint32_t kMaxRangeRead = 1u << 20;

struct ReadRangeRequest {
    ProcessId pid = 0;
    Address address = 0;
    std::uint32_t length = 0;
};

[[nodiscard]] std::vector<std::uint8_t> EncodeReadRange(const ReadRangeRequest& request);
// nullopt for a body of the wrong size or type; the length is not checked here.
[[nodiscard]] std::optional<ReadRangeRequest> DecodeReadRange(std::span<const std::uint8_t> body);
// Whether a server serves the request: a length in 1 .. kMaxRangeRead and no wrap past 2^64.
[[nodiscard]] bool RangeReadable(const ReadRangeRequest& request);

// A RangeData body with room for n bytes after its header (filled by the caller).
[[nodiscard]] std::vector<std::uint8_t> MakeRangeData(std::uint32_t n);
// The bytes of a RangeData body (a view into body); nullopt when n disagrees with the size.
[[nodiscard]] std::optional<std::span<const std::uint8_t>> DecodeRangeData(std::span<const std::uint8_t> body);

}  // namespace kx::wire
