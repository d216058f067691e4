#include "net/ServerDispatch.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "memory/OneJobThread.h"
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
// the region's bytes read straight from the process, then the done frame. The server holds two
// windows (the one going out and the next, read meanwhile), not the region, and no open process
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

    [[nodiscard]] std::size_t Size() const override { return static_cast<std::size_t>(region_.size) + kDoneFrame; }

    // The next window is read while this one goes out: the read overlaps the send and the
    // peer's receive, which a read here does not have to wait for.
    void FillWindow(std::vector<std::uint8_t>& window, std::size_t n) override
    {
        if (aheadStarted_) {
            reader_->Wait();
            std::swap(window, ahead_);
            aheadStarted_ = false;
        } else {
            window.resize(n);
            Fill(window);
        }
        const auto regionSize = static_cast<std::size_t>(region_.size);
        if (at_ >= regionSize) return;  // only the done frame is left: it is made when asked
        try {
            // The size the queue asks for next, as it computes it.
            ahead_.resize(std::min(SendQueue::kSourceWindow, Size() - at_));
            if (!reader_) reader_ = std::make_unique<OneJobThread>();
            reader_->Start([this] { Fill(ahead_); });
            aheadStarted_ = true;
        } catch (const std::bad_alloc&) {
            // Without a thread or memory for it, the next window is made when asked.
        } catch (const std::system_error&) {
        }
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

    [[nodiscard]] std::array<std::uint8_t, kDoneFrame> Done() const
    {
        std::array<std::uint8_t, kDoneFrame> frame{};
        const auto body = wire::EncodeResult(Reply(MsgReadRegionWide), failed_ ? 0u : 1u);
        wire::PutU32(frame.data(), static_cast<std::uint32_t>(body.size()));
        std::copy(body.begin(), body.end(), frame.begin() + wire::kLengthSize);
        return frame;
    }

    const LocalMemorySource& source_;
    ProcessId pid_;
    LocalMemorySource::ReadableRegion region_;
    std::size_t at_ = 0;
    bool failed_ = false;
    std::vector<std::uint8_t> ahead_;  // the next window, being read while aheadStarted_
    bool aheadStarted_ = false;
    // Last: its thread ends before what it reads into and from goes.
    std::unique_ptr<OneJobThread> reader_;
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
