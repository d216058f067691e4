/*
 * Runs one set of behaviour checks against every MemorySource kind. Each instantiation's factory
 * gives a ContractSubject, and SetUp keeps a pointer to its source. The tests write directly into
 * the shared lists and dump images, then call the rotate, clear, select, read, lookup and write
 * operations. A process id that no process has drives the failure cases, which must return zero
 * and leave state as each test states. TearDown runs the subject's shutdown hook first, then drops
 * the source before whatever keepAlive holds.
 */
#include "tests/support/MemorySourceContract.h"

#include <cstring>
#include <vector>

namespace kx::test {

namespace {

// Every field is filled, so a list that lost or reset any field during a move would no longer
// compare equal to its copy.
RegionEntry SomeRegion(Address base)
{
    RegionEntry r;
    r.baseAddress = base;
    r.allocationBase = base;
    r.type = region::kTypePrivate;
    r.state = region::kStateCommit;
    r.protect = region::kReadWrite;
    r.allocationProtect = region::kReadWrite;
    r.size = 0x1000;
    r.mappedFileName.Set("/some/file");
    return r;
}

// Filled in just as fully, with an entry point inside the module's range.
ModuleEntry SomeModule(Address start)
{
    ModuleEntry m;
    m.moduleHandle = start;
    m.start = start;
    m.size = 0x2000;
    m.entryPoint = start + 0x100;
    m.path.Set("/lib/some.so");
    return m;
}

void FillImage(DumpImage& image, Address size, std::uint8_t first)
{
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on. The
    // bytes count up from first and wrap at 256: size 8 from 0x80 gives 0x80 to 0x87.
    ASSERT_TRUE(image.Allocate(size));
    for (Address i = 0; i < size; ++i) image.mutableData()[i] = static_cast<std::uint8_t>(first + i);
    image.SetLength(size);
}

// Empty means no owned buffer, nothing allocated and zero length.
void ExpectEmpty(const DumpImage& image)
{
    EXPECT_FALSE(image.Owns());
    EXPECT_EQ(image.allocatedSize(), 0u);
    EXPECT_EQ(image.length(), 0u);
}

}  // namespace

std::string ContractParamName(const ::testing::TestParamInfo<ContractParam>& info)
{
    // The parameter's name, such as "Local", becomes the name gtest shows for each instantiated
    // test.
    return info.param.name;
}

void MemorySourceContract::SetUp()
{
    subject = GetParam().factory();
    source = subject.source.get();
    // A null source fails the test here, before its body runs.
    ASSERT_NE(source, nullptr);
}

void MemorySourceContract::TearDown()
{
    // shutdown runs while the source still exists; the source is then released before keepAlive,
    // which it depends on.
    if (subject.shutdown) subject.shutdown();
    // The source goes before what it depends on.
    subject.source.reset();
    subject.keepAlive.reset();
}

TEST_P(MemorySourceContract, FreshSourceHoldsNothing)
{
    EXPECT_EQ(source->processCount(), 0u);
    EXPECT_EQ(source->moduleCount(), 0u);
    EXPECT_EQ(source->regionCount(), 0u);
    EXPECT_TRUE(source->previousModules.empty());
    EXPECT_TRUE(source->previousRegions.empty());
    ExpectEmpty(source->dump.current);
    ExpectEmpty(source->dump.previous);
    EXPECT_EQ(source->GetSelectedProcess(), 0u);
}

TEST_P(MemorySourceContract, RotateMapsMovesCurrentListsAndTheSecondRotationEmptiesBoth)
{
    source->regions = {SomeRegion(0x10000), SomeRegion(0x20000)};
    source->modules = {SomeModule(0x400000)};
    // Copies taken before the rotation are what the previous lists must equal afterwards.
    const auto regions = source->regions;
    const auto modules = source->modules;

    source->RotateMaps();
    EXPECT_EQ(source->regionCount(), 0u);
    EXPECT_EQ(source->moduleCount(), 0u);
    EXPECT_EQ(source->previousRegions, regions);
    EXPECT_EQ(source->previousModules, modules);

    // The current lists are empty by now, so the second rotation moves empty lists into the
    // previous ones.
    source->RotateMaps();
    EXPECT_EQ(source->regionCount(), 0u);
    EXPECT_EQ(source->moduleCount(), 0u);
    EXPECT_TRUE(source->previousRegions.empty());
    EXPECT_TRUE(source->previousModules.empty());
}

TEST_P(MemorySourceContract, ClearMapsEmptiesAllFourLists)
{
    source->regions = {SomeRegion(0x10000)};
    source->modules = {SomeModule(0x400000)};
    source->RotateMaps();
    source->regions = {SomeRegion(0x30000)};
    source->modules = {SomeModule(0x500000)};

    source->ClearMaps();
    EXPECT_EQ(source->regionCount(), 0u);
    EXPECT_EQ(source->moduleCount(), 0u);
    EXPECT_TRUE(source->previousRegions.empty());
    EXPECT_TRUE(source->previousModules.empty());
}

TEST_P(MemorySourceContract, RotateDumpMovesTheCurrentImageToPrevious)
{
    // These eight bytes in previous must be replaced by the current image, not kept.
    FillImage(source->dump.previous, 8, 0x80);
    FillImage(source->dump.current, 16, 0x10);

    source->RotateDump();
    ExpectEmpty(source->dump.current);
    ASSERT_EQ(source->dump.previous.allocatedSize(), 16u);
    ASSERT_EQ(source->dump.previous.length(), 16u);
    // The rotated image holds the sixteen bytes 0x10 to 0x1F.
    for (Address i = 0; i < 16; ++i) EXPECT_EQ(source->dump.previous.data()[i], 0x10 + i);

    // A new current image must not share bytes with the previous one.
    FillImage(source->dump.current, 16, 0xA0);
    // Refilling current must leave previous still holding 0x10 onward.
    for (Address i = 0; i < 16; ++i) EXPECT_EQ(source->dump.previous.data()[i], 0x10 + i);
    // Byte 0 is now 0xA0 in current against 0x10 in previous.
    EXPECT_TRUE(source->dump.IsChanged(0));
}

TEST_P(MemorySourceContract, RotateDumpOfAnEmptyCurrentImageLeavesBothEmpty)
{
    FillImage(source->dump.previous, 8, 0x80);
    // Rotating an empty current image into previous empties it too; the old eight bytes are
    // discarded.
    source->RotateDump();
    ExpectEmpty(source->dump.current);
    ExpectEmpty(source->dump.previous);
}

TEST_P(MemorySourceContract, ClearDumpsEmptiesBothImages)
{
    FillImage(source->dump.previous, 8, 0x80);
    FillImage(source->dump.current, 4, 0x10);
    source->ClearDumps();
    ExpectEmpty(source->dump.current);
    ExpectEmpty(source->dump.previous);
    // With both images empty, offset 0 counts as unchanged.
    EXPECT_FALSE(source->dump.IsChanged(0));
}

TEST_P(MemorySourceContract, SelectingAMissingProcessKeepsItsIdAndLeavesTheListsAsTheyWere)
{
    source->regions = {SomeRegion(0x10000)};
    source->modules = {SomeModule(0x400000)};
    const auto regions = source->regions;
    const auto modules = source->modules;

    // Selection returns zero for the missing id, yet the id is stored and the lists are left as
    // they were.
    EXPECT_EQ(source->SelectProcess(subject.missingProcess), 0);
    EXPECT_EQ(source->GetSelectedProcess(), subject.missingProcess);
    EXPECT_EQ(source->regions, regions);
    EXPECT_EQ(source->modules, modules);
}

TEST_P(MemorySourceContract, FailedReadRegionLeavesAnEmptyOrZeroLengthCurrentImage)
{
    (void)source->SelectProcess(subject.missingProcess);
    FillImage(source->dump.current, 32, 0x10);

    // The read fails, and the 32 bytes filled before must not remain visible as the current
    // length.
    EXPECT_EQ(source->ReadRegion(0x10000), 0);
    EXPECT_EQ(source->dump.current.length(), 0u);
    // The buffer may be released or kept, but Owns must agree with whether anything is allocated.
    EXPECT_EQ(source->dump.current.Owns(), source->dump.current.allocatedSize() != 0);
}

TEST_P(MemorySourceContract, NameLookupsOfAMissingProcessFailWithoutANewName)
{
    (void)source->SelectProcess(subject.missingProcess);
    // Both lookups run in one test, with a trace naming the one that failed.
    for (const bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "LookupMappedFileName" : "GetProcessName");
        std::string name = "unchanged";
        const int result =
            mapped ? source->LookupMappedFileName(0x10000, name) : source->GetProcessName(subject.missingProcess, name);
        EXPECT_EQ(result, 0);
        // A failed lookup may clear the name or leave it alone, but must not put another name in
        // it.
        EXPECT_TRUE(name == "unchanged" || name.empty()) << name;
    }
}

TEST_P(MemorySourceContract, WritingToAMissingProcessFails)
{
    (void)source->SelectProcess(subject.missingProcess);
    const std::vector<WritePair> pairs = {{1, 0x41}, {1, 0x42}};
    // The write of both pairs must report zero for the missing process.
    EXPECT_EQ(source->WriteBytes(0x10000, pairs), 0);
}

}  // namespace kx::test
