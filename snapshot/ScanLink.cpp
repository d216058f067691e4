/*
 * Carries value scans over a network link in three layers: codec functions that pack each request,
 * chunk and answer into a fixed byte layout and check it on the way back; a server feature that
 * runs first and next scans as queued jobs and keeps each connection's candidates in a session;
 * and a client session that sends those requests and folds the chunks and done frame into a
 * ScanReport. On the server, sessions_ and clock_ are shared under lock_, and each session's busy
 * mutex lets one scan or rows answer use its scanner at a time. A first scan must succeed before
 * next, rows or end can name its session id.
 */
#include "snapshot/ScanLink.h"

#include <bit>
#include <chrono>
#include <random>

#include "memory/LocalMemorySource.h"
#include "net/JobSlot.h"
#include "net/NetEndpoint.h"
#include "net/RemoteMemorySource.h"
#include "net/Wire.h"
#include "snapshot/PeerJob.h"

namespace kx::snapshot {

namespace {

// Exact body lengths in bytes, which must match the offsets written below; kFirstSize is 48
// because the last field, the range end u64, starts at offset 40.
constexpr std::size_t kFirstSize = 48;
constexpr std::size_t kNextSize = 24;
constexpr std::size_t kDoneSize = 40;
constexpr std::size_t kProgressSize = 24;
constexpr std::size_t kRangesHeader = 12;
constexpr std::size_t kRangeSize = 16;
constexpr std::size_t kRowsRequestSize = 24;
constexpr std::size_t kRowSize = 28;
constexpr std::size_t kRowsDoneSize = 16;
constexpr std::size_t kEndSize = 16;
constexpr std::size_t kEndedSize = 8;
// Values of the u32 "what" field at offset 4 of a scan chunk, telling a progress chunk from an
// unreadable-ranges chunk.
constexpr std::uint32_t kProgress = 1;
constexpr std::uint32_t kUnreadable = 2;
// Rows and ranges per chunk, so a chunk stays well below the client's step.
constexpr std::size_t kRowsPerChunk = 2000;
// A full ranges chunk is 12 + 2000 x 16 = 32012 bytes; a full rows chunk is 8 + 2000 x 28 = 56008
// bytes.
constexpr std::size_t kRangesPerChunk = 2000;
// Least time between two progress frames from one ReportingReader; reads that come sooner send
// nothing.
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);
// How long the client waits for a session's end to be acknowledged, in tries.
constexpr int kEndTries = 5;

// Makes a zero-filled body with the message type at offset 0, so any field not written stays zero,
// such as ScanEnd's offset 4.
std::vector<std::uint8_t> Body(std::size_t size, std::uint32_t type)
{
    std::vector<std::uint8_t> body(size);
    wire::PutU32(body.data(), type);
    return body;
}

// The size is compared first, so the type is read only from a body of the expected length.
bool Is(std::span<const std::uint8_t> body, std::size_t size, std::uint32_t type)
{
    return body.size() == size && wire::GetU32(body.data()) == type;
}

// Reads for a served scan: passes the job's cancel on and tells the peer how far it got.
class ReportingReader final : public RangeReader {
public:
    // Holds references only, so the reader must not outlive the job's cancel flag, JobControl,
    // connection or inner reader.
    ReportingReader(RangeReader& inner, const std::atomic<bool>& cancelled, JobControl& job, NetEndpoint& connection,
                    std::uint32_t chunkType)
        : inner_(inner), cancelled_(cancelled), job_(job), connection_(connection), chunkType_(chunkType)
    {
    }
    // Every read copies the served job's cancel flag into JobControl, so the scanner sees it at
    // its next check. At most once per kProgressPeriod it also sends a progress chunk with the
    // job's done and total counts, and it ignores whether that send worked.
    bool Read(Address address, std::span<std::uint8_t> out) override
    {
        if (cancelled_.load()) job_.Cancel();
        const auto now = std::chrono::steady_clock::now();
        if (now - said_ >= kProgressPeriod) {
            static_cast<void>(
                SendJobFrame(connection_, EncodeProgressChunk(chunkType_, job_.done.load(), job_.total.load())));
            said_ = now;
        }
        return inner_.Read(address, out);
    }

private:
    RangeReader& inner_;
    const std::atomic<bool>& cancelled_;
    JobControl& job_;
    NetEndpoint& connection_;
    std::uint32_t chunkType_;
    // Starts at construction time, so the first progress frame goes out no sooner than 200 ms
    // after the reader is made.
    std::chrono::steady_clock::time_point said_ = std::chrono::steady_clock::now();
};

// The result of sending is discarded; a lost done frame is not retried here.
void SendDone(NetEndpoint& connection, std::uint32_t type, const ScanDone& done)
{
    static_cast<void>(SendJobFrame(connection, EncodeScanDone(type, done)));
}

// The report's end: its unreadable ranges, then the done frame.
void SendReport(NetEndpoint& connection, std::uint32_t chunkType, std::uint32_t doneType, const ScanReport& report,
                std::uint64_t session)
{
    // Splits the unreadable ranges into frames of at most kRangesPerChunk; 4500 ranges go out as
    // 2000, 2000 and 500, and no ranges send no chunk frames at all.
    for (std::size_t at = 0; at < report.unreadable.size(); at += kRangesPerChunk) {
        const std::size_t n = std::min(kRangesPerChunk, report.unreadable.size() - at);
        static_cast<void>(SendJobFrame(connection, EncodeUnreadableChunk(chunkType, {report.unreadable.data() + at, n})));
    }
    ScanDone done;
    // ok wins over cancelled, and anything else counts as failed. The session id is sent only with
    // a success, so a failed or cancelled scan reports 0.
    done.status = report.ok ? ScanStatus::kDone : report.cancelled ? ScanStatus::kCancelled : ScanStatus::kFailed;
    done.session = report.ok ? session : 0;
    done.candidates = report.candidates;
    done.bytesScanned = report.bytesScanned;
    done.lost = report.lost;
    SendDone(connection, doneType, done);
}

// When the job slot refuses the work, the request is answered at once with a busy done frame of
// the caller's done type.
void RunJob(JobSlot* jobs, NetEndpoint& connection, std::uint32_t doneType, JobSlot::Work work)
{
    if (!StartServedJob(jobs, std::move(work))) SendDone(connection, doneType, {ScanStatus::kBusy, 0, 0, 0, 0});
}

// Draws again until the id is nonzero, because 0 is what the client's session_ uses for "no
// session". The static mutex serializes the shared generator across the threads that run jobs.
std::uint64_t NewSessionId()
{
    static std::mutex lock;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard guard(lock);
    std::uint64_t id = 0;
    while (id == 0) id = random();
    return id;
}

}  // namespace

