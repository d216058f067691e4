/*
 * Tests the procfs process layer in three layers: parsing /proc maps lines, the MemoryLayout
 * answers built from a maps text, and the ProcfsProcessServices handles opened on a live fixture
 * process. MemoryLayout::FromText turns the text into classic region records, with allocation
 * bases, reserve or commit states, image, mapped or private types and a module list, so most
 * expectations can be traced by hand against kLayoutText. ElfEntryPoint is tested on hand-built
 * headers. The fixture tests open a handle in SetUp and must reopen it after changing the target,
 * since a handle answers from what it saw when opened.
 */
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ProcMaps.h"
#include "platform/ProcfsProcessServices.h"
#include "tests/fixture/FixturePattern.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/TestPaths.h"

namespace kx {
namespace {

using namespace region;

// ---- maps lines -----------------------------------------------------------------------------

struct LineCase {
    // One maps line and the fields expected from it. When ok is false only name and text are read,
    // and the rest keep their defaults.
    const char* name;
    const char* text;
    bool ok;
    Address start = 0;
    Address end = 0;
    const char* perms = "";  // rwxs with '-' for clear
    Address offset = 0;
    std::uint32_t devMajor = 0;
    std::uint32_t devMinor = 0;
    std::uint64_t inode = 0;
    const char* path = "";
    // Expected Deleted() answer. The path itself keeps any " (deleted)" text either way.
    bool deleted = false;
};

// Numbers are hex except the inode, so "fe:00" is major 0xfe and "103:0a" is major 0x103, minor
// 0x0a. A lone trailing space after inode 0 gives an empty path, while "/tmp/a " keeps its space.
// "/memfd:jit (deleted)" counts as deleted and "/(deleted)" does not. Lines are rejected when end
// equals start, an address has 17 hex digits, the sharing letter is missing or the inode runs
// straight into the path.
const LineCase kLineCases[] = {
    {"library", "7f6971198000-7f69711be000 r--p 00000000 fe:00 332835                     /usr/lib/libc.so.6", true,
     0x7f6971198000, 0x7f69711be000, "r---", 0, 0xfe, 0, 332835, "/usr/lib/libc.so.6"},
    {"anonymous with the kernel's trailing space", "7f6971116000-7f6971138000 rw-p 00000000 00:00 0 ", true,
     0x7f6971116000, 0x7f6971138000, "rw--", 0, 0, 0, 0, ""},
    {"anonymous without trailing space", "10000000-10003000 rw-p 00000000 00:00 0", true, 0x10000000, 0x10003000,
     "rw--", 0, 0, 0, 0, ""},
    {"newline ending", "10000000-10003000 rw-p 00000000 00:00 0\n", true, 0x10000000, 0x10003000, "rw--", 0, 0, 0, 0,
     ""},
    {"path with spaces", "10400000-10402000 r--s 00000000 08:01 1234 /tmp/kx fixture  a b", true, 0x10400000,
     0x10402000, "r--s", 0, 8, 1, 1234, "/tmp/kx fixture  a b"},
    {"path ending in a space", "10400000-10402000 r--s 00000000 08:01 1234 /tmp/a ", true, 0x10400000, 0x10402000,
     "r--s", 0, 8, 1, 1234, "/tmp/a "},
    {"deleted file", "7f0000001000-7f0000002000 r-xp 00001000 00:01 77          /memfd:jit (deleted)", true,
     0x7f0000001000, 0x7f0000002000, "r-x-", 0x1000, 0, 1, 77, "/memfd:jit (deleted)", true},
    {"named deleted is only a suffix", "1000-2000 r--p 00000000 00:01 7 /(deleted)", true, 0x1000, 0x2000, "r---", 0, 0,
     1, 7, "/(deleted)", false},
    {"heap", "55876f6b1000-55876f6d2000 rw-p 00000000 00:00 0                          [heap]", true, 0x55876f6b1000,
     0x55876f6d2000, "rw--", 0, 0, 0, 0, "[heap]"},
    {"vdso", "7f697138e000-7f6971390000 r-xp 00000000 00:00 0                          [vdso]", true, 0x7f697138e000,
     0x7f6971390000, "r-x-", 0, 0, 0, 0, "[vdso]"},
    {"vsyscall at the top of the address space",
     "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]", true, 0xffffffffff600000,
     0xffffffffff601000, "--x-", 0, 0, 0, 0, "[vsyscall]"},
    {"wide device numbers and offset", "1000-2000 rw-s 1a2b3c4d5e 103:0a 18446744073709551615 /dev/shm/x", true, 0x1000,
     0x2000, "rw-s", 0x1a2b3c4d5e, 0x103, 0x0a, 18446744073709551615ULL, "/dev/shm/x"},
    {"empty line", "", false},
    {"no dash", "10000000 10003000 rw-p 00000000 00:00 0", false},
    {"bad permission letter", "10000000-10003000 rwzp 00000000 00:00 0", false},
    {"sharing flag missing", "10000000-10003000 rwx 00000000 00:00 0", false},
    {"end not above start", "10003000-10003000 rw-p 00000000 00:00 0", false},
    {"address over 64 bits", "10000000000000000-10000000000000001 rw-p 00000000 00:00 0", false},
    {"inode not a number", "10000000-10003000 rw-p 00000000 00:00 x /a", false},
    {"inode runs into the path", "10000000-10003000 rw-p 00000000 00:00 12/a", false},
    {"truncated", "10000000-10003000 rw-p 0000", false},
};

TEST(MapsLineParse, ParsesEveryFieldOrRejectsTheLine)
{
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        MapsLine m;
        ASSERT_EQ(ParseMapsLine(c.text, m), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(m.start, c.start);
        EXPECT_EQ(m.end, c.end);
        // Rebuilds the four flags into the same "rwxs" string form the cases use.
        const std::string perms{m.read ? 'r' : '-', m.write ? 'w' : '-', m.execute ? 'x' : '-', m.shared ? 's' : '-'};
        EXPECT_EQ(perms, c.perms);
        EXPECT_EQ(m.offset, c.offset);
        EXPECT_EQ(m.devMajor, c.devMajor);
        EXPECT_EQ(m.devMinor, c.devMinor);
        EXPECT_EQ(m.inode, c.inode);
        EXPECT_EQ(m.path, c.path);
        EXPECT_EQ(m.Deleted(), c.deleted);
    }
}

TEST(MapsLineParse, SkipsMalformedLinesAndKeepsTheRest)
{
    // Two good lines surround "garbage" and an empty line; the bad lines drop out and the good
    // ones keep their order.
    const auto lines = ParseMaps("1000-2000 r--p 00000000 00:00 0\ngarbage\n\n3000-4000 rw-p 00000000 00:00 0 [heap]");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].start, 0x1000u);
    EXPECT_EQ(lines[1].path, "[heap]");
}

