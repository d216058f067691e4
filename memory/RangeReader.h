#pragma once

#include <cstdint>
#include <span>

#include "memory/Records.h"

namespace kx {

// Reads ranges of one process's memory into the caller's bytes, leaving the document's dump
// images alone. Our features (search, snapshots, scans, the inspector and the live view) read
// through it, so the local, remote and fake sources all serve them. One reader belongs to one
// thread at a time.
class RangeReader {
public:
    virtual ~RangeReader() = default;
    // Exactly out.size() bytes from address, or false (out then holds nothing usable).
    [[nodiscard]] virtual bool Read(Address address, std::span<std::uint8_t> out) = 0;
};

}  // namespace kx
