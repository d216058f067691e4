#pragma once

#include <span>
#include <string_view>

#include "ui/DialogTemplate.h"
#include "ui/Language.h"

namespace kx::test {

// Every dialog the program builds from a control table, by name. The template is asked for each
// time, in the current language, since a table may be filled per language. A new dialog is
// added here so the text tests walk it.
struct DialogEntry {
    std::string_view name;
    const DialogTemplate& (*get)();
};
[[nodiscard]] std::span<const DialogEntry> AllDialogs();

// Sets the language for a scope and puts the previous one back.
class ScopedLanguage {
public:
    explicit ScopedLanguage(Language language) : before_(CurrentLanguage()) { SetLanguage(language); }
    ~ScopedLanguage() { SetLanguage(before_); }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

private:
    Language before_;
};

}  // namespace kx::test
