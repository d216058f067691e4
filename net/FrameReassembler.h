#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>

namespace kx {

// The server refuses a request announcing more than this; the largest request a client sends
// is a write of a few pairs.
inline constexpr std::uint64_t kMaxRequestBody = 64 * 1024;
// A client takes replies up to what a frame can announce (a whole region in one frame).
inline constexpr std::uint64_t kMaxReplyBody = 0xFFFFFFFFu;
// The body buffer grows by at most this much per step, so an announced length alone never
// makes the receiver allocate more than one step.
inline constexpr std::size_t kBodyGrowthStep = 4 * 1024 * 1024;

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

    // Takes in a piece of the stream. After Oversized or NoMemory every later call returns the
    // same status without reading.
    [[nodiscard]] Status Feed(std::span<const std::uint8_t> bytes, const BodySink& sink);

    // The length the refused frame announced (for the error line).
    [[nodiscard]] std::uint64_t AnnouncedLength() const { return announced_; }
    // True between the first length byte of a frame and its last body byte.
    [[nodiscard]] bool MidFrame() const { return headerBytes_ != 0; }
    // Bytes the body buffer holds room for (what incoming bytes made it allocate).
    [[nodiscard]] std::size_t Capacity() const { return capacity_; }

private:
    [[nodiscard]] bool Reserve(std::size_t needed);

    struct FreeDeleter {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };

    std::uint64_t maxBody_;
    std::size_t growthStep_;
    std::uint8_t header_[4] = {};
    std::size_t headerBytes_ = 0;
    std::uint64_t announced_ = 0;
    std::unique_ptr<std::uint8_t, FreeDeleter> body_;
    std::size_t capacity_ = 0;
    std::size_t bodyBytes_ = 0;
    Status failure_ = Status::Ok;
};

}  // namespace kx
