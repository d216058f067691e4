#pragma once

#include <cstdint>

#include "dumpview/ViewState.h"

namespace kx {

// Horizontal positions of the dump's columns, in pixels before the horizontal scroll position is
// subtracted. Everything is worked in twelfths of a pixel (a character is 100/12 px) and
// truncated, so the widget, the paint list and the mouse agree to the pixel.
struct DumpGeometry {
    std::uint32_t bytesPerLine = 16;  // B
    std::uint32_t wordCells = 4;      // ceil(B / 4)
    int addressDigits = 8;
    bool showHex = true;
    bool showChar = true;
    bool showDword = true;
    bool showDecimal = true;

    std::int32_t xHex = 66;  // (100 * digits) / 12: 66 for 8 digits, 100 for 12
    std::int32_t xChar = 0;
    std::int32_t xDword = 0;
    std::int32_t xDec = 0;
    std::int32_t width = 0;  // W, the content width

    [[nodiscard]] std::int32_t HexCellX(std::uint32_t j) const
    {
        return xHex + static_cast<std::int32_t>((200 * j) / 12);
    }
    [[nodiscard]] std::int32_t WordCellX(std::uint32_t c) const
    {
        return xDword + static_cast<std::int32_t>((800 * c) / 12);
    }
    [[nodiscard]] std::int32_t DecCellX(std::uint32_t j) const
    {
        return xDec + static_cast<std::int32_t>((300 * j) / 12);
    }
};

inline constexpr std::int32_t kHeaderY = 0;
// The character column's least width: its header's nine characters of 100/12 px.
inline constexpr std::int32_t kCharacterHeaderWidth = (100 * 9) / 12;
inline constexpr std::int32_t kRowPitch = 12;

// Display row r (0 is the first row below the header).
[[nodiscard]] constexpr std::int32_t DumpRowY(std::int64_t row)
{
    return static_cast<std::int32_t>(12 + 12 * row);
}

[[nodiscard]] DumpGeometry ComputeDumpGeometry(std::uint32_t bytesPerLine, bool showHex, bool showChar, bool showDword,
                                               bool showDecimal, int addressDigits);
[[nodiscard]] DumpGeometry ComputeDumpGeometry(const ViewState& state, int addressDigits);

}  // namespace kx
