/*
 * Encodes and decodes the snapshot layout described in SnapshotFormat.h and checks a file's
 * sections against one another. A reader decodes the header with DecodeHeader and the last 64
 * bytes with DecodeFooter. It then confirms with FooterFits that the footer's offsets and counts
 * tile the file exactly, and only after that hands the map and index bytes to DecodeContents,
 * which checks their hash, decodes each record and runs CheckRegions and CheckBlocks. Each encoder
 * writes its section at the byte positions its decoder reads, and each section checksum covers the
 * bytes before it.
 */
#include "snapshot/SnapshotFormat.h"

#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "document/Descriptions.h"
#include "net/Wire.h"

namespace kx::snapshot {

using wire::GetU32;
using wire::GetU64;
using wire::PutU32;
using wire::PutU64;

namespace {

// Header bytes 0..311 are covered by its hash, which fills the eight bytes at 312 and ends the
// 320-byte header.
constexpr std::size_t kHeaderHashedSize = 312;
constexpr std::size_t kHeaderNameAt = 40;
// The span from here to the hash, bytes 300..311, must be zero when decoding.
constexpr std::size_t kHeaderReservedAt = 300;
// The footer hash covers bytes 0..47; it sits at 48 and the end mark at 56.
constexpr std::size_t kFooterHashedSize = 48;
// The saved state, a reserved word and the saved-byte count follow the wide region entry; the
// assert checks that these 16 bytes end the record exactly.
constexpr std::size_t kRegionStateAt = wire::kWideRegionEntrySize;
static_assert(kRegionStateAt + 16 == kRegionRecordSize);
static_assert(wire::kWideModuleEntrySize == kModuleRecordSize);
// The name field runs from 40 up to the reserved span with no gap.
static_assert(kHeaderNameAt + kNameFieldSize == kHeaderReservedAt);

bool AllZero(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Stores message and returns false so a check can report and fail in one return; the decoders that
// return nullopt call it and ignore the result.
bool Fail(std::string& error, std::string message)
{
    error = std::move(message);
    return false;
}

// size & (size - 1) clears the lowest set bit, so it is zero only for a power of two: 1 MiB
// passes, 6000 fails, and anything outside 4 KiB..16 MiB fails first.
bool IsBlockSize(std::uint32_t size)
{
    return size >= kMinBlockSize && size <= kMaxBlockSize && (size & (size - 1)) == 0;
}

// Checks that regions ascend without overlap and that each saved state agrees with its saved size:
// a kSaved region of 0x2000 bytes needs savedBytes 0x2000, a kUnreadable one fewer than 0x2000,
// and kNotSaved or kTooLarge exactly 0.
bool CheckRegions(const std::vector<SnapshotRegion>& regions, std::string& error)
{
    Address lastEnd = 0;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const SnapshotRegion& r = regions[i];
        const Address base = r.entry.baseAddress;
        const std::string which = "region " + std::to_string(i) + " at " + FormatAddress(base, 8);
        // A zero size, or one whose end wraps past the top of the address space, is rejected
        // before lastEnd is taken from it.
        if (r.entry.size == 0 || base + r.entry.size < base) return Fail(error, "the map is damaged: " + which + " has a bad size");
        // Touching regions are allowed; only a base below the previous region's end counts as
        // overlap.
        if (i > 0 && base < lastEnd) return Fail(error, "the map is damaged: " + which + " overlaps the region before it");
        lastEnd = base + r.entry.size;
        const bool fits = r.savedBytes <= r.entry.size;
        const bool nothing = r.state == SavedState::kNotSaved || r.state == SavedState::kTooLarge;
        const bool consistent = (nothing && r.savedBytes == 0) ||
                                (r.state == SavedState::kSaved && r.savedBytes == r.entry.size) ||
                                (r.state == SavedState::kUnreadable && r.savedBytes < r.entry.size);
        if (!fits || !consistent) return Fail(error, "the map is damaged: " + which + " has a bad saved size");
    }
    return true;
}

// The blocks must tile every region's saved bytes in order, and their frames the file from the
// header's end to the map.
bool CheckBlocks(const Header& header, const Footer& footer, const std::vector<SnapshotRegion>& regions,
                 const std::vector<BlockEntry>& blocks, std::string& error)
{
    // The largest frame zstd can produce for one full block; a larger compressed size cannot be a
    // genuine frame.
    const std::size_t maxCompressed = ZSTD_compressBound(header.blockSize);
    std::size_t next = 0;
    // Frames start right after the header, and each must begin where the one before it ended.
    std::uint64_t fileOffset = kHeaderSize;
    std::uint64_t rawBytes = 0;
    auto bad = [&](std::size_t i, const std::string& what) {
        return Fail(error, "the index is damaged: block " + std::to_string(i) + " " + what);
    };
    for (const SnapshotRegion& r : regions) {
        // Walks each region's saved bytes in block-size steps: 0x280000 saved bytes with 1 MiB
        // blocks expect three entries at base, base+0x100000 and base+0x200000 with raw sizes
        // 0x100000, 0x100000 and 0x80000. A region with no saved bytes expects none.
        for (Address at = 0; at < r.savedBytes; at += header.blockSize) {
            if (next >= blocks.size()) return Fail(error, "the index is damaged: it lists too few blocks for the map");
            const BlockEntry& b = blocks[next];
            const Address want = std::min<Address>(header.blockSize, r.savedBytes - at);
            if (b.address != r.entry.baseAddress + at || b.rawSize != want) return bad(next, "is not where the map says");
            if (b.compressedSize == 0 || b.compressedSize > maxCompressed) return bad(next, "has a bad compressed size");
            if (b.fileOffset != fileOffset) return bad(next, "does not follow the block before it in the file");
            fileOffset += b.compressedSize;
            rawBytes += b.rawSize;
            ++next;
        }
    }
    // Leftover entries would describe bytes that no region claims.
    if (next != blocks.size()) return Fail(error, "the index is damaged: it lists more blocks than the map holds");
    // Because the frames tile from offset 320, ending exactly at the map offset leaves no gap or
    // overlap between the last frame and the map.
    if (fileOffset != footer.mapOffset) return Fail(error, "the index is damaged: the blocks do not end where the map begins");
    if (rawBytes != footer.rawBytes) return Fail(error, "the footer is damaged: the raw byte count does not match the index");
    return true;
}

}  // namespace

// Every checksum in the format is XXH3 64-bit over exactly the given span.
std::uint64_t Hash(std::span<const std::uint8_t> bytes)
{
    return XXH3_64bits(bytes.data(), bytes.size());
}

std::array<std::uint8_t, kHeaderSize> EncodeHeader(const Header& header)
{
    // Value-initialized, so the reserved bytes 300..311 stay zero, as DecodeHeader requires.
    std::array<std::uint8_t, kHeaderSize> out{};
    std::memcpy(out.data(), kMagic.data(), kMagic.size());
    PutU32(out.data() + 8, kFormatVersion);
    PutU32(out.data() + 12, static_cast<std::uint32_t>(kHeaderSize));
    PutU32(out.data() + 16, header.processId);
    PutU32(out.data() + 20, static_cast<std::uint32_t>(header.addressBits));
    PutU64(out.data() + 24, static_cast<std::uint64_t>(header.time));
    PutU32(out.data() + 32, header.blockSize);
    PutU32(out.data() + 36, 0);
    // Copies the whole fixed name field, terminator and trailing bytes included.
    std::memcpy(out.data() + kHeaderNameAt, header.processName.Data(), kNameFieldSize);
    // Hashed last, over every field written above it.
    PutU64(out.data() + kHeaderHashedSize, Hash({out.data(), kHeaderHashedSize}));
    return out;
}

std::optional<Header> DecodeHeader(std::span<const std::uint8_t> bytes, std::string& error)
{
    // The magic is checked first, so a foreign file gets its own message before any complaint
    // about length or version.
    if (bytes.size() < kMagic.size() || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
        Fail(error, "not a Kestrelux snapshot (it does not begin with the KXSNAP mark)");
        return std::nullopt;
    }
    // The version is read before the full header length is required, so a short file of another
    // version is reported by its version rather than as truncated.
    if (bytes.size() < 12) {
        Fail(error, "truncated: the header is cut short");
        return std::nullopt;
    }
    const std::uint32_t version = GetU32(bytes.data() + 8);
    if (version != kFormatVersion) {
        Fail(error, "snapshot format version " + std::to_string(version) + " (this program reads version " +
                        std::to_string(kFormatVersion) + ")");
        return std::nullopt;
    }
    if (bytes.size() < kHeaderSize) {
        Fail(error, "truncated: the header is cut short");
        return std::nullopt;
    }
    const std::uint8_t* p = bytes.data();
    // The checksum is verified before any field is used.
    if (GetU64(p + kHeaderHashedSize) != Hash({p, kHeaderHashedSize})) {
        Fail(error, "the header is damaged (its checksum does not match)");
        return std::nullopt;
    }
    Header header;
    header.processId = GetU32(p + 16);
    const std::uint32_t bits = GetU32(p + 20);
    header.time = static_cast<std::int64_t>(GetU64(p + 24));
    header.blockSize = GetU32(p + 32);
    // The flags word and bytes 300..311 must be zero, as EncodeHeader writes them.
    const bool reservedClear = GetU32(p + 36) == 0 && AllZero({p + kHeaderReservedAt, kHeaderHashedSize - kHeaderReservedAt});
    // Also rejects a header-size field other than 320, address widths outside 32..64, a block size
    // IsBlockSize refuses and a name field DecodeText refuses.
    if (GetU32(p + 12) != kHeaderSize || bits < 32 || bits > 64 || !IsBlockSize(header.blockSize) || !reservedClear ||
        !wire::DecodeText(p + kHeaderNameAt, header.processName)) {
        Fail(error, "the header is damaged (a field holds a value this format never writes)");
        return std::nullopt;
    }
    header.addressBits = static_cast<int>(bits);
    return header;
}

void EncodeRegionRecord(const SnapshotRegion& region, std::span<std::uint8_t, kRegionRecordSize> out)
{
    // The first 300 bytes are the wide region entry; the state, a zero word and savedBytes follow
    // at 300, 304 and 308.
    wire::EncodeWideRegionEntry(region.entry, out.first<wire::kWideRegionEntrySize>());
    PutU32(out.data() + kRegionStateAt, static_cast<std::uint32_t>(region.state));
    PutU32(out.data() + kRegionStateAt + 4, 0);
    PutU64(out.data() + kRegionStateAt + 8, region.savedBytes);
}

bool DecodeRegionRecord(std::span<const std::uint8_t, kRegionRecordSize> in, SnapshotRegion& out)
{
    if (!wire::DecodeWideRegionEntry(in.first<wire::kWideRegionEntrySize>(), out.entry)) return false;
    const std::uint32_t state = GetU32(in.data() + kRegionStateAt);
    // States above kTooLarge (3) and a nonzero reserved word fail here; savedBytes is judged later
    // by CheckRegions against the entry's size.
    if (state > static_cast<std::uint32_t>(SavedState::kTooLarge) || GetU32(in.data() + kRegionStateAt + 4) != 0) {
        return false;
    }
    out.state = static_cast<SavedState>(state);
    out.savedBytes = GetU64(in.data() + kRegionStateAt + 8);
    return true;
}

void EncodeModuleRecord(const ModuleEntry& module, std::span<std::uint8_t, kModuleRecordSize> out)
{
    wire::EncodeWideModuleEntry(module, out);
}

bool DecodeModuleRecord(std::span<const std::uint8_t, kModuleRecordSize> in, ModuleEntry& out)
{
    return wire::DecodeWideModuleEntry(in, out);
}

void EncodeIndexEntry(const BlockEntry& block, std::span<std::uint8_t, kIndexEntrySize> out)
{
    PutU64(out.data(), block.fileOffset);
    PutU32(out.data() + 8, block.compressedSize);
    PutU32(out.data() + 12, block.rawSize);
    PutU64(out.data() + 16, block.address);
    PutU64(out.data() + 24, block.hash);
}

// Cannot fail, since any bit pattern decodes; CheckBlocks judges the values.
BlockEntry DecodeIndexEntry(std::span<const std::uint8_t, kIndexEntrySize> in)
{
    BlockEntry b;
    b.fileOffset = GetU64(in.data());
    b.compressedSize = GetU32(in.data() + 8);
    b.rawSize = GetU32(in.data() + 12);
    b.address = GetU64(in.data() + 16);
    b.hash = GetU64(in.data() + 24);
    return b;
}

std::array<std::uint8_t, kFooterSize> EncodeFooter(const Footer& footer)
{
    std::array<std::uint8_t, kFooterSize> out{};
    PutU64(out.data(), footer.mapOffset);
    PutU32(out.data() + 8, footer.regionCount);
    PutU32(out.data() + 12, footer.moduleCount);
    PutU64(out.data() + 16, footer.indexOffset);
    PutU64(out.data() + 24, footer.blockCount);
    PutU64(out.data() + 32, footer.metaHash);
    PutU64(out.data() + 40, footer.rawBytes);
    PutU64(out.data() + kFooterHashedSize, Hash({out.data(), kFooterHashedSize}));
    // The end mark is written after the hash, so the hash covers only the fields at 0..47.
    std::memcpy(out.data() + 56, kEndMagic.data(), kEndMagic.size());
    return out;
}

std::optional<Footer> DecodeFooter(std::span<const std::uint8_t, kFooterSize> bytes, std::string& error)
{
    const std::uint8_t* p = bytes.data();
    // The end mark is checked before the checksum, so a truncated or unfinished file is reported
    // as such rather than as a bad checksum.
    if (std::memcmp(p + 56, kEndMagic.data(), kEndMagic.size()) != 0) {
        Fail(error, "truncated or never finished (the end mark is missing)");
        return std::nullopt;
    }
    if (GetU64(p + kFooterHashedSize) != Hash({p, kFooterHashedSize})) {
        Fail(error, "the footer is damaged (its checksum does not match)");
        return std::nullopt;
    }
    Footer f;
    f.mapOffset = GetU64(p);
    f.regionCount = GetU32(p + 8);
    f.moduleCount = GetU32(p + 12);
    f.indexOffset = GetU64(p + 16);
    f.blockCount = GetU64(p + 24);
    f.metaHash = GetU64(p + 32);
    f.rawBytes = GetU64(p + 40);
    return f;
}

bool FooterFits(const Footer& footer, std::uint64_t fileSize, std::string& error)
{
    // Guarantees that footerAt below cannot wrap.
    if (fileSize < kHeaderSize + kFooterSize) return Fail(error, "truncated: too short for a header and a footer");
    const std::uint64_t footerAt = fileSize - kFooterSize;
    // The map may be empty and start right at the footer, but it may not start inside the header.
    if (footer.mapOffset < kHeaderSize || footer.mapOffset > footerAt) {
        return Fail(error, "the footer is damaged: the map offset " + std::to_string(footer.mapOffset) +
                               " lies outside the file of " + std::to_string(fileSize) + " bytes");
    }
    // Counts are 32-bit and the record sizes small: no product below overflows 64 bits.
    const std::uint64_t mapSize = std::uint64_t{footer.regionCount} * kRegionRecordSize +
                                  std::uint64_t{footer.moduleCount} * kModuleRecordSize;
    // Written as a subtraction so that mapOffset + mapSize cannot overflow, and the index must
    // start exactly where the map ends; for example, 2 regions and 1 module give 2 × 316 + 292 =
    // 924 map bytes.
    if (mapSize > footerAt - footer.mapOffset || footer.indexOffset != footer.mapOffset + mapSize) {
        return Fail(error, "the footer is damaged: " + std::to_string(footer.regionCount) + " regions and " +
                               std::to_string(footer.moduleCount) + " modules do not fit the file");
    }
    const std::uint64_t room = footerAt - footer.indexOffset;
    // The division test comes first so blockCount * 32 cannot overflow, and then the index must
    // fill the rest exactly: 640 bytes of room allow only 20 blocks, and 650 bytes fail.
    if (footer.blockCount > room / kIndexEntrySize || footer.blockCount * kIndexEntrySize != room) {
        return Fail(error, "the footer is damaged: an index of " + std::to_string(footer.blockCount) +
                               " blocks does not fit the file");
    }
    return true;
}

std::optional<Contents> DecodeContents(const Header& header, const Footer& footer,
                                       std::span<const std::uint8_t> metaBytes, std::string& error)
{
    // Relies on FooterFits having passed, so indexOffset is at least mapOffset.
    const std::uint64_t mapSize = footer.indexOffset - footer.mapOffset;
    if (metaBytes.size() != mapSize + footer.blockCount * kIndexEntrySize) {
        Fail(error, "truncated: the map and the index are cut short");
        return std::nullopt;
    }
    // Records are decoded only after the hash over the map and index matches.
    if (Hash(metaBytes) != footer.metaHash) {
        Fail(error, "the map or the index is damaged (their checksum does not match)");
        return std::nullopt;
    }
    Contents c;
    // The counts were bounded by the file's length in FooterFits, so these sizes follow from bytes
    // actually present.
    c.regions.resize(footer.regionCount);
    c.modules.resize(footer.moduleCount);
    c.blocks.resize(footer.blockCount);
    // Read in file order: every region record, then every module record, then the index entries.
    const std::uint8_t* p = metaBytes.data();
    for (SnapshotRegion& r : c.regions) {
        if (!DecodeRegionRecord(std::span<const std::uint8_t, kRegionRecordSize>(p, kRegionRecordSize), r)) {
            Fail(error, "the map is damaged: a region record holds a value this format never writes");
            return std::nullopt;
        }
        p += kRegionRecordSize;
    }
    for (ModuleEntry& m : c.modules) {
        if (!DecodeModuleRecord(std::span<const std::uint8_t, kModuleRecordSize>(p, kModuleRecordSize), m)) {
            Fail(error, "the map is damaged: a module path has no end");
            return std::nullopt;
        }
        p += kModuleRecordSize;
    }
    for (BlockEntry& b : c.blocks) {
        b = DecodeIndexEntry(std::span<const std::uint8_t, kIndexEntrySize>(p, kIndexEntrySize));
        p += kIndexEntrySize;
    }
    // The cross-checks run only once every record has been decoded.
    if (!CheckRegions(c.regions, error) || !CheckBlocks(header, footer, c.regions, c.blocks, error)) return std::nullopt;
    return c;
}

// A committed region whose protect is 0 also counts as not readable.
bool IsReadableRegion(const RegionEntry& region)
{
    // As the dump reads: anything committed but no-access and guard pages is tried, and a read
    // that still fails is recorded as such.
    return region.state == region::kStateCommit && region.protect != 0 &&
           (region.protect & (region::kNoAccess | region::kGuard)) == 0;
}

}  // namespace kx::snapshot
