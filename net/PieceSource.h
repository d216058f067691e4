#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx {

// A piece whose bytes are made as they go out instead of being held at once (a large region
// read from its process a window at a time). Fill runs on the flushing thread.
class PieceSource {
public:
    virtual ~PieceSource() = default;
    // All the bytes the piece will give; fixed from the start.
    [[nodiscard]] virtual std::size_t Size() const = 0;
    // The next out.size() bytes of the piece, in order; never fails (a source that loses its
    // data fills what the receiver expects in that case).
    virtual void Fill(std::span<std::uint8_t> out) = 0;
};

}  // namespace kx