// ---- classic region answers from a maps snapshot ---------------------------------------------

constexpr const char* kLayoutText =
    "00400000-00401000 r--p 00000000 08:01 100    /opt/app/bin/app\n"
    "00401000-00405000 r-xp 00001000 08:01 100    /opt/app/bin/app\n"
    "00405000-00406000 rw-p 00005000 08:01 100    /opt/app/bin/app\n"
    "00406000-00408000 rw-p 00000000 00:00 0 \n"
    "01000000-01021000 rw-p 00000000 00:00 0      [heap]\n"
    "10000000-10001000 ---p 00000000 00:00 0 \n"
    "10001000-10003000 rw-p 00000000 00:00 0 \n"
    "10003000-10004000 -w-p 00000000 00:00 0 \n"
    "20000000-20002000 rw-p 00000000 08:01 200    /data/my file.bin\n"
    "20002000-20003000 rw-s 00000000 08:01 201    /data/shared.bin\n"
    "20003000-20004000 ---s 00001000 08:01 201    /data/shared.bin\n"
    "7f0000000000-7f0000001000 r--p 00000000 08:01 300    /usr/lib/libx.so (deleted)\n"
    "7f0000001000-7f0000003000 r-xp 00001000 08:01 300    /usr/lib/libx.so (deleted)\n"
    "7f0000003000-7f0000005000 ---p 00003000 08:01 300    /usr/lib/libx.so (deleted)\n"
    "7f0000005000-7f0000006000 rw-p 00003000 08:01 300    /usr/lib/libx.so (deleted)\n"
    "7f0000010000-7f0000011000 rwxp 00000000 08:01 400    /jit/code\n"
    "7f0000020000-7f0000021000 rwxp 00000000 00:00 0 \n"
    "7f0000021000-7f0000022000 --xp 00000000 00:00 0 \n"
    "7f0000030000-7f0000031000 r--p 00000000 08:01 300    /usr/lib/libx.so (deleted)\n"
    "7f0000031000-7f0000032000 r-xp 00001000 08:01 300    /usr/lib/libx.so (deleted)\n"
    "7ffc00000000-7ffc00001000 r--p 00000000 00:00 0      [vvar]\n"
    "7ffc00001000-7ffc00003000 r-xp 00000000 00:00 0      [vdso]\n"
    "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0      [stack]\n"
    "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]\n";

