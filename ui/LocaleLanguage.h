#pragma once

#include <string_view>

namespace kx {

// The program's language follows the locale: the first of LC_ALL, LC_MESSAGES and LANG that is
// set and not empty decides; English for "en" and "en_*", the classic Japanese otherwise
// (C and POSIX included).
enum class UiLanguage : unsigned char { Japanese, English };
[[nodiscard]] UiLanguage LanguageForLocale(std::string_view lcAll, std::string_view lcMessages, std::string_view lang);
// The same from this process's environment.
[[nodiscard]] UiLanguage LanguageFromEnvironment();

// The base name of Qt's own translation for a language ("qtbase_ja"); empty for English, which
// Qt speaks without one.
[[nodiscard]] std::string_view QtTranslationFor(UiLanguage language);

}  // namespace kx
