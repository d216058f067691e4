/*
 * Hashes process memory in pieces, either here on worker threads or on a peer over the job link,
 * and encodes the three messages of that exchange. HashRanges reads each range a piece at a time,
 * hashes what it can read, marks unreadable pieces and hands results out in batches. On a peer,
 * BlockHashFeature::OnRequest runs it, streaming each batch as a chunk and closing with a done
 * message, which HashOnPeer decodes and checks. HashHere splits the ranges into shares of about
 * equal bytes, each hashed on its own reader. Both callers set the piece size to the longest
 * range, so every range comes back as exactly one piece.
 */
#include "snapshot/BlockHashes.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "memory/LocalMemorySource.h"
#include "net/JobSlot.h"
#include "net/NetEndpoint.h"
#include "net/RemoteMemorySource.h"
#include "net/Wire.h"
#include "snapshot/PeerJob.h"
#include "snapshot/SnapshotFormat.h"

namespace kx::snapshot {

namespace {

// Layouts in bytes: a request header is type, pid, piece size and range count as 32-bit values,
// each range a 64-bit start and 64-bit length; a chunk header is type and piece count; a piece is
// a 64-bit start, 32-bit length, 32-bit state and 64-bit hash; a done message is type, status,
// piece count and byte count.
constexpr std::size_t kRequestHeader = 16;
constexpr std::size_t kRangeSize = 16;
constexpr std::size_t kChunkHeader = 8;
constexpr std::size_t kPieceSize = 24;
constexpr std::size_t kDoneSize = 24;
// A chunk goes out when this many pieces are hashed or this long after the last one, so the
// peer sees progress.
constexpr std::size_t kPiecesPerChunk = 2048;
constexpr auto kChunkPeriod = std::chrono::milliseconds(200);
// Hashing here keeps up with reading at two threads; more only contend for memory bandwidth.
constexpr std::size_t kMostHashThreads = 4;

void Answer(NetEndpoint& connection, const HashDone& done)
{
    // The send's result is discarded, so a failed answer is not reported here.
    static_cast<void>(SendJobFrame(connection, EncodeHashDone(done)));
}

}  // namespace

std::vector<std::uint8_t> EncodeHashRequest(const HashRequest& request)
{
    std::vector<std::uint8_t> body(kRequestHeader + kRangeSize * request.ranges.size());
    wire::PutU32(body.data(), MsgBlockHashes);
    wire::PutU32(body.data() + 4, request.pid);
    wire::PutU32(body.data() + 8, request.pieceSize);
    wire::PutU32(body.data() + 12, static_cast<std::uint32_t>(request.ranges.size()));
    std::uint8_t* p = body.data() + kRequestHeader;
    for (const ByteRange& r : request.ranges) {
        wire::PutU64(p, r.start);
        wire::PutU64(p + 8, r.end - r.start);
        p += kRangeSize;
    }
    return body;
}

std::optional<HashRequest> DecodeHashRequest(std::span<const std::uint8_t> body)
{
    if (body.size() < kRequestHeader || wire::GetU32(body.data()) != MsgBlockHashes) return std::nullopt;
    HashRequest request;
    request.pid = wire::GetU32(body.data() + 4);
    request.pieceSize = wire::GetU32(body.data() + 8);
    const std::uint32_t n = wire::GetU32(body.data() + 12);
    // A request of 3 ranges must be exactly 16 + 3×16 = 64 bytes; any byte more or less rejects
    // it.
    if (request.pieceSize == 0 || request.pieceSize > kMaxHashPiece || n == 0 || n > kMaxHashRanges ||
        body.size() != kRequestHeader + kRangeSize * std::size_t{n}) {
        return std::nullopt;
    }
    const std::uint8_t* p = body.data() + kRequestHeader;
    for (std::uint32_t i = 0; i < n; ++i, p += kRangeSize) {
        const Address start = wire::GetU64(p);
        const Address length = wire::GetU64(p + 8);
        // Zero-length ranges and ones whose end would wrap past the top of the address space are
        // refused, so every decoded range has start below end.
        if (length == 0 || start + length < start) return std::nullopt;
        request.ranges.push_back({start, start + length});
    }
    return request;
}

std::vector<std::uint8_t> EncodeHashChunk(std::span<const RangeHash> pieces)
{
    std::vector<std::uint8_t> body(kChunkHeader + kPieceSize * pieces.size());
    wire::PutU32(body.data(), MsgBlockHashChunk);
    wire::PutU32(body.data() + 4, static_cast<std::uint32_t>(pieces.size()));
    std::uint8_t* p = body.data() + kChunkHeader;
    for (const RangeHash& h : pieces) {
        wire::PutU64(p, h.range.start);
        wire::PutU32(p + 8, static_cast<std::uint32_t>(h.range.end - h.range.start));
        // State 0 means hashed and 1 unreadable; an unreadable piece still carries a zero hash
        // field, so every piece keeps a fixed size.
        wire::PutU32(p + 12, h.hash ? 0 : 1);
        wire::PutU64(p + 16, h.hash.value_or(0));
        p += kPieceSize;
    }
    return body;
}

std::optional<std::vector<RangeHash>> DecodeHashChunk(std::span<const std::uint8_t> body)
{
    if (body.size() < kChunkHeader || wire::GetU32(body.data()) != MsgBlockHashChunk) return std::nullopt;
    const std::uint32_t n = wire::GetU32(body.data() + 4);
    // The count must agree with the body size: 3 pieces need 8 + 3×24 = 80 bytes.
    if ((body.size() - kChunkHeader) % kPieceSize != 0 || (body.size() - kChunkHeader) / kPieceSize != n) {
        return std::nullopt;
    }
    std::vector<RangeHash> pieces(n);
    const std::uint8_t* p = body.data() + kChunkHeader;
    for (RangeHash& h : pieces) {
        const Address start = wire::GetU64(p);
        const std::uint32_t length = wire::GetU32(p + 8);
        const std::uint32_t state = wire::GetU32(p + 12);
        // The same rules as a request's ranges, plus a state of 0 or 1; only state 0 takes the
        // hash field.
        if (length == 0 || state > 1 || start + length < start) return std::nullopt;
        h.range = {start, start + length};
        if (state == 0) h.hash = wire::GetU64(p + 16);
        p += kPieceSize;
    }
    return pieces;
}

std::vector<std::uint8_t> EncodeHashDone(const HashDone& done)
{
    std::vector<std::uint8_t> body(kDoneSize);
    wire::PutU32(body.data(), MsgBlockHashesDone);
    wire::PutU32(body.data() + 4, static_cast<std::uint32_t>(done.status));
    wire::PutU64(body.data() + 8, done.pieces);
    wire::PutU64(body.data() + 16, done.bytes);
    return body;
}

std::optional<HashDone> DecodeHashDone(std::span<const std::uint8_t> body)
{
    if (body.size() != kDoneSize || wire::GetU32(body.data()) != MsgBlockHashesDone) return std::nullopt;
    const std::uint32_t status = wire::GetU32(body.data() + 4);
    // Statuses past kMalformed are refused before the cast to HashStatus.
    if (status > static_cast<std::uint32_t>(HashStatus::kMalformed)) return std::nullopt;
    return HashDone{static_cast<HashStatus>(status), wire::GetU64(body.data() + 8), wire::GetU64(body.data() + 16)};
}

HashDone HashRanges(RangeReader& reader, std::span<const ByteRange> ranges, std::uint32_t pieceSize,
                    const std::atomic<bool>& cancelled,
                    const std::function<void(std::span<const RangeHash>)>& batch)
{
    HashDone done;
    std::vector<std::uint8_t> buffer(pieceSize);
    std::vector<RangeHash> pending;
    auto sent = std::chrono::steady_clock::now();
    for (const ByteRange& range : ranges) {
        for (Address at = range.start; at < range.end;) {
            // Cancellation is checked before each piece; pieces already hashed are still handed
            // out before returning, and the counts include them.
            if (cancelled.load()) {
                if (!pending.empty()) batch(pending);
                done.status = HashStatus::kCancelled;
                return done;
            }
            // A 10000-byte range with a 4096-byte piece size yields pieces of 4096, 4096 and 1808
            // bytes.
            const Address end = at + std::min<Address>(pieceSize, range.end - at);
            std::span<std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(end - at));
            RangeHash h{{at, end}, std::nullopt};
            // A failed read leaves the piece without a hash and out of the byte count, but it
            // still counts as a piece.
            if (reader.Read(at, bytes)) {
                h.hash = Hash(bytes);
                done.bytes += bytes.size();
            }
            pending.push_back(h);
            ++done.pieces;
            at = end;
            const auto now = std::chrono::steady_clock::now();
            // A batch goes out at kPiecesPerChunk pieces or once kChunkPeriod has passed since the
            // last one; the span is valid only during the call, since pending is cleared right
            // after.
            if (pending.size() >= kPiecesPerChunk || now - sent >= kChunkPeriod) {
                batch(pending);
                pending.clear();
                sent = now;
            }
        }
    }
    if (!pending.empty()) batch(pending);
    return done;
}

