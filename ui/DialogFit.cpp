#include "ui/DialogFit.h"

#include <algorithm>

namespace kx {

namespace {

// The least room a widened control keeps from what stands to its right and from the dialog's edge
// (or the gap it had, when that was smaller).
constexpr int kMinGap = 3;

int RightOf(const PixelRect& r)
{
    return r.x + r.width;
}

bool RowsOverlap(const PixelRect& a, const PixelRect& b)
{
    return a.y < b.y + b.height && b.y < a.y + a.height;
}

bool Contains(const PixelRect& outer, const PixelRect& inner)
{
    return outer.x <= inner.x && outer.y <= inner.y && RightOf(inner) <= RightOf(outer) &&
           inner.y + inner.height <= outer.y + outer.height;
}

// How far control i can widen without moving anything: up to the nearest control to its right on
// its rows, the frame around it, or the dialog's edge, each less a small gap.
int FreeRoom(const std::vector<PixelRect>& rects, std::size_t i, int dialogWidth, int dialogMargin)
{
    const PixelRect& r = rects[i];
    const int right = RightOf(r);
    int limit = dialogWidth - std::min(dialogMargin, kMinGap);
    for (std::size_t j = 0; j < rects.size(); ++j) {
        const PixelRect& o = rects[j];
        if (j == i) continue;
        if (Contains(o, r)) {
            limit = std::min(limit, RightOf(o) - std::min(RightOf(o) - right, kMinGap));
            continue;
        }
        if (!RowsOverlap(o, r) || RightOf(o) <= r.x) continue;
        if (o.x < right) return 0;  // already side by side with it
        limit = std::min(limit, o.x - std::min(o.x - right, kMinGap));
    }
    return std::max(0, limit - right);
}

// Opens a column `grow` pixels wide at x = edge; the controls that lacked room there widen.
void OpenColumn(std::span<const FitControl> controls, const std::vector<bool>& widened, std::vector<PixelRect>& rects,
                int edge, int grow)
{
    for (std::size_t i = 0; i < rects.size(); ++i) {
        PixelRect& r = rects[i];
        if (widened[i]) {
            r.width += grow;
            continue;
        }
        if (r.x >= edge) {
            r.x += grow;
            continue;
        }
        const int right = RightOf(r);
        if (right < edge) continue;
        switch (controls[i].role) {
            case FitRole::Field:
                r.width += grow;
                break;
            case FitRole::Label:
                if (right == edge) r.width += grow;
                break;
            case FitRole::Button:
                if (right == edge) r.x += grow;
                break;
            case FitRole::Fixed:
                break;
        }
    }
}

}  // namespace

FittedDialog FitDialogToLabels(std::span<const FitControl> controls, int dialogWidth)
{
    FittedDialog fitted;
    fitted.width = dialogWidth;
    fitted.rects.reserve(controls.size());
    std::vector<int> lacking;
    lacking.reserve(controls.size());
    for (const FitControl& control : controls) {
        fitted.rects.push_back(control.rect);
        lacking.push_back(std::max(0, control.shortfall));
    }
    // A text that fits in the free room on its right takes it, and nothing else moves.
    int rightmost = 0;
    for (const PixelRect& r : fitted.rects) rightmost = std::max(rightmost, RightOf(r));
    const int margin = std::max(0, dialogWidth - rightmost);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (lacking[i] > 0 && lacking[i] <= FreeRoom(fitted.rects, i, dialogWidth, margin)) {
            fitted.rects[i].width += lacking[i];
            lacking[i] = 0;
        }
    }
    // Rightmost first: a column opened further left moves these edges along with everything else.
    for (;;) {
        int edge = -1;
        for (std::size_t i = 0; i < controls.size(); ++i) {
            if (lacking[i] > 0) edge = std::max(edge, RightOf(fitted.rects[i]));
        }
        if (edge < 0) break;
        int grow = 0;
        std::vector<bool> widened(controls.size(), false);
        for (std::size_t i = 0; i < controls.size(); ++i) {
            if (lacking[i] > 0 && RightOf(fitted.rects[i]) == edge) {
                grow = std::max(grow, lacking[i]);
                lacking[i] = 0;
                widened[i] = true;
            }
        }
        OpenColumn(controls, widened, fitted.rects, edge, grow);
        fitted.width += grow;
    }
    return fitted;
}

}  // namespace kx
