/*
 * Tests the text formatters for memory map entries. FormatRegionLine and FormatModuleLine write
 * one line per region or module, with the address range padded to a given digit count.
 * FormatPropertyRow yields a name and value for each property row of a region. Region builds a
 * committed entry whose allocation base equals its base address.
 */
#include "document/Descriptions.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// The state is always committed and allocationBase always equals base; the file name defaults to
// empty.
RegionEntry Region(Address base, Address size, std::uint32_t type, std::uint32_t protect, const char* file = "")
{
    RegionEntry r;
    r.baseAddress = base;
    r.allocationBase = base;
    r.size = size;
    r.type = type;
    r.state = region::kStateCommit;
    r.protect = protect;
    r.mappedFileName.Set(file);
    return r;
}

struct RegionLineCase {
    const char* name;
    RegionEntry region;
    int digits;
    const char* expected;
};

class RegionLineTest : public ::testing::TestWithParam<RegionLineCase> {};

TEST_P(RegionLineTest, FormatsRangeTypeProtectionAndFile)
{
    // Starting from "stale" shows the formatter replaces the text rather than appending to it.
    std::string text = "stale";
    FormatRegionLine(GetParam().region, text, GetParam().digits);
    EXPECT_EQ(text, GetParam().expected);
}

// The end is base+size-1 in the given digits, e.g. 0x7F0012340000+0x21000-1 = 7F0012360FFF. The
// size shows at least eight digits, and more when needed, as with 100000000. The type word is
// padded to seven characters, or dashes when unknown. Each protection word is followed by a blank,
// in table order: ReadWrite before Guard, Guard before NoAccess before NoCache. Both write-copy
// bits print WriteCopy twice, and unknown bits add nothing. A file name is appended as
// [MappedFile:...] with no blank after it.
INSTANTIATE_TEST_SUITE_P(
    Lines, RegionLineTest,
    ::testing::Values(RegionLineCase{"PrivateReadWritePageEndsWithBlank", Region(0x10000, 0x1000, 0x20000, 0x04), 8,
                                     "00010000-00010FFF (00001000) Private ReadWrite "},
                      RegionLineCase{"MappedReadOnlyWithFileEndsWithBracket",
                                     Region(0x400000, 0x2000, 0x40000, 0x02, "/tmp/data.bin"), 8,
                                     "00400000-00401FFF (00002000) Mapped  ReadOnly [MappedFile:/tmp/data.bin]"},
                      RegionLineCase{"MappedWithoutFileEndsWithProtection", Region(0x400000, 0x1000, 0x40000, 0x02), 8,
                                     "00400000-00400FFF (00001000) Mapped  ReadOnly "},
                      RegionLineCase{"ImageExecuteRead", Region(0x401000, 0x1000, 0x1000000, 0x20), 8,
                                     "00401000-00401FFF (00001000) Image   ExecuteRead "},
                      RegionLineCase{"ProtectZeroGivesOnlyTypeWord", Region(0x1000, 0x1000, 0x20000, 0), 8,
                                     "00001000-00001FFF (00001000) Private "},
                      RegionLineCase{"ProtectZeroKeepsFileName", Region(0x1000, 0x1000, 0x40000, 0, "f"), 8,
                                     "00001000-00001FFF (00001000) Mapped  [MappedFile:f]"},
                      RegionLineCase{"ReadWriteGuardInTableOrder", Region(0x1000, 0x1000, 0x20000, 0x104), 8,
                                     "00001000-00001FFF (00001000) Private ReadWrite Guard "},
                      RegionLineCase{"ExecuteWriteCopyShowsWriteCopyOnce", Region(0x1000, 0x1000, 0x1000000, 0x80), 8,
                                     "00001000-00001FFF (00001000) Image   WriteCopy "},
                      RegionLineCase{"BothWriteCopyBitsShowTwice", Region(0x1000, 0x1000, 0x1000000, 0x88), 8,
                                     "00001000-00001FFF (00001000) Image   WriteCopy WriteCopy "},
                      RegionLineCase{"NoAccessAfterGuardThenNoCache", Region(0x1000, 0x1000, 0x20000, 0x301), 8,
                                     "00001000-00001FFF (00001000) Private Guard NoAccess NoCache "},
                      RegionLineCase{"UnknownTypeGivesDashes", Region(0x1000, 0x1000, 0x12345, 0x04), 8,
                                     "00001000-00001FFF (00001000) ------- ReadWrite "},
                      RegionLineCase{"UnknownProtectBitsAddNothing", Region(0x1000, 0x1000, 0x20000, 0x400), 8,
                                     "00001000-00001FFF (00001000) Private "},
                      RegionLineCase{"TwelveDigitsForWideAddresses", Region(0x7F0012340000, 0x21000, 0x20000, 0x04), 12,
                                     "7F0012340000-7F0012360FFF (00021000) Private ReadWrite "},
                      RegionLineCase{"SizeWiderThanEightDigitsShownInFull",
                                     Region(0x500000000, 0x100000000, 0x20000, 0x04), 12,
                                     "000500000000-0005FFFFFFFF (100000000) Private ReadWrite "}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct ModuleLineCase {
    const char* name;
    Address start;
    Address size;
    int digits;
    const char* expected;
};

class ModuleLineTest : public ::testing::TestWithParam<ModuleLineCase> {};

TEST_P(ModuleLineTest, FormatsRangeSizeAndPath)
{
    // Only start, size and digit count vary; the path is the same for every case.
    ModuleEntry m;
    m.start = GetParam().start;
    m.size = GetParam().size;
    m.path.Set("/usr/lib/libc.so.6");
    std::string text;
    FormatModuleLine(m, text, GetParam().digits);
    EXPECT_EQ(text, GetParam().expected);
}

// The end is start+size-1 and wraps on size zero. At start 0 it becomes all F in the chosen
// digits, and at 0x1000 it becomes 0x0FFF, below the start. The size still prints in eight digits.
INSTANTIATE_TEST_SUITE_P(Lines, ModuleLineTest,
                         ::testing::Values(ModuleLineCase{"Plain", 0x10000000, 0x5000, 8,
                                                          "10000000-10004FFF (00005000) /usr/lib/libc.so.6"},
                                           ModuleLineCase{"SizeZeroAtZeroWrapsToAllF", 0, 0, 8,
                                                          "00000000-FFFFFFFF (00000000) /usr/lib/libc.so.6"},
                                           ModuleLineCase{"SizeZeroWrapsInTwelveDigits", 0, 0, 12,
                                                          "000000000000-FFFFFFFFFFFF (00000000) /usr/lib/libc.so.6"},
                                           ModuleLineCase{"SizeZeroEndsOneBelowStart", 0x1000, 0, 8,
                                                          "00001000-00000FFF (00000000) /usr/lib/libc.so.6"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(PropertyRows, EightRowsWithNamesAndValuesThenNone)
{
    // RegionSize is shown in hex and then in decimal: 0x80001000 = 2^31 + 4096 = 2147487744. The
    // other numeric rows are eight-digit hex, and MappingFileName is empty because the region has
    // no file.
    RegionEntry r = Region(0x10000, 0x80001000, 0x20000, 0x04);
    r.allocationBase = 0xF000;
    r.allocationProtect = 0x40;
    const struct {
        const char* name;
        const char* value;
    } expected[] = {
        {"BaseAddress", "00010000"},
        {"AllocationBase", "0000F000"},
        {"AllocationProtect", "00000040"},
        {"RegionSize", "80001000(2147487744)"},
        {"State", "00001000"},
        {"Protect", "00000004"},
        {"Type", "00020000"},
        {"MappingFileName", ""},
    };
    // Rows 0 through kPropertyRowCount-1 each succeed. A row at the count or at -1 returns false
    // and leaves both outputs as they were.
    for (int row = 0; row < kPropertyRowCount; ++row) {
        std::string name;
        std::string value;
        ASSERT_TRUE(FormatPropertyRow(r, row, name, value)) << row;
        EXPECT_EQ(name, expected[row].name);
        EXPECT_EQ(value, expected[row].value);
    }
    std::string name = "keep";
    std::string value = "keep";
    EXPECT_FALSE(FormatPropertyRow(r, kPropertyRowCount, name, value));
    EXPECT_FALSE(FormatPropertyRow(r, -1, name, value));
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(value, "keep");
}

TEST(PropertyRows, AddressesUseTheSourceDigits)
{
    const RegionEntry r = Region(0x7FFD12345000, 0x1000, 0x20000, 0x04);
    std::string name;
    std::string value;
    // The fifth argument sets the address digits; the calls above, made without it, came out in
    // eight digits.
    ASSERT_TRUE(FormatPropertyRow(r, 0, name, value, 12));
    EXPECT_EQ(value, "7FFD12345000");
}

}  // namespace
}  // namespace kx
