/*
 * Answers a peer's ranged-read request on the connection's thread. It decodes the request and
 * reads through the source's range reader. On success it sends a data frame, then a done frame
 * carrying 1. Otherwise it sends only a done frame carrying 0.
 */
#include "inspect/RangeReadFeature.h"

#include <mutex>
#include <vector>

#include "memory/LocalMemorySource.h"
#include "net/NetEndpoint.h"
#include "net/RangeReadWire.h"
#include "net/Wire.h"

namespace kx {

std::uint32_t RangeReadFeature::Flag() const
{
    return peer_flag::kRangedRead;
}

bool RangeReadFeature::Handles(std::uint32_t type) const
{
    return type == MsgReadRange;
}

void RangeReadFeature::OnRequest(NetEndpoint& connection, JobSlot* /*jobs*/, std::span<const std::uint8_t> body,
                                 const ServeContext& context)
{
    const auto request = wire::DecodeReadRange(body);
    // A body that does not decode gets no reply at all.
    if (!request) return;
    std::vector<std::uint8_t> data;
    bool read = false;
    // Only a request RangeReadable accepts is read; any other request, or a process without a
    // reader, gets the done frame with 0.
    if (wire::RangeReadable(*request)) {
        if (const auto reader = context.source.OpenRangeReaderFor(request->pid)) {
            // Read straight into the frame's body; it is handed over, not copied.
            data = wire::MakeRangeData(request->length);
            // MakeRangeData leaves kRangeDataHeaderSize bytes in front, so the read fills the
            // frame body directly after that header.
            read = reader->Read(request->address,
                                std::span<std::uint8_t>(data.data() + wire::kRangeDataHeaderSize, request->length));
        }
    }
    const auto done = wire::EncodeResult(MsgReadRangeDone, read ? 1u : 0u);
    // The frame lengths are built before the socket lock is taken, so the lock covers only the
    // sends.
    const auto doneLength = wire::FrameLength(static_cast<std::uint32_t>(done.size()));
    // The data and the done frame go out as one run: nothing of this connection falls between.
    std::lock_guard lock(connection.SocketLock());
    // A failed read sends no data frame, so the peer sees only the done frame with 0.
    if (read) {
        const auto length = wire::FrameLength(static_cast<std::uint32_t>(data.size()));
        (void)connection.SendPiece(length.data(), length.size(), 0);
        (void)connection.SendPieceOwned(std::move(data), 0);
    }
    (void)connection.SendPiece(doneLength.data(), doneLength.size(), 0);
    (void)connection.SendPiece(done.data(), done.size(), 1);
}

std::unique_ptr<ServerFeature> MakeRangeReadFeature()
{
    return std::make_unique<RangeReadFeature>();
}

}  // namespace kx
