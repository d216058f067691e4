#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kx {

inline constexpr std::string_view kGothicFace = "ＭＳ ゴシック";
inline constexpr std::string_view kPGothicFace = "ＭＳ Ｐゴシック";

enum class ControlKind : std::uint8_t { Icon, Static, ListBox, ListView, Button, DefaultButton, Edit };

// One control of a dialog resource; positions and sizes in dialog units.
struct DialogControl {
    int id = -1;  // -1 for a control without an id
    ControlKind kind = ControlKind::Static;
    std::string_view text;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct DialogTemplate {
    std::string_view title;
    std::string_view fontFace;
    int pointSize = 9;
    int width = 0;
    int height = 0;
    std::span<const DialogControl> controls;
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Dialog units to pixels with the dialog font's base units: x * baseX / 4, y * baseY / 8.
[[nodiscard]] constexpr PixelRect DialogUnitsToPixels(int x, int y, int width, int height, int baseX, int baseY)
{
    return {x * baseX / 4, y * baseY / 8, width * baseX / 4, height * baseY / 8};
}

}  // namespace kx
