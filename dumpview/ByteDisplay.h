#pragma once

#include <array>

namespace kx {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// What the character column shows of a byte that is not part of a double-byte character: bytes
// 0x20-0x7E and the single-byte katakana 0xA1-0xDF show as themselves, the rest as '.'.
constexpr std::array<char, 256> MakeByteDisplayTable()
{
    std::array<char, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        const bool shown = (i >= 0x20 && i <= 0x7E) || (i >= 0xA1 && i <= 0xDF);
        table[i] = static_cast<char>(shown ? i : '.');
    }
    return table;
}
inline constexpr std::array<char, 256> kByteDisplay = MakeByteDisplayTable();

}  // namespace kx
