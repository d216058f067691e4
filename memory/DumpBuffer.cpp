#include "memory/DumpBuffer.h"

#include <utility>

namespace kx {

DumpImage::DumpImage(DumpImage&& other) noexcept
{
    swap(*this, other);
}

DumpImage& DumpImage::operator=(DumpImage&& other) noexcept
{
    if (this != &other) {
        Free();
        swap(*this, other);
    }
    return *this;
}

void swap(DumpImage& a, DumpImage& b) noexcept
{
    using std::swap;
    swap(a.storage_.bytes, b.storage_.bytes);
    swap(a.storage_.capacity, b.storage_.capacity);
    swap(a.allocatedSize_, b.allocatedSize_);
    swap(a.length_, b.length_);
}

namespace {
// Storage more than twice what a window needs is given back rather than kept for reuse.
bool FarLarger(std::size_t capacity, std::size_t bytes)
{
    return capacity / 2 > bytes;
}
}  // namespace

bool DumpImage::Allocate(Address size)
{
    Release();
    if (size == 0 || size > static_cast<Address>(SIZE_MAX)) return false;
    const auto bytes = static_cast<std::size_t>(size);
    // Reuse what we hold unless it is far larger than needed, so a small region never pins a
    // huge buffer.
    if (bytes > storage_.capacity || FarLarger(storage_.capacity, bytes)) {
        Free();
        if (!storage_.GrowTo(bytes)) return false;
    }
    allocatedSize_ = size;
    length_ = 0;
    return true;
}

void DumpImage::SetLength(Address length)
{
    length_ = length < allocatedSize_ ? length : allocatedSize_;
}

void DumpImage::Release()
{
    allocatedSize_ = 0;
    length_ = 0;
}

void DumpImage::Free()
{
    Release();
    storage_.Reset();
}

void DumpImage::TrimSpare(Address size)
{
    if (Owns()) return;
    const std::size_t bytes = size > static_cast<Address>(SIZE_MAX) ? SIZE_MAX : static_cast<std::size_t>(size);
    if (FarLarger(storage_.capacity, bytes)) Free();
}

ByteStorage DumpImage::TakeStorage()
{
    Release();
    ByteStorage taken = std::move(storage_);
    storage_.Reset();
    return taken;
}

bool DumpImage::Adopt(ByteStorage storage, Address size)
{
    Free();
    if (size == 0 || size > storage.capacity) return false;
    storage_ = std::move(storage);
    allocatedSize_ = size;
    length_ = size;
    return true;
}

void DumpBuffer::DropSpareBeyond(Address size)
{
    current.TrimSpare(size);
    previous.TrimSpare(size);
}

void DumpBuffer::Rotate()
{
    previous.Release();
    // The old previous storage rides along in current, ready for the next read to reuse.
    swap(previous, current);
}

void DumpBuffer::Clear()
{
    // Keep the storage: the click that opens a window is usually followed by a re-read, and
    // faulting in a fresh buffer for it costs more than the read itself. Allocate() and
    // DropSpareBeyond() drop storage far larger than the new window needs.
    current.Release();
    previous.Release();
}

}  // namespace kx