std::uint32_t BlockHashFeature::Flag() const
{
    return peer_flag::kBlockHashes;
}

bool BlockHashFeature::Handles(std::uint32_t type) const
{
    return type == MsgBlockHashes;
}

void BlockHashFeature::OnRequest(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body,
                                 const ServeContext& context)
{
    auto request = DecodeHashRequest(body);
    // An undecodable request is answered at once with kMalformed and no job starts.
    if (!request) return Answer(connection, {HashStatus::kMalformed, 0, 0});
    const LocalMemorySource& source = context.source;
    // The connection and source are captured by reference, so they must outlive the job.
    auto work = [&connection, &source, request = std::move(*request)](const std::atomic<bool>& cancelled) {
        auto reader = source.OpenRangeReaderFor(request.pid);
        if (!reader) return Answer(connection, {HashStatus::kNoProcess, 0, 0});
        const HashDone done = HashRanges(*reader, request.ranges, request.pieceSize, cancelled,
                                         [&connection](std::span<const RangeHash> pieces) {
                                             static_cast<void>(SendJobFrame(connection, EncodeHashChunk(pieces)));
                                         });
        Answer(connection, done);
    };
    // When the job slot refuses the work, the peer gets kBusy instead.
    if (!StartServedJob(jobs, std::move(work))) Answer(connection, {HashStatus::kBusy, 0, 0});
}

