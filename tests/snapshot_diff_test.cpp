// Comparing snapshots with each other and with the live process: the same changed ranges
// whichever sides are files, merged across block and region edges; hashes spare the blocks that
// did not change; a damaged block is refused, never taken as a difference or as equal.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "snapshot/BlockHashes.h"
#include "snapshot/SnapshotDiff.h"
#include "snapshot/SnapshotFile.h"
#include "tests/support/SnapshotTestSupport.h"

namespace kx::test {
namespace {

using namespace snapshot;

// A changed or not-compared range as start and length, compared member by member so whole vectors
// of ranges can be checked with one EXPECT_EQ.
struct Range {
    Address start;
    Address length;
    friend bool operator==(const Range&, const Range&) = default;
};

// Prints a range as hex start, '+', hex length, so a failed comparison of range vectors shows
// readable addresses.
std::ostream& operator<<(std::ostream& out, const Range& r)
{
    return out << std::hex << r.start << '+' << r.length;
}

// Keeps every callback Compare makes, in the order it made them, so tests can check both what was
// reported and the order: map changes as text, changed byte ranges, and ranges left uncompared
// with one side letter per range.
class RecordingSink final : public DiffSink {
public:
    void OnModule(MapChange change, const ModuleEntry& entry) override
    {
        // The change value is used as a character: the map test expects entries such as "+ module
        // 6291456", with the start written in decimal by std::to_string.
        map.push_back(std::string(1, static_cast<char>(change)) + " module " + std::to_string(entry.start));
    }
    void OnRegion(MapChange change, const RegionEntry& entry) override
    {
        map.push_back(std::string(1, static_cast<char>(change)) + " region " + std::to_string(entry.baseAddress));
    }
    void OnBytes(Address start, Address length) override { bytes.push_back({start, length}); }
    // Each not-compared range adds one letter to sides, so two unreadable ranges on the second
    // side would give "BB".
    void OnNotCompared(Address start, Address length, char side) override
    {
        notCompared.push_back({start, length});
        sides += side;
    }

