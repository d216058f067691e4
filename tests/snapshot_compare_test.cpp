// What the desktop shows of a snapshot: the file as a process that stands still, and a dump
// window marked against the snapshot's bytes, only the blocks that changed decompressed.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "memory/DumpBuffer.h"
#include "snapshot/SnapshotFile.h"
#include "snapshot/SnapshotSource.h"
#include "tests/support/SnapshotTestSupport.h"

namespace kx::test {
namespace {

using namespace snapshot;

// Writes the machine's snapshot to s.kxsnap and opens it. It uses EXPECT because it returns a
// value; on failure it returns null and the caller's later checks fail. Each call writes to the
// same path.
std::shared_ptr<const SnapshotFile> Saved(const SnapshotMachine& machine, const TempFolder& folder)
{
    const std::string path = folder.File("s.kxsnap");
    EXPECT_TRUE(machine.Write(path).ok);
    std::string error;
    std::shared_ptr<const SnapshotFile> file = SnapshotFile::Open(path, error);
    EXPECT_NE(file, nullptr) << error;
    return file;
}

TEST(SnapshotSource, AFileShowsAsAProcessThatStandsStill)
{
    TempFolder folder;
    SnapshotMachine machine;
    // A snapshot source presents the file as a list of exactly one process.
    SnapshotSource source(Saved(machine, folder), "s.kxsnap");
    ASSERT_EQ(source.RefreshProcessList(), 1u);
    EXPECT_EQ(source.processes[0].processId, kSnapPid);
    EXPECT_EQ(source.processes[0].name.View(), "target");
    // Any other id selects nothing. Before a selection, OpenRangeReader gives null.
    EXPECT_EQ(source.SelectProcess(kSnapPid + 1), 0);
    EXPECT_EQ(source.OpenRangeReader(), nullptr);
    ASSERT_EQ(source.SelectProcess(kSnapPid), 1);
    // After selection, the map and the module list come from the file and equal the machine's own.
    EXPECT_EQ(source.regions, machine.source->regions);
    EXPECT_EQ(source.modules, machine.source->modules);
    EXPECT_EQ(source.AddressDigits(), 12);
    struct Case {
        const char* name;
        Address address;
        bool reads;
        Address length;
    };
    // Each case gives what ReadRegion returns and how many bytes land in the dump. A region saved
    // in part reads only its two saved blocks; addresses past them, never saved, or unmapped read
    // nothing.
    const Case cases[] = {
        {"a region's start", kSnapRw, true, kSnapRwSize},
        {"inside, across blocks", kSnapRw + 0x0FF0, true, kSnapRwSize - 0x0FF0},
        {"above 4 GiB", kSnapHigh, true, kSnapHighSize},
        {"a region saved in part", kSnapBroken, true, 2 * kSnapBlock},
        {"past what was saved of it", kSnapBroken + 2 * kSnapBlock, false, 0},
        {"a region never saved", kSnapNoAccess, false, 0},
        {"nothing mapped", 0x90000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(source.ReadRegion(c.address), c.reads ? 1 : 0);
        ASSERT_EQ(source.dump.current.length(), c.length);
        // Every byte read must equal FakeByteAt, the generator that filled the machine's memory.
        for (Address i = 0; i < c.length; ++i) ASSERT_EQ(source.dump.current.data()[i], FakeByteAt(c.address + i)) << i;
    }
    const WritePair pair{1, 0};
    // The file cannot be written to, so WriteBytes reports 0.
    EXPECT_EQ(source.WriteBytes(kSnapRw, {&pair, 1}), 0);
    std::string name;
    EXPECT_EQ(source.GetProcessName(kSnapPid, name), 1);
    EXPECT_EQ(name, "target");
}

// The window the dump shows, read live, marked against the snapshot.
struct Marked {
    DumpBuffer dump;
    WindowComparison result;
};

// Reads the window live from the machine, not from the file. CompareWindow then fills
// dump.previous with the snapshot's bytes for the same range, and the dump's changed marks come
// from comparing the two.
Marked Mark(const SnapshotFile& file, SnapshotMachine& machine, Address start, Address length)
{
    Marked m;
    auto reader = machine.source->OpenRangeReader();
    EXPECT_TRUE(m.dump.current.Allocate(length));
    EXPECT_TRUE(reader->Read(start, {m.dump.current.mutableData(), static_cast<std::size_t>(length)}));
    m.dump.current.SetLength(length);
    m.result = CompareWindow(file, start, m.dump.current, m.dump.previous);
    return m;
}

// Gathers the window offsets the dump marks as changed, in rising order.
std::vector<Address> ChangedOffsets(const DumpBuffer& dump)
{
    std::vector<Address> out;
    for (Address i = 0; i < dump.current.length(); ++i) {
        if (dump.IsChanged(i)) out.push_back(i);
    }
    return out;
}

TEST(SnapshotCompare, TheWindowMarksExactlyTheBytesThatDifferFromTheSnapshot)
{
    TempFolder folder;
    SnapshotMachine machine;
    const auto file = Saved(machine, folder);
    // The address lies 0x10 bytes into the region's second block, and flipping all its bits makes
    // it surely differ.
    const Address changedAt = kSnapRw + kSnapBlock + 0x10;  // in the second block
    machine.SetBytes(changedAt, {static_cast<std::uint8_t>(FakeByteAt(changedAt) ^ 0xFF)});
    struct Case {
        const char* name;
        Address start;
        Address length;
        std::vector<Address> changed;  // offsets in the window
        std::uint64_t byHash;
        std::uint64_t decompressed;
    };
    // byHash counts blocks found equal without decompressing them, and decompressed counts blocks
    // that were unpacked. In the expected numbers, the whole-region window unpacks only the block
    // with the change. A window starting at 0x800 unpacks two blocks: the block with the change
    // and the first block, which is only partly covered.
    const Case cases[] = {
        {"the whole region", kSnapRw, kSnapRwSize, {changedAt - kSnapRw}, 3, 1},
        {"from inside the first block", kSnapRw + 0x800, kSnapRwSize - 0x800, {changedAt - kSnapRw - 0x800}, 2, 2},
        {"the saved part of a region", kSnapBroken, 2 * kSnapBlock, {}, 2, 0},
        {"a region without change", kSnapHigh, kSnapHighSize, {}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Marked m = Mark(*file, machine, c.start, c.length);
        ASSERT_TRUE(m.result.ok) << m.result.error;
        EXPECT_EQ(ChangedOffsets(m.dump), c.changed);
        EXPECT_EQ(m.result.blocksEqualByHash, c.byHash);
        EXPECT_EQ(m.result.blocksDecompressed, c.decompressed);
        // previous always spans the whole window, even where nothing differs.
        EXPECT_EQ(m.dump.previous.length(), c.length);
    }
    // A region that grew since: its new bytes have nothing to differ from.
    machine.fake->Find(kSnapPid)->regions.back().size += kSnapBlock;
    const Marked grown = Mark(*file, machine, kSnapHigh, kSnapHighSize + kSnapBlock);
    ASSERT_TRUE(grown.result.ok);
    EXPECT_TRUE(ChangedOffsets(grown.dump).empty());
    EXPECT_EQ(grown.result.blocksEqualByHash, 2u);
}

TEST(SnapshotCompare, ADamagedBlockLeavesNoMarks)
{
    TempFolder folder;
    SnapshotMachine machine;
    const auto intact = Saved(machine, folder);
    auto bytes = ReadWholeFile(folder.File("s.kxsnap"));
    // Flips a bit inside block 1's stored data. FromBytes still opens the file, and the damage
    // shows only when that block must be unpacked.
    bytes[intact->Blocks()[1].fileOffset + 1] ^= 1;
    std::string error;
    const auto damaged = SnapshotFile::FromBytes(bytes, error);
    ASSERT_NE(damaged, nullptr);
    // Changes a byte in block 1 so that its hash cannot match and the comparison must unpack the
    // damaged block.
    machine.SetBytes(kSnapRw + kSnapBlock + 1, {static_cast<std::uint8_t>(FakeByteAt(kSnapRw + kSnapBlock + 1) ^ 1)});
    const Marked m = Mark(*damaged, machine, kSnapRw, kSnapRwSize);
    EXPECT_FALSE(m.result.ok);
    EXPECT_NE(m.result.error.find("block 1"), std::string::npos) << m.result.error;
    // A failed comparison leaves previous without a buffer of its own, and leaves no red bytes.
    EXPECT_FALSE(m.dump.previous.Owns());
    EXPECT_TRUE(ChangedOffsets(m.dump).empty());
}

}  // namespace
}  // namespace kx::test
