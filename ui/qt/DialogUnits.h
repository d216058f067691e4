#pragma once

#include <QFont>
#include <QRect>

#include "ui/DialogTemplate.h"

class QWidget;

namespace kx {

// A dialog's base units: the average width of its font's Latin letters and the font's height.
struct DialogBaseUnits {
    int x = 8;
    int y = 16;
};

[[nodiscard]] DialogBaseUnits BaseUnitsOf(const QFont& font);

[[nodiscard]] QRect DluRect(const DialogBaseUnits& units, int x, int y, int width, int height);

// Places a child at its dialog-unit rectangle.
void PlaceAt(QWidget& child, const DialogBaseUnits& units, const DialogControl& control);

// Gives a dialog its template's font, title and fixed size; returns the base units for its controls.
DialogBaseUnits ApplyTemplate(QWidget& dialog, const DialogTemplate& dialogTemplate);

// A control of a template by id; nullptr when there is none.
[[nodiscard]] const DialogControl* FindControl(const DialogTemplate& dialogTemplate, int id);

[[nodiscard]] QString ToQString(std::string_view text);

}  // namespace kx