    std::vector<std::string> map;
    std::vector<Range> bytes;
    std::vector<Range> notCompared;
    std::string sides;
};

// On failure this records a non-fatal failure carrying the open error and returns null, so the
// test goes on and fails at the first use.
std::shared_ptr<SnapshotFile> OpenFile(const std::string& path)
{
    std::string error;
    auto file = SnapshotFile::Open(path, error);
    EXPECT_NE(file, nullptr) << error;
    return file;
}

// Builds the live side from the region list and modules the source holds at this moment, with a
// fresh range reader; a test that changes the fake process's map must reselect the process before
// calling this.
std::unique_ptr<DiffSide> Live(const SnapshotMachine& machine)
{
    return std::make_unique<LiveSide>(machine.source->regions, machine.source->modules,
                                      machine.source->OpenRangeReader());
}

// What one comparison gave: the result and everything the sink recorded.
struct Outcome {
    DiffResult result;
    RecordingSink sink;
};

// Runs a whole comparison with a fresh job and checks that progress ended at its total, which
// holds only when Compare went through all its work.
Outcome Diff(DiffSide& a, DiffSide& b)
{
    Outcome o;
    JobControl job;
    o.result = Compare(a, b, o.sink, job);
    EXPECT_EQ(job.done.load(), job.total.load());
    return o;
}

TEST(SnapshotDiff, ChangedBytesAreFoundAtEveryEdgeAndMergedWhenAdjacent)
{
    struct Case {
        const char* name;
        std::vector<std::pair<Address, std::vector<std::uint8_t>>> writes;
        std::vector<Range> expected;
    };
    // The first byte of the read-write region's second block, so writes at blockEdge - 1 and
    // blockEdge fall on either side of a block edge.
    const Address blockEdge = kSnapRw + kSnapBlock;
    // Each case gives writes made after the first snapshot and the ranges that must come back.
    // Changed bytes that touch are merged into one range even across a block edge, while runs with
    // one unchanged byte between them stay apart.
    const Case cases[] = {
        {"nothing changed", {}, {}},
        {"a region's first byte", {{kSnapRw, {0xEE}}}, {{kSnapRw, 1}}},
        {"a region's last byte", {{kSnapRw + kSnapRwSize - 1, {0xEE}}}, {{kSnapRw + kSnapRwSize - 1, 1}}},
        {"across a block edge", {{blockEdge - 1, {0xEE, 0xEE}}}, {{blockEdge - 1, 2}}},
        {"the last byte before an edge", {{blockEdge - 1, {0xEE}}}, {{blockEdge - 1, 1}}},
        {"the first byte after an edge", {{blockEdge, {0xEE}}}, {{blockEdge, 1}}},
        {"two runs one byte apart", {{kSnapRw + 8, {0xEE}}, {kSnapRw + 10, {0xEE}}}, {{kSnapRw + 8, 1}, {kSnapRw + 10, 1}}},
        {"above 4 GiB, in the last block", {{kSnapHigh + kSnapHighSize - 3, {0xEE, 0xEE, 0xEE}}},
         {{kSnapHigh + kSnapHighSize - 3, 3}}},
        {"a run at a stride's end", {{kSnapRw + 63, {0xEE, 0xEE}}}, {{kSnapRw + 63, 2}}},
    };
    // Each case gets a fresh folder and machine, so writes from earlier cases never show up in
    // later ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        SnapshotMachine machine;
        ASSERT_TRUE(machine.Write(folder.File("a.kxsnap")).ok);
        // The binding copies each write's bytes, so they can be altered below without touching the
        // const case table.
        for (auto [address, bytes] : c.writes) {
            // A write of a byte's own value would change nothing: make sure each one differs.
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // XOR with 0xFF always gives a different value: a wanted 0xEE over a fake byte
                // that is already 0xEE is written as 0x11.
                if (FakeByteAt(address + i) == bytes[i]) bytes[i] ^= 0xFF;
            }
            machine.SetBytes(address, bytes);
        }
        // b.kxsnap is taken after the writes, so it and the live process both hold the changed
        // bytes while a.kxsnap holds the old ones.
        ASSERT_TRUE(machine.Write(folder.File("b.kxsnap")).ok);
        const auto fileA = OpenFile(folder.File("a.kxsnap"));
        const auto fileB = OpenFile(folder.File("b.kxsnap"));
        // File with file, file with the live process, live process with file: the same ranges.
        SnapshotSide a1(fileA), b1(fileB), a2(fileA), a3(fileA);
        auto live2 = Live(machine);
        auto live3 = Live(machine);
        Outcome files = Diff(a1, b1);
        // The live process now matches b, so comparing a with it, in either argument order, must
        // report the same ranges as a with b.
        Outcome fileLive = Diff(a2, *live2);
        Outcome liveFile = Diff(*live3, a3);
        for (Outcome* o : {&files, &fileLive, &liveFile}) {
            EXPECT_TRUE(o->result.ok) << o->result.error;
            EXPECT_EQ(o->sink.bytes, c.expected);
            // Only bytes changed, so no module or region change may be reported.
            EXPECT_TRUE(o->sink.map.empty());
            EXPECT_EQ(o->result.Differ(), !c.expected.empty());
        }
        // Only pieces whose hashes differ were read byte by byte.
        std::size_t changedBlocks = 0;
        // Counts a's blocks that overlap any expected range, using half-open overlap. The edge
        // case writes two bytes at blockEdge - 1, touching the block that ends at blockEdge and
        // the one that starts there, so it counts 2.
        for (const BlockEntry& b : fileA->Blocks()) {
            for (const Range& r : c.expected) {
                if (r.start < b.End() && b.address < r.start + r.length) {
                    ++changedBlocks;
                    break;
                }
            }
        }
        // Blocks whose stored hashes are equal are never read byte by byte, in file-to-file and
        // file-to-live comparisons alike.
        EXPECT_EQ(files.result.piecesByBytes, changedBlocks);
        EXPECT_EQ(fileLive.result.piecesByBytes, changedBlocks);
        // Against the live process, every block that was not read byte by byte was settled by its
        // hash, so the two counts add up to all of a's blocks.
        EXPECT_EQ(fileLive.result.piecesByHash, fileA->Blocks().size() - changedBlocks);
    }
}

