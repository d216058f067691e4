#pragma once

// Block hashes over the link (flag bit 4): the server hashes ranges of a process where it runs,
// so comparing a snapshot with a peer's process moves 24 bytes per block instead of the block.
// The family's bodies, beside their codec (integers little-endian, u32 unless marked u64):
//
//   0x01B0 BlockHashes    0 type, 4 pid, 8 piece size (1..16 MiB), 12 n (1..4000),
//                         16 n x (start u64, length u64)                        exactly 16 + 16 n
//       Each range is hashed in pieces of the piece size from its start (the last one shorter).
//   0x01B1 HashChunk      0 type, 4 n, 8 n x (address u64, length u32, state u32, hash u64)
//                                                                               exactly 8 + 24 n
//       state 0: hash is the xxh3-64 of the piece's bytes; 1: the piece could not be read (hash 0).
//   0x81B0 HashesDone     0 type, 4 status, 8 pieces u64, 16 bytes hashed u64   exactly 24
//       status 0 done, 1 cancelled, 2 busy (another job of the peer's runs), 3 the process cannot
//       be opened, 4 a malformed request.
//
// The hashing is a job: chunks stream while it runs, a cancel (0x190) ends it early, and its
// done frame always comes last.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory/JobControl.h"
#include "memory/RangeReader.h"
#include "memory/Records.h"
#include "net/ServerFeature.h"
#include "snapshot/SnapshotDiff.h"

namespace kx {

class LocalMemorySource;
class RemoteMemorySource;
}

namespace kx::snapshot {

inline constexpr std::uint32_t kMaxHashPiece = std::uint32_t{1} << 24;
inline constexpr std::size_t kMaxHashRanges = 4000;

enum class HashStatus : std::uint32_t { kDone = 0, kCancelled = 1, kBusy = 2, kNoProcess = 3, kMalformed = 4 };

struct HashRequest {
    ProcessId pid = 0;
    std::uint32_t pieceSize = 0;
    std::vector<ByteRange> ranges;
};
struct HashDone {
    HashStatus status = HashStatus::kDone;
    std::uint64_t pieces = 0;
    std::uint64_t bytes = 0;
};

[[nodiscard]] std::vector<std::uint8_t> EncodeHashRequest(const HashRequest& request);
[[nodiscard]] std::optional<HashRequest> DecodeHashRequest(std::span<const std::uint8_t> body);
[[nodiscard]] std::vector<std::uint8_t> EncodeHashChunk(std::span<const RangeHash> pieces);
[[nodiscard]] std::optional<std::vector<RangeHash>> DecodeHashChunk(std::span<const std::uint8_t> body);
[[nodiscard]] std::vector<std::uint8_t> EncodeHashDone(const HashDone& done);
[[nodiscard]] std::optional<HashDone> DecodeHashDone(std::span<const std::uint8_t> body);

// Hashes ranges through a reader in pieces, handing each batch of results on; stops once
// cancelled. The server's job runs it.
[[nodiscard]] HashDone HashRanges(RangeReader& reader, std::span<const ByteRange> ranges, std::uint32_t pieceSize,
                                  const std::atomic<bool>& cancelled,
                                  const std::function<void(std::span<const RangeHash>)>& batch);

// The server's side of the family.
class BlockHashFeature final : public ServerFeature {
public:
    [[nodiscard]] std::uint32_t Flag() const override;
    [[nodiscard]] bool Handles(std::uint32_t type) const override;
    void OnRequest(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body,
                   const ServeContext& context) override;
};

// This machine's side: the ranges of process pid (each one piece of at most kMaxHashPiece)
// hashed by a few threads at once, each through a reader of its own, so that hashing costs no
// more than the reading. Results in the order of ranges; nullopt when cancelled (error empty) or
// with error; job.done grows by the bytes hashed.
[[nodiscard]] std::optional<std::vector<RangeHash>> HashHere(const LocalMemorySource& source, ProcessId pid,
                                                             std::span<const ByteRange> ranges, JobControl& job,
                                                             std::string& error);

// The client's side: the peer hashes ranges of its process pid (each range a piece of at most
// kMaxHashPiece), in as many requests as they need. nullopt with error when cancelled, refused
// or the link ended; job.done grows by the bytes hashed.
[[nodiscard]] std::optional<std::vector<RangeHash>> HashOnPeer(RemoteMemorySource& remote, ProcessId pid,
                                                               std::span<const ByteRange> ranges, JobControl& job,
                                                               std::string& error);

}  // namespace kx::snapshot
