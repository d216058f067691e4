/*
 * Converts dialog units to pixels for the Qt dialogs. BaseUnitsOf measures the template's font,
 * and DluRect scales rectangles through DialogUnitsToPixels using those units. ApplyTemplate sets
 * the dialog's font, title and fixed size, then returns the units that every later placement must
 * use.
 */
#include "ui/qt/DialogUnits.h"

#include <QFontMetrics>
#include <QString>
#include <QWidget>

#include "ui/qt/Fonts.h"

namespace kx {

DialogBaseUnits BaseUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The classic rounding: half the width of 26 letter pairs, rounded up.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

QRect DluRect(const DialogBaseUnits& units, int x, int y, int width, int height)
{
    const PixelRect r = DialogUnitsToPixels(x, y, width, height, units.x, units.y);
    return {r.x, r.y, r.width, r.height};
}

void PlaceAt(QWidget& child, const DialogBaseUnits& units, const DialogControl& control)
{
    child.setGeometry(DluRect(units, control.x, control.y, control.width, control.height));
}

DialogBaseUnits ApplyTemplate(QWidget& dialog, const DialogTemplate& dialogTemplate)
{
    const QFont font = MakeFaceFont(dialogTemplate.fontFace, dialogTemplate.pointSize);
    dialog.setFont(font);
    dialog.setWindowTitle(ToQString(dialogTemplate.title.Get()));
    const DialogBaseUnits units = BaseUnitsOf(font);
    const QRect box = DluRect(units, 0, 0, dialogTemplate.width, dialogTemplate.height);
    // The size is fixed from the template; only FitToTexts may widen it later.
    dialog.setFixedSize(box.size());
    return units;
}

const DialogControl* FindControl(const DialogTemplate& dialogTemplate, int id)
{
    for (const DialogControl& control : dialogTemplate.controls) {
        // With duplicate ids, the first control in the table wins.
        if (control.id == id) return &control;
    }
    return nullptr;
}

QString ToQString(std::string_view text)
{
    // The length is passed explicitly, so the view does not need a terminating null.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kx
