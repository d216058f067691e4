// The procfs services and the command-line tool on processes at full size: many mappings, a large
// untouched mapping, a library viewed twice, a program without its executable, a zombie.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "document/Descriptions.h"
#include "fixture/FixturePattern.h"
#include "memory/LocalMemorySource.h"
#include "platform/ProcMaps.h"
#include "platform/ProcfsProcessServices.h"
#include "support/CliText.h"
#include "support/FixtureProcess.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"

namespace kx {
namespace {

using test::FixtureProcess;
using test::kCliPath;
using test::RunProgram;

using test::Hex;

// Resolves symbolic links so a path compares equal to the resolved paths that module and mapping
// names hold. If realpath fails, the path is returned unchanged.
std::string RealPath(const char* path)
{
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) != nullptr ? std::string(resolved) : std::string(path);
}

// Each test starts its own fixture process, and SetUp stops the test if that process did not come
// up. The source is built on the platform process services, the same layer the command-line tool
// reaches.
class ProcfsScale : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(target.Ready()) << target.Error(); }
    std::string Pid() const { return std::to_string(target.Pid()); }
    const test::FixtureLayout& L() const { return target.Layout(); }

    FixtureProcess target;
    LocalMemorySource source{MakePlatformProcessServices()};
};

// Compares field by field so that a failure names the field that differs, not just the whole
// record.
void ExpectSameRegion(const RegionInfo& got, const RegionInfo& want)
{
    EXPECT_EQ(got.baseAddress, want.baseAddress);
    EXPECT_EQ(got.regionStart, want.regionStart);
    EXPECT_EQ(got.allocationBase, want.allocationBase);
    EXPECT_EQ(got.allocationProtect, want.allocationProtect);
    EXPECT_EQ(got.regionSize, want.regionSize);
    EXPECT_EQ(got.state, want.state);
    EXPECT_EQ(got.protect, want.protect);
    EXPECT_EQ(got.type, want.type);
}

// A handle answers one address from the mappings around it; it must say what the snapshot of
// the whole maps file says, at every mapping's edges and in the gaps between them.
TEST_F(ProcfsScale, OneAddressQueriesAnswerAsTheWholeSnapshotDoes)
{
    // The loaded library, a second view of it and 40 extra mappings give the maps file the variety
    // and the more than 60 lines that the loop below needs.
    ASSERT_TRUE(target.Load());
    ASSERT_TRUE(target.View());
    ASSERT_NE(target.Grow(40), 0u);
    ProcfsProcessServices services;
    auto walker = services.Open(target.Pid());
    ASSERT_NE(walker, nullptr);
    // The cast relies on Open returning a ProcfsOpenedProcess; its snapshot holds the whole maps
    // file and serves as the reference answer.
    const MemoryLayout* snapshot = static_cast<ProcfsOpenedProcess&>(*walker).Snapshot();
    ASSERT_NE(snapshot, nullptr);
    std::string text;
    ASSERT_TRUE(ReadProcMaps(target.Pid(), text));
    const std::vector<MapsLine> lines = ParseMaps(text);
    ASSERT_GT(lines.size(), 60u);
    int compared = 0;
    for (const MapsLine& line : lines) {
        // Lines at or above kUserSpaceTop, such as vsyscall, are skipped because Query refuses
        // those addresses.
        if (line.start >= kUserSpaceTop) continue;
        // Each line is checked at its first and last byte and at the bytes just outside it, which
        // fall in a gap or in the neighbouring mapping.
        for (const Address address : {line.start, line.end - 1, line.start - 1, line.end}) {
            SCOPED_TRACE(Hex(address) + " near " + line.path);
            // A new handle for every address makes each answer that handle's first and only query.
            auto one = services.Open(target.Pid());
            ASSERT_NE(one, nullptr);
            RegionInfo want;
            RegionInfo got;
            ASSERT_TRUE(snapshot->Query(address, want));
            ASSERT_TRUE(one->QueryRegion(address, got));
            ExpectSameRegion(got, want);
            EXPECT_EQ(one->MappedFileName(address), std::string(snapshot->MappedFileName(address)));
            ++compared;
        }
    }
    // Four addresses per user-space line, so this many comparisons means well over 60 such lines
    // were covered.
    EXPECT_GT(compared, 240);
}