// ---- codec ----------------------------------------------------------------------------------

std::vector<std::uint8_t> EncodeScanFirst(const ScanFirstRequest& r)
{
    // The tolerance travels as the raw bits of the double, and bool writableOnly becomes bit 0 of
    // the flags word.
    auto body = Body(kFirstSize, MsgScanFirst);
    wire::PutU32(body.data() + 4, r.pid);
    wire::PutU32(body.data() + 8, static_cast<std::uint32_t>(r.type));
    wire::PutU32(body.data() + 12, r.alignment);
    wire::PutU32(body.data() + 16, static_cast<std::uint32_t>(r.kind));
    wire::PutU32(body.data() + 20, r.writableOnly ? 1 : 0);
    wire::PutU64(body.data() + 24, std::bit_cast<std::uint64_t>(r.tolerance));
    wire::PutU64(body.data() + 32, r.value.bits);
    wire::PutU64(body.data() + 40, r.high.bits);
    return body;
}

std::optional<ScanFirstRequest> DecodeScanFirst(std::span<const std::uint8_t> body)
{
    if (!Is(body, kFirstSize, MsgScanFirst)) return std::nullopt;
    const std::uint8_t* p = body.data();
    const std::uint32_t type = wire::GetU32(p + 8);
    const std::uint32_t alignment = wire::GetU32(p + 12);
    const std::uint32_t kind = wire::GetU32(p + 16);
    const std::uint32_t flags = wire::GetU32(p + 20);
    const double tolerance = std::bit_cast<double>(wire::GetU64(p + 24));
    // Accepts only the alignments the layout lists: 0 for natural, 1, 2, 4 or 8.
    const bool alignmentOk = alignment == 0 || alignment == 1 || alignment == 2 || alignment == 4 || alignment == 8;
    // Rejects a value type or first kind outside its enum, any flag bit above bit 0, and a
    // tolerance that is negative or NaN; NaN fails because !(NaN >= 0.0) is true.
    if (type >= static_cast<std::uint32_t>(kValueTypeCount) || !alignmentOk ||
        kind > static_cast<std::uint32_t>(FirstKind::kUnknown) || (flags & ~1u) != 0 || !(tolerance >= 0.0)) {
        return std::nullopt;
    }
    ScanFirstRequest r;
    r.pid = wire::GetU32(p + 4);
    r.type = static_cast<ValueType>(type);
    r.alignment = alignment;
    r.kind = static_cast<FirstKind>(kind);
    r.writableOnly = (flags & 1u) != 0;
    r.tolerance = tolerance;
    r.value.bits = wire::GetU64(p + 32);
    r.high.bits = wire::GetU64(p + 40);
    return r;
}