TEST(SnapshotDiff, ChangesMergeAcrossTheEdgeOfTwoAdjacentRegions)
{
    // A hand-made process with two regions that touch at 0x11000 and differ in protection, so a
    // change on each side of that address crosses a region edge rather than a block edge.
    auto services = std::make_unique<FakeProcessServices>();
    FakeProcessServices& fake = *services;
    AddTarget(fake, kSnapPid, "target", {Committed(0x10000, 0x1000), Committed(0x11000, 0x1000, region::kReadOnly)});
    LocalMemorySource source(std::move(services));
    // The source must list both regions, or the comparison below would not span the edge.
    ASSERT_EQ(source.SelectProcess(kSnapPid), 1);
    ASSERT_EQ(source.regions.size(), 2u);
    TempFolder folder;
    SnapshotPlan plan;
    // The plan is built by hand here, since this process is not the one SnapshotMachine prepares.
    plan.header.blockSize = kSnapBlock;
    plan.regions = source.regions;
    plan.modules = source.modules;
    auto reader = source.OpenRangeReader();
    JobControl job;
    ASSERT_TRUE(WriteSnapshot(folder.File("a.kxsnap"), plan, *reader, job).ok);
    FakeProcess* p = fake.Find(kSnapPid);
    // Both regions are refilled with the address pattern the snapshot holds, so after the two
    // flips below those flipped bytes are the only ones that differ.
    p->regions[0].bytes.assign(0x1000, 0);
    p->regions[1].bytes.assign(0x1000, 0);
    for (Address i = 0; i < 0x1000; ++i) {
        p->regions[0].bytes[i] = FakeByteAt(0x10000 + i);
        p->regions[1].bytes[i] = FakeByteAt(0x11000 + i);
    }
    p->regions[0].bytes[0xFFF] ^= 0xFF;
    p->regions[1].bytes[0] ^= 0xFF;
    SnapshotSide a(OpenFile(folder.File("a.kxsnap")));
    LiveSide live(source.regions, source.modules, source.OpenRangeReader());
    const Outcome o = Diff(a, live);
    // The last byte of the first region and the first byte of the second come back as one two-byte
    // range.
    EXPECT_EQ(o.sink.bytes, (std::vector<Range>{{0x10FFF, 2}}));
}

TEST(SnapshotDiff, TheMapsDifferByStartModulesFirst)
{
    TempFolder folder;
    SnapshotMachine machine;
    ASSERT_TRUE(machine.Write(folder.File("a.kxsnap")).ok);
    FakeProcess* p = machine.fake->Find(kSnapPid);
    // The read-only region goes, the high one grows, a new one comes; a module loads.
    p->regions.erase(p->regions.begin() + 1);
    // The high region grows by a block. Its old bytes are unchanged, so it is reported only as a
    // map change ('~'), with no byte range.
    p->regions.back().size += kSnapBlock;
    p->regions.push_back(Committed(0x50000, 0x1000));
    FakeModule lib;
    lib.handle = lib.start = 0x600000;
    lib.size = 0x1000;
    lib.path = "/lib/new.so";
    p->modules.push_back(lib);
    // Reselecting makes the source reload the region list and modules from the fake. Without it,
    // Live would still see the old map.
    ASSERT_EQ(machine.source->SelectProcess(kSnapPid), 1);

    SnapshotSide a(OpenFile(folder.File("a.kxsnap")));
    auto live = Live(machine);
    const Outcome o = Diff(a, *live);
    EXPECT_TRUE(o.result.ok);
    // The order the sink must receive: module changes before region changes.
    EXPECT_EQ(o.sink.map, (std::vector<std::string>{"+ module " + std::to_string(0x600000),
                                                    "- region " + std::to_string(kSnapRo),
                                                    "+ region " + std::to_string(0x50000),
                                                    "~ region " + std::to_string(kSnapHigh)}));
    EXPECT_TRUE(o.sink.bytes.empty()) << "the grown region's old bytes are unchanged";
    // Map changes alone make the two sides differ.
    EXPECT_TRUE(o.result.Differ());
}

TEST(SnapshotDiff, ADamagedBlockIsAnErrorNotADifference)
{
    TempFolder folder;
    SnapshotMachine machine;
    const std::string path = folder.File("a.kxsnap");
    ASSERT_TRUE(machine.Write(path).ok);
    auto bytes = ReadWholeFile(path);
    std::string error;
    const auto intact = SnapshotFile::FromBytes(bytes, error);
    ASSERT_NE(intact, nullptr);
    // Block 1 is the region's second block. Its frame starts at fileOffset in the file bytes.
    const BlockEntry& second = intact->Blocks()[1];
    bytes[second.fileOffset + 1] ^= 1;  // its frame no longer decompresses
    // Opening still succeeds, because block contents are checked only when a block is read.
    auto damaged = SnapshotFile::FromBytes(bytes, error);
    ASSERT_NE(damaged, nullptr);
    std::shared_ptr<const SnapshotFile> shared(std::move(damaged));

    // Unchanged in the process: the stored hash says the block is equal, so nothing is wrong.
    SnapshotSide quiet(shared);
    auto live = Live(machine);
    // The live bytes of block 1 still match the stored hash, so the damaged frame is never
    // decompressed and the comparison passes.
    Outcome o = Diff(quiet, *live);
    EXPECT_TRUE(o.result.ok) << o.result.error;
    EXPECT_FALSE(o.result.Differ());

    // Changed there: the block must be read, and its damage is the answer.
    machine.SetBytes(second.address + 5, {static_cast<std::uint8_t>(FakeByteAt(second.address + 5) ^ 1)});
    SnapshotSide loud(shared);
    auto live2 = Live(machine);
    JobControl job;
    RecordingSink sink;
    // Compare is called directly, so there is no check that progress reached its total.
    const DiffResult r = Compare(loud, *live2, sink, job);
    EXPECT_FALSE(r.ok);
    // The error names the damaged block by its index.
    EXPECT_NE(r.error.find("block 1"), std::string::npos) << r.error;
    // A block that cannot be read is never reported as changed bytes.
    EXPECT_TRUE(sink.bytes.empty());
}

