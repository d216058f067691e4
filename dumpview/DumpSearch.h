#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "dumpview/DumpScroll.h"
#include "dumpview/ViewState.h"
#include "memory/Records.h"

namespace kx {

// Where a scan left the view. moved: ScrollToOffset ran and the view is to be repainted;
// found: a match or a changed byte was met at offset (a search downwards that finds nothing still
// moves, to the scan's end).
struct ScanResult {
    bool moved = false;
    bool found = false;
    Address offset = 0;

    [[nodiscard]] ViewResult View() const { return {.repaint = moved}; }
};

// Searches downwards: a pattern other than the view's starts at topOffset (and becomes the view's
// pattern; an empty one clears the hits), the same pattern again continues at endOffset. Nothing
// found moves to max(start, N - L + 1), i.e. the last page. Patterns longer than the capacity are
// cut to it.
[[nodiscard]] ScanResult SearchDown(ViewState& state, const DumpContext& context, std::span<const std::uint8_t> bytes);

// Searches upwards from the occurrence that may end at the first displayed byte; always becomes
// the view's pattern. Nothing found leaves the view where it is.
[[nodiscard]] ScanResult SearchUp(ViewState& state, const DumpContext& context, std::span<const std::uint8_t> bytes);

// The nearest changed byte (DumpBuffer::IsChanged) above topOffset; nothing found leaves the view.
[[nodiscard]] ScanResult FindChangeUp(ViewState& state, const DumpContext& context);

// The first changed byte at or after endOffset; nothing found moves to N, i.e. the last page.
[[nodiscard]] ScanResult FindChangeDown(ViewState& state, const DumpContext& context);

// The raw scans behind them, over data of n bytes.
//
// The first M with from <= M <= n - L where the L pattern bytes match.
[[nodiscard]] std::optional<Address> FindForward(const std::uint8_t* data, Address n, Address from,
                                                 std::span<const std::uint8_t> pattern);
// The last M <= last where they match; the caller keeps last + L <= n.
[[nodiscard]] std::optional<Address> FindBackward(const std::uint8_t* data, Address last,
                                                  std::span<const std::uint8_t> pattern);
// The first k in [from, to) with a[k] != b[k]; to when there is none.
[[nodiscard]] Address FirstDifference(const std::uint8_t* a, const std::uint8_t* b, Address from, Address to);
// The last k in [0, to) with a[k] != b[k].
[[nodiscard]] std::optional<Address> LastDifference(const std::uint8_t* a, const std::uint8_t* b, Address to);

}  // namespace kx