std::vector<std::uint8_t> EncodeScanNext(const ScanNextRequest& r)
{
    auto body = Body(kNextSize, MsgScanNext);
    wire::PutU32(body.data() + 4, static_cast<std::uint32_t>(r.kind));
    wire::PutU64(body.data() + 8, r.session);
    wire::PutU64(body.data() + 16, r.value.bits);
    return body;
}

// Only the kind is range-checked here; whether the session id exists and belongs to the sender is
// left to Find.
std::optional<ScanNextRequest> DecodeScanNext(std::span<const std::uint8_t> body)
{
    if (!Is(body, kNextSize, MsgScanNext)) return std::nullopt;
    const std::uint32_t kind = wire::GetU32(body.data() + 4);
    if (kind >= static_cast<std::uint32_t>(kNextKindCount)) return std::nullopt;
    return ScanNextRequest{static_cast<NextKind>(kind), wire::GetU64(body.data() + 8), ScanValue{wire::GetU64(body.data() + 16)}};
}

std::vector<std::uint8_t> EncodeScanDone(std::uint32_t type, const ScanDone& d)
{
    auto body = Body(kDoneSize, type);
    wire::PutU32(body.data() + 4, static_cast<std::uint32_t>(d.status));
    wire::PutU64(body.data() + 8, d.session);
    wire::PutU64(body.data() + 16, d.candidates);
    wire::PutU64(body.data() + 24, d.bytesScanned);
    wire::PutU64(body.data() + 32, d.lost);
    return body;
}

// Accepts either done type, first or next, and statuses 0 to 6 (kFailed); any other length, type
// or status gives nullopt.
std::optional<ScanDone> DecodeScanDone(std::span<const std::uint8_t> body)
{
    if (body.size() != kDoneSize) return std::nullopt;
    const std::uint32_t type = wire::GetU32(body.data());
    const std::uint32_t status = wire::GetU32(body.data() + 4);
    if ((type != MsgScanFirstDone && type != MsgScanNextDone) || status > static_cast<std::uint32_t>(ScanStatus::kFailed)) {
        return std::nullopt;
    }
    return ScanDone{static_cast<ScanStatus>(status), wire::GetU64(body.data() + 8), wire::GetU64(body.data() + 16),
                    wire::GetU64(body.data() + 24), wire::GetU64(body.data() + 32)};
}

std::vector<std::uint8_t> EncodeProgressChunk(std::uint32_t type, std::uint64_t done, std::uint64_t total)
{
    auto body = Body(kProgressSize, type);
    wire::PutU32(body.data() + 4, kProgress);
    wire::PutU64(body.data() + 8, done);
    wire::PutU64(body.data() + 16, total);
    return body;
}

