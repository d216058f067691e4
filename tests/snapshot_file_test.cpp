// Snapshot files: what is written reads back the same, a damaged or foreign file is refused with
// a message naming what is wrong, and nothing but a complete file ever stands under the name.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/Wire.h"
#include "snapshot/ReplacingFile.h"
#include "snapshot/SnapshotFile.h"
#include "snapshot/SnapshotFormat.h"
#include "snapshot/SnapshotWriter.h"
#include "tests/support/SnapshotTestSupport.h"

namespace kx::test {
namespace {

using namespace snapshot;

// Looks up the region holding base. If there is none, it records a failure and returns a static
// empty region, so the caller can still read its fields.
const SnapshotRegion& RegionAtBase(const SnapshotFile& file, Address base)
{
    const SnapshotRegion* r = file.RegionHolding(base);
    EXPECT_NE(r, nullptr) << std::hex << base;
    static const SnapshotRegion none;
    return r != nullptr ? *r : none;
}

TEST(SnapshotFile, WhatIsWrittenReadsBackByteForByte)
{
    TempFolder folder;
    SnapshotMachine machine;
    const std::string path = folder.File("a.kxsnap");
    const SnapshotWriteResult written = machine.Write(path);
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_EQ(written.regionsSaved, 3u);  // rw, ro, high; the broken one is unreadable
    // The read-write, read-only and high regions are saved whole. The broken region keeps its
    // first two blocks, because its third cannot be read.
    EXPECT_EQ(written.bytesSaved, kSnapRwSize + kSnapRoSize + 2 * kSnapBlock + kSnapHighSize);
    ASSERT_EQ(written.unreadable.size(), 1u);
    EXPECT_EQ(written.unreadable[0].base, kSnapBroken);
    EXPECT_EQ(written.unreadable[0].savedBytes, 2 * kSnapBlock);

    std::string error;
    const auto file = SnapshotFile::Open(path, error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(file->FileSize(), written.fileBytes);
    EXPECT_EQ(file->Head().processId, kSnapPid);
    EXPECT_EQ(file->Head().processName.View(), "target");
    EXPECT_EQ(file->Head().time, 1700000000);
    EXPECT_EQ(file->Head().blockSize, kSnapBlock);
    // The whole region map and module list are stored, and the raw byte count matches what was
    // saved.
    EXPECT_EQ(file->RegionEntries(), machine.source->regions);
    EXPECT_EQ(file->Modules(), machine.source->modules);
    EXPECT_EQ(file->RawBytes(), written.bytesSaved);

    struct Case {
        Address base;
        SavedState state;
        Address saved;
    };
    // The no-access region is listed but has nothing saved. The broken one is marked unreadable,
    // with the two blocks that were read.
    for (const Case c : {Case{kSnapRw, SavedState::kSaved, kSnapRwSize}, Case{kSnapRo, SavedState::kSaved, kSnapRoSize},
                         Case{kSnapNoAccess, SavedState::kNotSaved, 0},
                         Case{kSnapBroken, SavedState::kUnreadable, 2 * kSnapBlock},
                         Case{kSnapHigh, SavedState::kSaved, kSnapHighSize}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.base);
        const SnapshotRegion& r = RegionAtBase(*file, c.base);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.savedBytes, c.saved);
    }

    // Every saved byte, read across block edges; nothing past what was saved.
    SnapshotBlockReader reader(*file);
    // Each region is read in one call across its block edges and checked against the address
    // pattern. A read one byte past its saved end must fail.
    for (const SnapshotRegion& r : file->Regions()) {
        std::vector<std::uint8_t> bytes(r.savedBytes);
        ASSERT_TRUE(reader.Read(r.entry.baseAddress, bytes)) << reader.Error();
        for (Address i = 0; i < r.savedBytes; ++i) ASSERT_EQ(bytes[i], FakeByteAt(r.entry.baseAddress + i)) << i;
        std::vector<std::uint8_t> past(1);
        EXPECT_FALSE(reader.Read(r.SavedEnd(), past)) << "unsaved bytes are not zeros";
        // That failure leaves the error empty: bytes that were never saved are absent, which is
        // not damage.
        EXPECT_TRUE(reader.Error().empty());
    }
    // 0x20 bytes starting 0x10 before the read-write region's first block edge, so index 0x10 is
    // the first byte of the second block.
    std::vector<std::uint8_t> straddle(0x20);
    ASSERT_TRUE(reader.Read(kSnapRw + kSnapBlock - 0x10, straddle));
    EXPECT_EQ(straddle[0x10], FakeByteAt(kSnapRw + kSnapBlock));
}

TEST(SnapshotFile, AScopeSavesOnlyItsRegionsButKeepsTheWholeMap)
{
    TempFolder folder;
    SnapshotMachine machine;
    struct Case {
        const char* name;
        Address low;
        Address high;
        bool writableOnly;
        Address bound;
        std::vector<Address> saved;
        std::vector<Address> tooLarge;
    };
    // kMaxSavedRegion as the bound leaves no region too large to save.
    const Address all = kMaxSavedRegion;
    // A region is saved when it overlaps the scope. The no-access region in the second case is in
    // scope but never saved. Under a bound equal to the high region's size, that region is still
    // saved, while the two larger regions are marked too large.
    const Case cases[] = {
        {"one node", kSnapRo, kSnapRo + 1, false, all, {kSnapRo}, {}},
        {"a range", kSnapRw, kSnapNoAccess + kSnapNoAccessSize, false, all, {kSnapRw, kSnapRo}, {}},
        {"writable only", 0, ~Address{0}, true, all, {kSnapRw, kSnapBroken, kSnapHigh}, {}},
        {"nothing", 0x50000, 0x60000, false, all, {}, {}},
        {"a size bound, exactly the high region's", 0, ~Address{0}, false, kSnapHighSize, {kSnapRo, kSnapHigh},
         {kSnapRw, kSnapBroken}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnapshotPlan plan = machine.Plan();
        plan.scopeLow = c.low;
        plan.scopeHigh = c.high;
        plan.writableOnly = c.writableOnly;
        plan.maxRegionBytes = c.bound;
        const std::string path = folder.File(std::string(c.name) + ".kxsnap");
        const SnapshotWriteResult written = machine.Write(path, plan);
        ASSERT_TRUE(written.ok);
        EXPECT_EQ(written.tooLarge, c.tooLarge);
        std::string error;
        const auto file = SnapshotFile::Open(path, error);
        ASSERT_NE(file, nullptr) << error;
        // Every region of the process stays in the map, whatever the scope.
        EXPECT_EQ(file->Regions().size(), machine.source->regions.size());
        std::vector<Address> saved;
        std::vector<Address> tooLarge;
        for (const SnapshotRegion& r : file->Regions()) {
            // A partly saved, unreadable region counts as saved here.
            if (r.state == SavedState::kSaved || r.state == SavedState::kUnreadable) saved.push_back(r.entry.baseAddress);
            if (r.state == SavedState::kTooLarge) tooLarge.push_back(r.entry.baseAddress);
        }
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(tooLarge, c.tooLarge);
    }
}

// The sections of a valid file, for cutting and damaging it where it matters.
struct Layout {
    std::vector<std::uint8_t> bytes;
    Footer footer;
};

// Writes a fresh machine's snapshot and returns its bytes with the footer decoded from the last
// kFooterSize bytes. If decoding fails, the footer stays default.
Layout ValidFile(const TempFolder& folder)
{
    SnapshotMachine machine;
    const std::string path = folder.File("valid.kxsnap");
    EXPECT_TRUE(machine.Write(path).ok);
    Layout layout;
    layout.bytes = ReadWholeFile(path);
    std::string error;
    const auto footer = DecodeFooter(
        std::span<const std::uint8_t, kFooterSize>(layout.bytes.data() + layout.bytes.size() - kFooterSize, kFooterSize),
        error);
    EXPECT_TRUE(footer.has_value()) << error;
    if (footer) layout.footer = *footer;
    return layout;
}

// Rewrites the checksums after a change, so the check behind them is the one that must refuse.
void Rehash(std::vector<std::uint8_t>& bytes, std::function<void(Footer&)> change = {})
{
    // Recomputes the checksum stored at byte 312 over the 312 bytes before it. That span holds the
    // header fields that put32 rewrites at offsets 8 and 32.
    wire::PutU64(bytes.data() + 312, Hash({bytes.data(), 312}));
    std::string error;
    auto footer = DecodeFooter(std::span<const std::uint8_t, kFooterSize>(bytes.data() + bytes.size() - kFooterSize,
                                                                          kFooterSize),
                               error);
    ASSERT_TRUE(footer.has_value());
    if (change) change(*footer);
    const std::uint64_t metaEnd = bytes.size() - kFooterSize;
    // The map-to-footer hash is recomputed only while mapOffset lies in the file. A change that
    // puts it past the end keeps the old hash, so the offset check is what must refuse.
    if (footer->mapOffset <= metaEnd) {
        footer->metaHash = Hash({bytes.data() + footer->mapOffset, metaEnd - footer->mapOffset});
    }
    const auto encoded = EncodeFooter(*footer);
    // The re-encoded footer replaces the last kFooterSize bytes.
    std::copy(encoded.begin(), encoded.end(), bytes.end() - kFooterSize);
}

TEST(SnapshotFile, ADamagedTruncatedOrForeignFileIsRefusedWithWhatIsWrong)
{
    TempFolder folder;
    const Layout valid = ValidFile(folder);
    const std::uint64_t size = valid.bytes.size();
    const std::uint64_t mapAt = valid.footer.mapOffset;
    const std::uint64_t indexAt = valid.footer.indexOffset;
    const std::uint64_t footerAt = size - kFooterSize;

    using Damage = std::function<void(std::vector<std::uint8_t>&)>;
    // cut truncates the file to at bytes, and flip toggles one bit of one byte. Neither rehashes,
    // so a checksum catches them.
    auto cut = [](std::uint64_t at) { return Damage([at](std::vector<std::uint8_t>& b) { b.resize(at); }); };
    auto flip = [](std::uint64_t at) { return Damage([at](std::vector<std::uint8_t>& b) { b[at] ^= 0x20; }); };
    auto footerSays = [](std::function<void(Footer&)> change) {
        return Damage([change](std::vector<std::uint8_t>& b) { Rehash(b, change); });
    };
    // Writes a 32-bit field and then rehashes, so the check on that field itself is what must
    // refuse.
    auto put32 = [](std::uint64_t at, std::uint32_t value) {
        return Damage([at, value](std::vector<std::uint8_t>& b) {
            wire::PutU32(b.data() + at, value);
            Rehash(b);
        });
    };
    struct Case {
        const char* name;
        Damage damage;
        const char* says;
    };
    // Each row gives a damage and a piece of the expected message. Cuts at every section boundary
    // say "truncated". Flips that are not rehashed are caught by the checksum of the section they
    // hit, while rehashed changes reach the checks on counts, offsets and sizes behind those
    // checksums.
    const Case cases[] = {
        {"empty", cut(0), "empty"},
        {"cut in the magic", cut(5), "not a Kestrelux snapshot"},
        {"cut in the header", cut(100), "truncated"},
        {"cut at the header's end", cut(kHeaderSize), "truncated"},
        {"cut in the blocks", cut(kHeaderSize + 10), "truncated"},
        {"cut at the map", cut(mapAt), "truncated"},
        {"cut at the index", cut(indexAt), "truncated"},
        {"cut at the footer", cut(footerAt), "truncated"},
        {"cut one byte short", cut(size - 1), "truncated"},
        {"a foreign file", [](std::vector<std::uint8_t>& b) { std::memcpy(b.data(), "\x7F" "ELF\x02\x01\x01\x00", 8); },
         "not a Kestrelux snapshot"},
        {"a flipped byte in the magic", flip(2), "not a Kestrelux snapshot"},
        {"a flipped byte in the header's name", flip(41), "header is damaged"},
        {"a flipped byte in the header's time", flip(25), "header is damaged"},
        {"a later format version", put32(8, 2), "format version 2"},
        {"a block size that is no power of two", put32(32, 0x1001), "header is damaged"},
        {"a flipped byte in the map", flip(mapAt + 3), "map or the index is damaged"},
        {"a flipped byte in the index", flip(indexAt + 12), "map or the index is damaged"},
        {"a flipped byte in the footer", flip(footerAt + 9), "footer is damaged"},
        {"a flipped end mark", flip(size - 2), "end mark is missing"},
        {"a huge stored block count", footerSays([](Footer& f) { f.blockCount = std::uint64_t{1} << 60; }),
         "does not fit"},
        {"a huge stored region count", footerSays([](Footer& f) { f.regionCount = 0xFFFFFFFF; }), "do not fit"},
        {"a map offset past the end", footerSays([](Footer& f) { f.mapOffset = ~std::uint64_t{0} - 5; }),
         "lies outside the file"},
        {"a block out of place", put32(indexAt + kIndexEntrySize + 16, 0x12345),
         "index is damaged: block 1 is not where the map says"},
        {"a compressed size beyond any block", put32(indexAt + 8, 0x7FFFFFFF), "bad compressed size"},
        {"frames that do not follow each other", put32(indexAt + kIndexEntrySize, kHeaderSize + 1),
         "does not follow the block before it"},
        {"a saved size beyond its region", put32(mapAt + 308, 0x7FFFFFFF), "bad saved size"},
        {"a raw count unlike the index", footerSays([](Footer& f) { f.rawBytes += 1; }), "raw byte count"},
    };
    // Each damaged copy is written to disk and also parsed from memory. Both are refused with the
    // same message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = valid.bytes;
        c.damage(bytes);
        std::string error;
        // The file on disk and the same bytes in memory are refused alike.
        const std::string path = folder.File("damaged.kxsnap");
        ASSERT_TRUE(WriteWholeFile(path, bytes));
        EXPECT_EQ(SnapshotFile::Open(path, error), nullptr);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        std::string fromMemory;
        EXPECT_EQ(SnapshotFile::FromBytes(bytes, fromMemory), nullptr);
        EXPECT_EQ(fromMemory, error);
    }
    // The same file undamaged opens: the table's refusals come from the damage alone.
    std::string error;
    EXPECT_NE(SnapshotFile::FromBytes(valid.bytes, error), nullptr) << error;
}

TEST(SnapshotFile, ADamagedBlockIsFoundWhenReadAndTheOthersStillRead)
{
    TempFolder folder;
    const Layout valid = ValidFile(folder);
    std::string error;
    const auto good = SnapshotFile::FromBytes(valid.bytes, error);
    ASSERT_NE(good, nullptr);
    const BlockEntry second = good->Blocks().at(1);
    // The second entry of the block index, one entry size past the index's start.
    const std::uint64_t secondEntry = valid.footer.indexOffset + kIndexEntrySize;
    using Damage = std::function<void(std::vector<std::uint8_t>&)>;
    struct Case {
        const char* name;
        Damage damage;
        const char* says;
    };
    // A frame's header, its content, or bytes that decompress well but are not the ones saved:
    // either way the block is refused, never handed out.
    const Case cases[] = {
        {"frame header", [&](std::vector<std::uint8_t>& b) { b[second.fileOffset + 1] ^= 1; }, "does not decompress"},
        {"frame content", [&](std::vector<std::uint8_t>& b) { b[second.fileOffset + second.compressedSize - 6] ^= 1; },
         "damaged"},
        {"bytes unlike their hash",
         [&](std::vector<std::uint8_t>& b) {
             // Stores block 1's hash with one bit changed into its index entry. After the rehash
             // the index passes its own check, so only the check of the decompressed bytes against
             // this hash can find it.
             wire::PutU64(b.data() + secondEntry + 24, second.hash ^ 1);
             Rehash(b);
         },
         "do not match their checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = valid.bytes;
        c.damage(bytes);
        // Opening succeeds, since blocks are checked only when read.
        const auto file = SnapshotFile::FromBytes(bytes, error);
        ASSERT_NE(file, nullptr) << "blocks are checked when read: " << error;
        SnapshotBlockReader reader(*file);
        // A refused block comes back empty, with an error naming it as "block 1".
        EXPECT_TRUE(reader.Block(1).empty());
        EXPECT_NE(reader.Error().find(c.says), std::string::npos) << reader.Error();
        EXPECT_NE(reader.Error().find("block 1 "), std::string::npos) << reader.Error();
        std::vector<std::uint8_t> out(0x20);
        EXPECT_FALSE(reader.Read(second.address + 4, out));
        EXPECT_FALSE(reader.Error().empty());
        // Its neighbours are intact.
        EXPECT_EQ(reader.Block(0).size(), file->Blocks()[0].rawSize);
        EXPECT_EQ(reader.Block(2).size(), file->Blocks()[2].rawSize);
        EXPECT_TRUE(reader.Error().empty());
    }
}

// A reader that cancels its job once it has handed out a number of windows.
class CancellingReader final : public RangeReader {
public:
    // windows is how many reads are passed through before the job is cancelled, and the reader
    // keeps references to inner and job.
    CancellingReader(RangeReader& inner, JobControl& job, int windows) : inner_(inner), job_(job), left_(windows) {}
    bool Read(Address address, std::span<std::uint8_t> out) override
    {
        // The cancel is set on the windows-th read, and that read still goes through, so work is
        // under way when the writer next checks the job.
        if (--left_ == 0) job_.Cancel();
        return inner_.Read(address, out);
    }

private:
    RangeReader& inner_;
    JobControl& job_;
    int left_;
};

TEST(SnapshotFile, ACancelledWriteLeavesTheEarlierFileAndNothingElse)
{
    TempFolder folder;
    SnapshotMachine machine;
    const std::string path = folder.File("keep.kxsnap");
    const std::vector<std::uint8_t> earlier = {'o', 'l', 'd'};
    // First with no file under the name, then with an earlier file there. Neither run may leave
    // the new file or any other file behind.
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "an earlier file" : "no earlier file");
        if (existed) {
            ASSERT_TRUE(WriteWholeFile(path, earlier));
        }
        auto inner = machine.source->OpenRangeReader();
        JobControl job;
        // With 2, the cancel comes on the second read, so progress is above zero but short of the
        // total.
        CancellingReader reader(*inner, job, 2);
        const SnapshotWriteResult result = WriteSnapshot(path, machine.Plan(), reader, job);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.cancelled);
        EXPECT_LT(job.done.load(), job.total.load()) << "it stopped part-way";
        EXPECT_GT(job.done.load(), 0u);
        if (existed) {
            EXPECT_EQ(ReadWholeFile(path), earlier);
            EXPECT_EQ(folder.Names(), std::vector<std::string>{"keep.kxsnap"});
        } else {
            EXPECT_TRUE(folder.Names().empty());
        }
    }
}

