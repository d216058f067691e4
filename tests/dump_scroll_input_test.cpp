/*
 * Drives the dump view's scrolling through keys and wheel deltas. ScrollForKey and ScrollForWheel
 * turn input into a ScrollCommand, and ApplyScroll applies it to the ViewState. Each test builds a
 * fresh InputFixture, sets the start position with SetScrollLine and SetScrollX, and checks
 * scrollLine, scrollX and whether a repaint is requested.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "dumpview/DumpScroll.h"
#include "dumpview/ViewState.h"
#include "memory/DumpBuffer.h"

namespace kx {
namespace {

// 0x3000 bytes at 16 a line in a client of 300 x 132 (ten whole rows): vertical range 0 .. 759.
struct InputFixture {
    DumpBuffer dump;
    ViewState state;
    DumpContext context;

    // OnResize must run before UpdateLayout so that the visible line count and the scroll bar
    // ranges are set from the client size.
    InputFixture()
    {
        EXPECT_TRUE(dump.current.Allocate(0x3000));
        dump.current.SetLength(0x3000);
        context.dump = &dump;
        context.clientWidth = 300;
        context.clientHeight = 132;
        // A height of 132 leaves 132 - 12 = 120 px below the header, which is 10 whole rows.
        OnResize(state, context);
        (void)UpdateLayout(state, context, true);
    }
};

TEST(DumpScrollInput, KeysMoveTheViewThroughTheBarsRequests)
{
    InputFixture probe;
    const std::int32_t lastLine = probe.state.vScroll.max;
    const std::int32_t rightEdge = probe.state.hScroll.max;
    // 0x3000 / 16 = 768 lines, plus one, less the 10 visible rows gives 759.
    ASSERT_EQ(lastLine, 0x3000 / 16 + 1 - 10);
    ASSERT_GT(rightEdge, 0);
    const struct {
        const char* name;
        ViewKey key;
        std::int32_t startLine;
        std::int32_t startX;
        std::int32_t line;
        std::int32_t x;
    } cases[] = {
        {"down a line", ViewKey::Down, 5, 0, 6, 0},
        {"up a line", ViewKey::Up, 5, 0, 4, 0},
        {"up at the first line stays", ViewKey::Up, 0, 0, 0, 0},
        {"page down is a screen less one line", ViewKey::PageDown, 5, 0, 14, 0},
        {"page up is a screen less one line", ViewKey::PageUp, 15, 0, 6, 0},
        {"page up near the top stops at 0", ViewKey::PageUp, 4, 0, 0, 0},
        {"page down near the end stops at the last line", ViewKey::PageDown, lastLine - 3, 0, lastLine, 0},
        {"first line", ViewKey::FirstLine, 300, 7, 0, 7},
        {"last line", ViewKey::LastLine, 3, 7, lastLine, 7},
        {"home: the left edge", ViewKey::Home, 12, 40, 12, 0},
        {"end: the right edge", ViewKey::End, 12, 0, 12, rightEdge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f;
        SetScrollLine(f.state, c.startLine);
        SetScrollX(f.state, c.startX);
        // The page size is taken from visibleLines: 10 rows give a 9-line page, so 5 becomes 14
        // and 15 becomes 6, clamped to 0 and lastLine.
        const ViewResult result = ApplyScroll(f.state, ScrollForKey(c.key, f.state.visibleLines));
        EXPECT_EQ(f.state.scrollLine, static_cast<std::uint32_t>(c.line));
        EXPECT_EQ(f.state.scrollX, c.x);
        EXPECT_EQ(result.repaint, c.line != 0 || c.startLine != 0 || c.key != ViewKey::Up)
            << "line up at 0 is ignored, as on the bar";
    }
}

TEST(DumpScrollInput, APageKeepsTheEdgeRowInSightWhateverTheHeight)
{
    const struct {
        std::int32_t height;
        std::int32_t page;
    } cases[] = {{132, 9}, {300, 23}, {48, 2}, {36, 1}, {24, 1}};
    // The page is (height - 12) / 12 rows less one, but at least one: 300 gives 24 - 1 = 23, 48
    // gives 2, and both 36 and 24 give 1.
    for (const auto& c : cases) {
        InputFixture f;
        f.context.clientHeight = c.height;
        OnResize(f.state, f.context);
        SetScrollLine(f.state, 100);
        (void)ApplyScroll(f.state, ScrollForKey(ViewKey::PageDown, f.state.visibleLines));
        EXPECT_EQ(f.state.scrollLine, 100u + static_cast<std::uint32_t>(c.page)) << "H = " << c.height;
        (void)ApplyScroll(f.state, ScrollForKey(ViewKey::PageUp, f.state.visibleLines));
        EXPECT_EQ(f.state.scrollLine, 100u) << "H = " << c.height;
    }
}

TEST(DumpScrollInput, AWheelNotchIsThreeLinesAndSidewaysThreePages)
{
    const struct {
        const char* name;
        std::int32_t delta;
        bool sideways;
        std::int32_t line;
        std::int32_t x;
    } cases[] = {
        {"a notch towards the user", -120, false, 23, 50},
        {"a notch away from the user", 120, false, 17, 50},
        {"two notches in one event", -240, false, 26, 50},
        {"half a notch does nothing yet", -60, false, 20, 50},
        {"sideways right", -120, true, 20, 80},
        {"sideways left", 120, true, 20, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f;
        SetScrollLine(f.state, 20);
        SetScrollX(f.state, 50);
        std::int32_t remainder = 0;
        // Each 120 of delta is one notch, which scrolls kWheelLines lines: -120 moves from 20 to
        // 23. Sideways notches move scrollX by 30 from 50 in these cases. A half notch gives no
        // command.
        if (const auto command = ScrollForWheel(remainder, c.delta, c.sideways)) {
            (void)ApplyScroll(f.state, *command);
        }
        EXPECT_EQ(f.state.scrollLine, static_cast<std::uint32_t>(c.line));
        EXPECT_EQ(f.state.scrollX, c.x);
    }
}

TEST(DumpScrollInput, FineWheelDeltasAddUpToANotchAndATurnBackDropsThem)
{
    std::int32_t remainder = 0;
    // Deltas build up in remainder until they reach a notch: three steps of -40 make one, and
    // remainder goes back to 0.
    EXPECT_FALSE(ScrollForWheel(remainder, -40, false).has_value());
    EXPECT_FALSE(ScrollForWheel(remainder, -40, false).has_value());
    const auto third = ScrollForWheel(remainder, -40, false);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*third, (ScrollCommand{true, ScrollRequest::LineDown, 0, kWheelLines}));
    EXPECT_EQ(remainder, 0);

    // Turning back the other way drops the -100 that had built up, so remainder holds only the new
    // 40.
    EXPECT_FALSE(ScrollForWheel(remainder, -100, false).has_value());
    EXPECT_FALSE(ScrollForWheel(remainder, 40, false).has_value()) << "100 down and 40 up is no notch up";
    EXPECT_EQ(remainder, 40);

    // A wild delta moves a bounded distance.
    remainder = 0;
    // The repeat count is capped, so an extreme delta cannot scroll without bound.
    const auto huge = ScrollForWheel(remainder, INT32_MIN + 1, false);
    ASSERT_TRUE(huge.has_value());
    EXPECT_LE(huge->repeat, 100 * kWheelLines);
}

TEST(DumpScrollInput, AHiddenBarKeepsTheViewAtItsStart)
{
    InputFixture f;
    // A height of 9600 fits all 769 lines, which hides the vertical bar. Key and wheel commands
    // then leave scrollLine at 0.
    f.context.clientHeight = 12 * 800;  // every line fits
    OnResize(f.state, f.context);
    ASSERT_FALSE(f.state.vScroll.shown);
    (void)ApplyScroll(f.state, ScrollForKey(ViewKey::LastLine, f.state.visibleLines));
    std::int32_t remainder = 0;
    (void)ApplyScroll(f.state, *ScrollForWheel(remainder, -120, false));
    EXPECT_EQ(f.state.scrollLine, 0u);
}

}  // namespace
}  // namespace kx
