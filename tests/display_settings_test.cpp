/*
 * Tests the display-settings logic. It covers the combo lists for bytes per line and for the
 * shift, the apply functions that write a chosen value into a ViewState, and the columns command.
 * Each test starts from a fixture: a 4 KiB dump window at 0x10000, laid out by OnResize and then
 * UpdateLayout. The tests then check how line count, scroll positions and scroll ranges follow the
 * change.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dumpview/DisplaySettings.h"
#include "dumpview/DumpScroll.h"
#include "dumpview/ViewState.h"
#include "memory/DumpBuffer.h"

namespace kx {
namespace {

// A 4 KiB window in a client of 800 x 120 pixels (10 rows), laid out with the defaults.
struct SettingsFixture {
    DumpBuffer dump;
    ViewState state;
    DumpContext context;

    // The buffer gets a length after Allocate, and the context points at it before OnResize and
    // UpdateLayout read it.
    SettingsFixture()
    {
        EXPECT_TRUE(dump.current.Allocate(0x1000));
        dump.current.SetLength(0x1000);
        context.dump = &dump;
        context.dumpAddress = 0x10000;
        context.clientWidth = 800;
        context.clientHeight = 132;
        // UpdateLayout's result is discarded; the fixture only needs the scroll ranges it leaves
        // in state.
        OnResize(state, context);
        (void)UpdateLayout(state, context, true);
    }
};

TEST(DisplaySettings, LineBytesListOffers8To128WithTheCurrentValueSelected)
{
    const ComboList list = LineBytesList(16);
    // Values 8 through 128 inclusive: 128 - 8 + 1 = 121 items, each shown in decimal.
    ASSERT_EQ(list.items.size(), 121u);
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        EXPECT_EQ(list.items[i].value, 8 + i);
        EXPECT_EQ(list.items[i].text, std::to_string(8 + i));
    }
    // Item i holds 8 + i, so a current value of 16 selects index 8.
    EXPECT_EQ(list.items[static_cast<std::size_t>(list.selected)].value, 16u);
    EXPECT_EQ(list.Chosen(), 16u);
    EXPECT_EQ(LineBytesList(128).Chosen(), 128u);
}

// ShiftBytesList(B, current) offers 0 to B - 1, so B items. A current value inside that range is
// selected.
TEST(DisplaySettings, ShiftBytesListOffersZeroToBelowBytesPerLine)
{
    struct Case {
        std::uint32_t bytesPerLine;
        std::uint32_t current;
        std::size_t items;
        std::uint32_t chosen;
    };
    const Case cases[] = {{16, 0, 16, 0}, {16, 15, 16, 15}, {8, 3, 8, 3}, {128, 100, 128, 100}};
    for (const Case& c : cases) {
        const ComboList list = ShiftBytesList(c.bytesPerLine, c.current);
        ASSERT_EQ(list.items.size(), c.items);
        EXPECT_EQ(list.items.front().value, 0u);
        EXPECT_EQ(list.items.back().value, c.bytesPerLine - 1);
        EXPECT_EQ(list.items.back().text, std::to_string(c.bytesPerLine - 1));
        EXPECT_EQ(list.Chosen(), c.chosen);
    }
}

// A current value not in the list leaves selected at 0. Chosen then returns the first item: 8 for
// line bytes, 0 for the shift.
TEST(DisplaySettings, ComboWithoutTheCurrentValueSelectsTheFirstItem)
{
    EXPECT_EQ(LineBytesList(200).selected, 0);
    EXPECT_EQ(LineBytesList(4).Chosen(), 8u);
    EXPECT_EQ(ShiftBytesList(8, 12).Chosen(), 0u);
}

TEST(DisplaySettings, NewBytesPerLineReturnsToTheTopAndWidensTheContent)
{
    SettingsFixture f;
    SetScrollLine(f.state, 100);
    ComboList list = LineBytesList(GetBytesPerLine(f.state));
    // Index 24 holds 8 + 24 = 32.
    list.selected = 32 - 8;
    EXPECT_TRUE(ApplyLineBytesDialog(f.state, f.context, list).repaint);

    EXPECT_EQ(f.state.bytesPerLine, 32u);
    EXPECT_EQ(f.state.scrollLine, 0u);
    // 0x1000 / 32 = 128, plus one gives the 129 lines expected.
    EXPECT_EQ(f.state.lineCount, 0x1000u / 32 + 1);
    // 129 lines less 10 visible rows gives a vertical maximum of 119.
    EXPECT_EQ(f.state.vScroll.max, 129 - 10);
    // W for 32 bytes and all columns: 605, 863, 1402, 2208.
    EXPECT_TRUE(f.state.hScroll.shown);
    // Content 2208 wide in an 800-pixel client leaves 1408 to scroll.
    EXPECT_EQ(f.state.hScroll.max, 2208 - 800);
}

TEST(DisplaySettings, ShiftStaysBelowANewBytesPerLine)
{
    struct Case {
        std::uint32_t shift;
        std::uint32_t bytesPerLine;
        std::uint32_t expected;
    };
    // At or beyond the new B the shift keeps its place modulo B; below it, it stays.
    const Case cases[] = {{20, 16, 4}, {15, 8, 7}, {16, 8, 0}, {3, 32, 3}, {0, 8, 0}, {127, 8, 7}};
    for (const Case& c : cases) {
        SettingsFixture f;
        f.state.bytesPerLine = 128;
        f.state.shiftBytes = c.shift;
        (void)SetBytesPerLine(f.state, f.context, c.bytesPerLine);
        EXPECT_EQ(f.state.shiftBytes, c.expected) << "S " << c.shift << " B " << c.bytesPerLine;
        EXPECT_LT(f.state.shiftBytes, f.state.bytesPerLine);
    }
}

TEST(DisplaySettings, NewShiftKeepsTheScrollPosition)
{
    for (const std::uint32_t line : {0u, 5u}) {
        SettingsFixture f;
        SetScrollLine(f.state, line);
        ComboList list = ShiftBytesList(GetBytesPerLine(f.state), GetShiftBytes(f.state));
        // Shift items start at 0, so index 3 is the value 3.
        list.selected = 3;
        EXPECT_TRUE(ApplyShiftBytesDialog(f.state, f.context, list).repaint);
        EXPECT_EQ(f.state.shiftBytes, 3u);
        EXPECT_EQ(f.state.scrollLine, line);
    }
}

// Dropping the character column takes its width out of the horizontal range: 341 becomes 216. H
// returns to 0, while the scroll line stays at 7.
TEST(DisplaySettings, ChangedColumnsResetHAndTheHorizontalRange)
{
    SettingsFixture f;
    ASSERT_EQ(f.state.hScroll.max, 1141 - 800);
    SetScrollX(f.state, 200);
    SetScrollLine(f.state, 7);

    ColumnFlags flags = GetColumns(f.state);
    flags.character = false;
    EXPECT_TRUE(SetColumns(f.state, f.context, flags).repaint);
    EXPECT_FALSE(f.state.showChar);
    EXPECT_EQ(f.state.scrollX, 0);
    // The character column is (100 * 16 - 100) / 12 = 125 px wide.
    EXPECT_EQ(f.state.hScroll.max, 1141 - 125 - 800);
    EXPECT_EQ(f.state.scrollLine, 7u);
}

// OpenColumnsDialog(true, state) yields the current flags, which are all on here. Applying them
// unchanged asks for no repaint and leaves scrollX at 200.
TEST(DisplaySettings, UnchangedColumnsRepaintNothingAndKeepH)
{
    SettingsFixture f;
    SetScrollX(f.state, 200);
    const std::optional<ColumnFlags> opened = OpenColumnsDialog(true, f.state);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, (ColumnFlags{true, true, true, true}));
    EXPECT_FALSE(SetColumns(f.state, f.context, *opened).repaint);
    EXPECT_EQ(f.state.scrollX, 200);
}

// With every flag off, the content fits the 800-pixel client, so no horizontal bar is shown.
// GetColumns reads the four flags back as off.
TEST(DisplaySettings, AllColumnsOffLeavesOnlyTheAddressColumn)
{
    SettingsFixture f;
    EXPECT_TRUE(SetColumns(f.state, f.context, {false, false, false, false}).repaint);
    EXPECT_FALSE(f.state.hScroll.shown);
    const ColumnFlags flags = GetColumns(f.state);
    EXPECT_EQ(flags, (ColumnFlags{false, false, false, false}));
}

// Passing false as the first argument yields no flags at all.
TEST(DisplaySettings, ColumnCommandNeedsADocument)
{
    const ViewState state;
    EXPECT_FALSE(OpenColumnsDialog(false, state).has_value());
}

}  // namespace
}  // namespace kx
