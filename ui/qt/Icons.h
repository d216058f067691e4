#pragma once

#include <QIcon>
#include <QPixmap>

namespace kx {

// Pictures drawn at run time: the program carries no image files.
[[nodiscard]] QIcon ApplicationIcon();

// The 16 by 15 toolbar glyph of a command; a null pixmap for a command without a button.
[[nodiscard]] QPixmap ToolbarGlyph(int commandId);

}  // namespace kx
