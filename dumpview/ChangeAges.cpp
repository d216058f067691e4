/*
 * Keeps how many reads ago each byte of the rows last read changed. Each Apply builds the ages for
 * exactly the new range in a spare buffer, carrying over an age where the old range overlapped the
 * new one, then swaps the two buffers.
 */
#include "dumpview/ChangeAges.h"

#include <algorithm>

namespace kx {

std::size_t ChangeAges::Apply(Address start, std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                              const DumpBuffer* seed)
{
    const std::size_t n = std::min(before.size(), after.size());
    spare_.resize(n);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Address offset = start + i;
        std::uint8_t age = Holds(offset) ? ages_[offset - start_] : 0;
        if (!Holds(offset) && seed != nullptr && seed->IsChanged(offset)) age = 1;
        // Aged by this read; gone once faded.
        age = age == 0 || age >= kFadeReads ? 0 : static_cast<std::uint8_t>(age + 1);
        const bool differs = before[i] != after[i];
        changed += differs ? 1 : 0;
        spare_[i] = differs ? 1 : age;
    }
    ages_.swap(spare_);
    start_ = start;
    return changed;
}

void ChangeAges::Clear()
{
    ages_.clear();
    spare_.clear();
    start_ = 0;
}

}  // namespace kx