// The body grows with the count: 3 ranges give 12 + 3 x 16 = 60 bytes, with n at offset 8 and each
// range as start then end.
std::vector<std::uint8_t> EncodeUnreadableChunk(std::uint32_t type, std::span<const ByteRange> ranges)
{
    auto body = Body(kRangesHeader + kRangeSize * ranges.size(), type);
    wire::PutU32(body.data() + 4, kUnreadable);
    wire::PutU32(body.data() + 8, static_cast<std::uint32_t>(ranges.size()));
    std::uint8_t* p = body.data() + kRangesHeader;
    for (const ByteRange& r : ranges) {
        wire::PutU64(p, r.start);
        wire::PutU64(p + 8, r.end);
        p += kRangeSize;
    }
    return body;
}

// A progress chunk must be exactly 24 bytes. An unreadable chunk's count must match its length
// exactly; a 44-byte body gives (44 - 12) / 16 = 2, so n must be 2. Any other "what" value is
// rejected.
std::optional<ScanChunk> DecodeScanChunk(std::span<const std::uint8_t> body)
{
    if (body.size() < 8) return std::nullopt;
    const std::uint32_t type = wire::GetU32(body.data());
    if (type != MsgScanFirstChunk && type != MsgScanNextChunk) return std::nullopt;
    ScanChunk chunk;
    const std::uint32_t what = wire::GetU32(body.data() + 4);
    if (what == kProgress && body.size() == kProgressSize) {
        chunk.progress = {wire::GetU64(body.data() + 8), wire::GetU64(body.data() + 16)};
        return chunk;
    }
    // The length is checked against the 12-byte header before n is read at offset 8.
    if (what != kUnreadable || body.size() < kRangesHeader) return std::nullopt;
    const std::uint32_t n = wire::GetU32(body.data() + 8);
    if ((body.size() - kRangesHeader) % kRangeSize != 0 || (body.size() - kRangesHeader) / kRangeSize != n) {
        return std::nullopt;
    }
    const std::uint8_t* p = body.data() + kRangesHeader;
    for (std::uint32_t i = 0; i < n; ++i, p += kRangeSize) {
        const ByteRange r{wire::GetU64(p), wire::GetU64(p + 8)};
        // One empty or reversed range, end <= start, rejects the whole chunk rather than dropping
        // that range.
        if (r.end <= r.start) return std::nullopt;
        chunk.unreadable.push_back(r);
    }
    return chunk;
}

std::vector<std::uint8_t> EncodeScanRows(const ScanRowsRequest& r)
{
    auto body = Body(kRowsRequestSize, MsgScanRows);
    wire::PutU32(body.data() + 4, r.count);
    wire::PutU64(body.data() + 8, r.session);
    wire::PutU64(body.data() + 16, r.first);
    return body;
}

std::optional<ScanRowsRequest> DecodeScanRows(std::span<const std::uint8_t> body)
{
    if (!Is(body, kRowsRequestSize, MsgScanRows)) return std::nullopt;
    const std::uint32_t count = wire::GetU32(body.data() + 4);
    // Counts outside 1..kMaxRowsPerRequest are malformed, so a single answer never exceeds 10000
    // rows.
    if (count == 0 || count > kMaxRowsPerRequest) return std::nullopt;
    return ScanRowsRequest{count, wire::GetU64(body.data() + 8), wire::GetU64(body.data() + 16)};
}

// A row whose current value could not be read is written with zero bits in the now slot and flag
// 0, which the decoder turns back into an empty optional.
std::vector<std::uint8_t> EncodeRowsChunk(std::span<const CandidateRow> rows)
{
    auto body = Body(8 + kRowSize * rows.size(), MsgScanRowsChunk);
    wire::PutU32(body.data() + 4, static_cast<std::uint32_t>(rows.size()));
    std::uint8_t* p = body.data() + 8;
    for (const CandidateRow& row : rows) {
        wire::PutU64(p, row.address);
        wire::PutU64(p + 8, row.stored.bits);
        wire::PutU64(p + 16, row.now.value_or(ScanValue{}).bits);
        wire::PutU32(p + 24, row.now ? 1 : 0);
        p += kRowSize;
    }
    return body;
}

