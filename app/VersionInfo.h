#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/DialogTemplate.h"

namespace kx {

inline constexpr std::string_view kAppTitle = "Kestrelux";
// KX_VERSION is the project's version, the same that --version prints.
inline constexpr std::string_view kVersionText = "Kestrelux Version " KX_VERSION;
inline constexpr int kVersionListId = 1001;
inline constexpr std::size_t kVersionListMaxLines = 1000;

// The history lines in the order they are added to the list, in both languages.
[[nodiscard]] std::span<const Text> VersionHistory();

// The list box's lines top to bottom: each line is inserted at the top, so the newest version
// comes first, and the list is kept to 1000 lines.
[[nodiscard]] std::vector<std::string> VersionListLines();

// Dialog resource 100.
[[nodiscard]] const DialogTemplate& VersionInfoDialog();

}  // namespace kx
