#include "platform/Allocator.h"

#include <malloc.h>

namespace kx {

namespace {
// Blocks up to this size come from the heap and stay there when freed; larger ones (a huge
// region's image) are mapped on their own and returned whole.
constexpr int kMapAboveBytes = 8 << 20;
// Free heap above this much is returned.
constexpr int kTrimAboveBytes = 32 << 20;
}  // namespace

bool KeepFreedMemoryForReuse()
{
    // mallopt returns 1 on success, 0 on failure.
    const bool mapped = ::mallopt(M_MMAP_THRESHOLD, kMapAboveBytes) == 1;
    const bool trimmed = ::mallopt(M_TRIM_THRESHOLD, kTrimAboveBytes) == 1;
    return mapped && trimmed;
}

}  // namespace kx
