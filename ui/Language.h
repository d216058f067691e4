#pragma once

#include <string_view>

namespace kx {

// The language of every text the user sees. Japanese is the classic program; English is a
// translation of the same program.
enum class Language { Japanese, English };

// The language a locale asks for: the first non-empty of LC_ALL, LC_MESSAGES and LANG decides,
// as the C library does; English for "en" and "en_*", Japanese for anything else (C and POSIX
// included).
[[nodiscard]] Language LanguageFromLocale(std::string_view lcAll, std::string_view lcMessages, std::string_view lang);
// The same from this process's environment.
[[nodiscard]] Language LanguageFromEnvironment();

// The language of this run; Japanese until set. Set once at start, before any text is shown.
[[nodiscard]] Language CurrentLanguage();
void SetLanguage(Language language);

// A text in both languages, for tables of texts kept beside the code that uses them. A text given
// in one form only (a table filled per language, or a row still waiting for its English) is the
// Japanese form; the tests of the tables find rows that lack English.
struct Text {
    std::string_view ja;
    std::string_view en;

    constexpr Text() = default;
    constexpr Text(std::string_view japanese, std::string_view english = {}) : ja(japanese), en(english) {}
    constexpr Text(const char* japanese) : ja(japanese) {}

    friend constexpr bool operator==(const Text&, const Text&) = default;

    // The current language's form; the Japanese one when there is no English form.
    [[nodiscard]] std::string_view Get() const { return In(CurrentLanguage()); }
    [[nodiscard]] std::string_view In(Language language) const
    {
        return language == Language::English && !en.empty() ? en : ja;
    }
};

}  // namespace kx