// The answer expected for one address of kLayoutText. A free range reports allocationBase 0,
// allocationProtect 0 and type 0.
struct QueryCase {
    const char* name;
    Address address;
    Address base;
    Address allocationBase;
    std::uint32_t allocationProtect;
    Address size;
    std::uint32_t state;
    std::uint32_t protect;
    std::uint32_t type;
};

// Trace of the code case: 0x402345 rounds down to page 0x402000, and the mapping ends at 0x405000,
// giving size 0x3000. Its allocation base is the module start 0x400000, with that first mapping's
// read-only protection. An anonymous mapping right after a reservation shares the reservation's
// base and protection, as at 0x10001000. The gap case starts at page 0x408000 and runs to the
// heap, 0x1000000 - 0x408000 = 0xBF8000 bytes.
const QueryCase kQueryCases[] = {
    {"executable header", 0x400000, 0x400000, 0x400000, kReadOnly, 0x1000, kStateCommit, kReadOnly, kTypeImage},
    {"executable code, inside a page", 0x402345, 0x402000, 0x400000, kReadOnly, 0x3000, kStateCommit, kExecuteRead,
     kTypeImage},
    {"executable data is write-copy", 0x405000, 0x405000, 0x400000, kReadOnly, 0x1000, kStateCommit, kWriteCopy,
     kTypeImage},
    {"bss after the image is private", 0x406000, 0x406000, 0x406000, kReadWrite, 0x2000, kStateCommit, kReadWrite,
     kTypePrivate},
    {"heap", 0x1000010, 0x1000000, 0x1000000, kReadWrite, 0x21000, kStateCommit, kReadWrite, kTypePrivate},
    {"anonymous no access is reserved", 0x10000000, 0x10000000, 0x10000000, kNoAccess, 0x1000, kStateReserve, kNoAccess,
     kTypePrivate},
    {"committed part of a reservation", 0x10001000, 0x10001000, 0x10000000, kNoAccess, 0x2000, kStateCommit, kReadWrite,
     kTypePrivate},
    {"write-only counts as read-write", 0x10003fff, 0x10003000, 0x10000000, kNoAccess, 0x1000, kStateCommit, kReadWrite,
     kTypePrivate},
    {"private file mapping is write-copy", 0x20000000, 0x20000000, 0x20000000, kWriteCopy, 0x2000, kStateCommit,
     kWriteCopy, kTypeMapped},
    {"shared file mapping is read-write", 0x20002000, 0x20002000, 0x20002000, kReadWrite, 0x1000, kStateCommit,
     kReadWrite, kTypeMapped},
    {"file mapping without access is committed", 0x20003000, 0x20003000, 0x20002000, kReadWrite, 0x1000, kStateCommit,
     kNoAccess, kTypeMapped},
    {"library header", 0x7f0000000000, 0x7f0000000000, 0x7f0000000000, kReadOnly, 0x1000, kStateCommit, kReadOnly,
     kTypeImage},
    {"library gap belongs to the module", 0x7f0000004000, 0x7f0000004000, 0x7f0000000000, kReadOnly, 0x1000,
     kStateCommit, kNoAccess, kTypeImage},
    {"private writable executable file", 0x7f0000010000, 0x7f0000010000, 0x7f0000010000, kExecuteWriteCopy, 0x1000,
     kStateCommit, kExecuteWriteCopy, kTypeImage},
    {"anonymous read-write-execute", 0x7f0000020000, 0x7f0000020000, 0x7f0000020000, kExecuteReadWrite, 0x1000,
     kStateCommit, kExecuteReadWrite, kTypePrivate},
    {"execute only", 0x7f0000021000, 0x7f0000021000, 0x7f0000020000, kExecuteReadWrite, 0x1000, kStateCommit, kExecute,
     kTypePrivate},
    {"second load of the same library", 0x7f0000031000, 0x7f0000031000, 0x7f0000030000, kReadOnly, 0x1000, kStateCommit,
     kExecuteRead, kTypeImage},
    {"vvar", 0x7ffc00000000, 0x7ffc00000000, 0x7ffc00000000, kReadOnly, 0x1000, kStateCommit, kReadOnly, kTypePrivate},
    {"vdso is an image", 0x7ffc00002000, 0x7ffc00002000, 0x7ffc00001000, kExecuteRead, 0x1000, kStateCommit,
     kExecuteRead, kTypeImage},
    {"stack", 0x7ffd00020fff, 0x7ffd00020000, 0x7ffd00000000, kReadWrite, 0x1000, kStateCommit, kReadWrite,
     kTypePrivate},
    {"free below the first mapping", 0, 0, 0, 0, 0x400000, kStateFree, kNoAccess, 0},
    {"free in a gap, from the page", 0x408123, 0x408000, 0, 0, 0x1000000 - 0x408000, kStateFree, kNoAccess, 0},
    {"free after the last mapping runs to the top", 0x7ffd00021000, 0x7ffd00021000, 0, 0,
     kUserSpaceTop - 0x7ffd00021000, kStateFree, kNoAccess, 0},
};

