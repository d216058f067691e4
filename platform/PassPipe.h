#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/UniqueFd.h"

namespace kx {

// Moves bytes from one descriptor to another inside the kernel, through a pipe of its own
// (splice(2)), so that they are never copied through this process.
class PassPipe {
public:
    struct Moved {
        std::size_t in = 0;   // taken from the source
        std::size_t out = 0;  // of those, put out to the destination
        int inError = 0;      // errno of a failed take (EAGAIN: nothing there yet); 0 when none
        int outError = 0;     // errno of a failed put; 0 when all went out
        bool ended = false;   // the source is at its end
    };

    // Takes what is there to take from `from`, at most `most` bytes, without waiting for more,
    // and puts all of it out to `to`, waiting for `to` as a write would. What `to` did not take
    // stays in the pipe until TakeBack.
    [[nodiscard]] Moved Move(int from, int to, std::size_t most);
    // Reads what the last Move left in the pipe into `into`, which has room for `size` bytes:
    // exactly what is left. False when the pipe does not give them all.
    [[nodiscard]] bool TakeBack(std::uint8_t* into, std::size_t size);

private:
    [[nodiscard]] bool Open(std::size_t most);

    UniqueFd read_;
    UniqueFd write_;
};

}  // namespace kx
