/*
 * Keeps the language of this run in one process-wide atomic and works out a language from locale
 * values. LanguageFromEnvironment reads LC_ALL, LC_MESSAGES and LANG and hands them to
 * LanguageFromLocale. SetLanguage writes the atomic and CurrentLanguage reads it, which Text::Get
 * does for every text.
 */
#include "ui/Language.h"

#include <atomic>
#include <cstdlib>

namespace kx {

namespace {

// Relaxed loads and stores order no other memory; they only keep the value itself whole.
std::atomic<Language> g_language{Language::Japanese};

std::string_view Env(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable becomes an empty view, so LanguageFromLocale passes over it.
    return value == nullptr ? std::string_view{} : std::string_view(value);
}

}  // namespace

Language LanguageFromLocale(std::string_view lcAll, std::string_view lcMessages, std::string_view lang)
{
    std::string_view locale = !lcAll.empty() ? lcAll : !lcMessages.empty() ? lcMessages : lang;
    // "en_US.UTF-8" gives English; "eng" gives Japanese.
    if (locale.size() >= 2 && locale.substr(0, 2) == "en" &&
        (locale.size() == 2 || locale[2] == '_' || locale[2] == '.' || locale[2] == '@')) {
        return Language::English;
    }
    return Language::Japanese;
}

Language LanguageFromEnvironment()
{
    return LanguageFromLocale(Env("LC_ALL"), Env("LC_MESSAGES"), Env("LANG"));
}

Language CurrentLanguage()
{
    return g_language.load(std::memory_order_relaxed);
}

void SetLanguage(Language language)
{
    g_language.store(language, std::memory_order_relaxed);
}

}  // namespace kx
