#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dumpview/DumpLayout.h"
#include "dumpview/DumpPaint.h"

class QPainter;

namespace kx {

[[nodiscard]] inline QColor ToQColor(Rgb c)
{
    return {c.r, c.g, c.b};
}

// Replays a paint list in one font. Each output is laid out from cached glyphs at its exact
// position; outputs that share a row are drawn as one glyph run per colour, backgrounds first,
// because a drawText per cell would shape every two-character cell again.
class DumpRenderer {
public:
    explicit DumpRenderer(const QFont& font);

    // fillClient fills clientRect with windowColour first.
    void Draw(QPainter& painter, const PaintList& list, const QRect& clientRect, const QColor& windowColour);
    // One text output on its opaque background.
    void DrawText(QPainter& painter, std::int32_t x, std::int32_t y, std::string_view cp932, Rgb text, Rgb background);

    // The opaque box a text output covers.
    [[nodiscard]] QRect TextRect(std::int32_t x, std::int32_t y, std::string_view cp932);
    [[nodiscard]] int LineHeight() const { return lineHeight_; }
    [[nodiscard]] const QFont& Font() const { return font_; }

private:
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
    };
    struct Run {
        QRgb colour = 0;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };

    // Appends the glyphs of one output at pen position x; returns the advance, or -1 when the
    // font lacks a glyph (the output is then drawn by the text engine).
    qreal Layout(std::string_view cp932, qreal x, qreal baseline, Run& run);
    [[nodiscard]] const Glyph& PairGlyph(std::uint8_t lead, std::uint8_t trail);
    // A UTF-8 output with one character per position: character i at x + i cells, whatever its
    // own width. Characters the raw font lacks are drawn by the text engine at their place.
    qreal LayoutGrid(std::string_view utf8, qreal x, qreal baseline, Run& run, QRgb colour);
    [[nodiscard]] Run& RunFor(Rgb colour);
    void FlushBatch(QPainter& painter);

    QFont font_;
    QRawFont raw_;
    int ascent_ = 0;
    int lineHeight_ = 0;
    int boxHeight_ = 0;
    std::array<Glyph, 256> single_{};
    std::unordered_map<std::uint16_t, Glyph> pairs_;
    std::unordered_map<char32_t, Glyph> characters_;
    qreal cell_ = 0;  // one position of the Character column: a half-width character's advance

    // Scratch of the batch being gathered, kept between paints.
    struct Box {
        QRect rect;
        QRgb colour = 0;
    };
    std::vector<Box> boxes_;
    std::vector<Run> runs_;
    std::size_t runsUsed_ = 0;
    struct Fallback {
        QPointF baseline;
        QString text;
        QRgb colour = 0;
    };
    std::vector<Fallback> fallbacks_;
};

}  // namespace kx