std::optional<std::vector<CandidateRow>> DecodeRowsChunk(std::span<const std::uint8_t> body)
{
    if (body.size() < 8 || wire::GetU32(body.data()) != MsgScanRowsChunk) return std::nullopt;
    const std::uint32_t n = wire::GetU32(body.data() + 4);
    if ((body.size() - 8) % kRowSize != 0 || (body.size() - 8) / kRowSize != n) return std::nullopt;
    std::vector<CandidateRow> rows(n);
    const std::uint8_t* p = body.data() + 8;
    for (CandidateRow& row : rows) {
        const std::uint32_t flags = wire::GetU32(p + 24);
        // Flags other than 0 or 1 reject the whole chunk.
        if (flags > 1) return std::nullopt;
        row.address = wire::GetU64(p);
        row.stored.bits = wire::GetU64(p + 8);
        if (flags == 1) row.now = ScanValue{wire::GetU64(p + 16)};
        p += kRowSize;
    }
    return rows;
}

// ---- the server -----------------------------------------------------------------------------

struct ValueScanFeature::Session {
    // Random and nonzero once the first scan succeeds; it stays 0 for a session that never enters
    // sessions_.
    std::uint64_t id = 0;
    const NetEndpoint* owner = nullptr;  // compared, never followed: it may have gone
    ProcessId pid = 0;
    // The value of clock_ at creation or at the last Find; the smallest value marks the least
    // recently used session for eviction.
    std::uint64_t lastUse = 0;
    std::mutex busy;  // held while a scan or a rows answer uses the scanner
    std::unique_ptr<ValueScanner> scanner;
};

// An empty folder argument is replaced by the serving user's cache folder, where sessions spill
// beyond kServedMemoryBound.
ValueScanFeature::ValueScanFeature(std::string cacheFolder) : folder_(std::move(cacheFolder))
{
    if (folder_.empty()) folder_ = UserCacheFolder();
}

ValueScanFeature::~ValueScanFeature() = default;

std::uint32_t ValueScanFeature::Flag() const
{
    return peer_flag::kValueScans;
}

bool ValueScanFeature::Handles(std::uint32_t type) const
{
    return type == MsgScanFirst || type == MsgScanNext || type == MsgScanRows || type == MsgScanEnd;
}

std::size_t ValueScanFeature::SessionCount() const
{
    std::lock_guard guard(lock_);
    return sessions_.size();
}

// Any type other than first, next or rows goes to End, which checks its own size and type and
// answers malformed when they don't match.
void ValueScanFeature::OnRequest(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body,
                                 const ServeContext& context)
{
    switch (wire::GetU32(body.data())) {
        case MsgScanFirst:
            return First(connection, jobs, body, context);
        case MsgScanNext:
            return Next(connection, jobs, body, context);
        case MsgScanRows:
            return Rows(connection, body, context);
        default:
            return End(connection, body);
    }
}

// Gives null both for an unknown id and for an id owned by another connection, so one connection
// cannot use another's session. A hit also marks the session as just used.
std::shared_ptr<ValueScanFeature::Session> ValueScanFeature::Find(std::uint64_t id, const NetEndpoint& connection)
{
    std::lock_guard guard(lock_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end() || found->second->owner != &connection) return nullptr;
    found->second->lastUse = ++clock_;
    return found->second;
}