TEST(SnapshotDiff, ALiveRangeThatCannotBeReadIsSaidNotCompared)
{
    TempFolder folder;
    SnapshotMachine machine;
    ASSERT_TRUE(machine.Write(folder.File("a.kxsnap")).ok);
    // One failing read span inside the read-only region of the live process.
    machine.fake->Find(kSnapPid)->readFailures.push_back({kSnapRo + 0x10, kSnapRo + 0x11});
    SnapshotSide a(OpenFile(folder.File("a.kxsnap")));
    auto live = Live(machine);
    const Outcome o = Diff(a, *live);
    EXPECT_TRUE(o.result.ok);
    // A single failed span puts the whole read-only region out of the comparison, reported once,
    // from side B, the live side passed second.
    EXPECT_EQ(o.sink.notCompared, (std::vector<Range>{{kSnapRo, kSnapRoSize}}));
    EXPECT_EQ(o.sink.sides, "B");
    EXPECT_TRUE(o.sink.bytes.empty());
    // The result also counts the skipped bytes, here the whole region's size.
    EXPECT_EQ(o.result.notComparedBytes, kSnapRoSize);
}

TEST(SnapshotDiff, CancelStopsAtThePiece)
{
    TempFolder folder;
    SnapshotMachine machine;
    ASSERT_TRUE(machine.Write(folder.File("a.kxsnap")).ok);
    SnapshotSide a(OpenFile(folder.File("a.kxsnap")));
    auto live = Live(machine);
    JobControl job;
    // The job is cancelled before Compare starts, so not even the first piece is compared and
    // progress stays at zero.
    job.Cancel();
    RecordingSink sink;
    const DiffResult r = Compare(a, *live, sink, job);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(job.done.load(), 0u);
}