TEST(MemoryLayoutQuery, AnswersEachAddressInClassicTerms)
{
    // FromText builds a layout from text alone, so these answers need no process.
    const MemoryLayout layout = MemoryLayout::FromText(kLayoutText);
    for (const QueryCase& c : kQueryCases) {
        SCOPED_TRACE(c.name);
        RegionInfo info;
        ASSERT_TRUE(layout.Query(c.address, info));
        EXPECT_EQ(info.baseAddress, c.base);
        EXPECT_EQ(info.allocationBase, c.allocationBase);
        EXPECT_EQ(info.allocationProtect, c.allocationProtect);
        EXPECT_EQ(info.regionSize, c.size);
        EXPECT_EQ(info.state, c.state);
        EXPECT_EQ(info.protect, c.protect);
        EXPECT_EQ(info.type, c.type);
    }
}

TEST(MemoryLayoutQuery, FailsAtAndAboveTheTopOfUserSpace)
{
    const MemoryLayout layout = MemoryLayout::FromText(kLayoutText);
    RegionInfo info;
    // The vsyscall line parses, but queries at or above kUserSpaceTop fail. The last user byte
    // lies in the free range that ends exactly at the top.
    EXPECT_FALSE(layout.Query(kUserSpaceTop, info));
    EXPECT_FALSE(layout.Query(0xffffffffff600000, info));
    EXPECT_TRUE(layout.Query(kUserSpaceTop - 1, info));
    EXPECT_EQ(info.baseAddress + info.regionSize, kUserSpaceTop);
}

TEST(MemoryLayoutQuery, UnsortedTextGivesTheSameAnswers)
{
    const std::string sorted = kLayoutText;
    // Reverse the line order.
    std::vector<std::string> lines;
    // Each piece keeps its newline. Because the text ends with '\n', every find succeeds and the
    // loop never sees npos.
    for (std::size_t pos = 0; pos < sorted.size();) {
        const std::size_t nl = sorted.find('\n', pos);
        lines.push_back(sorted.substr(pos, nl - pos + 1));
        pos = nl + 1;
    }
    std::string reversed;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) reversed += *it;
    // The reversed text must give the same bases, sizes and types, so FromText cannot rely on the
    // kernel's ascending order.
    const MemoryLayout layout = MemoryLayout::FromText(reversed);
    for (const QueryCase& c : kQueryCases) {
        SCOPED_TRACE(c.name);
        RegionInfo info;
        ASSERT_TRUE(layout.Query(c.address, info));
        EXPECT_EQ(info.allocationBase, c.allocationBase);
        EXPECT_EQ(info.regionSize, c.size);
        EXPECT_EQ(info.type, c.type);
    }
}

TEST(MemoryLayoutModules, OnePerLoadedElfObjectPlusTheVdso)
{
    const MemoryLayout layout = MemoryLayout::FromText(kLayoutText);
    struct Expected {
        Address start;
        Address end;
        const char* path;
    };
    // The app module stops at 0x406000, before the anonymous bss. The first libx module spans its
    // no-access gap up to 0x7f0000006000. The second libx copy at 0x7f0000030000 is a module of
    // its own, [vvar] is none and [vdso] is one.
    const Expected expected[] = {
        {0x400000, 0x406000, "/opt/app/bin/app"},      {0x7f0000000000, 0x7f0000006000, "/usr/lib/libx.so (deleted)"},
        {0x7f0000010000, 0x7f0000011000, "/jit/code"}, {0x7f0000030000, 0x7f0000032000, "/usr/lib/libx.so (deleted)"},
        {0x7ffc00001000, 0x7ffc00003000, "[vdso]"},
    };
    const auto& modules = layout.Modules();
    ASSERT_EQ(modules.size(), std::size(expected));
    for (std::size_t i = 0; i < modules.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(modules[i].start, expected[i].start);
        EXPECT_EQ(modules[i].end, expected[i].end);
        EXPECT_EQ(modules[i].path, expected[i].path);
        // FindModule by a module's start returns a pointer into Modules() itself.
        EXPECT_EQ(layout.FindModule(expected[i].start), &modules[i]);
    }
    // 0x401000 lies inside the app module but is not its start, so it finds nothing.
    EXPECT_EQ(layout.FindModule(0x401000), nullptr);
}