// Decoding happens before the job is queued, so a malformed request gets its done frame at once
// without taking the job slot.
void ValueScanFeature::First(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body,
                             const ServeContext& context)
{
    const auto request = DecodeScanFirst(body);
    if (!request) return SendDone(connection, MsgScanFirstDone, {ScanStatus::kMalformed, 0, 0, 0, 0});
    const LocalMemorySource& source = context.source;
    // The decoded request is copied into the job, so the job never reads body once it runs.
    RunJob(jobs, connection, MsgScanFirstDone, [this, &connection, &source, r = *request](const std::atomic<bool>& cancelled) {
        auto reader = source.OpenRangeReaderFor(r.pid);
        std::vector<RegionEntry> regions;
        std::vector<ModuleEntry> modules;
        auto session = std::make_shared<Session>();
        ScanSettings settings;
        // Any of these three failing, whether no reader, no memory map or no process name, is
        // reported as kNoProcess; the two queries count as success only when they return 1.
        if (!reader || source.BuildMemoryMap(r.pid, regions, modules) != 1 ||
            source.GetProcessNameOf(r.pid, settings.processName) != 1) {
            return SendDone(connection, MsgScanFirstDone, {ScanStatus::kNoProcess, 0, 0, 0, 0});
        }
        settings.type = r.type;
        settings.alignment = r.alignment;
        settings.tolerance = r.tolerance;
        settings.writableOnly = r.writableOnly;
        settings.limits.folder = folder_;
        settings.limits.memoryBound = kServedMemoryBound;
        settings.pid = r.pid;
        // More than 8 address digits selects 48-bit addresses, otherwise 32-bit.
        settings.addressBits = source.AddressDigits() > 8 ? 48 : 32;
        session->scanner = std::make_unique<ValueScanner>(settings);
        Comparison c;
        c.value = r.value;
        c.high = r.high;
        JobControl job;
        ReportingReader reporting(*reader, cancelled, job, connection, MsgScanFirstChunk);
        const ScanReport report = session->scanner->First(r.kind, c, regions, reporting, job);
        // Only a successful scan is kept as a session; otherwise session->id stays 0, and that is
        // the id SendReport sends.
        if (report.ok) {
            session->id = NewSessionId();
            session->owner = &connection;
            session->pid = r.pid;
            std::lock_guard guard(lock_);
            // One session per connection, and a bounded number in all.
            std::erase_if(sessions_, [&](const auto& entry) { return entry.second->owner == &connection; });
            // Evicts by a linear search for the smallest lastUse until there is room; with 16
            // sessions stored, one is dropped first, so the map never holds more than
            // kMaxScanSessions.
            while (sessions_.size() >= kMaxScanSessions) {
                auto oldest = sessions_.begin();
                for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
                    if (it->second->lastUse < oldest->second->lastUse) oldest = it;
                }
                sessions_.erase(oldest);
            }
            // Stamped after eviction, so the new session can never be chosen as the oldest while
            // room is being made.
            session->lastUse = ++clock_;
            sessions_.emplace(session->id, session);
        }
        // Sent after the lock guard's scope has ended, so frames are never sent while lock_ is
        // held.
        SendReport(connection, MsgScanFirstChunk, MsgScanFirstDone, report, session->id);
    });
}

void ValueScanFeature::Next(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body,
                            const ServeContext& context)
{
    const auto request = DecodeScanNext(body);
    if (!request) return SendDone(connection, MsgScanNextDone, {ScanStatus::kMalformed, 0, 0, 0, 0});
    // The lookup runs on the request's own thread before the job is queued; the shared_ptr
    // captured below keeps the session alive even if End or eviction drops it from the map
    // meanwhile.
    auto session = Find(request->session, connection);
    if (!session) return SendDone(connection, MsgScanNextDone, {ScanStatus::kNoSession, 0, 0, 0, 0});
    const LocalMemorySource& source = context.source;
    RunJob(jobs, connection, MsgScanNextDone, [&connection, &source, session, r = *request](const std::atomic<bool>& cancelled) {
        // try_to_lock makes a second scan on the same session answer busy rather than wait behind
        // the first.
        std::unique_lock busy(session->busy, std::try_to_lock);
        if (!busy.owns_lock()) return SendDone(connection, MsgScanNextDone, {ScanStatus::kBusy, 0, 0, 0, 0});
        auto reader = source.OpenRangeReaderFor(session->pid);
        if (!reader) return SendDone(connection, MsgScanNextDone, {ScanStatus::kNoProcess, 0, 0, 0, 0});
        Comparison c;
        c.value = r.value;
        JobControl job;
        ReportingReader reporting(*reader, cancelled, job, connection, MsgScanNextChunk);
        const ScanReport report = session->scanner->Next(r.kind, c, reporting, job);
        // Free before the answer, so rows asked for right after it find the session free.
        busy.unlock();
        SendReport(connection, MsgScanNextChunk, MsgScanNextDone, report, session->id);
    });
}

