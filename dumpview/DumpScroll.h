#pragma once

#include <cstdint>
#include <optional>

#include "dumpview/ViewState.h"
#include "memory/DumpBuffer.h"
#include "memory/Records.h"

namespace kx {

class CKestreluxDoc;

// What the dump engine reads of the world besides its own state. Nothing here is cached: the
// widget builds one for every call.
struct DumpContext {
    const DumpBuffer* dump = nullptr;  // the current source's images; null without a document
    Address dumpAddress = 0;           // address of offset 0
    std::int32_t clientWidth = 0;
    std::int32_t clientHeight = 0;
    int addressDigits = 8;

    // N: the current image's length.
    [[nodiscard]] Address WindowSize() const { return dump != nullptr ? dump->current.length() : 0; }
    [[nodiscard]] bool HasCurrentImage() const { return dump != nullptr && dump->current.Owns(); }
    [[nodiscard]] bool HasPreviousImage() const { return dump != nullptr && dump->previous.Owns(); }
};

// A context over the document's current source; doc may be null (no document yet).
[[nodiscard]] DumpContext MakeDumpContext(const CKestreluxDoc* doc, std::int32_t clientWidth,
                                          std::int32_t clientHeight);

// What the widget must do after an operation.
struct ViewResult {
    bool repaint = false;  // invalidate, erase and paint at once
};

// The platform's scroll requests, numbered as the classic messages carry them.
enum class ScrollRequest : int {
    LineUp = 0,
    LineDown = 1,
    PageUp = 2,
    PageDown = 3,
    ThumbPosition = 4,
    ThumbTrack = 5,
    Top = 6,
    Bottom = 7,
    EndScroll = 8,
};

// The right-button popup: menu resource 134, sub-menu 2 ("RightClick3"), its one command.
inline constexpr int kDumpPopupMenuResource = 134;
inline constexpr int kDumpPopupSubMenu = 2;
inline constexpr int kRewriteMemoryCommand = 32796;

// Lines counted for the vertical range: (N + S) / B + 1, the line just after the one that holds
// the last byte, so the last byte of a shifted window can be scrolled to (N / B + 1 falls one
// short when (N mod B) + S > B). Without a shift it is N / B + 1. Saturates at the largest
// position a bar holds (reached only by windows beyond 16 GiB at 8 bytes per line).
[[nodiscard]] std::uint32_t LineCountFor(Address windowSize, std::uint32_t bytesPerLine, std::uint32_t shiftBytes = 0);

// Rows below the header that are drawn whole: H / 12 - 1 (a row at y = H is not drawn at all, and
// a row cut by the bottom edge is not counted as shown). -1 for 1 to 11 px, so a sliver shows no
// row; 0 for no height.
[[nodiscard]] std::int32_t VisibleLinesFor(std::int32_t clientHeight);

// lineCount from the window size and the layout, and the vertical bar with it; V is kept.
void RecountLines(ViewState& state, const DumpContext& context);

// Shows the vertical bar with range 0 .. lineCount - visibleLines when visibleLines < lineCount
// (unsigned, so visibleLines = -1 hides it), else hides it.
//
// A hidden bar keeps its range, but V returns to 0 and stays there while the bar is hidden:
// otherwise a window that now fits would still be painted from an old line, with its first lines
// out of reach and no bar to bring them back. The same holds for h and the horizontal bar.
void UpdateVScrollBar(ViewState& state);
// Shows the horizontal bar with range 0 .. W - client width when W is wider than the client.
void UpdateHScrollBar(ViewState& state, const DumpContext& context);

// New client size: visibleLines, then the vertical bar, then the horizontal one. The platform
// repaints a resized window itself.
void OnResize(ViewState& state, const DumpContext& context);

// Line/page/thumb-track requests of the vertical (lines) and horizontal (pixels) bars. A page is
// 10 units; a computed position of exactly -1 (line up at 0) is ignored.
[[nodiscard]] ViewResult OnVScroll(ViewState& state, ScrollRequest request, std::int32_t trackPosition);
[[nodiscard]] ViewResult OnHScroll(ViewState& state, ScrollRequest request, std::int32_t trackPosition);

// Moving through a dump without the bars: the keys the view takes while it has the focus, and
// the mouse wheel. Both turn into the bars' own requests, so the bars' rules (page of 10,
// clamping, position 0 while hidden) hold for them too.
enum class ViewKey : std::uint8_t { Up, Down, PageUp, PageDown, Home, End, FirstLine, LastLine };

struct ScrollCommand {
    bool vertical = true;
    ScrollRequest request = ScrollRequest::EndScroll;
    std::int32_t trackPosition = 0;  // for ThumbTrack
    std::int32_t repeat = 1;         // the request is applied this many times
    friend bool operator==(const ScrollCommand&, const ScrollCommand&) = default;
};

// Up/Down: a line; PageUp/PageDown: a screen less one line (visibleLines - 1, at least one), so
// the row at the edge stays in sight; Home/End: the left and right edge of the lines;
// FirstLine/LastLine (Ctrl+Home, Ctrl+End): the first and the last line.
[[nodiscard]] ScrollCommand ScrollForKey(ViewKey key, std::int32_t visibleLines);

// One wheel notch is 120 units of angle delta (positive: away from the user, up). A notch moves
// three lines; with horizontal (Shift held, or a sideways wheel) it moves three pages of the
// horizontal bar, whose line is one pixel. Smaller deltas of fine-grained wheels add up in
// remainder until they make a notch.
inline constexpr std::int32_t kWheelNotch = 120;
inline constexpr std::int32_t kWheelLines = 3;
[[nodiscard]] std::optional<ScrollCommand> ScrollForWheel(std::int32_t& remainder, std::int32_t delta, bool horizontal);

// Applies a command as the bars' requests would.
[[nodiscard]] ViewResult ApplyScroll(ViewState& state, const ScrollCommand& command);

// Sets V or h as the bar would (clamped; 0 while the bar is hidden) and keeps the mirror.
void SetScrollLine(ViewState& state, std::int64_t line);
void SetScrollX(ViewState& state, std::int64_t x);

// After a read (resetTop at a new address, not on a refresh), a connection or a new B.
//
// The selection: selectedAddress must be the dump address + selectedOffset whenever the rewrite
// command uses it. A selection made in another window (the dump address moved) or beyond the end
// of the window now read no longer names a byte the user picked, so it is cleared
// (selectedAddress and selectedOffset 0) rather than moved onto a byte of the new window.
[[nodiscard]] ViewResult UpdateLayout(ViewState& state, const DumpContext& context, bool resetTop);
void SyncSelection(ViewState& state, const DumpContext& context);

// Brings the line of offset to the top row, as far as the range allows. No repaint.
void ScrollToOffset(ViewState& state, Address offset);
// ScrollToOffset when base <= address < base + N; otherwise nothing.
void ScrollToAddress(ViewState& state, const DumpContext& context, Address address);
[[nodiscard]] Address GetTopAddress(const ViewState& state, const DumpContext& context);

// Picks the byte under a point of the hex column; true when one was selected (selectedOffset and
// selectedAddress set). The next odd blink tick shows it; nothing is repainted.
[[nodiscard]] bool SelectByteAt(ViewState& state, const DumpContext& context, std::int32_t x, std::int32_t y);
// Where the selected byte's hex cell is drawn (its top-left, client pixels), for the popup that
// Shift+F10 or the Menu key opens there; nullopt without a selection of this window, without the
// hex column, or when the cell is not on screen.
struct ClientPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
[[nodiscard]] std::optional<ClientPoint> SelectedCellPoint(const ViewState& state, const DumpContext& context);

// Left button: the selection only.
void OnLeftButtonDown(ViewState& state, const DumpContext& context, std::int32_t x, std::int32_t y);
// Right button released: true when the "RightClick3" popup is to be shown at the cursor.
[[nodiscard]] bool OnRightButtonUp(ViewState& state, const DumpContext& context, std::int32_t x, std::int32_t y);

}  // namespace kx