TEST(MemoryLayoutModules, ExecutableComesFirstThenAscending)
{
    const MemoryLayout layout = MemoryLayout::FromText(kLayoutText);
    std::vector<Address> starts;
    // The module whose path matches the executable comes first and the rest follow in ascending
    // order. A path that matches nothing leaves plain ascending order.
    for (const MapsModule* m : layout.ModulesExecutableFirst("/jit/code")) starts.push_back(m->start);
    EXPECT_EQ(starts, (std::vector<Address>{0x7f0000010000, 0x400000, 0x7f0000000000, 0x7f0000030000, 0x7ffc00001000}));
    starts.clear();
    for (const MapsModule* m : layout.ModulesExecutableFirst("/not/mapped")) starts.push_back(m->start);
    EXPECT_EQ(starts, (std::vector<Address>{0x400000, 0x7f0000000000, 0x7f0000010000, 0x7f0000030000, 0x7ffc00001000}));
}

TEST(MemoryLayoutMappedFileName, NamesFileMappingsOnly)
{
    const MemoryLayout layout = MemoryLayout::FromText(kLayoutText);
    // A name is given for any address in a file mapping, including the shared no-access one at
    // 0x20003000. Pseudo-paths such as [vdso], anonymous memory, the heap and free space give an
    // empty name.
    EXPECT_EQ(layout.MappedFileName(0x20001fff), "/data/my file.bin");
    EXPECT_EQ(layout.MappedFileName(0x20003000), "/data/shared.bin");
    EXPECT_EQ(layout.MappedFileName(0x402000), "/opt/app/bin/app");
    EXPECT_EQ(layout.MappedFileName(0x7ffc00001000), "") << "a pseudo-path names no file";
    EXPECT_EQ(layout.MappedFileName(0x406000), "");
    EXPECT_EQ(layout.MappedFileName(0x1000000), "");
    EXPECT_EQ(layout.MappedFileName(0x408000), "");
    EXPECT_EQ(layout.MappedFileName(0x7ffd00021000), "");
}

// ---- ELF entry points ------------------------------------------------------------------------

TEST(ElfEntry, RelocatesPositionIndependentObjectsAndStaysInsideTheModule)
{
    // A typical position-independent base; the module spans 0x5000 bytes from it.
    constexpr Address kPie = 0x555500000000;
    constexpr Address kPieEnd = kPie + 0x5000;
    struct Case {
        const char* name;
        unsigned char cls;
        std::uint16_t type;
        Address entry;
        bool badMagic;
        Address start;
        Address end;
        Address expected;
    };
    // An ET_DYN entry is added to the module start: 0x1040 gives kPie + 0x1040. An ET_EXEC entry
    // is taken as it stands. The result must be below the end, so 0x4FFF gives kPieEnd - 1 but
    // 0x5000 reaches kPieEnd and gives 0. A sum that wraps, an entry below the module, a 32-bit
    // class, a bad magic and ET_REL all give 0.
    const Case cases[] = {
        {"position independent", ELFCLASS64, ET_DYN, 0x1040, false, kPie, kPieEnd, kPie + 0x1040},
        {"fixed address", ELFCLASS64, ET_EXEC, 0x401020, false, 0x400000, 0x402000, 0x401020},
        {"library without entry", ELFCLASS64, ET_DYN, 0, false, kPie, kPieEnd, 0},
        {"32-bit header", ELFCLASS32, ET_DYN, 0x1040, false, kPie, kPieEnd, 0},
        {"not ELF", ELFCLASS64, ET_DYN, 0x1040, true, kPie, kPieEnd, 0},
        {"relocatable object", ELFCLASS64, ET_REL, 0x1040, false, kPie, kPieEnd, 0},
        // A view of a library's first page: its header's entry lies beyond the view.
        {"entry past a short view", ELFCLASS64, ET_DYN, 0x5000, false, kPie, kPieEnd, 0},
        {"entry on the last byte", ELFCLASS64, ET_DYN, 0x4FFF, false, kPie, kPieEnd, kPieEnd - 1},
        {"fixed entry below the module", ELFCLASS64, ET_EXEC, 0x401020, false, 0x402000, 0x404000, 0},
        {"entry so large it wraps", ELFCLASS64, ET_DYN, ~Address{0} - 0x10, false, kPie, kPieEnd, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Elf64_Ehdr h{};
        std::memcpy(h.e_ident, ELFMAG, SELFMAG);
        // Breaks the second byte of the ELF magic and leaves everything else valid.
        if (c.badMagic) h.e_ident[1] = 'X';
        h.e_ident[EI_CLASS] = c.cls;
        h.e_type = c.type;
        h.e_entry = c.entry;
        EXPECT_EQ(ElfEntryPoint(&h, sizeof h, c.start, c.end), c.expected);
    }
    Elf64_Ehdr h{};
    // A buffer one byte shorter than the header yields 0.
    EXPECT_EQ(ElfEntryPoint(&h, sizeof h - 1, 0x1000, 0x2000), 0u);
}

// ---- the services against the fixture target --------------------------------------------------

std::string RealPath(const char* path)
{
    // Module paths from the services are compared against resolved paths, so symbolic links in the
    // test paths must not matter.
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) != nullptr ? std::string(resolved) : std::string(path);
}

