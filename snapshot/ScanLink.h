#pragma once

// Value scans over the link (flag bit 3): the server scans its process and keeps the candidates
// in a session of its own; the client moves only counts and the rows it shows. The family's
// bodies, beside their codec (integers little-endian, u32 unless marked u64; f64 as its IEEE bits):
//
//   0x01A0 ScanFirst     0 type, 4 pid, 8 value type (0 int8 .. 9 double, the order of
//                        ValueType), 12 alignment (0 natural, 1, 2, 4, 8), 16 first kind (0 value,
//                        1 range, 2 unknown), 20 flags (bit 0: writable regions only; other bits
//                        zero), 24 tolerance f64, 32 value u64, 40 range end u64       exactly 48
//   0x01A1 ScanChunk     0 type, 4 what:  1 progress: 8 done u64, 16 total u64        exactly 24
//                                         2 unreadable: 8 n, 12 n x (start u64, end u64)
//                                                                              exactly 12 + 16 n
//   0x81A0 ScanDone      0 type, 4 status, 8 session u64, 16 candidates u64, 24 bytes scanned u64,
//                        32 lost u64                                                    exactly 40
//       status 0 done, 1 cancelled, 2 busy (a job of the peer's or the session's own runs),
//       3 the process cannot be opened, 4 a malformed request, 5 no such session, 6 the scan
//       failed on the server (its cache folder)
//   0x01A2 ScanNext      0 type, 4 next kind (0 = .. 9 decreased by, the order of NextKind),
//                        8 session u64, 16 value u64                                    exactly 24
//   0x01A3 ScanChunk     as 0x01A1
//   0x81A2 ScanDone      as 0x81A0
//   0x01A4 ScanRows      0 type, 4 count (1..10000), 8 session u64, 16 first u64       exactly 24
//   0x01A5 RowsChunk     0 type, 4 n, 8 n x (address u64, stored u64, now u64, flags (bit 0: now
//                        was read))                                             exactly 8 + 28 n
//   0x81A4 RowsDone      0 type, 4 status, 8 candidates u64                             exactly 16
//   0x01A6 ScanEnd       0 type, 4 zero, 8 session u64                                  exactly 16
//   0x81A6 ScanEnded     0 type, 4 status                                                exactly 8
//
// First and next scans are jobs (progress chunks while they run, a cancel ends them, the done
// frame comes last); rows and end are answered in order with the other requests. A session
// belongs to the connection that began it: a new first scan from it ends its earlier session,
// and the server keeps at most kMaxScanSessions, ending the least recently used.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "net/ServerFeature.h"
#include "snapshot/ScanSession.h"

