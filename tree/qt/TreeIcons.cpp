#include "tree/qt/TreeIcons.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPixmap>

namespace kx {

namespace {

const QColor kBlue(40, 90, 230);
const QColor kGreen(20, 170, 40);
const QColor kRed(220, 30, 30);

QPixmap Blank()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A module is a block: a rounded square with a lighter top edge.
QPixmap ModuleIcon(const QColor& colour)
{
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour.darker(160), 1));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2.5, 2.5);
    p.setPen(Qt::NoPen);
    p.setBrush(colour.lighter(150));
    p.drawRoundedRect(QRectF(3, 4, 10, 3), 1.5, 1.5);
    return pixmap;
}

// A region is a round blob.
QPixmap RegionIcon(const QColor& colour)
{
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour.darker(160), 1));
    p.setBrush(colour);
    p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
    p.setPen(Qt::NoPen);
    p.setBrush(colour.lighter(170));
    p.drawEllipse(QRectF(5.5, 5, 3, 2.5));
    return pixmap;
}

// The root mixes the three colours.
QPixmap RootIcon()
{
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const struct {
        QColor colour;
        QRectF box;
    } blobs[] = {{kBlue, {1.5, 1.5, 8, 8}}, {kGreen, {6.5, 1.5, 8, 8}}, {kRed, {4, 6.5, 8, 8}}};
    for (const auto& blob : blobs) {
        p.setPen(QPen(blob.colour.darker(160), 1));
        p.setBrush(blob.colour);
        p.drawEllipse(blob.box);
    }
    return pixmap;
}

// A selected node shows the same picture: without its own Selected pixmap the style would tint
// it with the highlight colour.
QIcon SameWhenSelected(const QPixmap& pixmap)
{
    QIcon icon(pixmap);
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}

}  // namespace

QList<QIcon> MemoryTreeIcons()
{
    return {SameWhenSelected(RootIcon()),         SameWhenSelected(ModuleIcon(kBlue)),
            SameWhenSelected(ModuleIcon(kGreen)), SameWhenSelected(ModuleIcon(kRed)),
            SameWhenSelected(RegionIcon(kBlue)),  SameWhenSelected(RegionIcon(kGreen)),
            SameWhenSelected(RegionIcon(kRed))};
}

}  // namespace kx
