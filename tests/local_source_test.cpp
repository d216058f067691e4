/*
 * Tests LocalMemorySource by handing it a FakeProcessServices that holds processes, regions and
 * modules, and that counts opens, open handles, queries, reads, writes and calls to services
 * marked absent. Fixture tests fill the fixture's services object and then call Build, which moves
 * ownership into a new source. They then check the process list, the memory map walk, region
 * reads, writes, mapped file names and window-title selection against those counters and logs.
 * TearDown checks that no handle was left open and no absent service was called. The file ends by
 * running the shared memory-source contract on a source from MakeLocalSubject.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "memory/LocalMemorySource.h"
#include "tests/support/FakeProcessServices.h"
#include "tests/support/MemorySourceContract.h"

using namespace kx;
using namespace kx::test;

// A region of 1 << 46 bytes must fail to allocate cleanly; under the sanitizers that needs their
// allocators to return null instead of reporting the request.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
// The thread sanitizer reads its defaults through its own hook, so the same option string is given
// here as well.
extern "C" const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

// Turns on every process-status service and none of the snapshot services. The availability test
// treats a default ServiceSet as having no services, so this set is exactly the process-status
// one.
ServiceSet ProcessStatusOnly()
{
    ServiceSet s;
    s.queryWorkingSet = s.enumProcesses = s.enumProcessModules = s.getMappedFileName = s.getModuleBaseName =
        s.getModuleFileNameEx = s.getModuleInformation = true;
    return s;
}

// Every module is 0x10000 bytes long. An entry of 0 means "use the default", which is 0x1234 past
// the start. For example, start 0x400000 gives 0x401234, the value MemoryMapOfATypicalProcess
// expects.
FakeModule Module(Address handle, Address start, std::string path, Address entry = 0)
{
    FakeModule m;
    m.handle = handle;
    m.start = start;
    m.size = 0x10000;
    m.entryPoint = entry != 0 ? entry : start + 0x1234;
    m.path = std::move(path);
    return m;
}

// A small process: an executable and one library, an image region, a heap, a mapped file.
FakeProcess& AddTypicalProcess(FakeProcessServices& fake, ProcessId id, const std::string& exe)
{
    FakeProcess& p = fake.AddProcess(id, "C:\\apps\\" + exe);
    // The image covers 0x400000 to 0x403000, and the data region follows at 0x403000 with the same
    // allocation base, so both belong to one image allocation.
    FakeRegion image = Committed(0x400000, 0x3000, region::kExecuteRead, region::kTypeImage);
    image.allocationProtect = region::kExecuteWriteCopy;
    FakeRegion data = Committed(0x403000, 0x1000, region::kReadWrite, region::kTypeImage);
    data.allocationBase = 0x400000;
    data.allocationProtect = region::kExecuteWriteCopy;
    // The walk returns regions by address, so the heap at 0x10000 comes first in the map even
    // though it is listed third here.
    p.regions = {image, data, Committed(0x10000, 0x4000),
                 Committed(0x7F0000, 0x2000, region::kReadOnly, region::kTypeMapped)};
    // Only the image base and the mapped file have names. The heap and the data region at 0x403000
    // have none, which the map test checks.
    p.mappedNames[0x400000] = "/usr/bin/" + exe;
    p.mappedNames[0x7F0000] = "/usr/share/" + exe + ".dat";
    // The library at 0x70000000 has no region behind it, yet the map test expects two modules and
    // four regions, so modules and regions are listed separately.
    p.modules = {Module(0x400000, 0x400000, "/usr/bin/" + exe), Module(0x70000000, 0x70000000, "/lib/libc.so.6")};
    return p;
}

// The fixture owns the services object until Build moves it into the source. The reference fake is
// bound before the move, so tests keep using it to change processes and read counters after Build.
class LocalSource : public ::testing::Test {
protected:
    // Call at most once per test: the first call empties owned, so a second call would give the
    // new source a null pointer.
    LocalMemorySource& Build()
    {
        source = std::make_unique<LocalMemorySource>(std::move(owned));
        return *source;
    }

    // Runs after each fixture test, so every routine is checked for a leaked handle and for calls
    // to switched-off services. It sees only the fixture's services object, not ones a test builds
    // for itself.
    void TearDown() override
    {
        EXPECT_EQ(fake.openHandles.load(), 0) << "a routine returned with the process still open";
        EXPECT_EQ(fake.absentServiceCalls.load(), 0) << "a missing service was called";
    }

    // Declared before fake, because members are initialised in declaration order and fake must
    // bind to an existing object.
    std::unique_ptr<FakeProcessServices> owned = std::make_unique<FakeProcessServices>();
    FakeProcessServices& fake = *owned;
    // Stays empty until Build. Declared last, so it is destroyed first, while the services object
    // it may use still exists.
    std::unique_ptr<LocalMemorySource> source;
};

// Reduces regions to their base addresses, so a whole walk is compared in one EXPECT_EQ.
std::vector<Address> Bases(const std::vector<RegionEntry>& regions)
{
    std::vector<Address> out;
    for (const RegionEntry& r : regions) out.push_back(r.baseAddress);
    return out;
}

// The sort tests use module handles as listing positions, so this shows the order the source
// produced.
std::vector<Address> Handles(const std::vector<ModuleEntry>& modules)
{
    std::vector<Address> out;
    for (const ModuleEntry& m : modules) out.push_back(m.moduleHandle);
    return out;
}

// --- OS version -----------------------------------------------------------------------------

TEST_F(LocalSource, ConstructionDetectsTheOsVersionCodeOnce)
{
    // Each code from 1 to 8 is detected once, at construction. QueryOsVersion then returns the
    // stored osVersion without asking the services again.
    for (std::int32_t code = 1; code <= 8; ++code) {
        SCOPED_TRACE(code);
        auto f = std::make_unique<FakeProcessServices>();
        FakeProcessServices& ff = *f;
        ff.osCode = code;
        LocalMemorySource s(std::move(f));
        EXPECT_EQ(s.osVersion, code);
        EXPECT_EQ(s.QueryOsVersion(), code);
        EXPECT_EQ(ff.osDetections.load(), 1);
    }
}

TEST_F(LocalSource, QueryOsVersionDetectsAgainWhileTheCodeIsZero)
{
    // Zero counts as not yet known. Construction detects once and the first QueryOsVersion detects
    // again, giving 2 detections, with both still 0.
    fake.osCode = 0;
    LocalMemorySource& s = Build();
    EXPECT_EQ(s.osVersion, 0);
    EXPECT_EQ(s.QueryOsVersion(), 0);
    EXPECT_EQ(fake.osDetections.load(), 2);

    // The third detection finds 5 and stores it in osVersion.
    fake.osCode = 5;
    EXPECT_EQ(s.QueryOsVersion(), 5);
    EXPECT_EQ(s.osVersion, 5);
    // With 5 now known, the next query neither detects nor takes the new code 7, so the count
    // stays at 3.
    fake.osCode = 7;
    EXPECT_EQ(s.QueryOsVersion(), 5) << "a known code is kept";
    EXPECT_EQ(fake.osDetections.load(), 3);
}

TEST(OsCodeFromVersion, MapsPlatformIdAndVersionsToTheClassicCodes)
{
    struct Case {
        std::uint32_t platformId, major, minor;
        std::int32_t code;
    };
    // Platform id 0 gives 1 whatever the version. Platform 1 gives 3 for 4.0 and 4 for minors 10
    // and 90. Platform 2 gives 2 for major 3, 5 for major 4, 6 for major 5, and 7 for majors 2, 6
    // and 10. Any other platform id gives 0.
    const Case cases[] = {
        {0, 3, 10, 1}, {0, 0, 0, 1},   // Win32s
        {1, 4, 0, 3},                  // 95
        {1, 4, 10, 4}, {1, 4, 90, 4},  // 98, Me
        {2, 3, 51, 2}, {2, 4, 0, 5},  {2, 5, 0, 6}, {2, 5, 1, 6}, {2, 5, 2, 6},
        {2, 6, 0, 7},  {2, 10, 0, 7}, {2, 2, 0, 7}, {3, 5, 0, 0}, {0xFFFFFFFF, 4, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OsCodeFromVersion(c.platformId, c.major, c.minor), c.code)
            << c.platformId << " " << c.major << "." << c.minor;
    }
}

TEST(LocalSourceWalkLimit, EndsAtTheTopOfTheAddressSpaceOfEachFamily)
{
    for (std::int32_t code = 0; code <= 8; ++code) {
        // Code 8 stops at 0x7FFFFFFFF000, codes 5 to 7 at 0x80000000, and codes 0 to 4, code 0
        // included, at 0xFFFFF000.
        const Address expected = code == 8 ? 0x7FFFFFFFF000ULL : code > 4 ? 0x80000000ULL : 0xFFFFF000ULL;
        EXPECT_EQ(LocalMemorySource::WalkLimit(code), expected) << code;
    }
}

TEST_F(LocalSource, AddressDigitsFollowTheMachinesAddressBits)
{
    // One hex digit per four address bits: 32 bits give 8 digits and 48 bits give 12.
    fake.addressBits = 32;
    EXPECT_EQ(Build().AddressDigits(), 8);
    auto wide = std::make_unique<FakeProcessServices>();
    wide->addressBits = 48;
    EXPECT_EQ(LocalMemorySource(std::move(wide)).AddressDigits(), 12);
}

// --- availability and process list --------------------------------------------------------

TEST(LocalSourceAvailability, NeedsAllOfOneServiceSet)
{
    struct Case {
        const char* what;
        ServiceSet set;
        int available;
    };
    // Each failing case is one service short of a complete set, or mixes parts of both sets.
    // Availability therefore needs one complete set, not just many services.
    ServiceSet noWorkingSet = ProcessStatusOnly();
    noWorkingSet.queryWorkingSet = false;
    ServiceSet snapshotNoModuleNext = ServiceSet::SnapshotOnly();
    snapshotNoModuleNext.module32Next = false;
    ServiceSet partialBoth = noWorkingSet;
    partialBoth.createSnapshot = partialBoth.process32First = partialBoth.process32Next = true;
    const Case cases[] = {
        {"both sets", ServiceSet::All(), 1},
        {"process-status set only", ProcessStatusOnly(), 1},
        {"snapshot set only", ServiceSet::SnapshotOnly(), 1},
        {"process-status set without QueryWorkingSet", noWorkingSet, 0},
        {"snapshot set without Module32Next", snapshotNoModuleNext, 0},
        {"parts of both sets", partialBoth, 0},
        {"no services", ServiceSet{}, 0},
    };
    for (const Case& c : cases) {
        auto f = std::make_unique<FakeProcessServices>();
        f->services = c.set;
        EXPECT_EQ(LocalMemorySource(std::move(f)).IsAvailable(), c.available) << c.what;
    }
}

TEST_F(LocalSource, ProcessListHoldsOnlyProcessesWhoseNameCanBeHad)
{
    // Processes are kept only if they can be opened and their first module's base name can be
    // read, in the order they were added: 4, then 77, then 9, not sorted by id. Idle (0), 17, 23,
    // 42 and 51 each fail one of those steps.
    AddTypicalProcess(fake, 4, "init");
    fake.AddProcess(0, "[idle]").canOpen = false;
    AddTypicalProcess(fake, 17, "bash").canOpen = false;
    AddTypicalProcess(fake, 23, "noModules").modules.clear();
    AddTypicalProcess(fake, 42, "hidden").moduleListFails = true;
    AddTypicalProcess(fake, 51, "nameless").modules[0].baseNameFails = true;
    // The listed name comes from the module base name (editor-bin), not from the executable path.
    AddTypicalProcess(fake, 77, "editor").modules[0].baseName = "editor-bin";
    AddTypicalProcess(fake, 9, "late");
    LocalMemorySource& s = Build();

    std::vector<ProcessEntry> table(3);  // stale slots are dropped
    // The table starts with three default entries. The count and the final size both equal the
    // kept processes, so nothing of the old contents survives.
    ASSERT_EQ(s.EnumerateProcesses(table), 3u);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].processId, 4u);
    EXPECT_EQ(table[0].name.Str(), "init");
    EXPECT_EQ(table[1].processId, 77u);
    EXPECT_EQ(table[1].name.Str(), "editor-bin");
    EXPECT_EQ(table[2].processId, 9u);
    EXPECT_EQ(table[2].name.Str(), "late");
    // No process snapshot is taken on this path.
    EXPECT_EQ(fake.processSnapshots.load(), 0);
}

TEST_F(LocalSource, ProcessListIsEmptyWhenTheIdListingFails)
{
    AddTypicalProcess(fake, 4, "init");
    // A failed id listing gives 0 and leaves the caller's table empty.
    fake.enumIdsFails = true;
    std::vector<ProcessEntry> table;
    EXPECT_EQ(Build().EnumerateProcesses(table), 0u);
    EXPECT_TRUE(table.empty());
}

TEST_F(LocalSource, WithoutEnumProcessesTheSnapshotListsEveryProcessByTheTextAfterTheLastBackslash)
{
    fake.services = ServiceSet::SnapshotOnly();
    fake.osCode = 4;
    // The snapshot lists every process, including id 0 with empty text and the unopenable id 1.
    fake.AddProcess(0, "");
    fake.AddProcess(1, "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL").canOpen = false;
    fake.AddProcess(2, "EXPLORER.EXE");
    fake.AddProcess(3, "C:\\Program Files\\x\\");
    fake.AddProcess(4, "\\\\server\\share\\TOOL.EXE");
    LocalMemorySource& s = Build();

    std::vector<ProcessEntry> table;
    ASSERT_EQ(s.EnumerateProcesses(table), 5u);
    // The name is the text after the last backslash, the whole text when there is no backslash,
    // and empty when the text ends in one. For example, "\\\\server\\share\\TOOL.EXE" gives
    // TOOL.EXE.
    const std::vector<std::string> names = {"", "KERNEL32.DLL", "EXPLORER.EXE", "", "TOOL.EXE"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(table[i].processId, i);
        EXPECT_EQ(table[i].name.Str(), names[i]);
    }
    EXPECT_EQ(fake.opens.load(), 0) << "the snapshot path needs no process handle";
    EXPECT_EQ(fake.idListings.load(), 0);
}

TEST_F(LocalSource, ProcessListIsEmptyWhenNoSnapshotCanBeTaken)
{
    fake.services = ServiceSet::SnapshotOnly();
    // Without a snapshot there is no list, since the snapshot set is the only one present.
    fake.processSnapshotFails = true;
    fake.AddProcess(2, "EXPLORER.EXE");
    std::vector<ProcessEntry> table;
    EXPECT_EQ(Build().EnumerateProcesses(table), 0u);
}

TEST_F(LocalSource, WithNeitherServiceSetEveryRoutineFails)
{
    // With neither set, the process list and name lookups fail and leave their outputs as they
    // were. BuildMemoryMap still returns 1 with all four regions, no modules and no mapped names.
    fake.services = ServiceSet{};
    AddTypicalProcess(fake, 4, "init");
    LocalMemorySource& s = Build();
    std::vector<ProcessEntry> table;
    EXPECT_EQ(s.EnumerateProcesses(table), 0u);
    std::string name = "keep";
    EXPECT_EQ(s.GetProcessName(4, name), 0);
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(s.FindMappedFileName(4, 0x400000, name), 0);
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    ASSERT_EQ(s.BuildMemoryMap(4, regions, modules), 1) << "the region walk needs no listing service";
    EXPECT_TRUE(modules.empty());
    EXPECT_EQ(regions.size(), 4u);
    for (const RegionEntry& r : regions) EXPECT_TRUE(r.mappedFileName.Empty());
}

// The sum of every routine's result on a source built without services.
int EveryRoutineWithoutServices()
{
    // Adds every result together, so the sum is 0 only when every routine returned 0 and osVersion
    // stayed 0 with nothing to detect it.
    LocalMemorySource s(nullptr);
    std::vector<ProcessEntry> table;
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    DumpImage image;
    std::string name;
    const std::vector<WritePair> pairs = {{1, 1}};
    return s.IsAvailable() + static_cast<int>(s.EnumerateProcesses(table)) + s.GetProcessNameOf(4, name) +
           s.BuildMemoryMap(4, regions, modules) + s.ReadRegionBytes(4, 0x10000, image) +
           s.FindMappedFileName(4, 0x10000, name) + s.WriteProcessBytes(4, 0x10000, pairs) +
           s.SelectProcessByWindowTitle("Some Window") + s.SelectProcess(4) + s.ReadRegion(0x10000) + s.osVersion;
}

// The source accepts having no services at all; every routine then fails instead of crashing.
// Run in a child so that a crash shows as this test's failure, not the end of the test program.
TEST(LocalSourceWithoutServices, EveryRoutineFailsWithZero)
{
    // The threadsafe style starts the test program afresh in the child instead of forking, so the
    // child does not inherit other threads mid-step.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if the sum was 0. A crash or a nonzero sum makes the expectation
    // fail without ending the test program.
    EXPECT_EXIT(std::exit(EveryRoutineWithoutServices() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Classic codes fill a table of 1000 ids and drop the ones without a name afterwards; this build's
// own code lists every process.
TEST_F(LocalSource, ProcessListHoldsOneThousandIdsOnClassicCodesAndEveryProcessOnLinux)
{
    struct Case {
        const char* name;
        std::int32_t osCode;
        bool snapshot;
        std::uint32_t expected;
    };
    // NT with process status fills 1000 slots with ids 4 to 4000 and drops the 100 it cannot open,
    // leaving 900. The snapshot opens nothing, so all 1000 stay. kLinux64 sees all 1200 and keeps
    // 1100.
    const Case cases[] = {
        {"NT, process status", os_code::kNt4, false, 1000 - 100},
        {"NT, snapshot", os_code::kNt4, true, 1000},  // the snapshot names every process
        {"Linux", os_code::kLinux64, false, 1200 - 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = std::make_unique<FakeProcessServices>();
        FakeProcessServices& ff = *f;
        ff.osCode = c.osCode;
        if (c.snapshot) ff.services = ServiceSet::SnapshotOnly();
        for (ProcessId id = 1; id <= 1200; ++id) {
            FakeProcess& p = ff.AddProcess(id * 4, "p" + std::to_string(id));
            p.modules = {Module(0x400000, 0x400000, "/bin/p" + std::to_string(id))};
            // The first hundred cannot be opened: their ids still take slots of a classic table.
            p.canOpen = id > 100;
        }
        LocalMemorySource s(std::move(f));
        ASSERT_EQ(s.RefreshProcessList(), c.expected);
        ASSERT_EQ(s.processCount(), c.expected);
        // Ids are the loop counter times four, so the last kept entry is id 4000 on classic codes
        // and 4800 under kLinux64.
        const ProcessId last = c.osCode == os_code::kLinux64 ? 1200 : 1000;
        EXPECT_EQ(s.processes.back().processId, last * 4);
        EXPECT_EQ(s.processes.back().name.Str(), "p" + std::to_string(last));
    }
}

TEST_F(LocalSource, RefreshProcessListReplacesTheTable)
{
    AddTypicalProcess(fake, 4, "init");
    AddTypicalProcess(fake, 5, "sh");
    LocalMemorySource& s = Build();
    ASSERT_EQ(s.RefreshProcessList(), 2u);
    // The second refresh rebuilds the table, so process 5, now unopenable, is gone instead of left
    // over from the first refresh.
    fake.Find(5)->canOpen = false;
    ASSERT_EQ(s.RefreshProcessList(), 1u);
    EXPECT_EQ(s.processCount(), 1u);
    EXPECT_EQ(s.processes[0].name.Str(), "init");
}

TEST_F(LocalSource, GetProcessNameOnBothPaths)
{
    struct Case {
        const char* what;
        bool snapshot;
        ProcessId id;
        int result;
        std::string name;  // "keep" when the text must stay as it was
    };
    // On the process-status path a name needs an open handle and a module listing, and any failure
    // leaves the text alone. On the snapshot path the unopenable 17 is still named, and the path
    // "C:\\apps\\init" gives init.
    const Case cases[] = {
        {"module base name", false, 4, 1, "init"},
        {"unopenable", false, 17, 0, "keep"},
        {"no modules", false, 23, 0, "keep"},
        {"module listing fails", false, 42, 0, "keep"},
        {"not running", false, 999, 0, "keep"},
        {"snapshot full path", true, 4, 1, "init"},
        {"snapshot, unopenable is still named", true, 17, 1, "bash"},
        {"snapshot text without backslash", true, 30, 1, "PLAIN.EXE"},
        {"not in the snapshot", true, 999, 0, "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = std::make_unique<FakeProcessServices>();
        FakeProcessServices& ff = *f;
        if (c.snapshot) ff.services = ServiceSet::SnapshotOnly();
        AddTypicalProcess(ff, 4, "init");
        AddTypicalProcess(ff, 17, "bash").canOpen = false;
        AddTypicalProcess(ff, 23, "none").modules.clear();
        AddTypicalProcess(ff, 42, "hidden").moduleListFails = true;
        ff.AddProcess(30, "PLAIN.EXE");
        LocalMemorySource s(std::move(f));
        std::string name = "keep";
        EXPECT_EQ(s.GetProcessName(c.id, name), c.result);
        EXPECT_EQ(name, c.name);
        // Checked here because each case uses its own services object, which the fixture's
        // TearDown never sees.
        EXPECT_EQ(ff.openHandles.load(), 0);
    }
}

TEST_F(LocalSource, SnapshotNameLookupFailsWhenTheSnapshotCannotBeTaken)
{
    fake.services = ServiceSet::SnapshotOnly();
    fake.AddProcess(30, "PLAIN.EXE");
    // A failed snapshot makes the name lookup fail, just as it does for the list.
    fake.processSnapshotFails = true;
    std::string name;
    EXPECT_EQ(Build().GetProcessName(30, name), 0);
}

// --- memory map ---------------------------------------------------------------------------

TEST_F(LocalSource, MemoryMapOfATypicalProcess)
{
    AddTypicalProcess(fake, 4, "init");
    LocalMemorySource& s = Build();
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    ASSERT_EQ(s.BuildMemoryMap(4, regions, modules), 1);

    // Regions come back in address order, with base, allocation base, type, state, protection and
    // size as the query gave them.
    ASSERT_EQ(Bases(regions), (std::vector<Address>{0x10000, 0x400000, 0x403000, 0x7F0000}));
    const RegionEntry& data = regions[2];
    EXPECT_EQ(data.allocationBase, 0x400000u);
    EXPECT_EQ(data.type, region::kTypeImage);
    EXPECT_EQ(data.state, region::kStateCommit);
    EXPECT_EQ(data.protect, region::kReadWrite);
    EXPECT_EQ(data.allocationProtect, region::kExecuteWriteCopy);
    EXPECT_EQ(data.size, 0x1000u);
    // Only regions whose base has a mapping carry a name, so the data region inside the image has
    // none.
    EXPECT_TRUE(data.mappedFileName.Empty());
    EXPECT_EQ(regions[0].size, 0x4000u);
    EXPECT_EQ(regions[1].mappedFileName.Str(), "/usr/bin/init");
    EXPECT_EQ(regions[3].mappedFileName.Str(), "/usr/share/init.dat");
    EXPECT_EQ(regions[3].type, region::kTypeMapped);

    // Modules get start, size and entry point from the module information, so the executable's
    // entry is 0x400000 + 0x1234 = 0x401234.
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0].moduleHandle, 0x400000u);
    EXPECT_EQ(modules[0].start, 0x400000u);
    EXPECT_EQ(modules[0].size, 0x10000u);
    EXPECT_EQ(modules[0].entryPoint, 0x401234u);
    EXPECT_EQ(modules[0].path.Str(), "/usr/bin/init");
    EXPECT_EQ(modules[1].path.Str(), "/lib/libc.so.6");

    // Free space is crossed in one step, so a sparse 47-bit space needs few queries.
    EXPECT_LE(fake.queries.load(), 10);
}

TEST_F(LocalSource, WalkEndsAtEachFamilysLimit)
{
    const Address bases[] = {0x10000,    0x7FFF0000,     0x80000000,        0xFFFFE000,
                             0xFFFFF000, 0x100000000ULL, 0x7FFFFFFFE000ULL, 0x7FFFFFFFF000ULL};
    struct Case {
        std::int32_t code;
        std::vector<Address> listed;
    };
    // A region is listed only if its base lies below the family's limit. 0xFFFFE000 is listed for
    // codes 0 to 4 but 0xFFFFF000 is not. NT codes stop below 0x80000000, and code 8 lists
    // everything up to 0x7FFFFFFFE000.
    const std::vector<Address> classic9x = {0x10000, 0x7FFF0000, 0x80000000, 0xFFFFE000};
    const std::vector<Address> nt = {0x10000, 0x7FFF0000};
    const std::vector<Address> linux64 = {0x10000,    0x7FFF0000,     0x80000000,       0xFFFFE000,
                                          0xFFFFF000, 0x100000000ULL, 0x7FFFFFFFE000ULL};
    const Case cases[] = {{0, classic9x}, {1, classic9x}, {2, classic9x}, {3, classic9x}, {4, classic9x},
                          {5, nt},        {6, nt},        {7, nt},        {8, linux64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto f = std::make_unique<FakeProcessServices>();
        FakeProcessServices& ff = *f;
        ff.osCode = c.code;
        FakeProcess& p = ff.AddProcess(4, "init");
        for (const Address b : bases) p.regions.push_back(Committed(b, 0x1000));
        LocalMemorySource s(std::move(f));
        std::vector<RegionEntry> regions;
        std::vector<ModuleEntry> modules;
        ASSERT_EQ(s.BuildMemoryMap(4, regions, modules), 1);
        EXPECT_EQ(Bases(regions), c.listed);
    }
}

TEST_F(LocalSource, NoAccessRegionsAreListedOnlyFromNt4On)
{
    for (const std::int32_t code : {0, 3, 4, 5, 7, 8}) {
        SCOPED_TRACE(code);
        auto f = std::make_unique<FakeProcessServices>();
        FakeProcessServices& ff = *f;
        ff.osCode = code;
        FakeProcess& p = ff.AddProcess(4, "init");
        // Back to back, so each region's size must carry the walk to the next.
        p.regions = {Committed(0x10000, 0x1000), Committed(0x11000, 0x3000, region::kNoAccess),
                     Committed(0x14000, 0x2000, region::kNoAccess | region::kGuard), Committed(0x16000, 0x1000)};
        LocalMemorySource s(std::move(f));
        std::vector<RegionEntry> regions;
        std::vector<ModuleEntry> modules;
        ASSERT_EQ(s.BuildMemoryMap(4, regions, modules), 1);
        // Codes 5 and up list the no-access and guard regions. Codes 0 to 4 leave them out but
        // still use their sizes to reach 0x16000.
        const std::vector<Address> expected = code > 4 ? std::vector<Address>{0x10000, 0x11000, 0x14000, 0x16000}
                                                       : std::vector<Address>{0x10000, 0x16000};
        EXPECT_EQ(Bases(regions), expected);
    }
}

TEST_F(LocalSource, WalkStepsOverReservedSpaceFailedQueriesAndZeroSizes)
{
    fake.osCode = 5;
    FakeProcess& p = fake.AddProcess(4, "init");
    // The reserved region is not listed but is stepped over by its size: 0x11000 + 0x100000 =
    // 0x111000.
    p.regions = {Committed(0x10000, 0x1000), Reserved(0x11000, 0x100000), Committed(0x111000, 0x1000),
                 Committed(0x200000, 0x10000), Committed(0x300000, 0x2000)};
    // Failed queries move the walk on a page at a time until 0x203000 answers with the rest of the
    // region: 0x210000 - 0x203000 = 0xD000.
    p.queryFailures = {{0x200000, 0x203000}};    // three failing pages into a committed region
    // A zero size is treated like a failure, so the walk moves on one page and lists 0x301000 with
    // 0x1000.
    p.zeroSizeQueries = {{0x300000, 0x301000}};  // one page reported with size 0
    LocalMemorySource& s = Build();
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    ASSERT_EQ(s.BuildMemoryMap(4, regions, modules), 1);

    ASSERT_EQ(Bases(regions), (std::vector<Address>{0x10000, 0x111000, 0x203000, 0x301000}));
    EXPECT_EQ(regions[2].size, 0xD000u) << "the rest of the region from the first page that answered";
    EXPECT_EQ(regions[3].size, 0x1000u);
    for (const RegionEntry& r : regions) EXPECT_EQ(r.state, region::kStateCommit);
}

TEST_F(LocalSource, WalkEndsAtTwoThousandRegionsOnClassicCodesOnly)
{
    for (const std::int32_t code : {os_code::kNt4, os_code::kLinux64}) {
        SCOPED_TRACE(code);
        auto f = std::make_unique<FakeProcessServices>();
        FakeProcessServices& ff = *f;
        ff.osCode = code;
        FakeProcess& p = ff.AddProcess(4, "init");
        for (Address i = 0; i < 2100; ++i) p.regions.push_back(Committed(0x10000 + i * 0x1000, 0x1000));
        LocalMemorySource s(std::move(f));
        std::vector<RegionEntry> regions;
        std::vector<ModuleEntry> modules;
        ASSERT_EQ(s.BuildMemoryMap(4, regions, modules), 1);
        // Classic codes stop after 2000 regions, the last at 0x10000 + 1999 * 0x1000. kLinux64
        // lists all 2100.
        const Address expected = code == os_code::kLinux64 ? 2100 : 2000;
        ASSERT_EQ(regions.size(), expected);
        EXPECT_EQ(regions.back().baseAddress, 0x10000u + (expected - 1) * 0x1000);
        if (code != os_code::kLinux64) {
            // The walk stops without querying a 2001st region.
            EXPECT_EQ(ff.queries.load(), 2001) << "one query for the free space below, then one per region";
        }
    }
}

TEST_F(LocalSource, FailingModuleListingStillGivesTheRegions)
{
    for (const bool snapshot : {false, true}) {
        SCOPED_TRACE(snapshot ? "snapshot" : "process status");
        auto f = std::make_unique<FakeProcessServices>();
        FakeProcessServices& ff = *f;
        if (snapshot) ff.services = ServiceSet::SnapshotOnly();
        AddTypicalProcess(ff, 4, "init").moduleListFails = true;
        LocalMemorySource s(std::move(f));
        std::vector<RegionEntry> regions;
        // Modules is seeded with one entry so the test can show that a failed listing clears it
        // instead of leaving stale content. The map still succeeds with four regions.
        std::vector<ModuleEntry> modules = {ModuleEntry{}};
        ASSERT_EQ(s.BuildMemoryMap(4, regions, modules), 1);
        EXPECT_TRUE(modules.empty());
        EXPECT_EQ(regions.size(), 4u);
    }
}

TEST_F(LocalSource, ModulesAreSortedByStartKeepingTheListingOrderOfEqualStarts)
{
    for (const bool snapshot : {false, true}) {
        SCOPED_TRACE(snapshot ? "snapshot" : "process status");
        auto f = std::make_unique<FakeProcessServices>();
        FakeProcessServices& ff = *f;
        if (snapshot) ff.services = ServiceSet::SnapshotOnly();
        FakeProcess& p = ff.AddProcess(4, "init");
        p.regions = {Committed(0x10000, 0x1000)};
        // handle: listing position; start: where it is loaded
        p.modules = {Module(1, 0x400000, "/bin/init"),   Module(2, 0x10000000, "/lib/a.so"),
                     Module(3, 0x7C800000, "/lib/b.so"), Module(4, 0x10000000, "/lib/c.so"),
                     Module(5, 0x100000, "/lib/d.so"),   Module(6, 0x10000000, "/lib/e.so")};
        LocalMemorySource s(std::move(f));
        std::vector<RegionEntry> regions;
        std::vector<ModuleEntry> modules;
        ASSERT_EQ(s.BuildMemoryMap(4, regions, modules), 1);
        EXPECT_EQ(Handles(modules), (std::vector<Address>{5, 1, 2, 4, 6, 3}));
        for (const ModuleEntry& m : modules) {
            EXPECT_EQ(m.entryPoint, snapshot ? 0 : m.start + 0x1234) << "the snapshot reports no entry point";
            EXPECT_EQ(m.size, 0x10000u);
        }
        EXPECT_EQ(modules[0].path.Str(), "/lib/d.so");
    }
}

TEST_F(LocalSource, ModuleListStopsAtOneThousandEntriesOnClassicCodesOnly)
{
    struct Case {
        const char* name;
        std::int32_t osCode;
        bool snapshot;
    };
    const Case cases[] = {
        {"NT, process status", os_code::kNt4, false},
        {"NT, snapshot", os_code::kNt4, true},
        {"Linux", os_code::kLinux64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = std::make_unique<FakeProcessServices>();
        FakeProcessServices& ff = *f;
        ff.osCode = c.osCode;
        if (c.snapshot) ff.services = ServiceSet::SnapshotOnly();
        FakeProcess& p = ff.AddProcess(4, "init");
        p.regions = {Committed(0x10000, 0x1000)};
        // Listed from the highest start down, so the sort has to move every kept module.
        for (Address i = 0; i < 1100; ++i) p.modules.push_back(Module(i + 1, 0x7F000000 - i * 0x10000, "/lib/m.so"));
        LocalMemorySource s(std::move(f));
        std::vector<RegionEntry> regions;
        std::vector<ModuleEntry> modules;
        ASSERT_EQ(s.BuildMemoryMap(4, regions, modules), 1);
        const Address kept = c.osCode == os_code::kLinux64 ? 1100 : 1000;
        ASSERT_EQ(modules.size(), kept);
        EXPECT_EQ(modules.front().moduleHandle, kept) << "the first ones listed, then sorted";
        EXPECT_EQ(modules.back().moduleHandle, 1u);
        EXPECT_TRUE(std::is_sorted(modules.begin(), modules.end(),
                                   [](const ModuleEntry& a, const ModuleEntry& b) { return a.start < b.start; }));
    }
}

TEST_F(LocalSource, ModulesWhosePathOrInformationFailsAreLeftOut)
{
    FakeProcess& p = AddTypicalProcess(fake, 4, "init");
    p.modules.push_back(Module(0x71000000, 0x71000000, "/lib/libm.so.6"));
    p.modules.push_back(Module(0x72000000, 0x72000000, "/lib/libz.so.1"));
    // The file-name failure drops libc at 0x70000000 and the information failure drops libm at
    // 0x71000000. Each is dropped alone, and the rest keep their order.
    p.modules[1].fileNameFails = true;
    p.modules[2].infoFails = true;
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    ASSERT_EQ(Build().BuildMemoryMap(4, regions, modules), 1);
    EXPECT_EQ(Handles(modules), (std::vector<Address>{0x400000, 0x72000000}));
}

TEST_F(LocalSource, WithoutGetMappedFileNameRegionNamesAreEmpty)
{
    // With the mapped-name service off, no lookup is made and every region name stays empty.
    // TearDown also checks that the service was never called.
    fake.services.getMappedFileName = false;
    AddTypicalProcess(fake, 4, "init");
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    ASSERT_EQ(Build().BuildMemoryMap(4, regions, modules), 1);
    ASSERT_EQ(regions.size(), 4u);
    for (const RegionEntry& r : regions) EXPECT_TRUE(r.mappedFileName.Empty());
    EXPECT_EQ(fake.mappedNameLookups.load(), 0);
}

TEST_F(LocalSource, UnopenableProcessLeavesTheMapOutputsUntouched)
{
    AddTypicalProcess(fake, 17, "bash").canOpen = false;
    LocalMemorySource& s = Build();
    RegionEntry r;
    r.baseAddress = 0x1234000;
    ModuleEntry m;
    m.start = 0x5678000;
    std::vector<RegionEntry> regions = {r};
    // A failed open returns 0 before any query and before either vector is touched, so the
    // caller's previous map survives.
    std::vector<ModuleEntry> modules = {m, m};
    EXPECT_EQ(s.BuildMemoryMap(17, regions, modules), 0);
    EXPECT_EQ(regions, std::vector<RegionEntry>{r});
    EXPECT_EQ(modules, (std::vector<ModuleEntry>{m, m}));
    EXPECT_EQ(fake.queries.load(), 0);
}

TEST_F(LocalSource, SelectProcessBuildsTheMapIntoTheSource)
{
    AddTypicalProcess(fake, 4, "init");
    LocalMemorySource& s = Build();
    // SelectProcess stores the id and fills the source's own region and module tables from that
    // process's map.
    ASSERT_EQ(s.SelectProcess(4), 1);
    EXPECT_EQ(s.GetSelectedProcess(), 4u);
    EXPECT_EQ(s.regionCount(), 4u);
    EXPECT_EQ(s.moduleCount(), 2u);
}

// --- reading regions ----------------------------------------------------------------------

// The query reports the size from the page holding the address; a read from inside the page
// stops at the region's end instead of running into whatever follows.
TEST_F(LocalSource, ReadAtAnAddressInsideARegionReadsFromThatAddressToTheRegionsEnd)
{
    FakeProcess& p = fake.AddProcess(4, "init");
    FakeRegion first = Committed(0x10000, 0x4000);
    first.bytes = {0xDE, 0xAD, 0xBE, 0xEF};
    p.regions = {first, Committed(0x14000, 0x1000), Committed(0x20000, 0x2000)};  // 0x22000 on is free
    LocalMemorySource& s = Build();

    struct Case {
        Address address;
        Address size;
    };
    // Each expected size is the region end minus the address. For example, 0x14000 - 0x11234 =
    // 0x2DCC and 0x22000 - 0x20800 = 0x1800.
    const Case cases[] = {{0x10000, 0x4000}, {0x10002, 0x3FFE}, {0x11234, 0x2DCC}, {0x13FFF, 1},
                          {0x14000, 0x1000}, {0x20800, 0x1800}, {0x21FFF, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        DumpImage image;
        ASSERT_NE(s.ReadRegionBytes(4, c.address, image), 0);
        ASSERT_EQ(image.allocatedSize(), c.size);
        ASSERT_EQ(image.length(), c.size);
        for (Address i = 0; i < c.size; ++i) {
            const Address a = c.address + i;
            // The first four bytes were set explicitly. Every other byte is whatever FakeByteAt
            // gives for its address.
            const std::uint8_t want = a < 0x10004 ? first.bytes[a - 0x10000] : FakeByteAt(a);
            ASSERT_EQ(image.data()[i], want) << "offset " << i;
        }
    }
}

TEST_F(LocalSource, ReadOfUnreadableSpaceFailsAndAllocatesNothing)
{
    FakeProcess& p = fake.AddProcess(4, "init");
    FakeRegion guard = Committed(0x30000, 0x1000, region::kReadWrite | region::kGuard);
    p.regions = {Committed(0x10000, 0x1000), Reserved(0x20000, 0x4000), guard,
                 Committed(0x40000, 0x1000, region::kNoAccess), Committed(0x50000, 0x2000)};
    p.queryFailures = {{0x50000, 0x51000}};
    AddTypicalProcess(fake, 17, "bash").canOpen = false;
    LocalMemorySource& s = Build();

    struct Case {
        const char* what;
        ProcessId id;
        Address address;
    };
    // Every case fails before any read: free, reserved, guard and no-access space, a failed query,
    // an address past the space, and a process that cannot be opened or is not running.
    const Case cases[] = {
        {"free", 4, 0x18000},         {"reserved", 4, 0x21000},      {"guard", 4, 0x30000},
        {"no access", 4, 0x40800},    {"query fails", 4, 0x50000},   {"beyond the space", 4, Address{1} << 50},
        {"unopenable", 17, 0x400000}, {"not running", 999, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case so that each zero read count belongs to that case alone.
        fake.reads = 0;
        DumpImage image;
        EXPECT_EQ(s.ReadRegionBytes(c.id, c.address, image), 0);
        // Nothing is allocated on these paths, so the image stays unowned.
        EXPECT_FALSE(image.Owns());
        EXPECT_EQ(image.length(), 0u);
        EXPECT_EQ(fake.reads.load(), 0);
    }
}

TEST_F(LocalSource, ReadThatFailsAfterTheChecksKeepsAnEmptyOwnedBuffer)
{
    FakeProcess& p = fake.AddProcess(4, "init");
    p.regions = {Committed(0x10000, 0x4000)};
    // The checks pass here, so a buffer of the full 0x4000 bytes is allocated before the read
    // fails.
    p.readFailures = {{0x13000, 0x13001}};  // one bad byte at the end fails the whole read
    DumpImage image;
    EXPECT_EQ(Build().ReadRegionBytes(4, 0x10000, image), 0);
    // The failed read keeps that buffer but with length 0, unlike the earlier failures, which
    // allocate nothing.
    EXPECT_TRUE(image.Owns());
    EXPECT_EQ(image.allocatedSize(), 0x4000u);
    EXPECT_EQ(image.length(), 0u);
}

TEST_F(LocalSource, RegionTooLargeToAllocateFailsCleanly)
{
    FakeProcess& p = fake.AddProcess(4, "init");
    p.regions = {Committed(0x10000, Address{1} << 46)};
    DumpImage image;
    // 1 << 46 bytes cannot be allocated, so the read returns 0 with length 0 instead of ending the
    // program.
    EXPECT_EQ(Build().ReadRegionBytes(4, 0x10000, image), 0);
    EXPECT_EQ(image.length(), 0u);
}

TEST_F(LocalSource, ReadRegionReplacesTheCurrentImageOfTheSelectedProcess)
{
    AddTypicalProcess(fake, 4, "init");
    LocalMemorySource& s = Build();
    ASSERT_EQ(s.SelectProcess(4), 1);

    // ReadRegion reads the selected process into dump.current.
    ASSERT_NE(s.ReadRegion(0x10000), 0);
    EXPECT_EQ(s.dump.current.length(), 0x4000u);
    // After RotateDump and a second read, previous holds the 0x4000-byte heap and current holds
    // the 0x2000-byte mapped file.
    s.RotateDump();
    ASSERT_NE(s.ReadRegion(0x7F0000), 0);
    ASSERT_EQ(s.dump.current.length(), 0x2000u);
    ASSERT_EQ(s.dump.previous.length(), 0x4000u);
    for (Address i = 0; i < 0x2000; ++i) {
        ASSERT_EQ(s.dump.current.data()[i], FakeByteAt(0x7F0000 + i));
        ASSERT_EQ(s.dump.previous.data()[i], FakeByteAt(0x10000 + i));
    }

    // A failed read empties current and releases its buffer but leaves previous alone.
    EXPECT_EQ(s.ReadRegion(0x18000), 0) << "free space";
    EXPECT_FALSE(s.dump.current.Owns());
    EXPECT_EQ(s.dump.current.length(), 0u);
    EXPECT_EQ(s.dump.previous.length(), 0x4000u);
}

TEST(DumpImageRules, OwnershipFollowsTheAllocatedSizeAndLengthNeverExceedsIt)
{
    DumpImage image;
    // Allocating zero bytes fails and leaves no buffer.
    EXPECT_FALSE(image.Allocate(0));
    EXPECT_FALSE(image.Owns());
    EXPECT_EQ(image.data(), nullptr);

    ASSERT_TRUE(image.Allocate(64));
    EXPECT_TRUE(image.Owns());
    EXPECT_EQ(image.length(), 0u);
    // SetLength clamps to the allocated size, so 100 on a 64-byte buffer gives 64.
    image.SetLength(100);
    EXPECT_EQ(image.length(), 64u);
    image.SetLength(10);
    EXPECT_EQ(image.length(), 10u);

    ASSERT_TRUE(image.Allocate(16));  // smaller than before: length starts again at 0
    EXPECT_EQ(image.allocatedSize(), 16u);
    EXPECT_EQ(image.length(), 0u);

    // A failed allocation also drops the earlier buffer and its length.
    EXPECT_FALSE(image.Allocate(Address{1} << 62));
    EXPECT_FALSE(image.Owns());
    EXPECT_EQ(image.length(), 0u);

    ASSERT_TRUE(image.Allocate(8));
    image.SetLength(8);
    // Release returns the image to its empty state.
    image.Release();
    EXPECT_FALSE(image.Owns());
    EXPECT_EQ(image.length(), 0u);
    EXPECT_EQ(image.data(), nullptr);
}

// --- writing ------------------------------------------------------------------------------

TEST_F(LocalSource, WriteResultIsThatOfTheLastFlaggedPosition)
{
    FakeProcess& p = fake.AddProcess(4, "init");
    p.regions = {Committed(0, 0x1000), Committed(0x10000, 0x1000)};
    p.writeFailures = {0x10000, 0x10005};
    fake.AddProcess(17, "bash").canOpen = false;
    LocalMemorySource& s = Build();

    struct Case {
        const char* what;
        ProcessId id;
        Address address;
        std::vector<WritePair> pairs;
        int result;
        std::vector<FakeWrite> written;
    };
    // In each pair, a first value of 1 flags that position for writing; unflagged positions are
    // skipped, and position i is address + i. The result is that of the last flagged write, so no
    // flags, or an empty list, gives 1. Positions past the top of the space give 0 and are not
    // written.
    const Case cases[] = {
        {"no flagged position", 4, 0x10100, {{0, 1}, {0, 2}}, 1, {}},
        {"no positions", 4, 0x10100, {}, 1, {}},
        {"all succeed", 4, 0x10100, {{1, 0x41}, {0, 0x42}, {1, 0x43}}, 1, {{4, 0x10100, 0x41}, {4, 0x10102, 0x43}}},
        {"first fails, last succeeds", 4, 0x10000, {{1, 0x41}, {1, 0x42}}, 1, {{4, 0x10001, 0x42}}},
        {"last flagged fails", 4, 0x10003, {{1, 0x41}, {0, 0}, {1, 0x43}, {0, 0}}, 0, {{4, 0x10003, 0x41}}},
        {"unflagged failing position after the last flagged",
         4,
         0x10004,
         {{1, 0x41}, {0, 0x42}},
         1,
         {{4, 0x10004, 0x41}}},
        {"positions past the top of the address space do not wrap to 0",
         4,
         ~Address{0},
         {{0, 0x41}, {1, 0x42}, {1, 0x43}},
         0,
         {}},
        {"unopenable", 17, 0x10000, {{1, 0x41}}, 0, {}},
        {"not running", 999, 0x10000, {{1, 0x41}}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counters are reset per case, so opens counts this case alone. Even an empty list, an
        // unopenable process and an unknown id count one open attempt.
        fake.ResetCounters();
        EXPECT_EQ(s.WriteProcessBytes(c.id, c.address, c.pairs), c.result);
        EXPECT_EQ(fake.WriteLog(), c.written);
        EXPECT_EQ(fake.opens.load(), 1) << "every write opens the process";
        EXPECT_EQ(fake.openHandles.load(), 0);
    }
}

TEST_F(LocalSource, WriteBytesWritesToTheSelectedProcess)
{
    fake.AddProcess(4, "init").regions = {Committed(0x10000, 0x1000)};
    fake.AddProcess(5, "sh").regions = {Committed(0x10000, 0x1000)};
    LocalMemorySource& s = Build();
    // WriteBytes writes to the selected process, so process 5 gets the write, not 4.
    ASSERT_EQ(s.SelectProcess(5), 1);
    const std::vector<WritePair> pairs = {{1, 0x99}};
    EXPECT_EQ(s.WriteBytes(0x10010, pairs), 1);
    EXPECT_EQ(fake.WriteLog(), (std::vector<FakeWrite>{{5, 0x10010, 0x99}}));
}

// --- mapped file names and window titles --------------------------------------------------

TEST_F(LocalSource, MappedFileNameLookup)
{
    AddTypicalProcess(fake, 4, "init");
    AddTypicalProcess(fake, 17, "bash").canOpen = false;
    // A 300-character name is stored so the test can check that it comes back cut to 259
    // characters.
    fake.Find(4)->mappedNames[0x20000] = std::string(300, 'x');
    LocalMemorySource& s = Build();

    struct Case {
        const char* what;
        ProcessId id;
        Address address;
        int result;
        std::string name;
    };
    const Case cases[] = {
        {"mapped", 4, 0x400000, 1, "/usr/bin/init"},
        {"nothing mapped", 4, 0x10000, 0, "keep"},
        {"long name cut to its field", 4, 0x20000, 1, std::string(259, 'x')},
        {"unopenable", 17, 0x400000, 0, "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "keep";
        EXPECT_EQ(s.FindMappedFileName(c.id, c.address, name), c.result);
        EXPECT_EQ(name, c.name);
    }

    // LookupMappedFileName does the same lookup for the selected process.
    ASSERT_EQ(s.SelectProcess(4), 1);
    std::string name;
    EXPECT_EQ(s.LookupMappedFileName(0x7F0000, name), 1);
    EXPECT_EQ(name, "/usr/share/init.dat");
}

TEST_F(LocalSource, MappedFileNameLookupWithoutTheServiceFailsWithoutOpening)
{
    fake.services.getMappedFileName = false;
    AddTypicalProcess(fake, 4, "init");
    std::string name = "keep";
    // Without the service, the lookup fails before the process is opened, so opens stays 0.
    EXPECT_EQ(Build().FindMappedFileName(4, 0x400000, name), 0);
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(fake.opens.load(), 0);
}

TEST_F(LocalSource, SelectProcessByWindowTitle)
{
    AddTypicalProcess(fake, 4, "init");
    AddTypicalProcess(fake, 17, "bash").canOpen = false;
    // Title "Orphan" belongs to id 0 and "Locked" to the unopenable 17.
    fake.windows = {{"Init Window", 4}, {"Locked", 17}, {"Orphan", 0}};

    struct Case {
        const char* title;
        int result;
        ProcessId selected;
    };
    // Each case starts with 5 selected and the maps cleared. An empty title leaves 5; an unknown
    // title, or one owned by id 0, selects 0. Only an exact, case-sensitive match selects and
    // maps; an unopenable owner keeps its id but gets an empty map.
    const Case cases[] = {
        {"", 0, 5},  // nothing changes
        {"No Such Window", 0, 0},
        {"Orphan", 0, 0},
        {"init window", 0, 0},  // the title must match exactly
        {"Init Window", 1, 4},
        {"Locked", 0, 17},  // as SelectProcess: the id is kept even though the map fails
    };
    LocalMemorySource& s = Build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        (void)s.SelectProcess(5);
        s.ClearMaps();
        EXPECT_EQ(s.SelectProcessByWindowTitle(c.title), c.result);
        EXPECT_EQ(s.GetSelectedProcess(), c.selected);
        // Four regions appear only after a successful selection; every other case leaves the
        // cleared maps empty.
        EXPECT_EQ(s.regionCount(), c.result == 1 ? 4u : 0u);
    }
}

// --- concurrency --------------------------------------------------------------------------

struct RoutineResults {
    // Collects the output of every per-process routine, so the defaulted == compares a whole run
    // at once.
    std::uint32_t processCount = 0;
    std::vector<ProcessEntry> table;
    int mapResult = 0;
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    int readResult = 0;
    std::vector<std::uint8_t> bytes;
    int nameResult = 0;
    std::string name;
    int mappedResult = 0;
    std::string mapped;
    int writeResult = 0;

    friend bool operator==(const RoutineResults&, const RoutineResults&) = default;
};

// Works through a const reference, so every routine used here must be callable on a const source
// that several threads share.
RoutineResults RunRoutines(const LocalMemorySource& s, ProcessId id)
{
    RoutineResults r;
    r.processCount = s.EnumerateProcesses(r.table);
    r.mapResult = s.BuildMemoryMap(id, r.regions, r.modules);
    DumpImage image;
    r.readResult = s.ReadRegionBytes(id, 0x10000, image);
    // Bytes are copied only when data was read, since a failed read leaves the image empty.
    if (image.length() != 0) r.bytes.assign(image.data(), image.data() + image.length());
    r.nameResult = s.GetProcessNameOf(id, r.name);
    r.mappedResult = s.FindMappedFileName(id, 0x400000, r.mapped);
    const std::vector<WritePair> pairs = {{1, 0x11}, {0, 0}, {1, 0x22}};
    r.writeResult = s.WriteProcessBytes(id, 0x10100, pairs);
    return r;
}

TEST_F(LocalSource, ProcessRoutinesGiveTheSameResultsOnSeveralThreadsAtOnce)
{
    // Ids 4, 5 and 6 each have 54 regions: four typical ones plus 50 added. 17 cannot be opened,
    // so its map fails.
    const ProcessId ids[] = {4, 5, 6, 17};
    for (const ProcessId id : {4, 5, 6}) {
        FakeProcess& p = AddTypicalProcess(fake, id, "p" + std::to_string(id));
        for (Address i = 0; i < 50; ++i) p.regions.push_back(Committed(0x1000000 + i * 0x3000, 0x1000 * (1 + i % 2)));
    }
    AddTypicalProcess(fake, 17, "locked").canOpen = false;
    const LocalMemorySource& s = Build();

    // Expected results come from one thread first. The threads then repeat the same calls and
    // count any result that differs.
    std::vector<RoutineResults> expected;
    for (const ProcessId id : ids) expected.push_back(RunRoutines(s, id));
    ASSERT_EQ(expected[0].mapResult, 1);
    ASSERT_EQ(expected[0].regions.size(), 54u);
    ASSERT_EQ(expected[0].bytes.size(), 0x4000u);
    ASSERT_EQ(expected[3].mapResult, 0);

    constexpr int kThreads = 4;
    constexpr int kIterations = 25;
    // One counter per thread, so no two threads write the same int.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kIterations; ++i) {
                // Each thread starts at its own offset, (t + i) mod 4, and with 25 passes it
                // visits every id several times.
                const std::size_t which = static_cast<std::size_t>(t + i) % std::size(ids);
                if (!(RunRoutines(s, ids[which]) == expected[which])) ++mismatches[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// --- the contract every source keeps ------------------------------------------------------

ContractSubject MakeLocalSubject()
{
    auto fake = std::make_unique<FakeProcessServices>();
    AddTypicalProcess(*fake, 4, "init");
    AddTypicalProcess(*fake, 17, "locked").canOpen = false;
    // Gives the contract a source with an openable process 4 and an unopenable 17. 999 is the id
    // the other tests treat as not running.
    return {std::make_unique<LocalMemorySource>(std::move(fake)), 999, nullptr};
}

}  // namespace

// Runs the shared memory-source contract under the name Local, on subjects from MakeLocalSubject.
KX_INSTANTIATE_MEMORY_SOURCE_CONTRACT(Local, MakeLocalSubject);
