#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kx {

// Heap bytes handed between whoever fills them and whoever keeps them (a region received from
// the network lands in the image that shows it), so large blocks move instead of being copied.
// Allocated with malloc so that growing a large block can remap its pages instead of copying.
struct ByteStorage {
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> bytes;
    std::size_t capacity = 0;

    // Grows to at least `size` bytes, keeping the contents; false (unchanged) when memory
    // cannot be had.
    [[nodiscard]] bool GrowTo(std::size_t size)
    {
        if (size <= capacity) return true;
        auto* grown = static_cast<std::uint8_t*>(std::realloc(bytes.get(), size));
        if (grown == nullptr) return false;
        (void)bytes.release();
        bytes.reset(grown);
        capacity = size;
        return true;
    }
    void Reset()
    {
        bytes.reset();
        capacity = 0;
    }
};

}  // namespace kx
