#pragma once

#include <QFont>
#include <string_view>

namespace kx {

// Registers IPAGothic for "ＭＳ ゴシック" and IPAPGothic for "ＭＳ Ｐゴシック": the classic faces
// are asked for by name and the substitutes carry the same metrics on Linux. Call once after the
// application object exists and before the first font is made.
void RegisterFontSubstitutes();

[[nodiscard]] QFont MakeGothicFont(int points);
[[nodiscard]] QFont MakePGothicFont(int points);
// A dialog template's face by name.
[[nodiscard]] QFont MakeFaceFont(std::string_view face, int points);

}  // namespace kx
