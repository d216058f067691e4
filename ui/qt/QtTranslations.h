#pragma once

#include "ui/LocaleLanguage.h"

class QTranslator;

namespace kx {

// Loads and installs Qt's own translation for the language (file dialogs, the standard buttons,
// Qt's error texts), from Qt's translations folder. Returns the installed translator, owned by
// the application, or nullptr when none is needed or the file is missing (Qt then speaks English).
QTranslator* InstallQtTranslator(UiLanguage language);

}  // namespace kx
