// The inspector's rows at a cursor, where the pointer row points, what Enter in an editor does
// and where following a pointer goes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/InspectStrings.h"
#include "inspect/Inspector.h"
#include "inspect/PointerTarget.h"
#include "support/MapEntries.h"

namespace kx {
namespace {

// Region builds a test region and sets its protection, which the pointer row prints as three
// letters after the region's base.
RegionEntry Region(Address base, Address size, std::uint32_t protect)
{
    RegionEntry r = test::RegionAt(base, size);
    r.protect = protect;
    return r;
}

// There are two regions at 0x400000..0x403000 (read-execute, then read-only), a read-write region
// of 0x3000 bytes at 0x10000000, and a no-access region high up. The gaps between them give the
// probes addresses where nothing is mapped.
class InspectorRows : public ::testing::Test {
protected:
    std::vector<RegionEntry> regions{Region(0x400000, 0x1000, region::kExecuteRead),
                                     Region(0x401000, 0x2000, region::kReadOnly),
                                     Region(0x10000000, 0x3000, region::kReadWrite),
                                     Region(0x7F0000000000, 0x1000, region::kNoAccess)};
    // The module spans both regions at 0x400000. A target inside it is named by the part of the
    // path after the last '/' plus a hex offset, and that takes the place of the region form.
    std::vector<ModuleEntry> modules{test::ModuleAt(0x400000, 0x3000, "/usr/bin/kx fixture")};
};

TEST_F(InspectorRows, ThePointerRowSaysWhereItsValuePoints)
{
    struct Case {
        Address target;
        std::string where;
        bool somewhere;
    };
    // Offsets print in hex without leading zeros, and regions print their base as 12 hex digits
    // followed by the protection. 0x403000 and 0x10003000 are each one byte past their mapping's
    // end.
    const Case cases[] = {
        {0x400000, "kx fixture+0", true},
        {0x402FFF, "kx fixture+2FFF", true},
        {0x403000, "nothing mapped", false},  // one past the module and its last region
        {0x10000000, "region 000010000000 rw-", true},
        {0x10002FFF, "region 000010000000 rw-", true},
        {0x10003000, "nothing mapped", false},
        {0x7F0000000010, "region 7F0000000000 ---", true},
        {0, "nothing mapped", false},
        {~Address{0}, "nothing mapped", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.target);
        std::uint8_t bytes[8];
        // The target is stored least significant byte first, so the pointer row decodes it back as
        // the target.
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(c.target >> (8 * i));
        const std::vector<InspectorRow> rows =
            InspectRows(InspectorInput{bytes, InspectOptions{}, regions, modules, 12});
        // Index 10 is the pointer row, because int8 through double take indices 0 to 9 in the type
        // table's order.
        const InspectorRow& pointer = rows[10];
        ASSERT_EQ(pointer.type->name, "pointer");
        EXPECT_EQ(pointer.where, c.where);
        EXPECT_EQ(pointer.pointsSomewhere, c.somewhere);
        // RowText joins the value and the place with " -> ".
        EXPECT_EQ(RowText(pointer), pointer.value.text + " -> " + c.where);
        // No other row names a target.
        for (const InspectorRow& row : rows) {
            if (&row == &pointer) continue;
            EXPECT_TRUE(row.where.empty()) << row.type->name;
        }
    }
}

// For 0 to 3 bytes, a row is available only if its type's size fits in them. For example, with n =
// 2, int8 and int16 fit but int32 shows "-".
TEST_F(InspectorRows, RowsThatNeedMoreBytesThanRemainShowADash)
{
    const std::uint8_t bytes[3] = {0x41, 0x42, 0x43};
    for (std::size_t n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const auto rows =
            InspectRows(InspectorInput{std::span<const std::uint8_t>(bytes, n), InspectOptions{}, regions, modules, 12});
        for (const InspectorRow& row : rows) {
            const bool fits = row.type->Size(InspectOptions{}) <= n;
            EXPECT_EQ(row.value.available, fits) << row.type->name;
            if (!fits) {
                EXPECT_EQ(RowText(row), "-") << row.type->name;
            }
        }
    }
}

// There are 2000 regions that cycle through sizes of 0x1000, 0x2000 and 0x3000 bytes, with a
// 0x2000 gap after every fifth region starting with the first. Each region is probed one byte
// either side of both its edges, plus 0, 0xFFFF, the end of the last region and the top of the
// address space. FindRegionHolding must return the same pointer as a linear scan, including null
// in the gaps.
TEST(PointerTarget, TheBinarySearchFindsWhatALinearOneFinds)
{
    // Mappings of several sizes, with gaps between some of them; every edge is probed.
    std::vector<RegionEntry> regions;
    Address at = 0x10000;
    for (int i = 0; i < 2000; ++i) {
        regions.push_back(Region(at, 0x1000 * (1 + i % 3), region::kReadWrite));
        at += regions.back().size + (i % 5 == 0 ? 0x2000 : 0);
    }
    std::vector<Address> probes{0, 0xFFFF, at, ~Address{0}};
    for (const RegionEntry& r : regions) {
        for (const Address p : {r.baseAddress - 1, r.baseAddress, r.baseAddress + r.size - 1, r.baseAddress + r.size})
            probes.push_back(p);
    }
    for (const Address probe : probes) {
        const RegionEntry* linear = nullptr;
        for (const RegionEntry& r : regions) {
            // The test is written as `probe - base < size` rather than `probe < base + size`, so
            // the sum cannot wrap for a region near the top of the address space.
            if (probe >= r.baseAddress && probe - r.baseAddress < r.size) linear = &r;
        }
        ASSERT_EQ(FindRegionHolding(regions, probe), linear) << std::hex << probe;
    }
}

// Write-copy reads the same as read-write, and the letters give read, write and execute in that
// order.
TEST(PointerTarget, ProtectionsReadAsThreeLetters)
{
    EXPECT_EQ(ProtectionLetters(region::kNoAccess), "---");
    EXPECT_EQ(ProtectionLetters(region::kReadOnly), "r--");
    EXPECT_EQ(ProtectionLetters(region::kReadWrite), "rw-");
    EXPECT_EQ(ProtectionLetters(region::kWriteCopy), "rw-");
    EXPECT_EQ(ProtectionLetters(region::kExecute), "--x");
    EXPECT_EQ(ProtectionLetters(region::kExecuteRead), "r-x");
    EXPECT_EQ(ProtectionLetters(region::kExecuteReadWrite), "rwx");
}

// The int32 row reads 0x2A as 42, and the UTF-8 row reads the same first byte as '*'. Typing the
// value already there gives Unchanged with no message. Room is the number of bytes left in the
// window at the cursor: "-1" needs 4 and the emoji needs 4, so a room of 3 refuses both with
// kEditPastWindow.
TEST_F(InspectorRows, EnterInAnEditorWritesOnlyAValueThatFits)
{
    const std::uint8_t bytes[8] = {0x2A, 0, 0, 0, 0xE3, 0x81, 0x82, 0};
    const auto rows = InspectRows(InspectorInput{bytes, InspectOptions{}, regions, modules, 12});
    const InspectorRow& int32 = rows[4];
    const InspectorRow& utf8 = rows[12];
    ASSERT_EQ(int32.type->name, "int32");
    ASSERT_EQ(utf8.type->name, "UTF-8");
    struct Case {
        const InspectorRow* row;
        std::string typed;
        Address room;
        EditOutcome outcome;
        int message;
        std::vector<std::uint8_t> written;
    };
    const Case cases[] = {
        {&int32, "42", 8, EditOutcome::Unchanged, 0, {}},
        {&int32, "-1", 8, EditOutcome::Write, 0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {&int32, "-1", 4, EditOutcome::Write, 0, {0xFF, 0xFF, 0xFF, 0xFF}},  // exactly the room
        {&int32, "-1", 3, EditOutcome::Refused, inspect_sid::kEditPastWindow, {}},
        {&int32, "4294967296", 8, EditOutcome::Refused, inspect_sid::kEditOutOfRange, {}},
        {&int32, "forty", 8, EditOutcome::Refused, inspect_sid::kEditNotANumber, {}},
        {&utf8, "+", 8, EditOutcome::Write, 0, {0x2B}},
        {&utf8, "*", 8, EditOutcome::Unchanged, 0, {}},
        {&utf8, "😀", 3, EditOutcome::Refused, inspect_sid::kEditPastWindow, {}},
        {&utf8, "ab", 8, EditOutcome::Refused, inspect_sid::kEditNotOneCharacter, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row->type->name << " '" << c.typed << "' room " << c.room);
        const EditDecision d = DecideEdit(*c.row, c.typed, InspectOptions{}, c.room);
        EXPECT_EQ(d.outcome, c.outcome);
        EXPECT_EQ(d.messageId, c.message);
        if (c.outcome != EditOutcome::Write) continue;
        // The bytes to write are compared as 16-bit values, so the expected bytes are widened to
        // match.
        const std::vector<std::uint16_t> values = WriteValuesOf(d.bytes);
        EXPECT_EQ(std::vector<std::uint16_t>(c.written.begin(), c.written.end()), values);
    }
    // A row without its bytes opens no editor: Enter there writes nothing.
    InspectorRow dash = int32;
    dash.value = Decoded{};
    EXPECT_EQ(DecideEdit(dash, "1", InspectOptions{}, 8).outcome, EditOutcome::Refused);
}

// The window is 0x3000 bytes at 0x10000000. A target inside it scrolls there. A target outside it
// but inside a listed region opens that region at its base, so 0x401234 opens 0x401000. Anything
// else is refused, including the window's one-past-end address, because no listed region holds it.
// The decision always echoes the target.
TEST_F(InspectorRows, FollowingAPointerStaysInTheWindowOpensItsRegionOrIsRefused)
{
    const Address window = 0x10000000;
    const Address length = 0x3000;
    struct Case {
        Address target;
        FollowAction action;
        Address base;
    };
    const Case cases[] = {
        {0x10000000, FollowAction::ScrollInWindow, 0x10000000},
        {0x10002FFF, FollowAction::ScrollInWindow, 0x10000000},
        {0x401234, FollowAction::OpenRegion, 0x401000},
        {0x7F0000000FFF, FollowAction::OpenRegion, 0x7F0000000000},
        {0x10003000, FollowAction::Refuse, 0},  // the window's end is no byte of it
        {0x500000, FollowAction::Refuse, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.target);
        const FollowDecision d = DecideFollow(c.target, window, length, regions);
        EXPECT_EQ(d.action, c.action);
        EXPECT_EQ(d.target, c.target);
        if (c.action != FollowAction::Refuse) {
            EXPECT_EQ(d.regionBase, c.base);
        }
    }
}

}  // namespace
}  // namespace kx
