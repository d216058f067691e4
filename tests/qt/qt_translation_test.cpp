/*
 * Checks that the program's language chooses Qt's own translation: Japanese maps to the qtbase_ja
 * catalogue and English to none, so InstallQtTranslator gives null for English and a translator
 * for Japanese. While that translator is installed, a new QDialogButtonBox shows Yes and Cancel
 * without their English words; once it is removed and deleted, a fresh box shows Yes again.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTranslator>

#include "ui/qt/QtTranslations.h"

namespace kx {
namespace {

// Qt's own buttons speak the program's language: Japanese with Qt's Japanese translation, as
// installed by the set-up script, and English without one.
TEST(QtTranslationTest, StandardButtonsFollowTheProgramsLanguage)
{
    EXPECT_EQ(QtTranslationFor(Language::Japanese), "qtbase_ja");
    EXPECT_EQ(QtTranslationFor(Language::English), "");
    EXPECT_EQ(InstallQtTranslator(Language::English), nullptr) << "Qt speaks English by itself";
    QTranslator* japanese = InstallQtTranslator(Language::Japanese);
    ASSERT_NE(japanese, nullptr) << "qtbase_ja not found: is qt6-translations-l10n installed?";
    QDialogButtonBox buttons(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
    const QString yes = buttons.button(QDialogButtonBox::Yes)->text();
    const QString cancel = buttons.button(QDialogButtonBox::Cancel)->text();
    // Only the English word's absence is checked, so any Japanese wording the catalogue uses
    // passes.
    EXPECT_FALSE(yes.contains(QStringLiteral("Yes"))) << yes.toStdString();
    EXPECT_FALSE(cancel.contains(QStringLiteral("Cancel"))) << cancel.toStdString();
    QCoreApplication::removeTranslator(japanese);
    delete japanese;
    QDialogButtonBox english(QDialogButtonBox::Yes);
    EXPECT_TRUE(english.button(QDialogButtonBox::Yes)->text().contains(QStringLiteral("Yes")));
}

}  // namespace
}  // namespace kx
