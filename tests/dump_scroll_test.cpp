/*
 * Checks the dump view's scroll model: how client height and width become visible rows, line
 * counts and the two bar ranges; how scroll requests and jumps move positions clamped to those
 * ranges; how a click maps to a byte offset; and the display-address dialog. ScrollFixture builds
 * a DumpBuffer of the requested length, points a DumpContext at it, then runs OnResize and
 * UpdateLayout, the order every test assumes before it touches the state. The row and cell
 * arithmetic assumes 12 px rows below a header row, 16 px hex cells and the default 16 bytes per
 * line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "document/KestreluxDoc.h"
#include "dumpview/AddressDlg.h"
#include "dumpview/DisplaySettings.h"
#include "dumpview/DumpLayout.h"
#include "dumpview/DumpScroll.h"
#include "dumpview/ViewState.h"
#include "memory/DumpBuffer.h"

namespace kx {
namespace {

// A dump window of n bytes at base, shown in a client of the given size.
struct ScrollFixture {
    DumpBuffer dump;
    ViewState state;
    DumpContext context;

    ScrollFixture(Address n, std::int32_t width, std::int32_t height, Address base = 0x00400000)
    {
        // With n = 0 the image stays unallocated, which the document-driven test needs before it
        // replaces the context.
        if (n > 0) {
            EXPECT_TRUE(dump.current.Allocate(n));
            dump.current.SetLength(n);
        }
        context.dump = &dump;
        context.dumpAddress = base;
        context.clientWidth = width;
        context.clientHeight = height;
        // OnResize derives visibleLines from the height before UpdateLayout counts lines and sets
        // both bars from it; passing true resets the vertical position to the top.
        OnResize(state, context);
        (void)UpdateLayout(state, context, true);
    }

    // Every scroll path must keep scrollLine and scrollX equal to the vertical and horizontal bar
    // positions, so the tests call this after each move.
    void ExpectMirrors() const
    {
        EXPECT_EQ(state.scrollLine, static_cast<std::uint32_t>(state.vScroll.position));
        EXPECT_EQ(state.scrollX, state.hScroll.position);
    }
};

TEST(DumpScroll, VisibleLinesCountsOnlyRowsDrawnWholeAndIsMinusOneBelowOneRow)
{
    struct Case {
        std::int32_t height;
        std::int32_t lines;
    };
    // At a multiple of 12 the next row would start at y = H, where nothing of it is drawn.
    const Case cases[] = {{0, 0},  {1, -1}, {11, -1}, {12, 0},   {13, 0},  {23, 0},
                          {24, 1}, {35, 1}, {36, 2},  {120, 9}, {300, 24}, {305, 24}};
    // 120 px holds 10 rows of 12, one of them the header, leaving 9; a zero height expects 0,
    // while 1 to 11 px expect -1.
    for (const Case& c : cases) EXPECT_EQ(VisibleLinesFor(c.height), c.lines) << "H = " << c.height;
}

TEST(DumpScroll, LineCountReachesTheLineOfTheLastByteWithAnyShift)
{
    struct Case {
        Address n;
        std::uint32_t b;
        std::uint32_t s;
        std::uint32_t lines;
    };
    const Case cases[] = {
        {0, 16, 0, 1},      {15, 16, 0, 1},     {16, 16, 0, 2},    {255, 16, 0, 16},  {256, 16, 0, 17},
        {256, 128, 0, 3},   {100, 8, 0, 13},    {4096, 24, 0, 171},
        // (N mod B) + S > B: the last byte lies one line further down than N / B + 1 reaches.
        {4096, 24, 9, 172}, {4096, 100, 90, 42}, {256, 16, 1, 17}, {17, 16, 15, 3}, {0, 16, 15, 1},
    };
    for (const Case& c : cases) {
        const std::uint32_t lines = LineCountFor(c.n, c.b, c.s);
        EXPECT_EQ(lines, c.lines) << c.n << " / " << c.b << " shift " << c.s;
        if (c.n > 0) {
            // Whatever the count, the line of byte N - 1, (N - 1 + S) / B, must lie below it; for
            // 4096, 24, 9 that is 4104 / 24 = 171 < 172.
            EXPECT_LT((c.n - 1 + c.s) / c.b, lines) << "the last byte's line is in the range";
        }
    }
}

TEST(DumpScroll, TheLastByteOfAShiftedWindowCanBeBroughtOnScreenAndClicked)
{
    // B = 24, S = 9, N = 4096: byte 4095 sits on line 171, one past N / B + 1 lines.
    ScrollFixture f(4096, 1600, 12 * 11);
    // 132 px is 11 rows of 12, one of them the header, so 10 rows of bytes.
    ASSERT_EQ(f.state.visibleLines, 10);
    (void)SetBytesPerLine(f.state, f.context, 24);
    SetShiftBytes(f.state, f.context, 9);
    SetScrollLine(f.state, 1 << 20);
    const std::uint32_t lastLine = (4095 + 9) / 24;
    ASSERT_LE(f.state.scrollLine, lastLine);
    const std::uint32_t row = lastLine - f.state.scrollLine;
    ASSERT_LT(row, static_cast<std::uint32_t>(f.state.visibleLines)) << "the last byte's line is on screen";
    // Its hex cell: position 4095 + 9 - 171 * 24 = 0 of the line.
    const std::int32_t x = ComputeDumpGeometry(f.state, 8).HexCellX((4095 + 9) % 24) + 2;
    ASSERT_TRUE(SelectByteAt(f.state, f.context, x, DumpRowY(row) + 2));
    EXPECT_EQ(f.state.selectedOffset, 4095u);
}

TEST(DumpScroll, VerticalBarHiddenUntilLinesExceedTheRowsThenShowsWithRange)
{
    ScrollFixture f(256, 1200, 300);
    // 256 bytes at 16 per line give 256 / 16 + 1 = 17 lines, which fit in 300 / 12 - 1 = 24 rows,
    // so there is no bar.
    EXPECT_EQ(f.state.lineCount, 17u);
    EXPECT_EQ(f.state.visibleLines, 24);
    EXPECT_FALSE(f.state.vScroll.shown);

    f.context.clientHeight = 132;
    OnResize(f.state, f.context);
    EXPECT_EQ(f.state.visibleLines, 10);
    EXPECT_TRUE(f.state.vScroll.shown);
    EXPECT_EQ(f.state.vScroll.min, 0);
    EXPECT_EQ(f.state.vScroll.max, 7);
}

TEST(DumpScroll, ClientLowerThanOneRowHidesTheVerticalBar)
{
    // visibleLines = -1 compares as a huge unsigned count, never below lineCount.
    ScrollFixture f(1 << 20, 1200, 7);
    EXPECT_EQ(f.state.visibleLines, -1);
    EXPECT_FALSE(f.state.vScroll.shown);
    EXPECT_EQ(f.state.scrollLine, 0u);
}

TEST(DumpScroll, HorizontalBarShowsWhenContentIsWiderThanTheClient)
{
    struct Case {
        int digits;
        std::int32_t clientWidth;
        bool shown;
        std::int32_t max;
    };
    // B = 16 and all columns: W = 1141 with 8 digits, 34 px more with 12 (hex column at 100).
    const Case cases[] = {{8, 800, true, 341}, {8, 1140, true, 1}, {8, 1141, false, 0}, {12, 800, true, 375}};
    for (const Case& c : cases) {
        ScrollFixture f(4096, c.clientWidth, 300);
        f.context.addressDigits = c.digits;
        UpdateHScrollBar(f.state, f.context);
        EXPECT_EQ(f.state.hScroll.shown, c.shown) << c.digits << " digits, w = " << c.clientWidth;
        if (c.shown) {
            // The maximum is content width minus client width: 1141 - 800 = 341, 1141 - 1140 = 1,
            // and (1141 + 34) - 800 = 375 with 12 digits.
            EXPECT_EQ(f.state.hScroll.max, c.max);
        }
    }
}

TEST(DumpScroll, ScrollRequestsMoveEitherBarAndTheBarClamps)
{
    struct Case {
        std::int32_t from;
        ScrollRequest request;
        std::int32_t track;
        std::int32_t to;
        bool repaint;
    };
    // Both bars with range 0 .. 7.
    const Case cases[] = {
        {5, ScrollRequest::PageDown, 0, 7, true},       {3, ScrollRequest::PageDown, 0, 7, true},
        {5, ScrollRequest::PageUp, 0, 0, true},         {0, ScrollRequest::PageUp, 0, 0, true},
        {0, ScrollRequest::LineUp, 0, 0, false},        {3, ScrollRequest::LineUp, 0, 2, true},
        {3, ScrollRequest::LineDown, 0, 4, true},       {7, ScrollRequest::LineDown, 0, 7, true},
        {3, ScrollRequest::ThumbTrack, 6, 6, true},     {3, ScrollRequest::ThumbTrack, 40, 7, true},
        {3, ScrollRequest::ThumbPosition, 6, 3, false}, {3, ScrollRequest::Top, 0, 3, false},
        {3, ScrollRequest::Bottom, 0, 3, false},        {3, ScrollRequest::EndScroll, 0, 3, false},
    };
    for (const Case& c : cases) {
        for (const bool vertical : {true, false}) {
            // 16 * 24 + 8 bytes: 25 lines over 18 whole rows; 1141 px of content in 1134.
            ScrollFixture f(16 * 24 + 8, 1134, 12 * 19);
            ScrollBarModel& bar = vertical ? f.state.vScroll : f.state.hScroll;
            ASSERT_TRUE(bar.shown);
            ASSERT_EQ(bar.max, 7);
            if (vertical) {
                // The start position goes through the setter so that the mirrored field and the
                // bar agree before the request.
                SetScrollLine(f.state, c.from);
            } else {
                SetScrollX(f.state, c.from);
            }
            const ViewResult result =
                vertical ? OnVScroll(f.state, c.request, c.track) : OnHScroll(f.state, c.request, c.track);
            // Page requests overshoot and are clamped, ThumbTrack takes the track value clamped to
            // 7, and ThumbPosition, Top, Bottom and EndScroll keep the position without a repaint.
            EXPECT_EQ(bar.position, c.to)
                << (vertical ? "V" : "h") << " from " << c.from << " request " << static_cast<int>(c.request);
            EXPECT_EQ(result.repaint, c.repaint);
            f.ExpectMirrors();
        }
    }
}

TEST(DumpScroll, HidingTheVerticalBarReturnsVToTheTop)
{
    ScrollFixture f(4096, 1200, 132);
    SetScrollLine(f.state, 200);
    ASSERT_EQ(f.state.scrollLine, 200u);

    // The same window read again, now short enough to fit: the bar hides and the top line shows.
    f.dump.current.SetLength(64);
    (void)UpdateLayout(f.state, f.context, false);
    EXPECT_FALSE(f.state.vScroll.shown);
    EXPECT_EQ(f.state.scrollLine, 0u);
    f.ExpectMirrors();

    // While hidden nothing scrolls the fitting window away from its top.
    ScrollToOffset(f.state, 48);
    EXPECT_EQ(f.state.scrollLine, 0u);
}

TEST(DumpScroll, HidingTheHorizontalBarReturnsHToTheLeftEdge)
{
    ScrollFixture f(4096, 800, 300);
    // 1141 px of content in 800 allows positions up to 341; widening to 1500 removes the bar and
    // must drop the 300 back to 0.
    SetScrollX(f.state, 300);
    f.context.clientWidth = 1500;
    OnResize(f.state, f.context);
    EXPECT_FALSE(f.state.hScroll.shown);
    EXPECT_EQ(f.state.scrollX, 0);
}

TEST(DumpScroll, UpdateLayoutResetsVOnlyWhenAskedAndRecountsLines)
{
    ScrollFixture f(4096, 1200, 132);
    SetScrollLine(f.state, 100);
    // Without the reset flag the position survives, but a repaint is still requested.
    const ViewResult keep = UpdateLayout(f.state, f.context, false);
    EXPECT_TRUE(keep.repaint);
    EXPECT_EQ(f.state.scrollLine, 100u);

    // Changing bytesPerLine directly needs UpdateLayout to recount: 4096 / 32 + 1 = 129 lines,
    // range 129 - 10 = 119.
    f.state.bytesPerLine = 32;
    const ViewResult reset = UpdateLayout(f.state, f.context, true);
    EXPECT_TRUE(reset.repaint);
    EXPECT_EQ(f.state.lineCount, 129u);
    EXPECT_EQ(f.state.scrollLine, 0u);
    EXPECT_EQ(f.state.vScroll.max, 129 - 10);
}

TEST(DumpScroll, ScrollToOffsetPutsTheLineOfTheOffsetOnTop)
{
    struct Case {
        Address offset;
        std::uint32_t shift;
        std::uint32_t line;
    };
    const Case cases[] = {{0x123, 0, 0x12}, {0x123, 4, 0x12}, {0x123, 13, 0x13}, {0, 0, 0}, {0, 15, 0}, {0xF, 1, 1}};
    for (const Case& c : cases) {
        ScrollFixture f(0x10000, 1200, 132);
        f.state.shiftBytes = c.shift;
        ScrollToOffset(f.state, c.offset);
        EXPECT_EQ(f.state.scrollLine, c.line) << std::hex << c.offset << " S = " << c.shift;
        f.ExpectMirrors();
    }
}

TEST(DumpScroll, ScrollToOffsetNearTheEndStopsAtTheLastPage)
{
    ScrollFixture f(0x1000, 1200, 132);  // 257 lines, 10 rows
    ScrollToOffset(f.state, 0x1000);
    EXPECT_EQ(f.state.scrollLine, 247u);
}

TEST(DumpScroll, ScrollToAddressIgnoresAddressesOutsideTheWindow)
{
    struct Case {
        Address address;
        std::uint32_t line;
    };
    const Address base = 0x00400000;
    const Case cases[] = {{base + 0x123, 0x12}, {base, 0}, {base + 0xFFF, 0xF7}, {base - 1, 7}, {base + 0x1000, 7}};
    for (const Case& c : cases) {
        ScrollFixture f(0x1000, 1200, 132, base);
        SetScrollLine(f.state, 7);
        ScrollToAddress(f.state, f.context, c.address);
        EXPECT_EQ(f.state.scrollLine, c.line) << std::hex << c.address;
    }
}

TEST(DumpScroll, TopAddressIsDumpAddressPlusTopOffset)
{
    ScrollFixture f(0x1000, 1200, 132, 0x7F0000001000);
    f.state.topOffset = 0x230;
    EXPECT_EQ(GetTopAddress(f.state, f.context), 0x7F0000001230u);
}

TEST(DumpScroll, ClickSelectsTheHexCellUnderThePointer)
{
    struct Case {
        const char* what;
        std::int32_t x;
        std::int32_t y;
        std::int32_t h;
        std::uint32_t v;
        std::uint32_t shift;
        bool showHex;
        int digits;
        bool selected;
        Address offset;
    };
    const Case cases[] = {
        {"column 15 of the third row", 316, 36, 0, 0, 0, true, 8, true, 2 * 16 + 15},
        {"address column", 65, 36, 0, 0, 0, true, 8, false, 0},
        {"header row", 100, 5, 0, 0, 0, true, 8, false, 0},
        {"first cell's left edge", 66, 12, 0, 0, 0, true, 8, true, 0},
        {"last pixel of cell 0", 81, 12, 0, 0, 0, true, 8, true, 0},
        {"cell 1 starts at 66 + 16", 82, 12, 0, 0, 0, true, 8, true, 1},
        {"past the last cell", 66 + 266, 12, 0, 0, 0, true, 8, false, 0},
        {"scrolled right", 306, 36, 10, 0, 0, true, 8, true, 2 * 16 + 15},
        {"scrolled down", 66, 12, 0, 5, 0, true, 8, true, 5 * 16},
        {"hex column hidden", 316, 36, 0, 0, 0, false, 8, false, 0},
        {"lead-in cell 0", 66, 12, 0, 0, 3, true, 8, false, 0},
        {"lead-in cell 2", 99, 12, 0, 0, 3, true, 8, false, 0},
        {"fourth cell with S = 3", 116, 12, 0, 0, 3, true, 8, true, 0},
        {"second row with S = 3", 66, 24, 0, 0, 3, true, 8, true, 13},
        {"beyond the window's last byte", 66, 12 + 12 * 16, 0, 0, 0, true, 8, false, 0},
        {"last byte", 316, 12 + 12 * 15, 0, 0, 0, true, 8, true, 255},
        {"12 digits: address column", 99, 12, 0, 0, 0, true, 12, false, 0},
        {"12 digits: first cell", 100, 12, 0, 0, 0, true, 12, true, 0},
    };
    for (const Case& c : cases) {
        ScrollFixture f(256, 800, 400);
        f.context.addressDigits = c.digits;
        f.state.shiftBytes = c.shift;
        f.state.showHex = c.showHex;
        // Both bars are forced visible with wide ranges, because 256 bytes fit the 400 px client
        // and a hidden bar would pin the scroll at 0.
        f.state.vScroll = {.shown = true, .min = 0, .max = 100, .position = 0};
        f.state.hScroll = {.shown = true, .min = 0, .max = 1000, .position = 0};
        SetScrollLine(f.state, c.v);
        SetScrollX(f.state, c.h);
        // Sentinel values show that a miss leaves the earlier selection untouched.
        f.state.selectedOffset = 77;
        f.state.selectedAddress = 0x12345;
        const bool selected = SelectByteAt(f.state, f.context, c.x, c.y);
        EXPECT_EQ(selected, c.selected) << c.what;
        if (c.selected) {
            EXPECT_EQ(f.state.selectedOffset, c.offset) << c.what;
            EXPECT_EQ(f.state.selectedAddress, f.context.dumpAddress + c.offset) << c.what;
        } else {
            EXPECT_EQ(f.state.selectedOffset, 77u) << c.what;
            EXPECT_EQ(f.state.selectedAddress, 0x12345u) << c.what;
        }
    }
}

TEST(DumpScroll, RightClickOffersTheRewriteMenuOnlyOverAByte)
{
    ScrollFixture f(256, 800, 400);
    // 316, 36 is column 15 of row 2, so offset 47 is selected before the menu is offered; the
    // address column and the header row select nothing.
    EXPECT_TRUE(OnRightButtonUp(f.state, f.context, 316, 36));
    EXPECT_EQ(f.state.selectedOffset, 47u);
    EXPECT_FALSE(OnRightButtonUp(f.state, f.context, 20, 36));
    EXPECT_FALSE(OnRightButtonUp(f.state, f.context, 316, 3));
}

TEST(DumpScroll, SelectionIsClearedWhenItNoLongerNamesAByteOfTheWindow)
{
    struct Case {
        const char* what;
        Address newBase;
        Address newLength;
        bool kept;
    };
    const Address base = 0x00400000;
    const Case cases[] = {
        {"same window read again", base, 256, true},
        {"same window, now ending before the selection", base, 40, false},
        {"same window, ending just after it", base, 48, true},
        {"another window", 0x00500000, 256, false},
        {"read failed at another address", 0x00500000, 0, false},
    };
    for (const Case& c : cases) {
        ScrollFixture f(256, 800, 400, base);
        ASSERT_TRUE(SelectByteAt(f.state, f.context, 316, 36));  // offset 47
        f.context.dumpAddress = c.newBase;
        f.dump.current.SetLength(c.newLength);
        (void)UpdateLayout(f.state, f.context, c.newBase != base);
        // The reset flag is set only when the base moves. A kept selection needs the same base and
        // a length beyond offset 47, and a dropped one zeroes both offset and address.
        if (c.kept) {
            EXPECT_EQ(f.state.selectedOffset, 47u) << c.what;
            EXPECT_EQ(f.state.selectedAddress, base + 47) << c.what;
        } else {
            EXPECT_EQ(f.state.selectedAddress, 0u) << c.what;
            EXPECT_EQ(f.state.selectedOffset, 0u) << c.what;
        }
    }
}

// The display-address dialog.

TEST(AddressDialog, OpensWithTheTopAddressInTheSourcesDigits)
{
    // The text is the starting address as uppercase hex, zero-padded to the given digit count.
    EXPECT_EQ(CAddressDlg(0x401000, 0x402000, 0x401230, 8).Text(), "00401230");
    EXPECT_EQ(CAddressDlg(0x7F0000001000, 0x7F0000002000, 0x7F0000001230, 12).Text(), "7F0000001230");
    EXPECT_EQ(CAddressDlg(0x1000, 0x2000, 0x1230, 12).Text(), "000000001230");
}

TEST(AddressDialog, OkReadsHexAndRefusesAddressesOutsideTheWindow)
{
    struct Case {
        const char* text;
        DialogOk outcome;
        Address value;
    };
    // Window 0x401000 .. 0x402000, opened at 0x401230.
    const Case cases[] = {
        {"401000", DialogOk::Close, 0x401000},
        {"401FFF", DialogOk::Close, 0x401FFF},
        {"401fff", DialogOk::Close, 0x401FFF},
        {"400FFF", DialogOk::Refuse, 0x400FFF},
        {"402000", DialogOk::Refuse, 0x402000},
        {"  0x401010", DialogOk::Close, 0x401010},
        {"+401010", DialogOk::Close, 0x401010},
        {"401010zz", DialogOk::Close, 0x401010},
        {"zz", DialogOk::Close, 0x401230},
        {"", DialogOk::Close, 0x401230},
        {"-1", DialogOk::Refuse, 0x401230},
        // Beyond 64 bits: refused, never wrapped into the window.
        {"10000000000401010", DialogOk::Refuse, 0x401230},
    };
    for (const Case& c : cases) {
        CAddressDlg dialog(0x401000, 0x402000, 0x401230, 8);
        dialog.SetText(c.text);
        // The accepted range runs from low up to but not including high. Unreadable or empty text
        // keeps the opening value; leading blanks, a 0x or + prefix and trailing junk are
        // tolerated; a minus sign or a value past 64 bits is refused.
        EXPECT_EQ(dialog.OnOk(), c.outcome) << '"' << c.text << '"';
        EXPECT_EQ(dialog.Value(), c.value) << '"' << c.text << '"';
    }
}

TEST(AddressDialog, ARefusedTextCanBeCorrectedAndAccepted)
{
    CAddressDlg dialog(0x401000, 0x402000, 0x401230, 8);
    dialog.SetText("400FFF");
    // A refusal keeps the dialog open, so a second OnOk on new text can be accepted.
    EXPECT_EQ(dialog.OnOk(), DialogOk::Refuse);
    dialog.SetText("401800");
    EXPECT_EQ(dialog.OnOk(), DialogOk::Close);
    EXPECT_EQ(dialog.Value(), 0x401800u);
}

TEST(AddressDialog, ArrowsStepTheTextOnlyWithinTheWindow)
{
    struct Case {
        Address opening;
        std::int64_t delta;
        const char* text;
        Address position;
    };
    const Case cases[] = {
        {0x401230, 1, "00401231", 0x401231},      {0x401230, -1, "0040122F", 0x40122F},
        {0x401FFF, 1, "00401FFF", 0x401FFF},      {0x401000, -1, "00401000", 0x401000},
        {0x401000, 0x1000, "00401000", 0x401FFF},
    };
    for (const Case& c : cases) {
        CAddressDlg dialog(0x401000, 0x402000, c.opening, 8);
        // Each step is clamped into low to high - 1: from 0x401FFF a step up stays put, and from
        // 0x401000 a step down stays put.
        dialog.OnDeltaPos(c.delta);
        EXPECT_EQ(dialog.Text(), c.text) << std::hex << c.opening << " " << std::dec << c.delta;
        EXPECT_EQ(dialog.Position(), c.position);
    }
}

TEST(AddressDialog, ArrowsStepFromTheControlNotFromTypedText)
{
    CAddressDlg dialog(0x401000, 0x402000, 0x401230, 8);
    dialog.SetText("401800");
    // The typed 401800 is ignored; the step starts from the control's 0x401230.
    dialog.OnDeltaPos(1);
    EXPECT_EQ(dialog.Text(), "00401231");
}

TEST(AddressDialog, NoDialogWithoutADocumentOrAReadWindow)
{
    ViewState state;
    // Without a document, or with one that has read no window, no dialog is built.
    EXPECT_FALSE(BeginDisplayAddress(nullptr, state).has_value());
    CKestreluxDoc doc;
    EXPECT_FALSE(BeginDisplayAddress(&doc, state).has_value());
}

TEST(AddressDialog, CommandOpensOnTheDocumentsWindowAndScrollsOnOk)
{
    CKestreluxDoc doc;
    DumpImage& image = doc.CurrentSource().dump.current;
    ASSERT_TRUE(image.Allocate(0x1000));
    image.SetLength(0x1000);
    ScrollFixture f(0, 1200, 132);
    // The context is rebuilt from the document so that the dialog and the scroll see the same
    // window and base.
    f.context = MakeDumpContext(&doc, 1200, 132);
    OnResize(f.state, f.context);
    (void)UpdateLayout(f.state, f.context, true);
    f.state.topOffset = 0x40;

    std::optional<CAddressDlg> dialog = BeginDisplayAddress(&doc, f.state);
    ASSERT_TRUE(dialog.has_value());
    const Address low = doc.DumpAddress();
    EXPECT_EQ(dialog->Low(), low);
    EXPECT_EQ(dialog->High(), low + 0x1000);
    // The dialog opens at the view's top address, base + topOffset, in the source's digit count,
    // and spans the window's 0x1000 bytes.
    EXPECT_EQ(dialog->Text(), FormatAddress(low + 0x40, doc.CurrentSource().AddressDigits()));

    dialog->SetText(FormatAddress(low + 0x123, 8));
    ASSERT_EQ(dialog->OnOk(), DialogOk::Close);
    EXPECT_TRUE(FinishDisplayAddress(f.state, f.context, *dialog).repaint);
    EXPECT_EQ(f.state.scrollLine, 0x12u);
}

}  // namespace
}  // namespace kx
