#pragma once

#include <string_view>

#include "ui/Language.h"

class QTranslator;

namespace kx {

// The base name of Qt's own translation for a language ("qtbase_ja"); empty for English, which
// Qt speaks without one.
[[nodiscard]] std::string_view QtTranslationFor(Language language);

// Loads and installs Qt's own translation for the language (file dialogs, the standard buttons,
// Qt's error texts), from Qt's translations folder. Returns the installed translator, owned by
// the application, or nullptr when none is needed or the file is missing (Qt then speaks English).
QTranslator* InstallQtTranslator(Language language);

}  // namespace kx
