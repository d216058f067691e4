#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dumpview/DumpScroll.h"
#include "dumpview/ViewState.h"
#include "ui/DialogTemplate.h"

namespace kx {

inline constexpr std::uint32_t kMinBytesPerLine = 8;
inline constexpr std::uint32_t kMaxBytesPerLine = 128;

// Dialog resources 132 (bytes per line), 131 (shift bytes) and 143 (columns).
inline constexpr int kLineBytesComboId = 1004;
inline constexpr int kShiftBytesComboId = 1003;
inline constexpr int kShowHexCheckId = 1012;
inline constexpr int kShowCharCheckId = 1013;
inline constexpr int kShowDwordCheckId = 1014;
inline constexpr int kShowDecimalCheckId = 1015;
[[nodiscard]] const DialogTemplate& LineBytesDialog();
[[nodiscard]] const DialogTemplate& ShiftBytesDialog();
[[nodiscard]] const DialogTemplate& ColumnsDialog();

// A drop-down list of numbers: each item shows "%d" of its value and carries the value as data.
struct ComboItem {
    std::string text;
    std::uint32_t value = 0;
};
struct ComboList {
    std::vector<ComboItem> items;
    int selected = 0;  // the item whose value is the current one, else the first

    // OK: the data of the selected item.
    [[nodiscard]] std::uint32_t Chosen() const { return items.at(static_cast<std::size_t>(selected)).value; }
};

// The values lowest .. last (inclusive), with the current value's item selected.
[[nodiscard]] ComboList MakeComboList(std::uint32_t lowest, std::uint32_t last, std::uint32_t current);
// CLineBytesDlg: 8 .. 128.
[[nodiscard]] ComboList LineBytesList(std::uint32_t current);
// CShiftBytesDlg: 0 .. B - 1 for the B in force.
[[nodiscard]] ComboList ShiftBytesList(std::uint32_t bytesPerLine, std::uint32_t current);

// CColumnsDlg's four check boxes, in their order.
struct ColumnFlags {
    bool hex = true;
    bool character = true;
    bool dword = true;
    bool decimal = true;
    friend bool operator==(const ColumnFlags&, const ColumnFlags&) = default;
};

[[nodiscard]] std::uint32_t GetBytesPerLine(const ViewState& state);
[[nodiscard]] std::uint32_t GetShiftBytes(const ViewState& state);
[[nodiscard]] ColumnFlags GetColumns(const ViewState& state);

// A new B, then UpdateLayout(1): top line, new ranges, repaint.
//
// S must stay below B. A shift at or beyond the new B becomes S mod B: the lines then start at
// the same addresses as before whenever the new B divides the old one (the usual powers of two),
// which is what a shift is chosen for. A shift already below B is left alone.
[[nodiscard]] ViewResult SetBytesPerLine(ViewState& state, const DumpContext& context, std::uint32_t value);
// A new S; V stays, lineCount and the vertical bar follow. The caller repaints. A value at or beyond B is taken mod B (see above).
void SetShiftBytes(ViewState& state, const DumpContext& context, std::uint32_t value);
// Stores the flags; only when one changed: h = 0, the horizontal bar updated and a repaint.
[[nodiscard]] ViewResult SetColumns(ViewState& state, const DumpContext& context, const ColumnFlags& flags);

// The three commands after their dialog's OK (Cancel changes nothing).
[[nodiscard]] ViewResult ApplyLineBytesDialog(ViewState& state, const DumpContext& context, const ComboList& list);
[[nodiscard]] ViewResult ApplyShiftBytesDialog(ViewState& state, const DumpContext& context, const ComboList& list);
// The column command runs its dialog only while there is a document.
[[nodiscard]] std::optional<ColumnFlags> OpenColumnsDialog(bool haveDocument, const ViewState& state);

}  // namespace kx
