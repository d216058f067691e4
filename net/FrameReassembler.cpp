#include "net/FrameReassembler.h"

#include <algorithm>
#include <cstring>

#include "net/Wire.h"

namespace kx {

FrameReassembler::FrameReassembler(std::uint64_t maxBody, std::size_t growthStep)
    : maxBody_(std::min<std::uint64_t>(maxBody, wire::kMaxFrameBody)), growthStep_(std::max<std::size_t>(growthStep, 1))
{
}

FrameReassembler::~FrameReassembler() = default;

void FrameReassembler::Reset()
{
    if (!placed_.empty() && placement_ != nullptr) placement_->Abandoned();
    placed_ = {};
    offered_ = false;
    headerBytes_ = 0;
    announced_ = 0;
    bodyBytes_ = 0;
    failure_ = Status::Ok;
    body_.reset();
    capacity_ = 0;
}

bool FrameReassembler::Reserve(std::size_t needed, std::size_t limit)
{
    if (needed <= capacity_) return true;
    // Grow by at most one step past what has arrived; realloc moves large blocks by remapping
    // pages, so stepping costs no copy of what is already held.
    const std::size_t target = std::min(limit, std::max(needed, capacity_ + growthStep_));
    auto* grown = static_cast<std::uint8_t*>(std::realloc(body_.get(), target));
    if (grown == nullptr) return false;
    (void)body_.release();
    body_.reset(grown);
    capacity_ = target;
    return true;
}

bool FrameReassembler::Keep(const std::uint8_t* bytes, std::size_t take, std::size_t limit)
{
    // Only bytes that have arrived make the buffer grow.
    if (!Reserve(bodyBytes_ + std::min(take, growthStep_), limit)) return false;
    std::size_t copied = 0;
    while (copied < take) {
        const std::size_t part = std::min(take - copied, capacity_ - bodyBytes_);
        std::memcpy(body_.get() + bodyBytes_, bytes + copied, part);
        bodyBytes_ += part;
        copied += part;
        if (copied < take && !Reserve(bodyBytes_ + std::min(take - copied, growthStep_), limit)) return false;
    }
    return true;
}

bool FrameReassembler::Complete(const BodySink* sink)
{
    const std::size_t length = bodyBytes_;
    headerBytes_ = 0;
    bodyBytes_ = 0;
    bool goOn = true;
    if (!placed_.empty()) {
        placed_ = {};
        goOn = placement_->Placed(std::span<const std::uint8_t>(body_.get(), BodyPlacement::kHead));
    } else if (sink != nullptr) {
        goOn = (*sink)(std::span<const std::uint8_t>(body_.get(), length));
    }
    // A buffer far larger than a step is not kept for the next frame.
    if (capacity_ > growthStep_) {
        body_.reset();
        capacity_ = 0;
    }
    return goOn;
}

std::span<std::uint8_t> FrameReassembler::PlacedRoom() const
{
    if (placed_.empty()) return {};
    return placed_.subspan(bodyBytes_ - BodyPlacement::kHead);
}

FrameReassembler::Status FrameReassembler::Advance(std::size_t n)
{
    if (failure_ != Status::Ok) return failure_;
    if (n == 0 || n > PlacedRoom().size()) return Status::Ok;
    bodyBytes_ += n;
    if (bodyBytes_ < announced_) return Status::Ok;
    return Complete(nullptr) ? Status::Ok : Status::Stopped;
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
            offered_ = false;
            if (announced_ > maxBody_) return failure_ = Status::Oversized;
        }
        const auto length = static_cast<std::size_t>(announced_);
        // A body that may be placed elsewhere first gathers only its head.
        const bool offer = placement_ != nullptr && !offered_ && announced_ >= BodyPlacement::kMinLength;
        const std::size_t want = offer ? BodyPlacement::kHead : length;
        if (!placed_.empty()) {
            const std::size_t take = std::min(length - bodyBytes_, bytes.size() - at);
            std::memcpy(PlacedRoom().data(), bytes.data() + at, take);
            bodyBytes_ += take;
            at += take;
        } else if (const std::size_t take = std::min(want - bodyBytes_, bytes.size() - at); take != 0) {
            if (!Keep(bytes.data() + at, take, want)) return failure_ = Status::NoMemory;
            at += take;
        }
        if (offer && bodyBytes_ == BodyPlacement::kHead) {
            offered_ = true;
            const auto room = placement_->Place(std::span<const std::uint8_t>(body_.get(), BodyPlacement::kHead),
                                                announced_);
            if (room.size() == length - BodyPlacement::kHead) placed_ = room;
            continue;
        }
        if (bodyBytes_ < length) break;
        if (!Complete(&sink)) return Status::Stopped;
    }
    return Status::Ok;
}

}  // namespace kx