// Rows are answered inline rather than as a job: zero or more rows chunks, then one 16-byte done
// frame carrying a status and the candidate total.
void ValueScanFeature::Rows(NetEndpoint& connection, std::span<const std::uint8_t> body, const ServeContext& context)
{
    auto done = Body(kRowsDoneSize, MsgScanRowsDone);
    auto answer = [&](ScanStatus status, std::uint64_t total) {
        wire::PutU32(done.data() + 4, static_cast<std::uint32_t>(status));
        wire::PutU64(done.data() + 8, total);
        static_cast<void>(connection.SendFrame(done.data(), done.size()));
    };
    const auto request = DecodeScanRows(body);
    if (!request) return answer(ScanStatus::kMalformed, 0);
    auto session = Find(request->session, connection);
    if (!session) return answer(ScanStatus::kNoSession, 0);
    std::unique_lock busy(session->busy, std::try_to_lock);
    if (!busy.owns_lock()) return answer(ScanStatus::kBusy, 0);
    // The reader can be null when the process cannot be opened; the scanner's Rows is still called
    // with it.
    auto reader = context.source.OpenRangeReaderFor(session->pid);
    const auto rows = session->scanner->Rows(request->first, request->count, reader.get());
    // Sends at most kRowsPerChunk rows per frame; 5000 rows go out as 2000, 2000 and 1000,
    // followed by the done frame with the full Count.
    for (std::size_t at = 0; at < rows.size(); at += kRowsPerChunk) {
        const auto chunk = EncodeRowsChunk({rows.data() + at, std::min(kRowsPerChunk, rows.size() - at)});
        static_cast<void>(connection.SendFrame(chunk.data(), chunk.size()));
    }
    answer(ScanStatus::kDone, session->scanner->Count());
}

// Answers malformed for a body that is not exactly a ScanEnd, no-session for an unknown or foreign
// id, and done once the id is removed from the map.
void ValueScanFeature::End(NetEndpoint& connection, std::span<const std::uint8_t> body)
{
    auto ended = Body(kEndedSize, MsgScanEnded);
    ScanStatus status = ScanStatus::kMalformed;
    if (Is(body, kEndSize, MsgScanEnd)) {
        std::lock_guard guard(lock_);
        const auto found = sessions_.find(wire::GetU64(body.data() + 8));
        status = ScanStatus::kNoSession;
        if (found != sessions_.end() && found->second->owner == &connection) {
            // A scan still running on it keeps it until it ends.
            sessions_.erase(found);
            status = ScanStatus::kDone;
        }
    }
    wire::PutU32(ended.data() + 4, static_cast<std::uint32_t>(status));
    static_cast<void>(connection.SendFrame(ended.data(), ended.size()));
}

// ---- the client -----------------------------------------------------------------------------

PeerScanSession::PeerScanSession(RemoteMemorySource& remote, ProcessId pid) : remote_(remote), pid_(pid) {}

// Ends the peer's session only if a first scan produced one; the answer's result is ignored, and
// the wait is bounded by kEndTries tries.
PeerScanSession::~PeerScanSession()
{
    if (session_ == 0) return;
    auto body = Body(kEndSize, MsgScanEnd);
    wire::PutU64(body.data() + 8, session_);
    static_cast<void>(remote_.Transact(body, MsgScanEnd + 1, MsgScanEnded, nullptr, kEndTries));
}

