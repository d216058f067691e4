#include "net/ServerDispatch.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "net/JobSlot.h"
#include "net/NetEndpoint.h"
#include "net/SendQueue.h"
#include "net/Wire.h"

namespace kx {

namespace {

constexpr int kWideAddressBits = 48;
constexpr int kClassicAddressBits = 32;

using ChunkPrefix = std::array<std::uint8_t, wire::kLengthSize + wire::kChunkHeaderSize>;

// A chunk frame's length and header, for a payload of payloadSize bytes.
ChunkPrefix MakeChunkPrefix(std::uint32_t type, std::uint32_t count, std::size_t payloadSize)
{
    const auto header = wire::EncodeChunkHeader(type, count);
    ChunkPrefix prefix{};
    wire::PutU32(prefix.data(), static_cast<std::uint32_t>(header.size() + payloadSize));
    std::copy(header.begin(), header.end(), prefix.begin() + wire::kLengthSize);
    return prefix;
}

// Queues one frame as its length-and-header piece and its payload, under the socket lock so
// nothing else of this connection falls between them. The payload is moved, not copied: a
// region read is held once.
void SendChunk(NetEndpoint& connection, std::uint32_t type, std::uint32_t count, std::vector<std::uint8_t>&& payload)
{
    const ChunkPrefix prefix = MakeChunkPrefix(type, count, payload.size());
    std::lock_guard lock(connection.SocketLock());
    if (payload.empty()) {
        (void)connection.SendPiece(prefix.data(), prefix.size(), 1);
        return;
    }
    (void)connection.SendPiece(prefix.data(), prefix.size(), 0);
    (void)connection.SendPieceOwned(std::move(payload), 1);
}

void SendBody(NetEndpoint& connection, const std::vector<std::uint8_t>& body)
{
    (void)connection.SendFrame(body.data(), body.size());
}

std::uint32_t Reply(std::uint32_t request)
{
    return request | kReplyBit;
}

// A wide read's answer after its chunk header, made a window at a time as the socket takes it:
// the region's bytes read straight from the process, then the done frame. The server holds a few
// windows (the one going out and those read ahead of it), not the region, and no open process
// while the answer waits in the queue: the process is opened again when the first window is
// made. A region that goes away part-way is finished with zeros, and the done frame then says 0,
// so the frame stays whole and the reader drops the bytes.
class StreamedRead final : public PieceSource {
public:
    StreamedRead(const LocalMemorySource& source, ProcessId pid, LocalMemorySource::ReadableRegion region)
        : source_(source), pid_(pid), region_(std::move(region))
    {
        region_.process.reset();
    }

    ~StreamedRead() override
    {
        {
            const std::lock_guard guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        if (reader_.joinable()) reader_.join();
    }
    StreamedRead(const StreamedRead&) = delete;
    StreamedRead& operator=(const StreamedRead&) = delete;

    [[nodiscard]] std::size_t Size() const override { return static_cast<std::size_t>(region_.size) + kDoneFrame; }

    // Windows are read on a thread of their own, a few ahead of the one going out: the reads
    // overlap the send and the peer's receive, and on a busy machine the reader can run on
    // while the sender waits for a processor, instead of stalling one window later.
    void FillWindow(std::vector<std::uint8_t>& window, std::size_t n) override
    {
        if (!readerTried_) StartReader();
        if (reader_.joinable()) {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [this] { return !ready_.empty(); });
            if (window.capacity() != 0) spare_.push_back(std::move(window));
            window = std::move(ready_.front());
            ready_.pop_front();
            guard.unlock();
            changed_.notify_all();
            return;
        }
        window.resize(n);
        Fill(window);
    }

