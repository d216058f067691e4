#include "net/FrameReassembler.h"

#include <algorithm>
#include <cstring>

#include "net/Wire.h"

namespace kx {

FrameReassembler::FrameReassembler(std::uint64_t maxBody, std::size_t growthStep)
    : maxBody_(std::min<std::uint64_t>(maxBody, wire::kMaxFrameBody)), growthStep_(std::max<std::size_t>(growthStep, 1))
{
}

bool FrameReassembler::Reserve(std::size_t needed)
{
    if (needed <= capacity_) return true;
    // Grow by at most one step past what has arrived; realloc moves large blocks by remapping
    // pages, so stepping costs no copy of what is already held.
    const std::size_t target =
        std::min<std::size_t>(static_cast<std::size_t>(announced_), std::max(needed, capacity_ + growthStep_));
    auto* grown = static_cast<std::uint8_t*>(std::realloc(body_.get(), target));
    if (grown == nullptr) return false;
    (void)body_.release();
    body_.reset(grown);
    capacity_ = target;
    return true;
}

FrameReassembler::Status FrameReassembler::Feed(std::span<const std::uint8_t> bytes, const BodySink& sink)
{
    if (failure_ != Status::Ok) return failure_;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (headerBytes_ < wire::kLengthSize) {
            const std::size_t take = std::min(wire::kLengthSize - headerBytes_, bytes.size() - at);
            std::memcpy(header_ + headerBytes_, bytes.data() + at, take);
            headerBytes_ += take;
            at += take;
            if (headerBytes_ < wire::kLengthSize) break;
            announced_ = wire::GetU32(header_);
            bodyBytes_ = 0;
            if (announced_ > maxBody_) return failure_ = Status::Oversized;
        }
        const auto length = static_cast<std::size_t>(announced_);
        const std::size_t take = std::min(length - bodyBytes_, bytes.size() - at);
        if (take != 0) {
            // Only bytes that have arrived make the buffer grow.
            if (!Reserve(bodyBytes_ + std::min(take, growthStep_))) return failure_ = Status::NoMemory;
            std::size_t copied = 0;
            while (copied < take) {
                const std::size_t part = std::min(take - copied, capacity_ - bodyBytes_);
                std::memcpy(body_.get() + bodyBytes_, bytes.data() + at + copied, part);
                bodyBytes_ += part;
                copied += part;
                if (copied < take && !Reserve(bodyBytes_ + std::min(take - copied, growthStep_))) {
                    return failure_ = Status::NoMemory;
                }
            }
            at += take;
        }
        if (bodyBytes_ < length) break;
        headerBytes_ = 0;
        bodyBytes_ = 0;
        const bool goOn = sink(std::span<const std::uint8_t>(body_.get(), length));
        // A buffer far larger than a step is not kept for the next frame.
        if (capacity_ > growthStep_) {
            body_.reset();
            capacity_ = 0;
        }
        if (!goOn) return Status::Stopped;
    }
    return Status::Ok;
}

}  // namespace kx