std::optional<std::vector<RangeHash>> HashHere(const LocalMemorySource& source, ProcessId pid,
                                               std::span<const ByteRange> ranges, JobControl& job, std::string& error)
{
    Address total = 0;
    Address longest = 1;
    for (const ByteRange& r : ranges) {
        total += r.end - r.start;
        longest = std::max<Address>(longest, r.end - r.start);
    }
    // With the piece size set to the longest range, each range is one piece; a range longer than
    // kMaxHashPiece cannot be, so it is refused.
    if (longest > kMaxHashPiece) {
        error = "a range to hash is longer than a piece";
        return std::nullopt;
    }
    // Shares of about equal bytes, each a run of ranges in order.
    const std::size_t threads =
        std::min({std::max<std::size_t>(1, std::thread::hardware_concurrency()), kMostHashThreads, ranges.size()});
    std::vector<std::span<const ByteRange>> shares;
    std::size_t first = 0;
    Address taken = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        taken += ranges[i].end - ranges[i].start;
        // A share closes once its running byte total reaches its part of the total: with ranges of
        // 30, 10, 10 and 10 bytes and 2 threads (total 60), 30×2 ≥ 60×1 closes share 0 after the
        // first range, and the rest becomes share 1 at the last range.
        if (taken * threads >= total * (shares.size() + 1) || i + 1 == ranges.size()) {
            shares.push_back(ranges.subspan(first, i + 1 - first));
            first = i + 1;
        }
    }
    struct Share {
        std::vector<RangeHash> hashes;
        bool opened = false;
        bool failed = false;
    };
    std::vector<Share> done(shares.size());
    for (std::size_t i = 0; i < shares.size(); ++i) done[i].hashes.reserve(shares[i].size());
    // Each share opens its own reader; opened and failed record what happened for the check after
    // every share ends.
    auto hashShare = [&](std::size_t i) {
        Share& share = done[i];
        try {
            const auto reader = source.OpenRangeReaderFor(pid);
            if (!reader) return;
            share.opened = true;
            // The callback counts progress in bytes and copies the pieces, since the span it gets
            // is cleared after the call.
            static_cast<void>(HashRanges(*reader, shares[i], static_cast<std::uint32_t>(longest), job.cancelled,
                                         [&](std::span<const RangeHash> pieces) {
                                             for (const RangeHash& h : pieces) job.Add(h.range.end - h.range.start);
                                             share.hashes.insert(share.hashes.end(), pieces.begin(), pieces.end());
                                         }));
        } catch (const std::bad_alloc&) {
            share.failed = true;
        }
    };
    std::vector<std::thread> workers;
    std::size_t inlineFrom = 1;
    // Shares from 1 on get threads; if a thread cannot be created, that share and the ones after
    // it run on this thread after share 0.
    for (; inlineFrom < shares.size(); ++inlineFrom) {
        try {
            workers.emplace_back(hashShare, inlineFrom);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the rest is hashed here
        }
    }
    if (!shares.empty()) hashShare(0);
    for (std::size_t i = inlineFrom; i < shares.size(); ++i) hashShare(i);
    for (std::thread& w : workers) w.join();

    // Cancellation is checked only after every worker is joined, so no thread still writes into
    // done.
    if (job.Cancelled()) return std::nullopt;
    std::vector<RangeHash> hashes;
    hashes.reserve(ranges.size());
    // Shares are joined in order, and each holds a run of ranges in order, so the result follows
    // the input ranges.
    for (const Share& share : done) {
        if (!share.opened) {
            error = "cannot open process " + std::to_string(pid);
            return std::nullopt;
        }
        if (share.failed) {
            error = "out of memory while hashing";
            return std::nullopt;
        }
        hashes.insert(hashes.end(), share.hashes.begin(), share.hashes.end());
    }
    return hashes;
}

