#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "memory/ByteStorage.h"

namespace kx {

// The server refuses a request announcing more than this; the largest request a client sends
// is a write of a few pairs.
inline constexpr std::uint64_t kMaxRequestBody = 64 * 1024;
// A client takes replies up to what a frame can announce (a whole region in one frame).
inline constexpr std::uint64_t kMaxReplyBody = 0xFFFFFFFFu;
// The body buffer grows by at most this much per step, so an announced length alone never
// makes the receiver allocate more than one step.
inline constexpr std::size_t kBodyGrowthStep = 4 * 1024 * 1024;

// Where a large body's bytes go instead of the reassembler's own buffer, so a region's bytes
// land once, in storage that is then handed on whole. Called on the receiving thread.
class BodyPlacement {
public:
    // Bytes of a body seen before it is placed: its type and count.
    static constexpr std::size_t kHead = 8;
    // Smaller bodies are not worth placing: copying them costs less than a call.
    static constexpr std::uint64_t kMinLength = 64 * 1024;

    virtual ~BodyPlacement() = default;
    // Given the first kHead bytes of a body announced `length` long: storage for its other
    // length - kHead bytes, of any capacity (the reassembler grows it as bytes arrive, a step at
    // a time), or nothing to leave the body to the reassembler and its sink.
    [[nodiscard]] virtual std::optional<ByteStorage> Place(std::span<const std::uint8_t> head,
                                                           std::uint64_t length) = 0;
    // The placed body is complete: its head, and its other bytes at the start of `storage`.
    // False stops reading, as a sink's false does.
    [[nodiscard]] virtual bool Placed(std::span<const std::uint8_t> head, ByteStorage storage) = 0;
    // The placed body will never be complete (the stream was reset part-way).
    virtual void Abandoned() = 0;

    // Asked right after Place gave storage: true when this body goes on in parts (a region
    // streamed to its reader). The storage is then one part's room; each part goes to Part as
    // soon as it is full (the last when the body ends), and Placed follows with empty storage.
    [[nodiscard]] virtual bool StreamsParts() const { return false; }
    // One part of a streamed body: its `size` bytes at the start of `storage`, handed over.
    // Returns the room for the next part (any capacity above 0), or nothing when there is none
    // to be had (the stream is then unusable).
    [[nodiscard]] virtual std::optional<ByteStorage> Part(std::span<const std::uint8_t> head, ByteStorage storage,
                                                          std::size_t size)
    {
        (void)head, (void)size;
        return storage;
    }

    // A streamed body's next bytes may go from the channel straight to a descriptor, never
    // copied through this process: the descriptor, or -1 to receive them as usual. A call that
    // gives one is followed by one PassedThrough. Passed bytes are counted in the parts as if
    // they had arrived in the room, but the room does not hold them.
    [[nodiscard]] virtual int PassThroughFd() { return -1; }
    // `n` bytes went to that descriptor. `error`: errno when it took no more (EINVAL before
    // any byte: it cannot take them this way, and they arrive in the room as usual instead).
    virtual void PassedThrough(std::size_t n, int error) { (void)n, (void)error; }
};

// Cuts a byte stream into frame bodies: 4 little-endian length bytes, then that many body bytes.
// Bytes may come in any pieces; a piece may hold several frames.
class FrameReassembler {
public:
    enum class Status {
        Ok,         // every byte consumed
        Stopped,    // the body callback asked to stop; the rest of the piece is left unread
        Oversized,  // a frame announced more than the maximum body; the stream is unusable
        NoMemory,   // the body buffer could not grow; the stream is unusable
    };
    // Gets each complete body, valid only during the call; returns false to stop reading.
    using BodySink = std::function<bool(std::span<const std::uint8_t> body)>;

    explicit FrameReassembler(std::uint64_t maxBody, std::size_t growthStep = kBodyGrowthStep);
    FrameReassembler(const FrameReassembler&) = delete;
    FrameReassembler& operator=(const FrameReassembler&) = delete;

    // Bodies of at least minLength bytes (never fewer than the head and one more) are offered to
    // `placement`, which outlives the reassembler; nullptr for none.
    void SetPlacement(BodyPlacement* placement, std::uint64_t minLength = BodyPlacement::kMinLength)
    {
        placement_ = placement;
        minPlaced_ = std::max<std::uint64_t>(minLength, BodyPlacement::kHead + 1);
    }
    [[nodiscard]] BodyPlacement* Placement() const { return placement_; }
    // Back to the start of a stream; a placed body in progress is abandoned.
    void Reset();

    // Takes in a piece of the stream. After Oversized or NoMemory every later call returns the
    // same status without reading. `consumed`, when given, gets the bytes taken: all of them,
    // except after Stopped, where the rest of the piece is the caller's to feed again later.
    [[nodiscard]] Status Feed(std::span<const std::uint8_t> bytes, const BodySink& sink,
                              std::size_t* consumed = nullptr);

    // While a placed body is in progress: room for its next bytes (at most one step beyond
    // what has arrived), so a receiver can read straight into it and then call Advance. Empty
    // otherwise, or when the room cannot grow.
    [[nodiscard]] std::span<std::uint8_t> PlacedRoom();
    // n bytes were written at the start of PlacedRoom(); completes the body when they end it.
    [[nodiscard]] Status Advance(std::size_t n);

    // The length the refused frame announced (for the error line).
    [[nodiscard]] std::uint64_t AnnouncedLength() const { return announced_; }
    // True between the first length byte of a frame and its last body byte.
    [[nodiscard]] bool MidFrame() const { return headerBytes_ != 0; }
    // Bytes the body buffer holds room for (what incoming bytes made it allocate).
    [[nodiscard]] std::size_t Capacity() const { return body_.capacity; }
    // Bytes the placed body's storage holds room for (0 when none is in progress).
    [[nodiscard]] std::size_t PlacedCapacity() const { return placed_.capacity; }

private:
    // Room for `needed` body bytes in the own buffer, never more than `limit`.
    [[nodiscard]] bool Reserve(std::size_t needed, std::size_t limit);
    // Takes body bytes into the own buffer, which holds at most `limit`; false when it cannot
    // grow.
    [[nodiscard]] bool Keep(const std::uint8_t* bytes, std::size_t take, std::size_t limit);
    [[nodiscard]] Status FeedFrom(std::span<const std::uint8_t> bytes, const BodySink& sink, std::size_t& at);
    // The body is complete: hands it on and gets ready for the next frame.
    [[nodiscard]] bool Complete(const BodySink* sink);
    // n more bytes of a placed body arrived in PlacedRoom(); a streamed part that is now full,
    // or ends the body, is handed on. False when no room for the next part can be had.
    [[nodiscard]] bool PlacedArrived(std::size_t n);

    std::uint64_t maxBody_;
    std::size_t growthStep_;
    std::uint8_t header_[4] = {};
    std::size_t headerBytes_ = 0;
    std::uint64_t announced_ = 0;
    ByteStorage body_;
    std::size_t bodyBytes_ = 0;
    Status failure_ = Status::Ok;
    BodyPlacement* placement_ = nullptr;
    std::uint64_t minPlaced_ = BodyPlacement::kMinLength;
    bool offered_ = false;  // this body was offered to the placement
    bool placing_ = false;  // this body's bytes after the head go to placed_
    bool streaming_ = false;  // ... one part at a time
    std::size_t partBytes_ = 0;  // bytes of the current part in placed_
    ByteStorage placed_;
};

}  // namespace kx
