/*
 * Opens a snapshot file, either from a path through a descriptor or from bytes in memory, and
 * decodes its header, footer, map and block index. Load reads the header first and then the footer
 * from the file's end. It checks that the footer's sections fit the file's length before it reads
 * the map and index, which lie between mapOffset and the footer. Block bytes stay on disk until
 * SnapshotBlockReader asks for them. The reader decompresses one block with zstd, checks it
 * against its stored hash and keeps it, and Read stitches consecutive blocks together. ReadAt
 * serves both storage kinds, bounded by the size recorded at open.
 */
#include "snapshot/SnapshotFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "document/Descriptions.h"

namespace kx::snapshot {

std::unique_ptr<SnapshotFile> SnapshotFile::Open(const std::string& path, std::string& error)
{
    std::unique_ptr<SnapshotFile> file(new SnapshotFile());
    file->fd_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file->fd_.Valid()) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(file->fd_.Get(), &st) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Directories, pipes and devices are refused, because the fstat size bounds every later read.
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    file->fileSize_ = static_cast<std::uint64_t>(st.st_size);
    if (!file->Load(error)) return nullptr;
    return file;
}

// fd_ stays invalid here, which is how ReadAt knows to copy from memory_.
std::unique_ptr<SnapshotFile> SnapshotFile::FromBytes(std::vector<std::uint8_t> bytes, std::string& error)
{
    std::unique_ptr<SnapshotFile> file(new SnapshotFile());
    file->memory_ = std::move(bytes);
    file->fileSize_ = file->memory_.size();
    if (!file->Load(error)) return nullptr;
    return file;
}

