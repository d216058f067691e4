/*
 * Runs a LocalMemorySource against a live fixture process whose memory layout is given by
 * FixtureLayout, and checks the results against what the fixture set up and wrote. Each test
 * starts with SetUp selecting the fixture's pid, which fills the source's region and module
 * vectors; the tests then read regions, write bytes, look up mapped files and list processes, and
 * compare the results with the layout and the fixture's byte patterns. Reselect rebuilds the maps
 * after the fixture loads or unloads a library. The last tests check that every call fails once
 * the fixture has exited, and that map building and region reads agree when run from several
 * threads.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "memory/LocalMemorySource.h"
#include "tests/fixture/FixturePattern.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/TestPaths.h"

namespace kx {
namespace {

using namespace region;

// Resolves the path to its canonical form so it can be compared with the module paths the source
// lists; if realpath fails, the input comes back unchanged and a later lookup simply finds
// nothing.
std::string RealPath(const char* path)
{
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) != nullptr ? std::string(resolved) : std::string(path);
}

// Matches only an exact base address: an address inside a region but not at its start gives
// nullptr, which is how the tests check that reserved space is not listed.
const RegionEntry* FindRegion(const std::vector<RegionEntry>& regions, Address base)
{
    const auto it =
        std::find_if(regions.begin(), regions.end(), [&](const RegionEntry& r) { return r.baseAddress == base; });
    return it != regions.end() ? &*it : nullptr;
}

const ModuleEntry* FindModule(const std::vector<ModuleEntry>& modules, const std::string& path)
{
    const auto it =
        std::find_if(modules.begin(), modules.end(), [&](const ModuleEntry& m) { return m.path.View() == path; });
    return it != modules.end() ? &*it : nullptr;
}

// Each test gets its own fixture process and a source built on the platform's process services;
// the source's calls report 1 for success and 0 for failure.
class LocalSourceFixture : public ::testing::Test {
protected:
    // Stops the test before its body if the fixture did not start (printing its error), if the
    // source is unavailable, or if selecting the pid fails.
    void SetUp() override
    {
        ASSERT_TRUE(target.Ready()) << target.Error();
        ASSERT_EQ(source.IsAvailable(), 1);
        ASSERT_EQ(source.SelectProcess(target.Pid()), 1);
    }
    // Builds the map again, as the document does on a refresh.
    void Reselect()
    {
        // Clears the maps first, so the select that follows rebuilds regions and modules from the
        // process as it is now.
        source.ClearMaps();
        ASSERT_EQ(source.SelectProcess(target.Pid()), 1);
    }
    const test::FixtureLayout& L() const { return target.Layout(); }

    test::FixtureProcess target;
    LocalMemorySource source{MakePlatformProcessServices()};
};

TEST_F(LocalSourceFixture, MapListsTheFixtureRegionsInClassicTerms)
{
    const std::string file = L().file;
    struct Case {
        const char* name;
        Address base;
        Address allocationBase;
        std::uint32_t allocationProtect;
        Address size;
        std::uint32_t protect;
        std::uint32_t type;
        std::string mappedName;
    };
    // The run case lists one committed read-write page at run + 0x1000, size 0x1000, whose
    // allocation base and allocation protection are those of the no-access reservation at run.
    const Case listed[] = {
        {"read-write", L().rw, L().rw, kReadWrite, L().rwSize, kReadWrite, kTypePrivate, ""},
        {"read-only", L().ro, L().ro, kReadOnly, L().roSize, kReadOnly, kTypePrivate, ""},
        {"file without access, committed", L().noneFile, L().noneFile, kNoAccess, L().noneFileSize, kNoAccess,
         kTypeMapped, file},
        {"shared file", L().mapped, L().mapped, kReadOnly, L().mappedSize, kReadOnly, kTypeMapped, file},
        {"committed page of a run", L().run + 0x1000, L().run, kNoAccess, 0x1000, kReadWrite, kTypePrivate, ""},
        {"above 4 GiB", L().high, L().high, kReadWrite, L().highSize, kReadWrite, kTypePrivate, ""},
    };
    for (const Case& c : listed) {
        SCOPED_TRACE(c.name);
        const RegionEntry* r = FindRegion(source.regions, c.base);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->allocationBase, c.allocationBase);
        EXPECT_EQ(r->allocationProtect, c.allocationProtect);
        EXPECT_EQ(r->size, c.size);
        EXPECT_EQ(r->state, kStateCommit);
        EXPECT_EQ(r->protect, c.protect);
        EXPECT_EQ(r->type, c.type);
        EXPECT_EQ(r->mappedFileName.View(), c.mappedName);
    }
    // Reserved space is stepped over, not listed.
    EXPECT_EQ(FindRegion(source.regions, L().none), nullptr);
    EXPECT_EQ(FindRegion(source.regions, L().run), nullptr);
    // Region bases must ascend; is_sorted only checks that no later base is smaller.
    EXPECT_TRUE(std::is_sorted(source.regions.begin(), source.regions.end(),
                               [](auto& a, auto& b) { return a.baseAddress < b.baseAddress; }));
}

TEST_F(LocalSourceFixture, ModulesAscendWithTheExecutableEntryPoint)
{
    ASSERT_FALSE(source.modules.empty());
    EXPECT_TRUE(std::is_sorted(source.modules.begin(), source.modules.end(),
                               [](auto& a, auto& b) { return a.start < b.start; }));
    const ModuleEntry* exe = FindModule(source.modules, RealPath(test::kFixturePath));
    ASSERT_NE(exe, nullptr);
    // For the executable, the module handle is its start address, and the entry point lies in
    // [start, start + size).
    EXPECT_EQ(exe->moduleHandle, exe->start);
    EXPECT_GE(exe->entryPoint, exe->start);
    EXPECT_LT(exe->entryPoint, exe->start + exe->size);
    // The executable's first region is an image region at the module start.
    const RegionEntry* header = FindRegion(source.regions, exe->start);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->type, kTypeImage);
    EXPECT_EQ(header->allocationBase, exe->start);
}

TEST_F(LocalSourceFixture, ReadRegionHoldsWhatTheFixtureWrote)
{
    for (const test::PatternRegion& c : test::PatternRegions(L())) {
        SCOPED_TRACE(c.name);
        // A nonzero result means the read worked; the bytes are in dump.current, and its length
        // must equal the whole region. Mismatches are counted so a bad region gives one failure,
        // not thousands.
        ASSERT_NE(source.ReadRegion(c.start), 0);
        ASSERT_EQ(source.dump.current.length(), c.size);
        const std::uint8_t* data = source.dump.current.data();
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < c.size; ++i) wrong += data[i] != c.pattern(i) ? 1 : 0;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(LocalSourceFixture, ReadInsideARegionReadsFromThereToItsEnd)
{
    // The bytes after the region are a gap: reading past the end would fail the whole read.
    ASSERT_NE(source.ReadRegion(L().rw + 0x1010), 0);
    // The read covers from the given address to the region's end: with an rwSize of 0x3000 it
    // would give 0x3000 - 0x1010 = 0x1FF0 bytes, and byte 0 holds the pattern for offset 0x1010.
    ASSERT_EQ(source.dump.current.length(), L().rwSize - 0x1010);
    EXPECT_EQ(source.dump.current.data()[0], fixture::ReadWriteByte(0x1010));
}

TEST_F(LocalSourceFixture, SecondReadShowsTheBytesTheFixtureChanged)
{
    ASSERT_NE(source.ReadRegion(L().rw), 0);
    // XOR with 0xFF flips every bit, so the new byte always differs from the pattern byte.
    // RotateDump runs before the second read, and IsChanged then marks only offset 100, not its
    // neighbours.
    ASSERT_TRUE(target.Set(L().rw + 100, static_cast<std::uint8_t>(fixture::ReadWriteByte(100) ^ 0xFF)));
    source.RotateDump();
    ASSERT_NE(source.ReadRegion(L().rw), 0);
    EXPECT_TRUE(source.dump.IsChanged(100));
    EXPECT_FALSE(source.dump.IsChanged(99));
    EXPECT_FALSE(source.dump.IsChanged(101));
}

TEST_F(LocalSourceFixture, WriteBytesWritesOnlyFlaggedPositions)
{
    // The first field of each pair is a flag: offsets 0, 1 and 2 carry flags 1, 0 and 1, so rw+8
    // gets 0x99, rw+10 gets 0x77, and rw+9 keeps its pattern byte.
    const std::array<WritePair, 3> pairs = {{{1, 0x99}, {0, 0x11}, {1, 0x77}}};
    ASSERT_EQ(source.WriteBytes(L().rw + 8, pairs), 1);
    EXPECT_EQ(target.Get(L().rw + 8), std::optional<std::uint8_t>(0x99));
    EXPECT_EQ(target.Get(L().rw + 9), std::optional<std::uint8_t>(fixture::ReadWriteByte(9)));
    EXPECT_EQ(target.Get(L().rw + 10), std::optional<std::uint8_t>(0x77));
}

TEST_F(LocalSourceFixture, WriteResultIsTheLastFlaggedPosition)
{
    // The first pair lands on the last byte of the region, the second in the gap after it.
    const std::array<WritePair, 2> failsLast = {{{1, 0x42}, {1, 0x43}}};
    // The call returns 0 because the last flagged write falls in the gap, yet the earlier byte at
    // the region's end stays written: a failed result does not mean nothing changed.
    EXPECT_EQ(source.WriteBytes(L().rw + L().rwSize - 1, failsLast), 0);
    EXPECT_EQ(target.Get(L().rw + L().rwSize - 1), std::optional<std::uint8_t>(0x42));
}

TEST_F(LocalSourceFixture, NoAccessAndFreeReadsFailOwningNothing)
{
    // The cases are a reserved no-access area, a committed no-access file mapping, the reserved
    // start of the run, and the first address past the read-write region. Each read must fail and
    // leave dump.current empty and owning no buffer.
    const Address cases[] = {L().none, L().noneFile, L().run, L().rw + L().rwSize};
    for (const Address a : cases) {
        SCOPED_TRACE(a);
        EXPECT_EQ(source.ReadRegion(a), 0);
        EXPECT_FALSE(source.dump.current.Owns());
        EXPECT_EQ(source.dump.current.length(), 0u);
    }
}

TEST_F(LocalSourceFixture, MappedFileNameOfTheFixtureFile)
{
    std::string name = "untouched";
    // An address inside the mapping (0x1800 past its base) gives the file. The failed lookup on
    // private memory must leave the string as it was.
    ASSERT_EQ(source.LookupMappedFileName(L().mapped + 0x1800, name), 1);
    EXPECT_EQ(name, L().file);
    name = "untouched";
    EXPECT_EQ(source.LookupMappedFileName(L().rw, name), 0);
    EXPECT_EQ(name, "untouched");
}

TEST_F(LocalSourceFixture, TestLibraryAppearsAfterLoadAndGoesAfterUnload)
{
    const std::string lib = RealPath(test::kTestLibPath);
    EXPECT_EQ(FindModule(source.modules, lib), nullptr);
    // The loaded library appears only after Reselect rebuilds the maps; the module list from SetUp
    // does not change by itself.
    ASSERT_TRUE(target.Load().has_value());
    Reselect();
    const ModuleEntry* m = FindModule(source.modules, lib);
    ASSERT_NE(m, nullptr);
    // Its regions are image regions of the module.
    const RegionEntry* r = FindRegion(source.regions, m->start);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, kTypeImage);
    EXPECT_EQ(r->mappedFileName.View(), lib);
    ASSERT_TRUE(target.Unload());
    Reselect();
    EXPECT_EQ(FindModule(source.modules, lib), nullptr);
}

TEST_F(LocalSourceFixture, ProcessListHoldsTheFixture)
{
    // Returns the number of processes listed; the fixture must be among them under its executable
    // name, and GetProcessName must agree.
    ASSERT_GT(source.RefreshProcessList(), 0u);
    const auto it = std::find_if(source.processes.begin(), source.processes.end(),
                                 [&](const ProcessEntry& p) { return p.processId == target.Pid(); });
    ASSERT_NE(it, source.processes.end());
    EXPECT_EQ(it->name.View(), "kx_fixture");
    std::string name;
    ASSERT_EQ(source.GetProcessName(target.Pid(), name), 1);
    EXPECT_EQ(name, "kx_fixture");
}

TEST_F(LocalSourceFixture, EveryCallFailsOnceTheFixtureHasExited)
{
    // RotateMaps moves the current regions into previousRegions. The select that then fails leaves
    // regions empty but keeps the pid selected, and every later call returns 0.
    const std::vector<RegionEntry> before = source.regions;
    ASSERT_TRUE(target.Exit());
    source.RotateMaps();
    EXPECT_EQ(source.SelectProcess(target.Pid()), 0);
    EXPECT_EQ(source.GetSelectedProcess(), target.Pid());
    EXPECT_TRUE(source.regions.empty());
    EXPECT_EQ(source.previousRegions, before);
    EXPECT_EQ(source.ReadRegion(L().rw), 0);
    EXPECT_FALSE(source.dump.current.Owns());
    const std::array<WritePair, 1> pair = {{{1, 0x12}}};
    EXPECT_EQ(source.WriteBytes(L().rw, pair), 0);
    std::string name;
    EXPECT_EQ(source.LookupMappedFileName(L().mapped, name), 0);
    EXPECT_EQ(source.GetProcessName(target.Pid(), name), 0);
}

TEST_F(LocalSourceFixture, ProcessRoutinesAgreeWhenRunOnSeveralThreadsAtOnce)
{
    // The server's connection threads call these routines concurrently with the UI thread. Only
    // the fixture's own regions are compared: a sanitizer runtime in the fixture maps memory of
    // its own at any time.
    const Address own[] = {L().rw, L().ro, L().noneFile, L().mapped, L().run + 0x1000, L().high};
    const auto ownRegions = [&](const std::vector<RegionEntry>& regions) {
        std::vector<RegionEntry> found;
        for (const Address a : own) {
            const RegionEntry* r = FindRegion(regions, a);
            if (r != nullptr) found.push_back(*r);
        }
        return found;
    };
    const std::vector<RegionEntry> reference = ownRegions(source.regions);
    ASSERT_EQ(reference.size(), std::size(own));
    // Four threads each build a full map and read the high region five times. Each thread counts
    // failures in its own slot, so the threads never write to the same counter.
    constexpr int kThreads = 4;
    constexpr int kRounds = 5;
    std::array<int, kThreads> mismatches{};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                std::vector<RegionEntry> regions;
                std::vector<ModuleEntry> modules;
                if (source.BuildMemoryMap(target.Pid(), regions, modules) != 1 || ownRegions(regions) != reference) {
                    ++mismatches[t];
                }
                DumpImage image;
                // Checking the last byte of the high region, against the fixture's pattern,
                // confirms the whole region above 4 GiB was read, not just its length.
                if (source.ReadRegionBytes(target.Pid(), L().high, image) == 0 || image.length() != L().highSize ||
                    image.data()[L().highSize - 1] != fixture::HighByte(L().highSize - 1)) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kx