// RunPeerJob sends the body and passes every chunk frame to the lambda, which returns false for an
// undecodable chunk. Progress updates JobControl, total before done, and unreadable ranges add up
// across chunks.
ScanReport PeerScanSession::Run(const std::vector<std::uint8_t>& body, std::uint32_t chunkType, std::uint32_t doneType,
                                JobControl& job, bool first)
{
    ScanReport report;
    const auto done = RunPeerJob(
        remote_, body, chunkType, doneType, job,
        [&](std::span<const std::uint8_t> frame) {
            auto chunk = DecodeScanChunk(frame);
            if (!chunk) return false;
            if (chunk->progress) {
                job.total.store(chunk->progress->second);
                job.done.store(chunk->progress->first);
            }
            report.unreadable.insert(report.unreadable.end(), chunk->unreadable.begin(), chunk->unreadable.end());
            return true;
        },
        report.error);
    // Without a done frame the report keeps ok false, and its error holds whatever RunPeerJob
    // wrote there.
    if (!done) return report;
    const auto decoded = DecodeScanDone(*done);
    if (!decoded) {
        report.error = "the peer sent a malformed answer";
        return report;
    }
    report.candidates = decoded->candidates;
    report.bytesScanned = decoded->bytesScanned;
    report.lost = decoded->lost;
    switch (decoded->status) {
        case ScanStatus::kDone:
            report.ok = true;
            // Only a first scan adopts the session id from the done frame; a next scan's done
            // frame leaves session_ as it is.
            if (first) session_ = decoded->session;
            count_ = decoded->candidates;
            // Sets done equal to the last total, so progress reads as complete even if the last
            // progress chunk came earlier.
            job.done.store(job.total.load());
            break;
        case ScanStatus::kCancelled:
            report.cancelled = true;
            break;
        default:
            // Busy, no-process, malformed, no-session and failed all become an error text, with ok
            // and cancelled both left false.
            report.error = PeerJobStatusText(static_cast<std::uint32_t>(decoded->status));
            break;
    }
    return report;
}

// The regions argument is ignored because the server builds its own memory map for the pid.
ScanReport PeerScanSession::First(const ScanSettings& settings, FirstKind kind, const Comparison& comparison,
                                  const std::vector<RegionEntry>& /*regions*/, JobControl& job)
{
    ScanFirstRequest r;
    r.pid = pid_;
    r.type = settings.type;
    r.alignment = settings.alignment;
    r.kind = kind;
    r.writableOnly = settings.writableOnly;
    r.tolerance = settings.tolerance;
    r.value = comparison.value;
    r.high = comparison.high;
    return Run(EncodeScanFirst(r), MsgScanFirstChunk, MsgScanFirstDone, job, true);
}

ScanReport PeerScanSession::Next(NextKind kind, const Comparison& comparison, JobControl& job)
{
    // Nothing is sent without a session; the report carries an error instead.
    if (session_ == 0) {
        ScanReport report;
        report.error = "no first scan yet";
        return report;
    }
    return Run(EncodeScanNext({kind, session_, comparison.value}), MsgScanNextChunk, MsgScanNextDone, job, false);
}

std::optional<std::vector<CandidateRow>> PeerScanSession::Rows(std::uint64_t first, std::size_t count)
{
    std::vector<CandidateRow> rows;
    // Without a session or with a zero count, the answer is an empty list rather than nullopt.
    if (session_ == 0 || count == 0) return rows;
    bool malformed = false;
    const auto request = EncodeScanRows(
        {static_cast<std::uint32_t>(std::min<std::size_t>(count, kMaxRowsPerRequest)), session_, first});
    const auto done = remote_.Transact(
        request, MsgScanRowsChunk, MsgScanRowsDone,
        [&](std::span<const std::uint8_t> chunk) {
            auto decoded = DecodeRowsChunk(chunk);
            if (!decoded) {
                malformed = true;
                return;
            }
            rows.insert(rows.end(), decoded->begin(), decoded->end());
        },
        remote_.ReadTries());
    // nullopt when the exchange fails, any chunk is malformed, the done frame has the wrong length
    // or its status is not 0. On success the candidate count is refreshed from the done frame.
    if (!done || malformed || done->size() != kRowsDoneSize || wire::GetU32(done->data() + 4) != 0) return std::nullopt;
    count_ = wire::GetU64(done->data() + 8);
    return rows;
}

}  // namespace kx::snapshot