TEST(SnapshotDiff, ChangedRunsAreFoundWhereverTheyFallInAStride)
{
    struct Case {
        std::size_t size;
        std::vector<std::size_t> flipped;
        std::vector<std::pair<std::size_t, std::size_t>> runs;
    };
    // Each case gives a buffer size, the offsets changed from 7 to 9, and the (offset, length)
    // runs expected. For example, size 130 with 64, 65, 66 and 128 changed gives (64, 3) and (128,
    // 1). Changes at 63 and 64 join into one run, and size 0 gives none.
    const Case cases[] = {
        {0, {}, {}},
        {1, {0}, {{0, 1}}},
        {200, {}, {}},
        {200, {63, 64}, {{63, 2}}},
        {200, {0, 199}, {{0, 1}, {199, 1}}},
        {130, {64, 65, 66, 128}, {{64, 3}, {128, 1}}},
        {64, {63}, {{63, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> a(c.size, 7);
        std::vector<std::uint8_t> b = a;
        for (const std::size_t i : c.flipped) b[i] = 9;
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        // The callback gets each run's offset into the buffers and its length.
        ForEachChangedRun(a, b, [&](std::size_t o, std::size_t n) { runs.emplace_back(o, n); });
        EXPECT_EQ(runs, c.runs) << c.size;
    }
}

// Hashing here on several threads gives what one reader gives, in the order asked, with the
// unreadable pieces marked, whatever the number of ranges against the threads.
TEST(HashHere, GivesWhatOneReaderGivesInTheOrderAsked)
{
    SnapshotMachine machine;
    // Splits [base, base + size) into half-open ranges one block long, with the last cut short at
    // base + size: 2.5 blocks gives three ranges, the last one half a block.
    const auto pieces = [](Address base, Address size) {
        std::vector<ByteRange> out;
        for (Address at = base; at < base + size; at += kSnapBlock) out.push_back({at, std::min(base + size, at + kSnapBlock)});
        return out;
    };
    // The read-write, broken and high regions' pieces, in that order, with the broken region's
    // unreadable block among them.
    std::vector<ByteRange> many = pieces(kSnapRw, kSnapRwSize);
    for (const ByteRange& r : pieces(kSnapBroken, kSnapBrokenSize)) many.push_back(r);
    for (const ByteRange& r : pieces(kSnapHigh, kSnapHighSize)) many.push_back(r);
    const std::vector<ByteRange> all = many;
    // Ten bytes of the read-only region: a single range much shorter than a block.
    const std::vector<ByteRange> one = {{kSnapRo, kSnapRo + 10}};
    const std::vector<ByteRange> none;
    for (const std::vector<ByteRange>* ranges : {&none, &one, &all}) {
        SCOPED_TRACE(std::to_string(ranges->size()) + " ranges");
        std::vector<RangeHash> expected;
        // The expected hashes come from one reader hashing the same ranges in order, with a cancel
        // flag that is never set. HashRanges may hand them over in several batches, and these are
        // appended.
        const auto reader = machine.source->OpenRangeReader();
        std::atomic<bool> never{false};
        static_cast<void>(HashRanges(*reader, *ranges, kSnapBlock, never, [&](std::span<const RangeHash> got) {
            expected.insert(expected.end(), got.begin(), got.end());
        }));
        JobControl job;
        std::string error;
        // HashHere opens the process by its id and may spread the work over threads, yet must
        // return hashes in the order of the ranges asked.
        const auto hashes = HashHere(*machine.source, kSnapPid, *ranges, job, error);
        ASSERT_TRUE(hashes.has_value()) << error;
        ASSERT_EQ(hashes->size(), expected.size());
        std::size_t unreadable = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*hashes)[i].range.start, expected[i].range.start) << i;
            EXPECT_EQ((*hashes)[i].range.end, expected[i].range.end) << i;
            EXPECT_EQ((*hashes)[i].hash, expected[i].hash) << i;
            // A zero hash marks a range that could not be read.
            unreadable += (*hashes)[i].hash ? 0 : 1;
        }
        Address bytes = 0;
        for (const ByteRange& r : *ranges) bytes += r.end - r.start;
        // Progress counts every byte asked for, unreadable ranges included.
        EXPECT_EQ(job.done.load(), bytes);
        EXPECT_EQ(unreadable, ranges == &all ? 1u : 0u) << "the broken region's third block cannot be read";
    }
}

TEST(HashHere, ACancelAnUnopenableProcessOrATooLongRangeIsNoResult)
{
    SnapshotMachine machine;
    // Two block-sized ranges from different regions, valid for the running process.
    const std::vector<ByteRange> ranges = {{kSnapRw, kSnapRw + kSnapBlock}, {kSnapHigh, kSnapHigh + kSnapBlock}};
    struct Case {
        const char* what;
        ProcessId pid;
        std::vector<ByteRange> ranges;
        bool cancelled;
        const char* error;  // empty: a cancel, said by no error
    };
    const Case cases[] = {
        {"cancelled", kSnapPid, ranges, true, ""},
        {"no such process", kSnapPid + 1, ranges, false, "cannot open process 43"},
        {"a range past a piece", kSnapPid, {{kSnapRw, kSnapRw + kMaxHashPiece + 1}}, false,
         "a range to hash is longer than a piece"},
    };
    for (const Case& c : cases) {
        JobControl job;
        if (c.cancelled) job.Cancel();
        std::string error;
        EXPECT_FALSE(HashHere(*machine.source, c.pid, c.ranges, job, error).has_value()) << c.what;
        // A cancel returns no result and leaves the error empty, while the other refusals say why.
        EXPECT_EQ(error, c.error) << c.what;
    }
    // Exactly a piece long is hashed.
    JobControl job;
    std::string error;
    // A range exactly kMaxHashPiece long is accepted; one byte longer is refused, as in the last
    // case above.
    const std::vector<ByteRange> piece = {{kSnapRw, kSnapRw + kMaxHashPiece}};
    const auto hashes = HashHere(*machine.source, kSnapPid, piece, job, error);
    ASSERT_TRUE(hashes.has_value()) << error;
    ASSERT_EQ(hashes->size(), 1u);
    EXPECT_EQ((*hashes)[0].range.end, kSnapRw + kMaxHashPiece);
}

}  // namespace
}  // namespace kx::test
