#include "net/ServerDispatch.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/NetEndpoint.h"
#include "net/Wire.h"

namespace kx {

namespace {

constexpr int kWideAddressBits = 48;
constexpr int kClassicAddressBits = 32;

// Queues one frame as its length-and-header piece and its payload, under the socket lock so
// nothing else of this connection falls between them. The payload is moved, not copied: a
// region read is held once.
void SendChunk(NetEndpoint& connection, std::uint32_t type, std::uint32_t count, std::vector<std::uint8_t>&& payload)
{
    const auto header = wire::EncodeChunkHeader(type, count);
    std::uint8_t prefix[wire::kLengthSize + wire::kChunkHeaderSize];
    wire::PutU32(prefix, static_cast<std::uint32_t>(header.size() + payload.size()));
    std::copy(header.begin(), header.end(), prefix + wire::kLengthSize);
    std::lock_guard lock(connection.SocketLock());
    if (payload.empty()) {
        (void)connection.SendPiece(prefix, sizeof prefix, 1);
        return;
    }
    (void)connection.SendPiece(prefix, sizeof prefix, 0);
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

void ServerDispatch::OnMessage(NetEndpoint& connection, const std::uint8_t* body, std::size_t length)
{
    const std::span<const std::uint8_t> bytes(body, length);
    const auto type = wire::BodyType(bytes);
    if (!type) return;
    switch (*type) {
        case MsgListProcesses:
        case MsgListProcessesWide:
            ListProcesses(connection, *type == MsgListProcessesWide);
            break;
        case MsgGetProcessName:
            ProcessName(connection, bytes);
            break;
        case MsgLoadMemoryMap:
        case MsgLoadMemoryMapWide:
            MemoryMap(connection, bytes, *type == MsgLoadMemoryMapWide);
            break;
        case MsgGetMappedFileName:
        case MsgGetMappedFileNameWide:
            MappedFileName(connection, bytes, *type == MsgGetMappedFileNameWide);
            break;
        case MsgReadRegion:
        case MsgReadRegionWide:
            ReadRegion(connection, bytes, *type == MsgReadRegionWide);
            break;
        case MsgWriteBytes:
        case MsgWriteBytesWide:
            WriteBytes(connection, bytes, *type == MsgWriteBytesWide);
            break;
        default:
            break;  // replies, chunks and unknown types get no answer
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
