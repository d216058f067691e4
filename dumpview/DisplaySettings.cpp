#include "dumpview/DisplaySettings.h"

#include <algorithm>

namespace kx {

ComboList MakeComboList(std::uint32_t lowest, std::uint32_t last, std::uint32_t current)
{
    ComboList list;
    for (std::uint32_t v = lowest; v <= last; ++v) {
        list.items.push_back({std::to_string(v), v});
        if (v == current) list.selected = static_cast<int>(list.items.size() - 1);
    }
    return list;
}

ComboList LineBytesList(std::uint32_t current)
{
    return MakeComboList(kMinBytesPerLine, kMaxBytesPerLine, current);
}

ComboList ShiftBytesList(std::uint32_t bytesPerLine, std::uint32_t current)
{
    if (bytesPerLine == 0) return {};
    return MakeComboList(0, bytesPerLine - 1, current);
}

std::uint32_t GetBytesPerLine(const ViewState& state)
{
    return state.bytesPerLine;
}

std::uint32_t GetShiftBytes(const ViewState& state)
{
    return state.shiftBytes;
}

ColumnFlags GetColumns(const ViewState& state)
{
    return {.hex = state.showHex, .character = state.showChar, .dword = state.showDword, .decimal = state.showDecimal};
}

ViewResult SetBytesPerLine(ViewState& state, const DumpContext& context, std::uint32_t value)
{
    // Only the dialog's values reach here; the bound keeps a stray caller from dividing by zero.
    state.bytesPerLine = std::clamp(value, kMinBytesPerLine, kMaxBytesPerLine);
    state.shiftBytes %= state.bytesPerLine;
    return UpdateLayout(state, context, true);
}

void SetShiftBytes(ViewState& state, std::uint32_t value)
{
    state.shiftBytes = state.bytesPerLine != 0 ? value % state.bytesPerLine : 0;
}

ViewResult SetColumns(ViewState& state, const DumpContext& context, const ColumnFlags& flags)
{
    const bool changed = GetColumns(state) != flags;
    state.showHex = flags.hex;
    state.showChar = flags.character;
    state.showDword = flags.dword;
    state.showDecimal = flags.decimal;
    if (!changed) return {};
    SetScrollX(state, 0);
    UpdateHScrollBar(state, context);
    return {.repaint = true};
}

ViewResult ApplyLineBytesDialog(ViewState& state, const DumpContext& context, const ComboList& list)
{
    if (list.items.empty()) return {};
    (void)SetBytesPerLine(state, context, list.Chosen());
    return {.repaint = true};
}

ViewResult ApplyShiftBytesDialog(ViewState& state, const ComboList& list)
{
    if (list.items.empty()) return {};
    SetShiftBytes(state, list.Chosen());
    return {.repaint = true};
}

std::optional<ColumnFlags> OpenColumnsDialog(bool haveDocument, const ViewState& state)
{
    if (!haveDocument) return std::nullopt;
    return GetColumns(state);
}

}  // namespace kx
