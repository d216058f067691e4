/*
 * Keeps the dump view's two scroll bars, its line count and its selection in step with the window
 * and the client size. It turns keys, wheel turns and mouse clicks into changes of ViewState.
 * Every bar change ends in Mirror, which copies the bar positions into scrollLine and scrollX, the
 * values hit-testing reads. Keys and wheel turns become ScrollCommands that ApplyScroll replays as
 * repeated bar requests. OnResize sets visibleLines before sizing the vertical bar, and
 * UpdateLayout recounts lines before resetting the top and checking the selection.
 */
#include "dumpview/DumpScroll.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "document/KestreluxDoc.h"
#include "dumpview/DumpLayout.h"

namespace kx {

namespace {

// A page request moves ten units: ten lines on the vertical bar, ten pixels on the horizontal one.
constexpr std::int32_t kPage = 10;
// The largest line count that fits a bar's 32-bit position range.
constexpr std::uint32_t kMaxBarPosition = std::numeric_limits<std::int32_t>::max();

// Must follow every bar change, or scrollLine and scrollX lag behind the bars.
void Mirror(ViewState& state)
{
    state.scrollLine = static_cast<std::uint32_t>(state.vScroll.position);
    state.scrollX = state.hScroll.position;
}

[[nodiscard]] ViewResult ApplyRequest(ViewState& state, ScrollBarModel& bar, ScrollRequest request,
                                      std::int32_t trackPosition)
{
    // Worked in 64 bits so position plus a page or a far track value cannot overflow.
    const std::int64_t position = bar.position;
    std::int64_t next = 0;
    switch (request) {
        case ScrollRequest::LineUp:
            next = position - 1;
            break;
        case ScrollRequest::LineDown:
            next = position + 1;
            break;
        case ScrollRequest::PageUp:
            next = position - kPage;
            break;
        case ScrollRequest::PageDown:
            next = position + kPage;
            break;
        case ScrollRequest::ThumbTrack:
            next = trackPosition;
            break;
        // Other requests move nothing and report no repaint.
        default:
            return {};
    }
    // A step landing on -1, such as LineUp at position 0, is dropped without a repaint.
    if (next == -1) return {};
    // A hidden bar is pinned at its minimum whatever the request.
    bar.SetPosition(bar.shown ? next : bar.min);
    Mirror(state);
    return {.repaint = true};
}

}  // namespace

DumpContext MakeDumpContext(const CKestreluxDoc* doc, std::int32_t clientWidth, std::int32_t clientHeight)
{
    // Without a document only the client size is set, and dump stays null.
    DumpContext context;
    context.clientWidth = clientWidth;
    context.clientHeight = clientHeight;
    if (doc != nullptr) {
        context.dump = &doc->CurrentSource().dump;
        context.dumpAddress = doc->DumpAddress();
        context.addressDigits = doc->CurrentSource().AddressDigits();
    }
    return context;
}

std::uint32_t LineCountFor(Address windowSize, std::uint32_t bytesPerLine, std::uint32_t shiftBytes)
{
    // With no bytes per line the view still counts one line.
    if (bytesPerLine == 0) return 1;
    // One line per b positions of the window plus the shift, plus one: 100 bytes with b 16 and
    // shift 4 give 104 / 16 + 1 = 7 lines, the seventh holding offsets 92 to 99. The count is
    // capped at kMaxBarPosition.
    const Address lines = (windowSize + shiftBytes) / bytesPerLine + 1;
    return lines < kMaxBarPosition ? static_cast<std::uint32_t>(lines) : kMaxBarPosition;
}

std::int32_t VisibleLinesFor(std::int32_t clientHeight)
{
    if (clientHeight <= 0) return 0;
    // One row goes to the header; a client shorter than two rows gives 0 or -1, and the paint
    // treats -1 as no limit.
    return clientHeight / kRowPitch - 1;
}

void RecountLines(ViewState& state, const DumpContext& context)
{
    state.lineCount = LineCountFor(context.WindowSize(), state.bytesPerLine, state.shiftBytes);
    UpdateVScrollBar(state);
}

void SetScrollLine(ViewState& state, std::int64_t line)
{
    state.vScroll.SetPosition(state.vScroll.shown ? line : state.vScroll.min);
    Mirror(state);
}

void SetScrollX(ViewState& state, std::int64_t x)
{
    state.hScroll.SetPosition(state.hScroll.shown ? x : state.hScroll.min);
    Mirror(state);
}

void UpdateVScrollBar(ViewState& state)
{
    // visibleLines -1 casts to the largest unsigned value, so the bar is then hidden.
    const auto visible = static_cast<std::uint32_t>(state.visibleLines);
    if (visible < state.lineCount) {
        state.vScroll.shown = true;
        // The top line may go as far as the last line that still fills the view: 100 lines with 30
        // visible give a range of 0 to 70.
        state.vScroll.SetRange(0, static_cast<std::int32_t>(state.lineCount - visible));
    } else {
        state.vScroll.shown = false;
        SetScrollLine(state, 0);
    }
    Mirror(state);
}

void UpdateHScrollBar(ViewState& state, const DumpContext& context)
{
    const std::int32_t width = ComputeDumpGeometry(state, context.addressDigits).width;
    // In pixels: the range is how much wider the content is than the client.
    if (width > context.clientWidth) {
        state.hScroll.shown = true;
        state.hScroll.SetRange(0, width - context.clientWidth);
    } else {
        state.hScroll.shown = false;
        SetScrollX(state, 0);
    }
    Mirror(state);
}

void OnResize(ViewState& state, const DumpContext& context)
{
    // visibleLines is set first because UpdateVScrollBar reads it.
    state.visibleLines = VisibleLinesFor(context.clientHeight);
    UpdateVScrollBar(state);
    UpdateHScrollBar(state, context);
}

ViewResult OnVScroll(ViewState& state, ScrollRequest request, std::int32_t trackPosition)
{
    return ApplyRequest(state, state.vScroll, request, trackPosition);
}

ViewResult OnHScroll(ViewState& state, ScrollRequest request, std::int32_t trackPosition)
{
    return ApplyRequest(state, state.hScroll, request, trackPosition);
}

ScrollCommand ScrollForKey(ViewKey key, std::int32_t visibleLines)
{
    // A page is the visible rows less one, so one line stays in view across the jump, and is never
    // less than one.
    const std::int32_t page = std::max(1, visibleLines - 1);
    constexpr std::int32_t kFarEnd = std::numeric_limits<std::int32_t>::max();  // the bar clamps it
    switch (key) {
        case ViewKey::Up:
            return {true, ScrollRequest::LineUp};
        case ViewKey::Down:
            return {true, ScrollRequest::LineDown};
        case ViewKey::PageUp:
            // Page keys send single-line requests repeated page times instead of the bar's fixed
            // ten-line page.
            return {true, ScrollRequest::LineUp, 0, page};
        case ViewKey::PageDown:
            return {true, ScrollRequest::LineDown, 0, page};
        case ViewKey::Home:
            // Home and End move horizontally to the left edge or the far right; FirstLine and
            // LastLine do the same vertically.
            return {false, ScrollRequest::ThumbTrack, 0};
        case ViewKey::End:
            return {false, ScrollRequest::ThumbTrack, kFarEnd};
        case ViewKey::FirstLine:
            return {true, ScrollRequest::ThumbTrack, 0};
        case ViewKey::LastLine:
            return {true, ScrollRequest::ThumbTrack, kFarEnd};
    }
    return {};
}

std::optional<ScrollCommand> ScrollForWheel(std::int32_t& remainder, std::int32_t delta, bool horizontal)
{
    // A turn the other way drops what was gathered in this one.
    if ((remainder > 0 && delta < 0) || (remainder < 0 && delta > 0)) remainder = 0;
    const std::int64_t total = static_cast<std::int64_t>(remainder) + delta;
    // Whole notches are taken and the rest kept in remainder with the sign of the total, since
    // integer division truncates toward zero: a turn of one and a half notches moves one notch and
    // keeps the half.
    const std::int64_t notches = total / kWheelNotch;
    remainder = static_cast<std::int32_t>(total % kWheelNotch);
    if (notches == 0) return std::nullopt;
    // One event never moves more than a long fling's worth.
    constexpr std::int64_t kMaxNotches = 100;
    // A positive count of notches scrolls up.
    const bool up = notches > 0;
    const auto count = static_cast<std::int32_t>(std::min(up ? notches : -notches, kMaxNotches) * kWheelLines);
    // Horizontal turns use page requests, ten pixels each, repeated count times.
    if (horizontal) return ScrollCommand{false, up ? ScrollRequest::PageUp : ScrollRequest::PageDown, 0, count};
    return ScrollCommand{true, up ? ScrollRequest::LineUp : ScrollRequest::LineDown, 0, count};
}

ViewResult ApplyScroll(ViewState& state, const ScrollCommand& command)
{
    ViewResult result;
    // A repeat of 0 or less does nothing and reports no repaint.
    for (std::int32_t i = 0; i < command.repeat; ++i) {
        const ViewResult step = command.vertical ? OnVScroll(state, command.request, command.trackPosition)
                                                 : OnHScroll(state, command.request, command.trackPosition);
        result.repaint = result.repaint || step.repaint;
    }
    return result;
}

void SyncSelection(ViewState& state, const DumpContext& context)
{
    // A selectedAddress of 0 means no selection.
    if (state.selectedAddress == 0) return;
    // The selection is dropped when the window moved, so the address no longer matches its offset,
    // or when the window shrank below the offset.
    if (state.selectedAddress != context.dumpAddress + state.selectedOffset ||
        state.selectedOffset >= context.WindowSize()) {
        state.selectedAddress = 0;
        state.selectedOffset = 0;
    }
}

ViewResult UpdateLayout(ViewState& state, const DumpContext& context, bool resetTop)
{
    // Lines are recounted before the horizontal bar and the optional reset, and the selection is
    // checked last; the result always asks for a repaint.
    RecountLines(state, context);
    UpdateHScrollBar(state, context);
    if (resetTop) SetScrollLine(state, 0);
    SyncSelection(state, context);
    return {.repaint = true};
}

void ScrollToOffset(ViewState& state, Address offset)
{
    if (state.bytesPerLine == 0) return;
    const Address line = (offset + state.shiftBytes) / state.bytesPerLine;
    const Address limited = line < state.lineCount ? line : state.lineCount;
    SetScrollLine(state, static_cast<std::int64_t>(limited));
}

void ScrollToAddress(ViewState& state, const DumpContext& context, Address address)
{
    const Address base = context.dumpAddress;
    // Written as address - base < size so base + size is never formed; addresses outside the
    // window are ignored.
    if (address >= base && address - base < context.WindowSize()) ScrollToOffset(state, address - base);
}

Address GetTopAddress(const ViewState& state, const DumpContext& context)
{
    // topOffset is written by the last paint, so the address is only as fresh as that paint.
    return context.dumpAddress + state.topOffset;
}

bool SelectByteAt(ViewState& state, const DumpContext& context, std::int32_t x, std::int32_t y)
{
    if (!state.showHex || state.bytesPerLine == 0) return false;
    const DumpGeometry geometry = ComputeDumpGeometry(state, context.addressDigits);
    // x is in client pixels; adding scrollX gives content pixels, the units HexCellX uses.
    const std::int64_t px = static_cast<std::int64_t>(x) + state.scrollX;
    if (px < geometry.xHex) return false;
    // A cell is 200/12 px wide with truncated edges: estimate, then step over a truncated edge.
    auto column = static_cast<std::uint32_t>(((px - geometry.xHex) * 12) / 200);
    while (column < state.bytesPerLine && geometry.HexCellX(column + 1) <= px) ++column;
    // Example of the step: a pixel 16 px into the column estimates column 0, but cell 1 starts at
    // 200/12 truncated, 16, so the pixel belongs to column 1. Past the last cell nothing is
    // selected.
    if (column >= state.bytesPerLine) return false;

    // The first twelve pixels are the header row.
    if (y < kRowPitch) return false;
    const auto row = static_cast<Address>(y / kRowPitch - 1);
    const Address line = state.scrollLine + row;
    const Address position = line * state.bytesPerLine + column;
    // Positions before the shift are the lead-in placeholders and select nothing.
    if (position < state.shiftBytes) return false;
    const Address offset = position - state.shiftBytes;
    if (offset >= context.WindowSize()) return false;

    // Both fields are set together, so SyncSelection and SelectedCellPoint see a consistent
    // selection.
    state.selectedOffset = offset;
    state.selectedAddress = context.dumpAddress + offset;
    return true;
}

std::optional<ClientPoint> SelectedCellPoint(const ViewState& state, const DumpContext& context)
{
    // Does the reverse of SelectByteAt. It returns none when there is no selection, when the
    // selection no longer fits the window, or when its cell lies above, below or beside the
    // visible area.
    if (!state.showHex || state.bytesPerLine == 0 || state.selectedAddress == 0) return std::nullopt;
    if (state.selectedAddress != context.dumpAddress + state.selectedOffset ||
        state.selectedOffset >= context.WindowSize()) {
        return std::nullopt;
    }
    const Address position = state.selectedOffset + state.shiftBytes;
    const Address line = position / state.bytesPerLine;
    if (line < state.scrollLine) return std::nullopt;
    const Address row = line - state.scrollLine;
    // visibleLines -1 puts no limit on the rows.
    if (state.visibleLines >= 0 && row >= static_cast<Address>(state.visibleLines)) return std::nullopt;
    const DumpGeometry geometry = ComputeDumpGeometry(state, context.addressDigits);
    const std::int32_t x = geometry.HexCellX(static_cast<std::uint32_t>(position % state.bytesPerLine)) - state.scrollX;
    if (x < 0 || x >= context.clientWidth) return std::nullopt;
    return ClientPoint{x, DumpRowY(static_cast<std::int64_t>(row))};
}

// Whether a byte was hit is dropped here.
void OnLeftButtonDown(ViewState& state, const DumpContext& context, std::int32_t x, std::int32_t y)
{
    (void)SelectByteAt(state, context, x, y);
}

// Returns whether a byte was selected.
bool OnRightButtonUp(ViewState& state, const DumpContext& context, std::int32_t x, std::int32_t y)
{
    return SelectByteAt(state, context, x, y);
}

}  // namespace kx
