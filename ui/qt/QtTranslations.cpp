/*
 * Chooses and installs Qt's own translation for the UI language. The translator is parented to the
 * application object, so it lives as long as the application.
 */
#include "ui/qt/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kx {

std::string_view QtTranslationFor(Language language)
{
    return language == Language::Japanese ? "qtbase_ja" : "";
}

QTranslator* InstallQtTranslator(Language language)
{
    const QString name = QString::fromLatin1(QtTranslationFor(language));
    // No translation is needed for English, and none can be installed before the application
    // object exists.
    if (name.isEmpty() || QCoreApplication::instance() == nullptr) return nullptr;
    auto* translator = new QTranslator(QCoreApplication::instance());
    // A translator that fails to load or install is deleted at once rather than left as an unused
    // child of the application.
    if (!translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace kx
