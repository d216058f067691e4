#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dumpview/DumpPaint.h"
#include "memory/DumpBuffer.h"
#include "memory/Records.h"

namespace kx {

// How long ago each byte of the live view's rows changed, counted in reads: 1 on the read that
// changed it, one more on every read after, and 0 (drawn as any other byte) once kFadeReads reads
// have passed. Only the rows last read are held, so the memory follows the screen, not the window.
class ChangeAges {
public:
    static constexpr std::uint8_t kFadeReads = 5;

    [[nodiscard]] Address Start() const { return start_; }
    [[nodiscard]] Address End() const { return start_ + ages_.size(); }
    [[nodiscard]] bool Holds(Address offset) const { return offset >= start_ && offset - start_ < ages_.size(); }
    // 0 outside the rows held.
    [[nodiscard]] std::uint8_t AgeAt(Address offset) const { return Holds(offset) ? ages_[offset - start_] : 0; }

    // One read of the window offsets [start, start + after.size()): before holds what the view
    // showed there until now. The rows held become exactly these; ages of rows no longer read go.
    // A byte not held before starts from what the images said of it (seed): one they showed
    // changed (the classic red of the user's last read) goes on fading from there. Returns how
    // many bytes changed.
    std::size_t Apply(Address start, std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                      const DumpBuffer* seed = nullptr);
    void Clear();
    // Bytes of ages held.
    [[nodiscard]] std::size_t HeldBytes() const { return ages_.capacity() + spare_.capacity(); }

private:
    Address start_ = 0;
    std::vector<std::uint8_t> ages_;
    std::vector<std::uint8_t> spare_;  // the next read's ages are built here, then swapped in
};

// The text colour of a byte of this age: the change red at 1, fading in even steps towards the
// normal black, which every age past kFadeReads (and 0) has.
[[nodiscard]] constexpr Rgb FadeColour(std::uint8_t age)
{
    if (age == 0 || age > ChangeAges::kFadeReads) return dump_colour::kText;
    const int done = age - 1;
    const auto mix = [done](std::uint8_t from, std::uint8_t to) {
        return static_cast<std::uint8_t>(from + (to - from) * done / ChangeAges::kFadeReads);
    };
    const Rgb from = dump_colour::kChanged;
    const Rgb to = dump_colour::kText;
    return Rgb{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)};
}

}  // namespace kx