    void Fill(std::span<std::uint8_t> out) override
    {
        if (!region_.process && !failed_ && !source_.ReopenRegion(pid_, region_)) failed_ = true;
        const auto regionSize = static_cast<std::size_t>(region_.size);
        if (at_ < regionSize) {
            const std::size_t n = std::min(out.size(), regionSize - at_);
            if (failed_ || !region_.ReadAt(at_, out.data(), n)) {
                failed_ = true;
                std::fill_n(out.begin(), n, std::uint8_t{0});
            }
            at_ += n;
            out = out.subspan(n);
        }
        if (out.empty()) return;
        const auto done = Done();
        const std::size_t from = at_ - regionSize;
        std::copy_n(done.begin() + static_cast<std::ptrdiff_t>(from), out.size(), out.begin());
        at_ += out.size();
    }

private:
    static constexpr std::size_t kDoneFrame = wire::kLengthSize + wire::kResultReplySize;
    // Windows read ahead of the one going out.
    static constexpr std::size_t kAhead = 2;

    [[nodiscard]] std::array<std::uint8_t, kDoneFrame> Done() const
    {
        std::array<std::uint8_t, kDoneFrame> frame{};
        const auto body = wire::EncodeResult(Reply(MsgReadRegionWide), failed_ ? 0u : 1u);
        wire::PutU32(frame.data(), static_cast<std::uint32_t>(body.size()));
        std::copy(body.begin(), body.end(), frame.begin() + wire::kLengthSize);
        return frame;
    }

    // The reader's windows are all had before it starts, so it never allocates. Without a
    // thread or the memory for it, every window is made when asked.
    void StartReader()
    {
        readerTried_ = true;
        if (Size() <= SendQueue::kSourceWindow) return;  // one window: nothing to overlap
        try {
            const std::size_t windows = std::min(kAhead + 1, (Size() + SendQueue::kSourceWindow - 1) / SendQueue::kSourceWindow);
            spare_.resize(windows);
            for (auto& spare : spare_) spare.reserve(SendQueue::kSourceWindow);
            reader_ = std::thread([this] { ReadAhead(); });
        } catch (const std::bad_alloc&) {
            spare_.clear();
        } catch (const std::system_error&) {
            spare_.clear();
        }
    }

    // Makes the windows in the order and of the sizes the queue asks for them. The reader alone
    // touches the read position and the process from its start until it has made the last one.
    void ReadAhead()
    {
        std::size_t made = 0;
        while (made < Size()) {
            std::vector<std::uint8_t> window;
            {
                std::unique_lock guard(lock_);
                changed_.wait(guard, [this] { return stop_ || (ready_.size() < kAhead && !spare_.empty()); });
                if (stop_) return;
                window = std::move(spare_.back());
                spare_.pop_back();
            }
            const std::size_t n = std::min(SendQueue::kSourceWindow, Size() - made);
            window.resize(n);  // within the capacity reserved for it
            Fill(window);
            made += n;
            {
                const std::lock_guard guard(lock_);
                ready_.push_back(std::move(window));
            }
            changed_.notify_all();
        }
    }

