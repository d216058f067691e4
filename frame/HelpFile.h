#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/Language.h"

namespace kx {

// The help document that command 57670 opens at its contents: one file per language.
inline constexpr std::string_view kHelpDocument = "Kestrelux.html";
inline constexpr std::string_view kHelpDocumentEnglish = "Kestrelux.en.html";
inline constexpr std::string_view kHelpContentsAnchor = "contents";
// Beside the program in the build tree; under the prefix's share folder once installed.
inline constexpr std::string_view kHelpBuildFolder = "help";
inline constexpr std::string_view kHelpInstallFolder = "../share/kestrelux/help";

// The file name of the help document in a language.
[[nodiscard]] std::string_view HelpDocumentFor(Language language);

// Where the help document of the language may be, first choice first, for the program's folder.
[[nodiscard]] std::vector<std::string> HelpFileCandidates(std::string_view programFolder,
                                                          Language language = CurrentLanguage());

// The first candidate that is a readable file; empty when there is none.
[[nodiscard]] std::string FindHelpFile(std::string_view programFolder, Language language = CurrentLanguage());

}  // namespace kx
