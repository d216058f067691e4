/*
 * Draws the application icon and every toolbar glyph with QPainter at run time. Each glyph
 * function starts from a transparent pixmap made by Blank, paints on it through a local painter,
 * and returns it. ToolbarGlyph picks a drawer by command id, and ApplicationIcon collects one
 * scalable drawing at three sizes.
 */
#include "ui/qt/Icons.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygon>

namespace kx {

namespace {

// The transparent fill matters because a new QPixmap holds undefined pixels, and any pixel a glyph
// leaves unpainted must show the toolbar behind it.
QPixmap Blank(int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap DrawApplicationIcon(int size)
{
    QPixmap pixmap = Blank(size, size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every coordinate is a fraction of the side s, so one drawing serves each size. At 32, for
    // example, the frame pen is 2 px wide and the card is inset 1.92 px.
    const qreal s = size;
    p.setPen(QPen(QColor(20, 40, 110), s / 16));
    p.setBrush(QColor(60, 110, 220));
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.16, s * 0.16);
    // A stylised hex cell with a red (changed) byte.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(s * 0.2, s * 0.22, s * 0.6, s * 0.56));
    p.setBrush(QColor(50, 50, 255));
    p.drawRect(QRectF(s * 0.26, s * 0.3, s * 0.16, s * 0.1));
    p.setBrush(QColor(0, 0, 0));
    p.drawRect(QRectF(s * 0.48, s * 0.3, s * 0.26, s * 0.1));
    p.drawRect(QRectF(s * 0.26, s * 0.46, s * 0.48, s * 0.1));
    // Painted after the black second row, this bar covers part of it, so that row reads as
    // black-red-black.
    p.setBrush(QColor(230, 0, 0));
    p.drawRect(QRectF(s * 0.48, s * 0.46, s * 0.12, s * 0.1));
    p.setBrush(QColor(0, 0, 0));
    p.drawRect(QRectF(s * 0.26, s * 0.62, s * 0.36, s * 0.1));
    return pixmap;
}

// Process select: a window list with a pointer.
QPixmap GlyphProcessSelect()
{
    QPixmap pixmap = Blank(16, 15);
    QPainter p(&pixmap);
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(1, 1, 11, 12);
    p.fillRect(2, 2, 10, 2, QColor(0, 0, 160));
    // Draws rows at y = 6, 8 and 10; the next step, 12, fails the bound.
    for (int y = 6; y <= 11; y += 2) p.drawLine(3, y, 10, y);
    // Overpaints the y = 8 row in blue to mark one list entry as selected.
    p.fillRect(3, 8, 8, 1, QColor(0, 120, 215));
    // Antialiasing is switched on only now, so the window list above stays pixel-crisp and only
    // the pointer is smoothed.
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 255, 255));
    p.drawPolygon(QPolygon(
        {QPoint(9, 7), QPoint(9, 14), QPoint(11, 12), QPoint(13, 14), QPoint(14, 13), QPoint(12, 11), QPoint(14, 10)}));
    return pixmap;
}

void DrawCircularArrow(QPainter& p, const QColor& colour)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree. The arc starts at 60° and sweeps 280°
    // counter-clockwise, ending at 340° and leaving an 80° gap at the upper right, where the
    // arrowhead triangle is drawn.
    p.drawArc(QRectF(3, 3, 10, 9), 60 * 16, 280 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({QPointF(9.5, 0.5), QPointF(13.5, 3.5), QPointF(9.0, 6.0)}));
}

// Process refresh: circular arrows around a tree.
QPixmap GlyphProcessRefresh()
{
    QPixmap pixmap = Blank(16, 15);
    QPainter p(&pixmap);
    DrawCircularArrow(p, QColor(0, 130, 0));
    // DrawCircularArrow leaves antialiasing on, so it is turned off here to keep the small squares
    // sharp.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(6, 6, 2, 2, QColor(50, 50, 255));
    p.fillRect(9, 8, 2, 2, QColor(0, 160, 0));
    return pixmap;
}

// Dump refresh: circular arrows around a red byte.
QPixmap GlyphDumpRefresh()
{
    QPixmap pixmap = Blank(16, 15);
    QPainter p(&pixmap);
    DrawCircularArrow(p, QColor(0, 0, 170));
    // Turned off for the same reason as in the process-refresh glyph.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(6, 6, 4, 3, QColor(230, 0, 0));
    return pixmap;
}

// Save: a floppy disk.
QPixmap GlyphSave()
{
    QPixmap pixmap = Blank(16, 15);
    QPainter p(&pixmap);
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(40, 60, 140));
    p.drawRect(1, 1, 13, 12);
    p.fillRect(4, 2, 8, 5, QColor(255, 255, 255));
    p.fillRect(5, 9, 6, 4, QColor(200, 200, 200));
    // A dark slot on the grey shutter, in the body colour.
    p.fillRect(9, 10, 1, 2, QColor(40, 60, 140));
    return pixmap;
}

// Version information: a question mark in a balloon.
QPixmap GlyphVersion()
{
    QPixmap pixmap = Blank(16, 15);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(255, 255, 200));
    p.drawEllipse(QRectF(1.5, 0.5, 13, 12));
    QFont font;
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0, 0, 160));
    // The text uses the same rectangle as the balloon, so AlignCenter places the mark in its
    // middle.
    p.drawText(QRectF(1.5, 0.5, 13, 12), Qt::AlignCenter, QStringLiteral("?"));
    return pixmap;
}

}  // namespace

QIcon ApplicationIcon()
{
    QIcon icon;
    // QIcon keeps all three pixmaps and picks the closest size when it is shown.
    for (const int size : {16, 32, 48}) icon.addPixmap(DrawApplicationIcon(size));
    return icon;
}

QPixmap ToolbarGlyph(int commandId)
{
    // Glyphs are redrawn on every call; nothing is cached.
    switch (commandId) {
        case 32771:
            return GlyphProcessSelect();
        case 32781:
            return GlyphProcessRefresh();
        case 32777:
            return GlyphDumpRefresh();
        case 32793:
            return GlyphSave();
        case 57664:
            return GlyphVersion();
        default:
            // A command id with no case gives a null pixmap.
            return {};
    }
}

}  // namespace kx
