#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ui/DialogTemplate.h"

namespace kx {

// How a control takes part when a dialog makes room for a label.
enum class FitRole : std::uint8_t {
    Fixed,   // keeps its place and size (an icon, an up-down)
    Label,   // a text of its own (static, check box, radio button): widens with its column
    Button,  // a push button: moves with the right edge it is aligned to, never widens
    Field,   // an edit, list, combo box or group box: widens when room opens across it
};

// One control of a built dialog in pixels.
struct FitControl {
    PixelRect rect;
    FitRole role = FitRole::Fixed;
    int shortfall = 0;  // pixels its text lacks in this rect; 0 when the text fits
};

struct FittedDialog {
    std::vector<PixelRect> rects;  // in the order of the controls given
    int width = 0;
};

// Makes room for every text that would be cut. A control whose text fits in the free room on
// its right (short of the next control on its rows, the frame around it and the dialog's edge,
// by a few pixels) widens into it and nothing else moves. For the others, rightmost edge first,
// a column as wide as the largest lack at that right edge R opens at R: what starts at or right
// of R moves right; a field that spans R widens, and so does a label ending at R; a button ending
// at R moves with that edge; the dialog widens by as much. So columns and right edges that lined
// up still line up. When every text fits, nothing changes.
[[nodiscard]] FittedDialog FitDialogToLabels(std::span<const FitControl> controls, int dialogWidth);

}  // namespace kx
