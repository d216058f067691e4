/*
 * Checks FitDialogToLabels, which takes each control's rectangle, its FitRole and the pixels its
 * text lacks, together with a dialog width. It returns the moved rectangles and the new width. A
 * table of cases is run through one loop, and each case is compared in full: every rectangle and
 * the fitted width. A last test covers a dialog with no controls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/DialogFit.h"

namespace kx {
namespace {

using R = FitRole;

// One fitting scenario, named so that SCOPED_TRACE can show which row failed.
struct Case {
    std::string name;
    std::vector<FitControl> controls;
    // Dialog width passed in before fitting.
    int width;
    // Listed in the same order as controls, since fitted.rects is compared to it element by
    // element.
    std::vector<PixelRect> rects;  // expected
    // Width FitDialogToLabels should return, e.g. 195 + 30 = 225 when a 30-pixel shortfall opens a
    // column.
    int fittedWidth;
};

// The connect dialog in pixels (dialog units x 1.5, x 2): a label over an edit, OK and Cancel
// below, Cancel's right edge on the label's.
std::vector<FitControl> Connect(int labelShortfall)
{
    // Rectangles are {x, y, width, height}: the label and Cancel both end at 10 + 174 = 109 + 75 =
    // 184. With Connect(30) the expected label becomes 204 wide, Cancel moves from 109 to 139, and
    // the dialog grows from 195 to 225.
    return {
        {{10, 20, 174, 16}, R::Label, labelShortfall},
        {{10, 36, 174, 24}, R::Field, 0},
        {{10, 68, 75, 28}, R::Button, 0},
        {{109, 68, 75, 28}, R::Button, 0},
    };
}

TEST(DialogFitTest, RoomOpensWhereATextLacksIt)
{
    // In these expectations, a shortfall that opens a column moves every later x, and the dialog
    // width, by the whole shortfall: 9 moves Cancel from 109 to 118 and the width to 204. A
    // shortfall of 0 or -3 changes nothing. Two labels in one column lacking 12 and 25 open 25:
    // the labels grow from 60 to 85 and the fields move from 74 to 99. Two columns lacking 10 and
    // 15 add up: the button moves from 150 to 175 and the width from 200 to 225.
    const std::vector<Case> cases{
        {"every text fits: nothing moves, the classic layout stays",
         Connect(0),
         195,
         {{10, 20, 174, 16}, {10, 36, 174, 24}, {10, 68, 75, 28}, {109, 68, 75, 28}},
         195},
        {"a text that fits exactly is no reason to move",
         Connect(-3),
         195,
         {{10, 20, 174, 16}, {10, 36, 174, 24}, {10, 68, 75, 28}, {109, 68, 75, 28}},
         195},
        {"the label widens, the edit under it with it, Cancel keeps to the right edge, OK stays",
         Connect(30),
         195,
         {{10, 20, 204, 16}, {10, 36, 204, 24}, {10, 68, 75, 28}, {139, 68, 75, 28}},
         225},
        {"a label a pixel short takes the free room on its right; nothing else moves",
         Connect(1),
         195,
         {{10, 20, 175, 16}, {10, 36, 174, 24}, {10, 68, 75, 28}, {109, 68, 75, 28}},
         195},
        {"the free room ends a few pixels short of the dialog's edge: one more opens a column",
         Connect(9),
         195,
         {{10, 20, 183, 16}, {10, 36, 183, 24}, {10, 68, 75, 28}, {118, 68, 75, 28}},
         204},
        {"free room ends a few pixels short of the next control on the label's rows",
         {{{10, 10, 60, 16}, R::Label, 7}, {{80, 10, 60, 24}, R::Field, 0}, {{70, 40, 60, 16}, R::Label, 0}},
         150,
         {{10, 10, 67, 16}, {80, 10, 60, 24}, {70, 40, 60, 16}},
         150},
        {"a small gap is kept as it was, never closed",
         {{{10, 10, 60, 16}, R::Label, 1}, {{72, 10, 60, 24}, R::Field, 0}},
         150,
         {{10, 10, 61, 16}, {73, 10, 60, 24}},
         151},
        {"two labels of one column lacking different amounts open one column, as wide as the larger need",
         {{{10, 10, 60, 16}, R::Label, 12},
          {{10, 30, 60, 16}, R::Label, 25},
          {{74, 8, 100, 24}, R::Field, 0},
          {{74, 28, 100, 24}, R::Field, 0}},
         184,
         {{10, 10, 85, 16}, {10, 30, 85, 16}, {99, 8, 100, 24}, {99, 28, 100, 24}},
         209},
        {"what starts right of the edge moves in every row, so columns stay lined up",
         {{{10, 10, 60, 16}, R::Label, 20},
          {{74, 10, 100, 24}, R::Field, 0},
          {{74, 40, 50, 28}, R::Button, 0},
          {{10, 40, 50, 28}, R::Button, 0}},
         184,
         {{10, 10, 80, 16}, {94, 10, 100, 24}, {94, 40, 50, 28}, {10, 40, 50, 28}},
         204},
        {"a button lacking room widens itself and pushes what follows",
         {{{10, 10, 50, 28}, R::Button, 14}, {{66, 10, 50, 28}, R::Button, 0}},
         126,
         {{10, 10, 64, 28}, {80, 10, 50, 28}},
         140},
        {"a label across the edge that ends elsewhere, an icon and an up-down keep their size",
         {{{10, 10, 60, 16}, R::Label, 10},
          {{74, 8, 66, 24}, R::Field, 0},
          {{40, 30, 100, 16}, R::Label, 0},
          {{50, 50, 32, 32}, R::Fixed, 0},
          {{60, 80, 20, 40}, R::Fixed, 0}},
         150,
         {{10, 10, 70, 16}, {84, 8, 66, 24}, {40, 30, 100, 16}, {50, 50, 32, 32}, {60, 80, 20, 40}},
         160},
        {"a group box around a widened label widens; a button ending inside the box stays",
         {{{5, 5, 200, 80}, R::Field, 0},
          {{15, 20, 60, 16}, R::Label, 20},
          {{80, 20, 100, 24}, R::Field, 0},
          {{15, 50, 50, 28}, R::Button, 0}},
         215,
         {{5, 5, 220, 80}, {15, 20, 80, 16}, {100, 20, 100, 24}, {15, 50, 50, 28}},
         235},
        {"labels in two columns: each column opens, the right one first, and the edges add up",
         {{{10, 10, 60, 16}, R::Label, 10}, {{80, 10, 60, 16}, R::Label, 15}, {{150, 10, 40, 28}, R::Button, 0}},
         200,
         {{10, 10, 70, 16}, {90, 10, 75, 16}, {175, 10, 40, 28}},
         225},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh call, so no fitting state is carried from one case to the next.
        const FittedDialog fitted = FitDialogToLabels(c.controls, c.width);
        EXPECT_EQ(fitted.rects, c.rects);
        EXPECT_EQ(fitted.width, c.fittedWidth);
    }
}

// With no controls there are no rectangles, and the width comes back as given (120).
TEST(DialogFitTest, NothingToFitIsNothing)
{
    const FittedDialog fitted = FitDialogToLabels({}, 120);
    EXPECT_TRUE(fitted.rects.empty());
    EXPECT_EQ(fitted.width, 120);
}

}  // namespace
}  // namespace kx
