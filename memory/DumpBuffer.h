#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "memory/ByteStorage.h"
#include "memory/Records.h"

namespace kx {

// The bytes of one read of a region. Observable rules: it owns data exactly when
// allocatedSize() is nonzero, and length() never exceeds allocatedSize().
//
// Releasing keeps the storage as spare capacity (not observable) so that re-reading the same
// window reuses already-touched pages instead of faulting in a fresh allocation; Free() gives the
// memory back.
class DumpImage {
public:
    DumpImage() = default;
    DumpImage(const DumpImage&) = delete;
    DumpImage& operator=(const DumpImage&) = delete;
    DumpImage(DumpImage&& other) noexcept;
    DumpImage& operator=(DumpImage&& other) noexcept;
    ~DumpImage() = default;

    [[nodiscard]] const std::uint8_t* data() const { return allocatedSize_ != 0 ? storage_.bytes.get() : nullptr; }
    [[nodiscard]] std::uint8_t* mutableData() { return allocatedSize_ != 0 ? storage_.bytes.get() : nullptr; }
    [[nodiscard]] Address allocatedSize() const { return allocatedSize_; }
    [[nodiscard]] Address length() const { return length_; }
    [[nodiscard]] bool Owns() const { return allocatedSize_ != 0; }

    // Makes the image own size bytes (contents unspecified) with length 0. Returns false, leaving
    // the image empty, when size is 0 or the memory cannot be had.
    [[nodiscard]] bool Allocate(Address size);
    // Sets the number of valid bytes; clamped to the allocated size.
    void SetLength(Address length);
    // Back to the empty state (allocated size and length 0); storage is kept for reuse.
    void Release();
    // Empty, and the storage returned to the system.
    void Free();
    // Bytes of storage held, in use or kept for reuse.
    [[nodiscard]] std::size_t HeldBytes() const { return storage_.capacity; }
    // An empty image gives back spare storage far larger than a window of size needs.
    void TrimSpare(Address size);
    // Hands the storage over (to be filled elsewhere); the image is left empty.
    [[nodiscard]] ByteStorage TakeStorage();
    // Owns `size` bytes of `storage`, all of them valid (length = size). False, leaving the image
    // empty, when size is 0 or more than the storage holds.
    [[nodiscard]] bool Adopt(ByteStorage storage, Address size);

    friend void swap(DumpImage& a, DumpImage& b) noexcept;

private:
    ByteStorage storage_;
    Address allocatedSize_ = 0;
    Address length_ = 0;
};

// The current and previous images of the dump window. A byte is changed when its offset lies
// inside both images and the two values differ.
struct DumpBuffer {
    DumpImage current;
    DumpImage previous;

    // The previous image is dropped; the current image becomes the previous one.
    void Rotate();
    // Both images are emptied.
    void Clear();
    // After a new window of size bytes was read: spare storage far larger than it is given back,
    // so a large window left behind holds no memory. Storage of about the window's size stays
    // for the re-read.
    void DropSpareBeyond(Address size);
    [[nodiscard]] std::size_t HeldBytes() const { return current.HeldBytes() + previous.HeldBytes(); }

    [[nodiscard]] bool IsChanged(Address offset) const
    {
        return offset < current.length() && offset < previous.length() &&
               current.data()[offset] != previous.data()[offset];
    }
};

}  // namespace kx
