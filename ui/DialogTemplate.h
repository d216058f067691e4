#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ui/Language.h"

namespace kx {

inline constexpr std::string_view kGothicFace = "ＭＳ ゴシック";
inline constexpr std::string_view kPGothicFace = "ＭＳ Ｐゴシック";

// The classic ids of the two standard buttons: OK accepts, Cancel rejects (Escape too).
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

enum class ControlKind : std::uint8_t {
    Icon,           // the picture named by text ("128": the application icon)
    Static,         // a label, top-left aligned, no mnemonics
    ListBox,        // a single-selection list, not sorted
    ListView,       // a report list with the control's columns, full-row single selection
    Button,         // a push button
    DefaultButton,  // the push button Enter presses
    Edit,           // a one-line edit box
    RadioButton,    // automatic; a run of radio buttons is one exclusive group (kGroup starts another)
    CheckBox,       // automatic two-state check box
    UpDown,         // two arrows that report steps; with kAutoBuddy it sits in the control before it
    ComboBox,       // a drop-down list; height is that of the open list, items in insertion order
    GroupBox,       // a titled frame drawn behind the controls it surrounds
};

// Style bits of a control.
namespace control_style {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kGroup = 1U << 0;          // starts a new radio group
inline constexpr std::uint32_t kRightAlign = 1U << 1;     // edit or static text aligned right
inline constexpr std::uint32_t kNoAutoHScroll = 1U << 2;  // an edit takes only what fits its width
inline constexpr std::uint32_t kDisabled = 1U << 3;       // disabled when the dialog opens
inline constexpr std::uint32_t kVScroll = 1U << 4;        // a list box shows its vertical bar always
inline constexpr std::uint32_t kNoTabStop = 1U << 5;      // left out of the tab order
inline constexpr std::uint32_t kAutoBuddy = 1U << 6;      // an up-down takes the control before it as buddy
inline constexpr std::uint32_t kAlignRight = 1U << 7;     // ... and sits at the buddy's right edge
inline constexpr std::uint32_t kArrowKeys = 1U << 8;      // ... and the buddy's Up and Down keys step it
inline constexpr std::uint32_t kReadOnly = 1U << 9;       // an edit shows its text but takes no input
inline constexpr std::uint32_t kPassword = 1U << 10;      // an edit shows no characters
}  // namespace control_style

// One column of a report list view.
struct ListColumn {
    Text heading;
    bool alignRight = false;
    int widthPixels = 0;
};

// One control of a dialog resource; positions and sizes in dialog units.
struct DialogControl {
    int id = -1;  // -1 for a control without an id
    ControlKind kind = ControlKind::Static;
    Text text{};  // a label's text in both languages; the layout widens the control where it would be cut
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::uint32_t style = control_style::kNone;
    int maxLength = 0;                          // an edit's character limit; 0: no limit of its own
    std::span<const ListColumn> columns{};      // a list view's columns
    std::span<const std::string_view> items{};  // a combo box's or list box's fixed items
};

struct DialogTemplate {
    Text title;
    std::string_view fontFace;
    int pointSize = 9;
    int width = 0;
    int height = 0;
    std::span<const DialogControl> controls;
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Dialog units to pixels with the dialog font's base units: x * baseX / 4, y * baseY / 8.
[[nodiscard]] constexpr PixelRect DialogUnitsToPixels(int x, int y, int width, int height, int baseX, int baseY)
{
    return {x * baseX / 4, y * baseY / 8, width * baseX / 4, height * baseY / 8};
}

}  // namespace kx
