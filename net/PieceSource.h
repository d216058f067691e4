#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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
    // The next n bytes as window (resized to n). A source that made its next window ahead may
    // swap it in instead of filling.
    virtual void FillWindow(std::vector<std::uint8_t>& window, std::size_t n)
    {
        window.resize(n);
        Fill(window);
    }
};

}  // namespace kx
