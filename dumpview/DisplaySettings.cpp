/*
 * Holds the templates of the bytes-per-line, shift-bytes and column dialogs, builds their number
 * lists, and applies their OK. LineBytesList and ShiftBytesList fill a ComboList with the current
 * value selected. After OK, the Apply functions read Chosen() and call the setters, which keep
 * shiftBytes below bytesPerLine and then update the line count, the layout or the horizontal
 * scroll. SetBytesPerLine reduces the shift before UpdateLayout runs, so the layout never sees a
 * shift at or beyond the line length.
 */
#include "dumpview/DisplaySettings.h"

#include <algorithm>
#include <array>

namespace kx {

namespace {

namespace cs = control_style;

constexpr std::array kLineBytesControls{
    DialogControl{kLineBytesComboId, ControlKind::ComboBox, "", 7, 7, 101, 191, cs::kVScroll},
    DialogControl{kIdOk, ControlKind::DefaultButton, Text{"OK", "OK"}, 7, 24, 50, 14},
    DialogControl{kIdCancel, ControlKind::Button, Text{"ｷｬﾝｾﾙ", "Cancel"}, 58, 24, 50, 14},
};
constexpr DialogTemplate kLineBytesDialog{
    Text{"一行のバイト数", "Bytes per Line"}, kPGothicFace, 9, 115, 45, kLineBytesControls};

constexpr std::array kShiftBytesControls{
    DialogControl{kShiftBytesComboId, ControlKind::ComboBox, "", 7, 7, 101, 198, cs::kVScroll},
    DialogControl{kIdOk, ControlKind::DefaultButton, Text{"OK", "OK"}, 7, 22, 50, 14},
    DialogControl{kIdCancel, ControlKind::Button, Text{"ｷｬﾝｾﾙ", "Cancel"}, 58, 22, 50, 14},
};
constexpr DialogTemplate kShiftBytesDialog{
    Text{"ずれバイト数", "Shift Bytes"}, kPGothicFace, 9, 115, 43, kShiftBytesControls};

constexpr std::array kColumnsControls{
    DialogControl{kShowHexCheckId, ControlKind::CheckBox, Text{"BYTE(HEX) 表示", "Show BYTE(HEX)"}, 26, 13, 88, 10},
    DialogControl{kShowCharCheckId, ControlKind::CheckBox, Text{"Character 表示", "Show Character"}, 26, 27, 88, 10},
    DialogControl{kShowDwordCheckId, ControlKind::CheckBox, Text{"DWORD(HEX) 表示", "Show DWORD(HEX)"}, 26, 41, 88, 10},
    DialogControl{kShowDecimalCheckId, ControlKind::CheckBox, Text{"BYTE(DEG) 表示", "Show BYTE(DEG)"}, 26, 55, 88, 10},
    DialogControl{kIdOk, ControlKind::DefaultButton, Text{"OK", "OK"}, 7, 74, 50, 14},
    DialogControl{kIdCancel, ControlKind::Button, Text{"ｷｬﾝｾﾙ", "Cancel"}, 64, 74, 50, 14},
};
constexpr DialogTemplate kColumnsDialog{Text{"表示列選択", "Column Selector"}, kPGothicFace, 9, 121, 95, kColumnsControls};

}  // namespace

const DialogTemplate& LineBytesDialog()
{
    return kLineBytesDialog;
}

const DialogTemplate& ShiftBytesDialog()
{
    return kShiftBytesDialog;
}

const DialogTemplate& ColumnsDialog()
{
    return kColumnsDialog;
}

// For example, (8, 128, 16) gives 121 items "8" to "128" with selected = 8. A current value
// outside the range leaves selected at 0, the first item.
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

// With B = 0 the list is empty, and ApplyShiftBytesDialog then changes nothing. With B = 16 the
// items are 0 to 15.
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
    // Going from B = 32 to 16 with S = 24 gives S = 8. Lines that started at addresses equal to 24
    // mod 32 still start at addresses equal to 8 mod 16.
    state.shiftBytes %= state.bytesPerLine;
    return UpdateLayout(state, context, true);
}

void SetShiftBytes(ViewState& state, const DumpContext& context, std::uint32_t value)
{
    // For example, a value of 20 with B = 16 stores 4.
    state.shiftBytes = state.bytesPerLine != 0 ? value % state.bytesPerLine : 0;
    // The shift moves the last byte onto another line: the range follows, V stays.
    RecountLines(state, context);
}

ViewResult SetColumns(ViewState& state, const DumpContext& context, const ColumnFlags& flags)
{
    // The comparison has to come before the stores below, which overwrite the old flags.
    const bool changed = GetColumns(state) != flags;
    state.showHex = flags.hex;
    state.showChar = flags.character;
    state.showDword = flags.dword;
    state.showDecimal = flags.decimal;
    if (!changed) return {};
    // Showing or hiding a column changes the line's width, so the old horizontal position may no
    // longer fit.
    SetScrollX(state, 0);
    UpdateHScrollBar(state, context);
    return {.repaint = true};
}

ViewResult ApplyLineBytesDialog(ViewState& state, const DumpContext& context, const ComboList& list)
{
    // An empty list means nothing was chosen, so the state stays as it is and no repaint is asked
    // for.
    if (list.items.empty()) return {};
    (void)SetBytesPerLine(state, context, list.Chosen());
    return {.repaint = true};
}

ViewResult ApplyShiftBytesDialog(ViewState& state, const DumpContext& context, const ComboList& list)
{
    if (list.items.empty()) return {};
    SetShiftBytes(state, context, list.Chosen());
    return {.repaint = true};
}

// nullopt means the dialog is not run at all; otherwise its check boxes start from the flags in
// force.
std::optional<ColumnFlags> OpenColumnsDialog(bool haveDocument, const ViewState& state)
{
    if (!haveDocument) return std::nullopt;
    return GetColumns(state);
}

}  // namespace kx
