/*
 * Works out the interface language from LC_ALL, LC_MESSAGES and LANG, read from this process's
 * environment by LanguageFromEnvironment, and names the Qt translation to load for that language.
 */
#include "ui/LocaleLanguage.h"

#include <cstdlib>

namespace kx {

UiLanguage LanguageForLocale(std::string_view lcAll, std::string_view lcMessages, std::string_view lang)
{
    std::string_view locale;
    for (const std::string_view candidate : {lcAll, lcMessages, lang}) {
        if (!candidate.empty()) {
            locale = candidate;
            break;
        }
    }
    // substr(0, 2) shortens itself to a shorter text, so an empty locale, meaning all three are
    // unset, gives Japanese. The size test runs before locale[2] is read.
    const bool english = locale.substr(0, 2) == "en" && (locale.size() == 2 || locale[2] == '_' || locale[2] == '.' ||
                                                         locale[2] == '@');
    return english ? UiLanguage::English : UiLanguage::Japanese;
}

UiLanguage LanguageFromEnvironment()
{
    const auto get = [](const char* name) -> std::string_view {
        const char* value = std::getenv(name);
        return value != nullptr ? std::string_view(value) : std::string_view();
    };
    return LanguageForLocale(get("LC_ALL"), get("LC_MESSAGES"), get("LANG"));
}

std::string_view QtTranslationFor(UiLanguage language)
{
    return language == UiLanguage::Japanese ? "qtbase_ja" : "";
}

}  // namespace kx