// The file may hold at most `bytes` while it is alive; writes beyond fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Keeps the old limit to restore later and ignores SIGXFSZ, so a write past the limit
        // fails with EFBIG instead of the signal ending the test process.
        static_cast<void>(::getrlimit(RLIMIT_FSIZE, &saved_));
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered; the hard limit is kept.
        limit.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // Restores the limit and then the old signal handler, so later writes in the process are
        // not limited.
        static_cast<void>(::setrlimit(RLIMIT_FSIZE, &saved_));
        std::signal(SIGXFSZ, oldSignal_);
    }
    // Not copyable, because each copy's destructor would restore the saved state again.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    [[nodiscard]] bool Set() const { return set_; }

private:
    rlimit saved_{};
    void (*oldSignal_)(int) = SIG_DFL;
    bool set_ = false;
};

TEST(SnapshotFile, AWriteThatFailsPartWayIsAnErrorAndLeavesTheEarlierFile)
{
    TempFolder folder;
    SnapshotMachine machine;
    // The complete file's size is found by writing it once and deleting it.
    const std::uint64_t whole = machine.Write(folder.File("whole.kxsnap")).fileBytes;
    ASSERT_EQ(::unlink(folder.File("whole.kxsnap").c_str()), 0);
    const std::string path = folder.File("keep.kxsnap");
    const std::vector<std::uint8_t> earlier = {'o', 'l', 'd'};
    ASSERT_TRUE(WriteWholeFile(path, earlier));
    // The header, a block, the tail, and the last byte fail; a room of exactly the file does not.
    for (const std::uint64_t room : {std::uint64_t{8}, whole / 4, whole / 2, whole - 64, whole - 1, whole}) {
        SCOPED_TRACE("room " + std::to_string(room) + " of " + std::to_string(whole));
        SnapshotWriteResult result;
        {
            const FileSizeLimit limit(room);
            ASSERT_TRUE(limit.Set());
            result = machine.Write(path);
        }
        // A room of exactly the file's size is enough, so the limit counts whole bytes with no
        // slack.
        if (room == whole) {
            EXPECT_TRUE(result.ok) << result.error;
            EXPECT_EQ(result.fileBytes, whole);
            std::string error;
            EXPECT_NE(SnapshotFile::Open(path, error), nullptr) << error;
            continue;
        }
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.cancelled);
        EXPECT_FALSE(result.error.empty());
        // After any failed write, the earlier content is kept and no other file is left in the
        // folder.
        EXPECT_EQ(ReadWholeFile(path), earlier);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"keep.kxsnap"});
    }
}