namespace kx::snapshot {

inline constexpr std::size_t kMaxScanSessions = 16;
inline constexpr std::uint32_t kMaxRowsPerRequest = 10000;
// What a served session keeps in memory before it spills to the server's cache folder.
inline constexpr std::size_t kServedMemoryBound = std::size_t{64} << 20;

inline constexpr std::uint32_t MsgScanFirst = 0x1A0;
inline constexpr std::uint32_t MsgScanFirstChunk = 0x1A1;
inline constexpr std::uint32_t MsgScanFirstDone = 0x81A0;
inline constexpr std::uint32_t MsgScanNext = 0x1A2;
inline constexpr std::uint32_t MsgScanNextChunk = 0x1A3;
inline constexpr std::uint32_t MsgScanNextDone = 0x81A2;
inline constexpr std::uint32_t MsgScanRows = 0x1A4;
inline constexpr std::uint32_t MsgScanRowsChunk = 0x1A5;
inline constexpr std::uint32_t MsgScanRowsDone = 0x81A4;
inline constexpr std::uint32_t MsgScanEnd = 0x1A6;
inline constexpr std::uint32_t MsgScanEnded = 0x81A6;

enum class ScanStatus : std::uint32_t {
    kDone = 0,
    kCancelled = 1,
    kBusy = 2,
    kNoProcess = 3,
    kMalformed = 4,
    kNoSession = 5,
    kFailed = 6,
};

struct ScanFirstRequest {
    ProcessId pid = 0;
    ValueType type = ValueType::kI32;
    std::uint32_t alignment = 0;
    FirstKind kind = FirstKind::kExact;
    bool writableOnly = true;
    double tolerance = 0.0;
    ScanValue value;
    ScanValue high;
};
struct ScanNextRequest {
    NextKind kind = NextKind::kEqual;
    std::uint64_t session = 0;
    ScanValue value;
};
struct ScanDone {
    ScanStatus status = ScanStatus::kDone;
    std::uint64_t session = 0;
    std::uint64_t candidates = 0;
    std::uint64_t bytesScanned = 0;
    std::uint64_t lost = 0;
};
struct ScanRowsRequest {
    std::uint32_t count = 0;
    std::uint64_t session = 0;
    std::uint64_t first = 0;
};
// A chunk of a scan job: progress or unreadable ranges.
struct ScanChunk {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;  // done, total
    std::vector<ByteRange> unreadable;
};

[[nodiscard]] std::vector<std::uint8_t> EncodeScanFirst(const ScanFirstRequest& request);
[[nodiscard]] std::optional<ScanFirstRequest> DecodeScanFirst(std::span<const std::uint8_t> body);
[[nodiscard]] std::vector<std::uint8_t> EncodeScanNext(const ScanNextRequest& request);
[[nodiscard]] std::optional<ScanNextRequest> DecodeScanNext(std::span<const std::uint8_t> body);
[[nodiscard]] std::vector<std::uint8_t> EncodeScanDone(std::uint32_t type, const ScanDone& done);
[[nodiscard]] std::optional<ScanDone> DecodeScanDone(std::span<const std::uint8_t> body);
[[nodiscard]] std::vector<std::uint8_t> EncodeProgressChunk(std::uint32_t type, std::uint64_t done, std::uint64_t total);
[[nodiscard]] std::vector<std::uint8_t> EncodeUnreadableChunk(std::uint32_t type, std::span<const ByteRange> ranges);
[[nodiscard]] std::optional<ScanChunk> DecodeScanChunk(std::span<const std::uint8_t> body);
[[nodiscard]] std::vector<std::uint8_t> EncodeScanRows(const ScanRowsRequest& request);
[[nodiscard]] std::optional<ScanRowsRequest> DecodeScanRows(std::span<const std::uint8_t> body);
[[nodiscard]] std::vector<std::uint8_t> EncodeRowsChunk(std::span<const CandidateRow> rows);
[[nodiscard]] std::optional<std::vector<CandidateRow>> DecodeRowsChunk(std::span<const std::uint8_t> body);

// The server's side: sessions of scans, one per connection that began one.
class ValueScanFeature final : public ServerFeature {
public:
    // Where served sessions spill (empty: the serving user's cache folder).
    explicit ValueScanFeature(std::string cacheFolder = {});
    ~ValueScanFeature() override;

    [[nodiscard]] std::uint32_t Flag() const override;
    [[nodiscard]] bool Handles(std::uint32_t type) const override;
    void OnRequest(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body,
                   const ServeContext& context) override;

    [[nodiscard]] std::size_t SessionCount() const;

private:
    struct Session;
    void First(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body, const ServeContext& context);
    void Next(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body, const ServeContext& context);
    void Rows(NetEndpoint& connection, std::span<const std::uint8_t> body, const ServeContext& context);
    void End(NetEndpoint& connection, std::span<const std::uint8_t> body);
    [[nodiscard]] std::shared_ptr<Session> Find(std::uint64_t id, const NetEndpoint& connection);

    std::string folder_;
    mutable std::mutex lock_;  // guards sessions_ and clock_
    std::unordered_map<std::uint64_t, std::shared_ptr<Session>> sessions_;
    std::uint64_t clock_ = 0;
};

// The client's side: the peer scans its process pid.
class PeerScanSession final : public ScanSession {
public:
    PeerScanSession(RemoteMemorySource& remote, ProcessId pid);
    ~PeerScanSession() override;

    [[nodiscard]] ScanReport First(const ScanSettings& settings, FirstKind kind, const Comparison& comparison,
                                   const std::vector<RegionEntry>& regions, JobControl& job) override;
    [[nodiscard]] ScanReport Next(NextKind kind, const Comparison& comparison, JobControl& job) override;
    [[nodiscard]] std::uint64_t Count() const override { return count_; }
    [[nodiscard]] std::optional<std::vector<CandidateRow>> Rows(std::uint64_t first, std::size_t count) override;
    [[nodiscard]] bool OnPeer() const override { return true; }

private:
    [[nodiscard]] ScanReport Run(const std::vector<std::uint8_t>& body, std::uint32_t chunkType, std::uint32_t doneType,
                                 JobControl& job, bool first);

    RemoteMemorySource& remote_;
    ProcessId pid_;
    std::uint64_t session_ = 0;
    std::uint64_t count_ = 0;
};

}  // namespace kx::snapshot
