#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace kx {

// Bytes saved earlier (kestrelux-cli read ... > FILE) to compare a dump with. Whatever the path
// names, a failure is a reason to print, never an exception or a read without end: a directory
// is refused, a read error is reported, and no more than the caller's limit is read (a device
// such as /dev/zero never ends).
class SavedBytesFile {
public:
    // Opens path for reading; false with the reason in error. A FIFO without a writer does not
    // block the open.
    [[nodiscard]] bool Open(const std::string& path, std::string& error);
    // Reads up to maxBytes from the start; false with the reason in error.
    [[nodiscard]] bool Read(std::size_t maxBytes, std::vector<std::uint8_t>& bytes, std::string& error);
    // Reads the next bytes into into, up to count (fewer only at the end); got says how many.
    [[nodiscard]] bool ReadNext(std::uint8_t* into, std::size_t count, std::size_t& got, std::string& error);

private:
    UniqueFd fd_;
};

}  // namespace kx