TEST(SnapshotFile, ProgressCountsEveryByteToSaveOnce)
{
    TempFolder folder;
    SnapshotMachine machine;
    auto reader = machine.source->OpenRangeReader();
    JobControl job;
    const SnapshotWriteResult result = WriteSnapshot(folder.File("p.kxsnap"), machine.Plan(), *reader, job);
    ASSERT_TRUE(result.ok);
    // The total covers every readable-looking region to save, the broken region's full size
    // included, and leaves out the no-access region. Progress reaches that total even though one
    // block of the broken region fails to read.
    const std::uint64_t total = kSnapRwSize + kSnapRoSize + kSnapBrokenSize + kSnapHighSize;
    EXPECT_EQ(job.total.load(), total);
    EXPECT_EQ(job.done.load(), total);
}

TEST(SnapshotFile, TheTargetIsResolvedAndRefusedWhereItMayNotBeWritten)
{
    TempFolder folder;
    SnapshotMachine machine;
    const std::string real = folder.File("real.kxsnap");
    const std::string link = folder.File("link.kxsnap");
    ASSERT_TRUE(WriteWholeFile(real, {1, 2, 3}));
    // A relative link target, resolved against the link's own folder.
    ASSERT_EQ(::symlink("real.kxsnap", link.c_str()), 0);
    // Writing through the link replaces the file it names. The link itself stays a link.
    ASSERT_TRUE(machine.Write(link).ok);
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    std::string error;
    EXPECT_NE(SnapshotFile::Open(real, error), nullptr) << "the file it names was replaced: " << error;

    // A file the user may not write stays as it was (root may write anything: skip that row).
    const std::string locked = folder.File("locked.kxsnap");
    ASSERT_TRUE(WriteWholeFile(locked, {9}));
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    struct Case {
        std::string path;
        const char* says;
    };
    // A folder and a device are not regular files. A path in a folder that does not exist cannot
    // be created. The read-only file is tried only when not running as root.
    std::vector<Case> cases = {{folder.Path(), "not a regular file"}, {"/dev/null", "not a regular file"},
                               {folder.File("missing/x.kxsnap"), "cannot create a file in its folder"}};
    if (::geteuid() != 0) cases.push_back({locked, "Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const SnapshotWriteResult result = machine.Write(c.path);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
    }
    // The failed write left the read-only file's content unchanged.
    EXPECT_EQ(ReadWholeFile(locked), std::vector<std::uint8_t>{9});
    // A new file gets the permissions any new file gets; a replaced one keeps its own.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_TRUE(machine.Write(real).ok);
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The replaced file keeps the 0640 mode set just before the write.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(SnapshotFile, LinkLoopsAreRefused)
{
    TempFolder folder;
    const std::string a = folder.File("a");
    const std::string b = folder.File("b");
    // Two links naming each other, so resolving either never ends at a file.
    ASSERT_EQ(::symlink(b.c_str(), a.c_str()), 0);
    ASSERT_EQ(::symlink(a.c_str(), b.c_str()), 0);
    std::string error;
    // A loop gives an empty result with "too many links" in the error.
    EXPECT_TRUE(ResolveLinks(a, error).empty());
    EXPECT_NE(error.find("too many links"), std::string::npos) << error;
    // A path that is no link is returned unchanged, even when nothing exists under it.
    EXPECT_EQ(ResolveLinks(folder.File("plain"), error), folder.File("plain"));
}

}  // namespace
}  // namespace kx::test
