/*
 * Answers mapping-detail requests by decoding the request and asking the local source for one
 * mapping's detail or for the whole list of a process's mappings. Records go back in chunks,
 * followed by a done frame that carries a result and a count. Every path sends exactly one done
 * frame, with result 0 and count 0 on any failure. Send errors are ignored.
 */
#include "detail/MappingDetailFeature.h"

#include <algorithm>
#include <vector>

#include "detail/MappingDetailWire.h"
#include "memory/LocalMemorySource.h"
#include "net/NetEndpoint.h"

namespace kx {

namespace {

void SendDone(NetEndpoint& connection, std::uint32_t result, std::uint32_t count)
{
    const auto done = detail_wire::EncodeDone({result, count});
    (void)connection.SendFrame(done.data(), done.size());
}

// The records in chunks, then the done frame.
void SendAll(NetEndpoint& connection, std::span<const MappingDetail> details)
{
    // The min keeps the last chunk short: with 250 records and a chunk size of 100, this sends
    // 100, 100, then 50. An empty list sends no chunk.
    for (std::size_t at = 0; at < details.size(); at += detail_wire::kRecordsPerChunk) {
        const auto chunk = detail_wire::EncodeRecords(
            details.subspan(at, std::min(detail_wire::kRecordsPerChunk, details.size() - at)));
        (void)connection.SendFrame(chunk.data(), chunk.size());
    }
    // Result 1 marks success, and the count is every record sent.
    SendDone(connection, 1, static_cast<std::uint32_t>(details.size()));
}

}  // namespace

std::uint32_t MappingDetailFeature::Flag() const
{
    return peer_flag::kMappingDetail;
}

bool MappingDetailFeature::Handles(std::uint32_t type) const
{
    return type == MsgMappingDetail;
}

void MappingDetailFeature::OnRequest(NetEndpoint& connection, JobSlot* /*jobs*/, std::span<const std::uint8_t> body,
                                     const ServeContext& context)
{
    const auto request = detail_wire::DecodeRequest(body);
    // Our clients wait for the done frame; a request they could not have sent is answered too.
    if (!request) return SendDone(connection, 0, 0);
    if (request->scope == detail_wire::Scope::kOne) {
        MappingDetail detail;
        // Only a return of 1 counts as found; any other value is answered as a failure.
        if (context.source.QueryMappingDetail(request->pid, request->address, request->figures, detail) != 1)
            return SendDone(connection, 0, 0);
        return SendAll(connection, std::span<const MappingDetail>(&detail, 1));
    }
    std::vector<MappingDetail> details;
    if (context.source.ListMappingDetails(request->pid, request->figures, details) != 1)
        return SendDone(connection, 0, 0);
    // Labels scope keeps only labelled mappings, so the done count covers those alone.
    if (request->scope == detail_wire::Scope::kLabels)
        std::erase_if(details, [](const MappingDetail& d) { return d.Label().empty(); });
    SendAll(connection, details);
}

}  // namespace kx
