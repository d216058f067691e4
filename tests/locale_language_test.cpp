/*
 * Checks how LanguageForLocale picks the UI language from LC_ALL, LC_MESSAGES and LANG, and which
 * Qt translation name QtTranslationFor gives each language.
 */
#include <gtest/gtest.h>

#include "ui/LocaleLanguage.h"

namespace kx {
namespace {

TEST(LocaleLanguageTest, TheFirstSetVariableDecidesAndOnlyEnglishLocalesAreEnglish)
{
    // The three variables are tried in order and the first non-empty one decides. For example,
    // LC_ALL "C" beats two English values and gives Japanese. Only "en" and its "_" or "@" forms
    // are English here; "eng", "C" and "C.UTF-8" are not.
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        UiLanguage language;
    } cases[] = {
        {"", "", "en_US.UTF-8", UiLanguage::English},
        {"", "", "en", UiLanguage::English},
        {"", "", "en_GB@euro", UiLanguage::English},
        {"", "", "ja_JP.UTF-8", UiLanguage::Japanese},
        {"", "", "C", UiLanguage::Japanese},
        {"", "", "POSIX", UiLanguage::Japanese},
        {"", "", "C.UTF-8", UiLanguage::Japanese},
        {"", "", "", UiLanguage::Japanese},
        {"", "", "eng", UiLanguage::Japanese},
        {"ja_JP.UTF-8", "", "en_US.UTF-8", UiLanguage::Japanese},
        {"", "en_US.UTF-8", "ja_JP.UTF-8", UiLanguage::English},
        {"C", "en_US.UTF-8", "en_US.UTF-8", UiLanguage::Japanese},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageForLocale(c.lcAll, c.lcMessages, c.lang), c.language)
            << c.lcAll << '|' << c.lcMessages << '|' << c.lang;
    }
    // English needs no Qt translation, so its name is empty.
    EXPECT_EQ(QtTranslationFor(UiLanguage::Japanese), "qtbase_ja");
    EXPECT_EQ(QtTranslationFor(UiLanguage::English), "");
}

}  // namespace
}  // namespace kx
