/*
 * Cuts a length-prefixed byte stream into frame bodies, keeping small bodies in its own buffer and
 * handing each to the sink when complete. A body announced at least the placement minimum first
 * gathers only its head, which is offered to the placement; storage it gives receives the rest,
 * through Feed or through PlacedRoom and Advance, whole or part by part. Buffers grow only as
 * bytes arrive, and a failure status sticks until Reset.
 */
#include "net/FrameReassembler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "net/Wire.h"

namespace kx {

// The maximum never exceeds what the wire allows, and a zero step becomes one so that growth
// always makes progress.
FrameReassembler::FrameReassembler(std::uint64_t maxBody, std::size_t growthStep)
    : maxBody_(std::min<std::uint64_t>(maxBody, wire::kMaxFrameBody)), growthStep_(std::max<std::size_t>(growthStep, 1))
{
}

void FrameReassembler::Reset()
{
    // Only an unfinished placed body is abandoned; Complete has already cleared placing_ for a
    // finished one.
    if (placing_ && placement_ != nullptr) placement_->Abandoned();
    placing_ = false;
    streaming_ = false;
    partBytes_ = 0;
    placed_.Reset();
    offered_ = false;
    headerBytes_ = 0;
    announced_ = 0;
    bodyBytes_ = 0;
    failure_ = Status::Ok;
    body_.Reset();
}

bool FrameReassembler::Reserve(std::size_t needed, std::size_t limit)
{
    if (needed <= body_.capacity) return true;
    // Grow by at most one step past what has arrived; realloc moves large blocks by remapping
    // pages, so stepping costs no copy of what is already held.
    return body_.GrowTo(std::min(limit, std::max(needed, body_.capacity + growthStep_)));
}

bool FrameReassembler::Keep(const std::uint8_t* bytes, std::size_t take, std::size_t limit)
{
    // Only bytes that have arrived make the buffer grow.
    if (!Reserve(bodyBytes_ + std::min(take, growthStep_), limit)) return false;
    // Copies in rounds, each growing by at most one step. For example, 10 MiB with a 4 MiB step
    // and a 10 MiB limit grows the buffer to 4, then 8, then 10 MiB.
    std::size_t copied = 0;
    while (copied < take) {
        const std::size_t part = std::min(take - copied, body_.capacity - bodyBytes_);
        std::memcpy(body_.bytes.get() + bodyBytes_, bytes + copied, part);
        bodyBytes_ += part;
        copied += part;
        if (copied < take && !Reserve(bodyBytes_ + std::min(take - copied, growthStep_), limit)) return false;
    }
    return true;
}

bool FrameReassembler::Complete(const BodySink* sink)
{
    // The length is saved before the counters are cleared; clearing headerBytes_ makes the next
    // byte start a new length.
    const std::size_t length = bodyBytes_;
    headerBytes_ = 0;
    bodyBytes_ = 0;
    bool goOn = true;
    if (placing_) {
        placing_ = false;
        streaming_ = false;
        partBytes_ = 0;
        ByteStorage storage = std::move(placed_);
        placed_.Reset();
        goOn = placement_->Placed(std::span<const std::uint8_t>(body_.bytes.get(), BodyPlacement::kHead),
                                  std::move(storage));
    } else if (sink != nullptr) {
        goOn = (*sink)(std::span<const std::uint8_t>(body_.bytes.get(), length));
    }
    // A buffer far larger than a step is not kept for the next frame.
    if (body_.capacity > growthStep_) body_.Reset();
    return goOn;
}

std::span<std::uint8_t> FrameReassembler::PlacedRoom()
{
    if (!placing_) return {};
    // Both counts leave out the head: a body announced 100008 long with 40008 bytes arrived has a
    // payload of 100000, of which 40000 are in.
    const auto payload = static_cast<std::size_t>(announced_) - BodyPlacement::kHead;
    const std::size_t at = bodyBytes_ - BodyPlacement::kHead;
    if (streaming_) {
        // A full part was handed on as it filled, so there is always room in the current one.
        return {placed_.bytes.get() + partBytes_, std::min(placed_.capacity - partBytes_, payload - at)};
    }
    // Only bytes on their way make the storage grow, one step at a time.
    if (at == placed_.capacity && !placed_.GrowTo(std::min(payload, at + growthStep_))) return {};
    // The room ends at the payload's end even when the storage is larger, so bytes of the next
    // frame are never invited in.
    return {placed_.bytes.get() + at, std::min(placed_.capacity, payload) - at};
}

bool FrameReassembler::PlacedArrived(std::size_t n)
{
    bodyBytes_ += n;
    if (!streaming_) return true;
    partBytes_ += n;
    // A part goes on when it fills the room or ends the body; the room the placement returns must
    // have capacity, or the stream fails.
    if (partBytes_ < placed_.capacity && bodyBytes_ < announced_) return true;
    const std::size_t size = std::exchange(partBytes_, 0);
    auto next = placement_->Part(std::span<const std::uint8_t>(body_.bytes.get(), BodyPlacement::kHead),
                                 std::move(placed_), size);
    placed_.Reset();
    if (!next || next->capacity == 0) return false;
    placed_ = std::move(*next);
    return true;
}

FrameReassembler::Status FrameReassembler::Advance(std::size_t n)
{
    if (failure_ != Status::Ok) return failure_;
    if (!placing_ || n == 0) return Status::Ok;
    if (n > PlacedRoom().size()) return Status::Ok;  // not written in the room
    if (!PlacedArrived(n)) return failure_ = Status::NoMemory;
    // The body ends when every announced byte, head included, has arrived; the placement's answer
    // then picks Ok or Stopped.
    if (bodyBytes_ < announced_) return Status::Ok;
    return Complete(nullptr) ? Status::Ok : Status::Stopped;
}

FrameReassembler::Status FrameReassembler::Feed(std::span<const std::uint8_t> bytes, const BodySink& sink,
                                                std::size_t* consumed)
{
    std::size_t at = 0;
    const Status status = FeedFrom(bytes, sink, at);
    if (consumed != nullptr) *consumed = at;
    return status;
}

FrameReassembler::Status FrameReassembler::FeedFrom(std::span<const std::uint8_t> bytes, const BodySink& sink,
                                                    std::size_t& at)
{
    if (failure_ != Status::Ok) return failure_;
    while (at < bytes.size()) {
        if (headerBytes_ < wire::kLengthSize) {
            const std::size_t take = std::min(wire::kLengthSize - headerBytes_, bytes.size() - at);
            std::memcpy(header_ + headerBytes_, bytes.data() + at, take);
            headerBytes_ += take;
            at += take;
            if (headerBytes_ < wire::kLengthSize) break;
            // A new length resets the body count and the offer; an oversized one fails before any
            // body byte is kept.
            announced_ = wire::GetU32(header_);
            bodyBytes_ = 0;
            offered_ = false;
            if (announced_ > maxBody_) return failure_ = Status::Oversized;
        }
        const auto length = static_cast<std::size_t>(announced_);
        if (placing_) {
            // Fills successive rooms with what this piece holds of the placed body, never past its
            // end; an empty room means the storage could not grow.
            for (std::size_t left = std::min(length - bodyBytes_, bytes.size() - at); left > 0;) {
                const auto room = PlacedRoom();
                if (room.empty()) return failure_ = Status::NoMemory;
                const std::size_t n = std::min(left, room.size());
                std::memcpy(room.data(), bytes.data() + at, n);
                at += n;
                left -= n;
                if (!PlacedArrived(n)) return failure_ = Status::NoMemory;
            }
        } else {
            // A body that may be placed elsewhere first gathers only its head.
            const bool offer = placement_ != nullptr && !offered_ && announced_ >= minPlaced_;
            const std::size_t want = offer ? BodyPlacement::kHead : length;
            const std::size_t take = std::min(want - bodyBytes_, bytes.size() - at);
            if (take != 0 && !Keep(bytes.data() + at, take, want)) return failure_ = Status::NoMemory;
            at += take;
            // The offer is made once, when the head is in; if no storage comes back, offered_
            // keeps the rest of the body in the own buffer.
            if (offer && bodyBytes_ == BodyPlacement::kHead) {
                offered_ = true;
                auto storage =
                    placement_->Place(std::span<const std::uint8_t>(body_.bytes.get(), BodyPlacement::kHead), announced_);
                if (storage) {
                    placed_ = std::move(*storage);
                    placing_ = true;
                    streaming_ = placement_->StreamsParts();
                    partBytes_ = 0;
                    // A part needs room of its own.
                    if (streaming_ && placed_.capacity == 0) return failure_ = Status::NoMemory;
                }
                continue;
            }
        }
        // A body still short waits for the next piece; a sink's false returns Stopped with the
        // rest of the piece unread.
        if (bodyBytes_ < length) break;
        if (!Complete(&sink)) return Status::Stopped;
    }
    return Status::Ok;
}

}  // namespace kx