    const LocalMemorySource& source_;
    ProcessId pid_;
    LocalMemorySource::ReadableRegion region_;
    std::size_t at_ = 0;
    bool failed_ = false;
    bool readerTried_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> ready_;  // made windows, oldest first
    std::vector<std::vector<std::uint8_t>> spare_;  // windows to make into
    bool stop_ = false;
    std::thread reader_;
};

// The answer a request gets when it could not be made (memory ran short): the failure its own
// operation would report.
void SendFailure(NetEndpoint& connection, std::uint32_t type, std::int32_t osCode)
{
    const bool wide = (type & kWideOffset) != 0;
    switch (type) {
        case MsgListProcesses:
        case MsgListProcessesWide:
            SendBody(connection, wire::EncodeProcessList(wide, osCode, {}));
            break;
        case MsgGetProcessName:
            SendBody(connection, wire::EncodeTextReply(MsgProcessName, ""));
            break;
        case MsgGetMappedFileName:
        case MsgGetMappedFileNameWide:
            SendBody(connection, wire::EncodeTextReply(Reply(type), ""));
            break;
        case MsgLoadMemoryMap:
        case MsgLoadMemoryMapWide:
            SendChunk(connection, wide ? MsgRegionChunkWide : MsgRegionChunk, 0, {});
            SendChunk(connection, wide ? MsgModuleChunkWide : MsgModuleChunk, 0, {});
            SendBody(connection, wire::EncodeResult(Reply(type), 0));
            break;
        case MsgReadRegion:
        case MsgReadRegionWide:
            SendChunk(connection, wide ? MsgRegionDataWide : MsgRegionData, 0, {});
            SendBody(connection, wire::EncodeResult(Reply(type), 0));
            break;
        case MsgWriteBytes:
        case MsgWriteBytesWide:
            SendBody(connection, wire::EncodeResult(Reply(type), 0));
            break;
        default:
            break;
    }
}

}  // namespace

ServerDispatch::ServerDispatch(const LocalMemorySource& source, DispatchOptions options)
    : source_(source), options_(options)
{
}

void ServerDispatch::OnLinkStatus(int /*status*/) {}

int ServerDispatch::AddressBits() const
{
    return source_.AddressDigits() > 8 ? kWideAddressBits : kClassicAddressBits;
}

void ServerDispatch::AddFeature(std::unique_ptr<ServerFeature> feature)
{
    if (feature) features_.push_back(std::move(feature));
}

std::uint32_t ServerDispatch::AckFlags() const
{
    std::uint32_t flags = kHelloWideFlag;
    for (const auto& feature : features_) flags |= feature->Flag();
    return flags;
}

void ServerDispatch::OnMessage(NetEndpoint& connection, const std::uint8_t* body, std::size_t length)
{
    const std::span<const std::uint8_t> bytes(body, length);
    const auto type = wire::BodyType(bytes);
    if (!type) return;
    try {
        Dispatch(connection, *type, bytes);
    } catch (const std::bad_alloc&) {
        // Every answer is made whole before any of it is queued, so nothing of this one went
        // out: the request fails as it would for want of the process, and the server goes on.
        try {
            SendFailure(connection, *type, source_.osVersion);
        } catch (const std::bad_alloc&) {
            // Not even that: the endpoint hears nothing more for this request, and the peer's
            // wait runs out.
        }
    }
}

void ServerDispatch::Dispatch(NetEndpoint& connection, std::uint32_t type, std::span<const std::uint8_t> bytes)
{
    switch (type) {
        case MsgListProcesses:
        case MsgListProcessesWide:
            ListProcesses(connection, type == MsgListProcessesWide);
            break;
        case MsgGetProcessName:
            ProcessName(connection, bytes);
            break;
        case MsgLoadMemoryMap:
        case MsgLoadMemoryMapWide:
            MemoryMap(connection, bytes, type == MsgLoadMemoryMapWide);
            break;
        case MsgGetMappedFileName:
        case MsgGetMappedFileNameWide:
            MappedFileName(connection, bytes, type == MsgGetMappedFileNameWide);
            break;
        case MsgReadRegion:
        case MsgReadRegionWide:
            ReadRegion(connection, bytes, type == MsgReadRegionWide);
            break;
        case MsgWriteBytes:
        case MsgWriteBytesWide:
            WriteBytes(connection, bytes, type == MsgWriteBytesWide);
            break;
        case MsgCancelJob:
            if (JobSlot* jobs = connection.Jobs()) jobs->Cancel();
            break;
        default:
            // Our own families; replies, chunks and unknown types get no answer.
            if (type < kFeatureTypeFirst) break;
            for (const auto& feature : features_) {
                if (!feature->Handles(type)) continue;
                feature->OnRequest(connection, connection.Jobs(), bytes, ServeContext{source_, options_.readOnly});
                break;
            }
            break;
    }
}

void ServerDispatch::ListProcesses(NetEndpoint& connection, bool wide) const
{
    std::vector<ProcessEntry> table;
    (void)source_.EnumerateProcesses(table);
    SendBody(connection, wire::EncodeProcessList(wide, source_.osVersion, table));
}

void ServerDispatch::ProcessName(NetEndpoint& connection, std::span<const std::uint8_t> body) const
{
    const auto pid = wire::DecodePidRequest(body);
    if (!pid) return;
    std::string name;
    if (source_.GetProcessNameOf(*pid, name) != 1) name.clear();
    SendBody(connection, wire::EncodeTextReply(MsgProcessName, name));
}

void ServerDispatch::MemoryMap(NetEndpoint& connection, std::span<const std::uint8_t> body, bool wide) const
{
    const auto pid = wire::DecodePidRequest(body);
    if (!pid) return;
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    const int result = source_.BuildMemoryMap(*pid, regions, modules);
    if (result == 0) {
        regions.clear();
        modules.clear();
    }
    std::uint32_t regionCount = 0;
    std::uint32_t moduleCount = 0;
    auto regionRecords = wire::EncodeRegionRecords(wide, regions, regionCount);
    auto moduleRecords = wire::EncodeModuleRecords(wide, modules, moduleCount);
    regions = {};
    modules = {};
    SendChunk(connection, wide ? MsgRegionChunkWide : MsgRegionChunk, regionCount, std::move(regionRecords));
    SendChunk(connection, wide ? MsgModuleChunkWide : MsgModuleChunk, moduleCount, std::move(moduleRecords));
    SendBody(connection,
             wire::EncodeResult(wide ? MsgMemoryMapDoneWide : MsgMemoryMapDone, static_cast<std::uint32_t>(result)));
}

void ServerDispatch::MappedFileName(NetEndpoint& connection, std::span<const std::uint8_t> body, bool wide) const
{
    const auto request = wire::DecodeAddressRequest(body);
    if (!request) return;
    std::string name;
    if (source_.FindMappedFileName(request->pid, request->address, name) != 1) name.clear();
    SendBody(connection, wire::EncodeTextReply(Reply(wide ? MsgGetMappedFileNameWide : MsgGetMappedFileName), name));
}

void ServerDispatch::ReadRegion(NetEndpoint& connection, std::span<const std::uint8_t> body, bool wide) const
{
    const auto request = wire::DecodeAddressRequest(body);
    if (!request) return;
    // One frame carries the whole read, so a region past what a frame can announce fails
    // cleanly, like one past the read bound.
    const Address limit = std::min<Address>(options_.maxReadSize, wire::kMaxFrameBody - wire::kChunkHeaderSize);
    if (wide) {
        LocalMemorySource::ReadableRegion region;
        const bool readable = source_.OpenRegionForRead(request->pid, request->address, region) ==
                                  AccessProblem::kNone &&
                              region.size <= limit;
        const auto count = readable ? static_cast<std::uint32_t>(region.size) : 0u;
        if (!readable || count == 0) {
            SendChunk(connection, MsgRegionDataWide, 0, {});
            SendBody(connection, wire::EncodeResult(Reply(MsgReadRegionWide), 0));
            return;
        }
        const ChunkPrefix prefix = MakeChunkPrefix(MsgRegionDataWide, count, count);
        auto made = std::make_unique<StreamedRead>(source_, request->pid, std::move(region));
        std::lock_guard lock(connection.SocketLock());
        (void)connection.SendPiece(prefix.data(), prefix.size(), 0);
        (void)connection.SendPieceMade(std::move(made), 1);
        return;
    }
    std::vector<std::uint8_t> bytes;
    const int result = source_.ReadRegionBytes(request->pid, request->address, bytes, limit);
    if (result == 0) bytes.clear();
    const auto count = static_cast<std::uint32_t>(bytes.size());
    SendChunk(connection, wide ? MsgRegionDataWide : MsgRegionData, count, std::move(bytes));
    SendBody(connection,
             wire::EncodeResult(Reply(wide ? MsgReadRegionWide : MsgReadRegion), static_cast<std::uint32_t>(result)));
}

void ServerDispatch::WriteBytes(NetEndpoint& connection, std::span<const std::uint8_t> body, bool wide) const
{
    const auto request = wire::DecodeWriteRequest(body);
    if (!request) return;
    int result = 0;
    if (!options_.readOnly) result = source_.WriteProcessBytes(request->pid, request->address, request->pairs);
    SendBody(connection,
             wire::EncodeResult(Reply(wide ? MsgWriteBytesWide : MsgWriteBytes), static_cast<std::uint32_t>(result)));
}

}  // namespace kx