std::optional<std::vector<RangeHash>> HashOnPeer(RemoteMemorySource& remote, ProcessId pid,
                                                 std::span<const ByteRange> ranges, JobControl& job,
                                                 std::string& error)
{
    std::vector<RangeHash> hashes;
    hashes.reserve(ranges.size());
    // Ranges go out in requests of at most kMaxHashRanges, the most the decoder accepts; each
    // request is a peer job of its own.
    for (std::size_t first = 0; first < ranges.size(); first += kMaxHashRanges) {
        HashRequest request;
        request.pid = pid;
        request.ranges.assign(ranges.begin() + static_cast<std::ptrdiff_t>(first),
                              ranges.begin() + static_cast<std::ptrdiff_t>(std::min(ranges.size(), first + kMaxHashRanges)));
        Address longest = 1;
        for (const ByteRange& r : request.ranges) longest = std::max<Address>(longest, r.end - r.start);
        if (longest > kMaxHashPiece) {
            error = "a range to hash is longer than a piece";
            return std::nullopt;
        }
        // Each range is one piece: the peer's results name exactly the ranges asked for.
        request.pieceSize = static_cast<std::uint32_t>(longest);
        const auto done = RunPeerJob(
            remote, EncodeHashRequest(request), MsgBlockHashChunk, MsgBlockHashesDone, job,
            [&](std::span<const std::uint8_t> chunk) {
                auto pieces = DecodeHashChunk(chunk);
                if (!pieces) return false;
                for (const RangeHash& h : *pieces) job.Add(h.range.end - h.range.start);
                hashes.insert(hashes.end(), pieces->begin(), pieces->end());
                return true;
            },
            error);
        if (!done) return std::nullopt;
        const auto decoded = DecodeHashDone(*done);
        if (!decoded) {
            error = "the peer sent a malformed answer";
            return std::nullopt;
        }
        // Any status but kDone, such as kBusy or kNoProcess, becomes the error text and ends the
        // hash, and the pieces from earlier requests are dropped with it.
        if (decoded->status != HashStatus::kDone) {
            error = PeerJobStatusText(static_cast<std::uint32_t>(decoded->status));
            return std::nullopt;
        }
    }
    return hashes;
}

}  // namespace kx::snapshot