// Each test gets a running fixture and a handle opened on it. The handle answers from the state at
// Open, so a test that changes the target calls Reopen before checking.
class ProcfsServicesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(target.Ready()) << target.Error();
        process = services.Open(target.Pid());
        ASSERT_NE(process, nullptr);
    }
    // Opens a fresh snapshot (the process changed since SetUp).
    void Reopen()
    {
        process = services.Open(target.Pid());
        ASSERT_NE(process, nullptr);
    }
    const test::FixtureLayout& L() const { return target.Layout(); }

    test::FixtureProcess target;
    ProcfsProcessServices services;
    std::unique_ptr<OpenedProcess> process;
};

TEST_F(ProcfsServicesFixture, QueriesTheFixtureRegions)
{
    const std::string file = L().file;
    struct Case {
        const char* name;
        Address address;
        Address allocationBase;
        std::uint32_t allocationProtect;
        Address size;
        std::uint32_t state;
        std::uint32_t protect;
        std::uint32_t type;
        std::string mappedName;
    };
    // The run's first page is reserved and its second page is committed, and both report L().run
    // as their allocation base. The no-access file mapping is committed where the anonymous one is
    // reserved.
    const Case cases[] = {
        {"read-write", L().rw, L().rw, kReadWrite, L().rwSize, kStateCommit, kReadWrite, kTypePrivate, ""},
        {"read-only", L().ro, L().ro, kReadOnly, L().roSize, kStateCommit, kReadOnly, kTypePrivate, ""},
        {"anonymous no access", L().none, L().none, kNoAccess, L().noneSize, kStateReserve, kNoAccess, kTypePrivate,
         ""},
        {"file without access", L().noneFile, L().noneFile, kNoAccess, L().noneFileSize, kStateCommit, kNoAccess,
         kTypeMapped, file},
        {"shared read-only file", L().mapped, L().mapped, kReadOnly, L().mappedSize, kStateCommit, kReadOnly,
         kTypeMapped, file},
        {"reserved page of a run", L().run, L().run, kNoAccess, 0x1000, kStateReserve, kNoAccess, kTypePrivate, ""},
        {"committed page of a run", L().run + 0x1000, L().run, kNoAccess, 0x1000, kStateCommit, kReadWrite,
         kTypePrivate, ""},
        {"above 4 GiB", L().high, L().high, kReadWrite, L().highSize, kStateCommit, kReadWrite, kTypePrivate, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionInfo info;
        ASSERT_TRUE(process->QueryRegion(c.address, info));
        EXPECT_EQ(info.baseAddress, c.address);
        EXPECT_EQ(info.allocationBase, c.allocationBase);
        EXPECT_EQ(info.allocationProtect, c.allocationProtect);
        EXPECT_EQ(info.regionSize, c.size);
        EXPECT_EQ(info.state, c.state);
        EXPECT_EQ(info.protect, c.protect);
        EXPECT_EQ(info.type, c.type);
        // The name is asked one byte inside the region, not at its start.
        EXPECT_EQ(process->MappedFileName(c.address + 1), c.mappedName);
    }
}

TEST_F(ProcfsServicesFixture, QueryInsideARegionCountsFromThatPage)
{
    RegionInfo info;
    ASSERT_TRUE(process->QueryRegion(L().rw + 0x1234, info));
    // L().rw + 0x1234 lies in the second page, so the answer starts at L().rw + 0x1000 and is
    // 0x1000 shorter than the region, while keeping its allocation base.
    EXPECT_EQ(info.baseAddress, L().rw + 0x1000);
    EXPECT_EQ(info.regionSize, L().rwSize - 0x1000);
    EXPECT_EQ(info.allocationBase, L().rw);
}

TEST_F(ProcfsServicesFixture, GapBetweenFixtureRegionsIsFreeUpToTheNextOne)
{
    RegionInfo info;
    ASSERT_TRUE(process->QueryRegion(L().rw + L().rwSize + 5, info));
    EXPECT_EQ(info.baseAddress, L().rw + L().rwSize);
    EXPECT_EQ(info.allocationBase, 0u);
    EXPECT_EQ(info.state, kStateFree);
    // This expects the fixture's read-only region to be the next mapping after the read-write one,
    // with only free space between them.
    EXPECT_EQ(info.regionSize, L().ro - (L().rw + L().rwSize));
}

TEST_F(ProcfsServicesFixture, ReadsTheFixturePatterns)
{
    for (const test::PatternRegion& c : test::PatternRegions(L())) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes(c.size, 0);
        ASSERT_TRUE(process->Read(c.start, bytes.data(), bytes.size()));
        std::size_t wrong = 0;
        // Counting wrong bytes gives one failure per region instead of one per byte.
        for (std::size_t i = 0; i < bytes.size(); ++i) wrong += bytes[i] != c.pattern(i) ? 1 : 0;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(ProcfsServicesFixture, ReadFailsWhenAnyByteIsMissing)
{
    struct Case {
        const char* name;
        Address start;
        Address size;
    };
    // A read fails as a whole if any byte of the range is unreadable, even when the rest lies in a
    // mapped region.
    const Case cases[] = {
        {"no-access region", L().none, 0x1000},
        {"free gap", L().rw + L().rwSize, 0x1000},
        {"running off the end of a region", L().rw + L().rwSize - 0x10, 0x20},
        {"starting in a gap and running into a region", L().ro - 0x10, 0x20},
        {"past the top of user space", kUserSpaceTop, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes(c.size, 0);
        EXPECT_FALSE(process->Read(c.start, bytes.data(), bytes.size()));
    }
}

TEST_F(ProcfsServicesFixture, WriteByteChangesWhatTheTargetSees)
{
    ASSERT_TRUE(process->WriteByte(L().rw + 17, 0xA5));
    EXPECT_EQ(target.Get(L().rw + 17), std::optional<std::uint8_t>(0xA5));
    // A debugger's write reaches read-only pages too, as the classic platform's write of code did.
    ASSERT_TRUE(process->WriteByte(L().ro + 3, 0x5A));
    EXPECT_EQ(target.Get(L().ro + 3), std::optional<std::uint8_t>(0x5A));
    // The last byte of the second page above 4 GiB, to cover addresses wider than 32 bits.
    ASSERT_TRUE(process->WriteByte(L().high + 0x1fff, 0x01));
    EXPECT_EQ(target.Get(L().high + 0x1fff), std::optional<std::uint8_t>(0x01));
}

TEST_F(ProcfsServicesFixture, WriteByteFailsWhereNothingIsMapped)
{
    EXPECT_FALSE(process->WriteByte(L().rw + L().rwSize, 1));
    // This address is far above kUserSpaceTop.
    EXPECT_FALSE(process->WriteByte(0xFFFFFFFFFFFFF000ULL, 1));
}

TEST_F(ProcfsServicesFixture, ExecutableModuleComesFirstWithItsNameAndEntryPoint)
{
    std::vector<Address> handles;
    // Module handles are the modules' start addresses, as ModuleInfo's start confirms below.
    ASSERT_TRUE(process->EnumModules(handles, 1000));
    ASSERT_GE(handles.size(), 3u);  // the executable, the C library, the loader, the vDSO
    std::string path;
    ASSERT_TRUE(process->ModuleFileName(handles[0], path));
    EXPECT_EQ(path, RealPath(test::kFixturePath));
    std::string name;
    ASSERT_TRUE(process->ModuleBaseName(handles[0], name));
    EXPECT_EQ(name, "kx_fixture");
    ModuleInformation info;
    ASSERT_TRUE(process->ModuleInfo(handles[0], info));
    EXPECT_EQ(info.start, handles[0]);
    EXPECT_GT(info.size, 0u);
    EXPECT_GE(info.entryPoint, info.start);
    EXPECT_LT(info.entryPoint, info.start + info.size);
    // The rest ascend.
    EXPECT_TRUE(std::is_sorted(handles.begin() + 1, handles.end()));
    // Every module's regions are images with the module start as allocation base.
    for (const Address h : handles) {
        RegionInfo region;
        ASSERT_TRUE(process->QueryRegion(h, region));
        EXPECT_EQ(region.type, kTypeImage);
        EXPECT_EQ(region.allocationBase, h);
    }
}

TEST_F(ProcfsServicesFixture, EnumModulesStopsAtTheLimit)
{
    std::vector<Address> all;
    ASSERT_TRUE(process->EnumModules(all, 1000));
    std::vector<Address> two;
    // A limit returns the first entries of the full list in the same order.
    ASSERT_TRUE(process->EnumModules(two, 2));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], all[0]);
    EXPECT_EQ(two[1], all[1]);
}

TEST_F(ProcfsServicesFixture, UnknownModuleHandleFails)
{
    std::string text;
    ModuleInformation info;
    // L().rw is mapped but is no module's start, so none of the module calls accept it.
    EXPECT_FALSE(process->ModuleBaseName(L().rw, text));
    EXPECT_FALSE(process->ModuleFileName(L().rw, text));
    EXPECT_FALSE(process->ModuleInfo(L().rw, info));
}

// Searches the first 1000 modules for one whose file name equals path; a failed enumeration counts
// as not found.
bool HasModule(OpenedProcess& process, const std::string& path)
{
    std::vector<Address> handles;
    if (!process.EnumModules(handles, 1000)) return false;
    std::string p;
    for (const Address h : handles) {
        if (process.ModuleFileName(h, p) && p == path) return true;
    }
    return false;
}

TEST_F(ProcfsServicesFixture, TestLibraryIsAModuleWhileLoaded)
{
    const std::string lib = RealPath(test::kTestLibPath);
    EXPECT_FALSE(HasModule(*process, lib));
    ASSERT_TRUE(target.Load().has_value());
    // The library loaded after the handle was opened, so only a new handle sees it; the same
    // applies after Unload.
    Reopen();
    EXPECT_TRUE(HasModule(*process, lib));
    std::vector<SnapshotModule> snapshot;
    // SnapshotModules works from the process id, not the handle.
    ASSERT_TRUE(services.SnapshotModules(target.Pid(), snapshot));
    EXPECT_TRUE(std::any_of(snapshot.begin(), snapshot.end(), [&](auto& m) { return m.path == lib; }));
    ASSERT_TRUE(target.Unload());
    Reopen();
    EXPECT_FALSE(HasModule(*process, lib));
}

TEST_F(ProcfsServicesFixture, SnapshotModulesMatchTheOpenedProcess)
{
    std::vector<Address> handles;
    ASSERT_TRUE(process->EnumModules(handles, 1000));
    std::vector<SnapshotModule> snapshot;
    ASSERT_TRUE(services.SnapshotModules(target.Pid(), snapshot));
    // The snapshot must list the same modules in the same order as EnumModules, field for field.
    ASSERT_EQ(snapshot.size(), handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
        ModuleInformation info;
        std::string path;
        ASSERT_TRUE(process->ModuleInfo(handles[i], info));
        ASSERT_TRUE(process->ModuleFileName(handles[i], path));
        EXPECT_EQ(snapshot[i].moduleHandle, handles[i]);
        EXPECT_EQ(snapshot[i].start, info.start);
        EXPECT_EQ(snapshot[i].size, info.size);
        EXPECT_EQ(snapshot[i].path, path);
    }
}

TEST_F(ProcfsServicesFixture, ProcessListsHoldTheFixture)
{
    std::vector<ProcessId> ids;
    ASSERT_TRUE(services.EnumProcessIds(ids, 100000));
    EXPECT_NE(std::find(ids.begin(), ids.end(), target.Pid()), ids.end());
    std::vector<ProcessId> one;
    // A limit of 1 cuts the list to exactly one id.
    ASSERT_TRUE(services.EnumProcessIds(one, 1));
    EXPECT_EQ(one.size(), 1u);

    std::vector<SnapshotProcess> processes;
    ASSERT_TRUE(services.SnapshotProcesses(processes));
    const auto it = std::find_if(processes.begin(), processes.end(),
                                 [&](const SnapshotProcess& p) { return p.processId == target.Pid(); });
    ASSERT_NE(it, processes.end());
    // exeFile holds the executable's base name, not its full path.
    EXPECT_EQ(it->exeFile, "kx_fixture");
}

TEST_F(ProcfsServicesFixture, HandleFailsToReadOnceTheProcessIsGone)
{
    ASSERT_TRUE(target.Exit());
    std::uint8_t byte = 0;
    EXPECT_FALSE(process->Read(L().rw, &byte, 1));
    EXPECT_FALSE(process->WriteByte(L().rw, 1));
    // After the fixture exits, the old handle fails both reads and writes, and new opens and
    // snapshots of the process id fail too.
    EXPECT_EQ(services.Open(target.Pid()), nullptr);
    std::vector<SnapshotModule> modules;
    EXPECT_FALSE(services.SnapshotModules(target.Pid(), modules));
}

TEST(ProcfsServices, OpenOfAProcessThatDoesNotExistFails)
{
    ProcfsProcessServices services;
    EXPECT_EQ(services.Open(0), nullptr);
    // Above the kernel's largest pid (4194304).
    EXPECT_EQ(services.Open(0x7FFFFFF0), nullptr);
    // No window belongs to this name, and the answer for that is 0.
    EXPECT_EQ(services.FindWindowProcess("anything"), 0u);
}

}  // namespace
}  // namespace kx