TEST_F(ProcfsScale, WalkMapWriteAndDumpReachTheTopRegionPastTwoThousandMappings)
{
    // More than two thousand mappings, so any cap on the walk, the listing or the dump would show
    // up at the top region.
    ASSERT_NE(target.Grow(2100), 0u);
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    // BuildMemoryMap reports success as 1; the regions come back in ascending order, which is why
    // back() is the top region.
    ASSERT_EQ(source.BuildMemoryMap(target.Pid(), regions, modules), 1);
    ASSERT_GT(regions.size(), 2100u);

    const auto map = RunProgram(kCliPath, {"map", Pid()});
    ASSERT_EQ(map.exitCode, 0) << map.err;
    EXPECT_EQ(map.err, "") << "no cap applies, so nothing is noted";
    const RegionEntry& top = regions.back();
    std::string line;
    FormatRegionLine(top, line, 12);
    EXPECT_NE(map.out.find(line + "\n"), std::string::npos) << "the top region is listed";
    // The map output has one line per region and one per module, so any dropped entry changes the
    // count.
    EXPECT_EQ(static_cast<std::size_t>(std::count(map.out.begin(), map.out.end(), '\n')),
              regions.size() + modules.size());

    // The top region is the stack; its lowest page lies far below anything the fixture uses.
    ASSERT_EQ(top.protect, region::kReadWrite);
    const std::string at = Hex(top.baseAddress);
    const auto before = RunProgram(kCliPath, {"read", Pid(), at});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    ASSERT_EQ(before.out.size(), top.size);
    // The first byte is written back XORed with 0xA5, which always differs from the old value. An
    // old 0x00 is sent as "A5", and afterwards the old value is written back.
    const auto old = static_cast<std::uint8_t>(before.out[0]);
    char changed[3];
    // "%02X" gives the two upper-case hex digits the write command takes; the third char holds the
    // terminating NUL.
    std::snprintf(changed, sizeof changed, "%02X", static_cast<unsigned>(old ^ 0xA5));
    const auto write = RunProgram(kCliPath, {"write", Pid(), at, changed});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    const auto after = RunProgram(kCliPath, {"read", Pid(), at});
    ASSERT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(static_cast<std::uint8_t>(after.out[0]), old ^ 0xA5);
    char restore[3];
    std::snprintf(restore, sizeof restore, "%02X", static_cast<unsigned>(old));
    EXPECT_EQ(RunProgram(kCliPath, {"write", Pid(), at, restore}).exitCode, 0);

    const auto dump = RunProgram(kCliPath, {"dump", Pid(), Hex(top.baseAddress + 0x20), "--columns", "hex"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // The dump is asked for at base + 0x20 yet must start at the region's start and give one line
    // per 16 bytes plus one more. A 0x21000-byte region would give 0x2101 lines.
    EXPECT_EQ(static_cast<Address>(std::count(dump.out.begin(), dump.out.end(), '\n')), 1 + top.size / 16);
    EXPECT_NE(dump.out.find("\n" + at + " "), std::string::npos) << "the dump starts at the region's start";
}

TEST_F(ProcfsScale, ALibraryViewedAgainIsOneModuleWithItsEntryInside)
{
    const auto library = target.Load();
    ASSERT_TRUE(library);
    const auto view = target.View();
    ASSERT_TRUE(view);
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    ASSERT_EQ(source.BuildMemoryMap(target.Pid(), regions, modules), 1);
    // Module paths hold the resolved path, so the library's path is resolved before comparing.
    const std::string path = RealPath(library->c_str());
    int libraryModules = 0;
    for (const ModuleEntry& m : modules) {
        SCOPED_TRACE(m.path.Str());
        if (m.path.Str() == path) {
            ++libraryModules;
            // Only one of the two mappings of the library file counts as a module; the view's
            // start must not be a module start.
            EXPECT_NE(m.start, view->first) << "the view is no module";
        }
        // An entry point of 0 means none was found, so only nonzero entries are required to lie
        // inside their module.
        if (m.entryPoint != 0) {
            EXPECT_GE(m.entryPoint, m.start);
            EXPECT_LT(m.entryPoint, m.start + m.size);
        }
    }
    EXPECT_EQ(libraryModules, 1);
    const auto it = std::find_if(regions.begin(), regions.end(),
                                 [&](const RegionEntry& r) { return r.baseAddress == view->first; });
    ASSERT_NE(it, regions.end());
    // The view is a file mapping in its own right: its own allocation base and the library's path
    // as its mapped file name.
    EXPECT_EQ(it->type, region::kTypeMapped);
    EXPECT_EQ(it->allocationBase, view->first);
    EXPECT_EQ(it->mappedFileName.Str(), path);
}

TEST_F(ProcfsScale, AProgramThatUnmappedItsExecutableKeepsItsName)
{
    ASSERT_TRUE(target.UnmapExecutable());
    std::string name;
    // The fixture has unmapped its executable, and no module path contains its name afterwards.
    // The name must still come back for this process and in the list output.
    ASSERT_EQ(source.GetProcessNameOf(target.Pid(), name), 1);
    EXPECT_EQ(name, "kx_fixture");
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    ASSERT_EQ(source.BuildMemoryMap(target.Pid(), regions, modules), 1);
    ASSERT_FALSE(modules.empty());
    for (const ModuleEntry& m : modules) EXPECT_EQ(m.path.Str().find("kx_fixture"), std::string::npos);
    const auto list = RunProgram(kCliPath, {"list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // The list output has one line per process, "pid name", so the match is anchored by newlines
    // on both sides.
    EXPECT_NE(list.out.find("\n" + Pid() + " kx_fixture\n"), std::string::npos);
    EXPECT_EQ(target.Command("ping"), "pong") << "the fixture still answers";
}

TEST_F(ProcfsScale, AStreamedReadOfALargeUntouchedMappingNeedsOnlyOnePiece)
{
    // 1 GiB of untouched memory streamed in 1 MiB pieces.
    constexpr Address kSize = Address{1} << 30;
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    const Address lazy = target.Lazy(kSize);
    ASSERT_NE(lazy, 0u);
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    const long before = usage.ru_maxrss;  // KiB
    Address zeros = 0;
    std::size_t largest = 0;
    const StreamResult result =
        source.StreamRegionBytes(target.Pid(), lazy, kChunk, [&](const std::uint8_t* bytes, std::size_t size) {
            largest = std::max(largest, size);
            zeros += static_cast<Address>(std::count(bytes, bytes + size, 0));
            return true;
        });
    ASSERT_EQ(result.problem, AccessProblem::kNone);
    // Every byte must arrive and every byte must be zero, in pieces no larger than kChunk and with
    // at least one full-sized piece.
    EXPECT_EQ(result.delivered, kSize);
    EXPECT_EQ(zeros, kSize);
    EXPECT_EQ(largest, kChunk);
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    // 64 * 1024 KiB is 64 MiB, far less than the 1 GiB streamed, so the pieces cannot all have
    // been held at once.
    EXPECT_LT(usage.ru_maxrss - before, 64 * 1024) << "peak memory grew by more than 64 MiB";

    // read prints from the address to the end of its region, as the stack read above shows by
    // returning top.size bytes. Starting 0x100 before the end therefore yields exactly 0x100 zero
    // bytes.
    const auto cli = RunProgram(kCliPath, {"read", Pid(), Hex(lazy + kSize - 0x100)});
    ASSERT_EQ(cli.exitCode, 0) << cli.err;
    EXPECT_EQ(cli.out, std::string(0x100, '\0'));
}

// Writes go where reads go: what a read refuses for lack of access, a write refuses with the same
// reason, and nothing changes; read-only pages stay writable, as a debugger writes them.
TEST_F(ProcfsScale, WritesFollowTheReadAccessRules)
{
    struct Case {
        const char* name;
        Address address;
        bool writes;
        const char* reason;  // of both the read and the write when refused
    };
    // Only the two accessible cases take the write. The others must fail both read and write with
    // the same reason.
    const Case cases[] = {
        {"read-write", L().rw + 7, true, ""},
        {"read-only", L().ro + 7, true, ""},
        {"anonymous no access (reserved)", L().none + 7, false, "not accessible"},
        {"file mapping without access", L().noneFile + 7, false, "not accessible"},
        {"no-access page of a run", L().run + 7, false, "not accessible"},
        {"free space", L().rw + 0x80000, false, "not in a mapped region"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = RunProgram(kCliPath, {"read", Pid(), Hex(c.address)});
        const auto write = RunProgram(kCliPath, {"write", Pid(), Hex(c.address), "5A"});
        if (c.writes) {
            EXPECT_EQ(read.exitCode, 0) << read.err;
            EXPECT_EQ(write.exitCode, 0) << write.err;
            // Get reads the byte back from inside the fixture, so the write is seen by the target
            // and not only by the tool.
            EXPECT_EQ(target.Get(c.address), std::optional<std::uint8_t>(0x5A));
            continue;
        }
        EXPECT_EQ(read.exitCode, 1);
        EXPECT_EQ(write.exitCode, 1);
        // The reason ends each error message after ": ", so it is matched between those and the
        // newline.
        EXPECT_NE(read.err.find(std::string(": ") + c.reason + "\n"), std::string::npos) << read.err;
        EXPECT_NE(write.err.find(std::string(": ") + c.reason + "\n"), std::string::npos) << write.err;
    }
    // Below the tool: the platform itself refuses a no-access page that /proc/PID/mem would take.
    ProcfsProcessServices services;
    auto process = services.Open(target.Pid());
    ASSERT_NE(process, nullptr);
    EXPECT_FALSE(process->WriteByte(L().noneFile, 0x5A));
    EXPECT_FALSE(process->WriteByte(L().run, 0x5A));
    // Writing the value the pattern already holds at ro + 8 shows read-only pages accept writes
    // without changing the fixture's data.
    EXPECT_TRUE(process->WriteByte(L().ro + 8, fixture::ReadOnlyByte(8)));
}

TEST(ProcfsProcessProblems, AZombieHasNoUserMemoryAndAnEndedProcessIsGone)
{
    // The child exits at once and stays a zombie until waitpid reaps it further down.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    // Wait (bounded) until it is a zombie: its exe link is gone while /proc still lists it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ProcessProblem problem = ProcessProblem::kNone;
    while (std::chrono::steady_clock::now() < deadline) {
        // While it exits it may briefly look gone; once a zombie it stays one until reaped.
        problem = DiagnoseProcess(static_cast<ProcessId>(child));
        if (problem == ProcessProblem::kNoUserMemory) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(problem, ProcessProblem::kNoUserMemory);
    const std::string pid = std::to_string(child);
    const auto zombie = RunProgram(kCliPath, {"read", pid, "10000000"});
    EXPECT_EQ(zombie.exitCode, 1);
    EXPECT_NE(zombie.err.find("has no user memory"), std::string::npos) << zombie.err;

    int status = 0;
    // Reaping removes the zombie, after which the diagnosis and the tool both report the process
    // as gone.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(DiagnoseProcess(static_cast<ProcessId>(child)), ProcessProblem::kGone);
    const auto gone = RunProgram(kCliPath, {"write", pid, "10000000", "00"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_NE(gone.err.find("no such process"), std::string::npos) << gone.err;
}

}  // namespace
}  // namespace kx