bool SnapshotFile::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t size) const
{
    // Written so it cannot overflow: with fileSize_ 100, offset 90 and size 20, 20 > 100 - 90
    // rejects the read.
    if (offset > fileSize_ || size > fileSize_ - offset) return false;
    if (!fd_.Valid()) {
        // Zero-length reads skip memcpy, since an empty vector's data() may be null.
        if (size != 0) std::memcpy(out, memory_.data() + offset, size);
        return true;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_.Get(), out + done, size - done, static_cast<off_t>(offset + done));
        // An interrupted call is retried; a zero return (early end of file) or any other error
        // fails the read.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SnapshotFile::Load(std::string& error)
{
    if (fileSize_ == 0) {
        error = "not a Kestrelux snapshot (the file is empty)";
        return false;
    }
    // At most the header's size is read, so a short file still reaches DecodeHeader and gets its
    // message.
    std::vector<std::uint8_t> head(std::min<std::uint64_t>(fileSize_, kHeaderSize));
    if (!ReadAt(0, head.data(), head.size())) {
        error = "cannot read the header";
        return false;
    }
    const auto header = DecodeHeader(head, error);
    if (!header) return false;
    header_ = *header;
    // Checked after the header, so a short file that is not a snapshot gets the header's error
    // rather than "truncated".
    if (fileSize_ < kHeaderSize + kFooterSize) {
        error = "truncated: too short for a header and a footer";
        return false;
    }
    std::array<std::uint8_t, kFooterSize> tail{};
    if (!ReadAt(fileSize_ - kFooterSize, tail.data(), tail.size())) {
        error = "cannot read the footer";
        return false;
    }
    const auto footer = DecodeFooter(tail, error);
    if (!footer || !FooterFits(*footer, fileSize_, error)) return false;
    // FooterFits bounded the sections by the file's length before this allocation.
    std::vector<std::uint8_t> meta(fileSize_ - kFooterSize - footer->mapOffset);
    // The map and index run from mapOffset up to the start of the footer.
    if (!ReadAt(footer->mapOffset, meta.data(), meta.size())) {
        error = "cannot read the map and the index";
        return false;
    }
    auto contents = DecodeContents(header_, *footer, meta, error);
    if (!contents) return false;
    contents_ = std::move(*contents);
    rawBytes_ = footer->rawBytes;
    return true;
}

std::vector<RegionEntry> SnapshotFile::RegionEntries() const
{
    std::vector<RegionEntry> entries;
    entries.reserve(contents_.regions.size());
    for (const SnapshotRegion& r : contents_.regions) entries.push_back(r.entry);
    return entries;
}

// upper_bound finds the first block starting after the address, and the one before it is the
// candidate. Blocks at 0x1000 (raw 0x800) and 0x3000: 0x1900 lies 0x900 into the first and gets no
// block; 0x0 comes before every block and gets none.
std::optional<std::size_t> SnapshotFile::BlockHolding(Address address) const
{
    const auto& blocks = contents_.blocks;
    auto after = std::upper_bound(blocks.begin(), blocks.end(), address,
                                  [](Address a, const BlockEntry& b) { return a < b.address; });
    if (after == blocks.begin()) return std::nullopt;
    const auto at = static_cast<std::size_t>(after - blocks.begin()) - 1;
    if (address - blocks[at].address >= blocks[at].rawSize) return std::nullopt;
    return at;
}

// The same search over regions, bounded by each region's size instead of a block's raw size.
const SnapshotRegion* SnapshotFile::RegionHolding(Address address) const
{
    const auto& regions = contents_.regions;
    auto after = std::upper_bound(regions.begin(), regions.end(), address,
                                  [](Address a, const SnapshotRegion& r) { return a < r.entry.baseAddress; });
    if (after == regions.begin()) return nullptr;
    const SnapshotRegion& r = *(after - 1);
    return address - r.entry.baseAddress < r.entry.size ? &r : nullptr;
}

// A failed context creation leaves dctx_ null, and Block then refuses every uncached block.
SnapshotBlockReader::SnapshotBlockReader(const SnapshotFile& file) : file_(file), dctx_(ZSTD_createDCtx())
{
}

SnapshotBlockReader::~SnapshotBlockReader()
{
    ZSTD_freeDCtx(dctx_);
}

std::span<const std::uint8_t> SnapshotBlockReader::Block(std::size_t index)
{
    error_.clear();
    // The block held from the last successful call is returned without reading or decompressing it
    // again.
    if (held_ == index) return {raw_.data(), file_.Blocks()[index].rawSize};
    if (index >= file_.Blocks().size() || dctx_ == nullptr) {
        error_ = "no such block";
        return {};
    }
    const BlockEntry& b = file_.Blocks()[index];
    // Names the block and its address for every message below.
    const std::string which = "block " + std::to_string(index) + " (the bytes at " +
                              FormatAddress(b.address, AddressDigitsForBits(file_.Head().addressBits)) + ")";
    // Sizes were bounded by the index check: at most ZSTD_compressBound(block size) packed and
    // the block size raw.
    packed_.resize(b.compressedSize);
    scratch_.resize(b.rawSize);
    if (!file_.ReadAt(b.fileOffset, packed_.data(), packed_.size())) {
        error_ = which + " cannot be read";
        return {};
    }
    // The output must be exactly the indexed raw size; a shorter result also counts as damage.
    const std::size_t n = ZSTD_decompressDCtx(dctx_, scratch_.data(), scratch_.size(), packed_.data(), packed_.size());
    if (ZSTD_isError(n) || n != b.rawSize) {
        error_ = which + " is damaged (it does not decompress)";
        return {};
    }
    // The hash guards against a file whose packed bytes decompress cleanly but are wrong.
    if (Hash(scratch_) != b.hash) {
        error_ = which + " is damaged (its bytes do not match their checksum)";
        return {};
    }
    // The block replaces raw_ only once it is verified, so a failed call leaves the earlier block
    // held and held_ still matching it.
    std::swap(scratch_, raw_);
    held_ = index;
    return {raw_.data(), b.rawSize};
}

// Copies block by block. An address in no block returns false with an empty error; a failed Block
// leaves its own message.
bool SnapshotBlockReader::Read(Address address, std::span<std::uint8_t> out)
{
    error_.clear();
    std::size_t done = 0;
    while (done < out.size()) {
        const Address at = address + done;
        const auto index = file_.BlockHolding(at);
        if (!index) return false;
        const auto bytes = Block(*index);
        if (bytes.empty()) return false;
        const Address offset = at - file_.Blocks()[*index].address;
        // The copy stops at the block's end. Starting 0x7F0 into a 0x800-byte block and reading
        // 0x20 takes 0x10 here, and the rest must come from a block starting exactly where this
        // one ends.
        const std::size_t n = std::min<std::size_t>(out.size() - done, bytes.size() - offset);
        std::memcpy(out.data() + done, bytes.data() + offset, n);
        done += n;
    }
    return true;
}

}  // namespace kx::snapshot
