#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// Character-type flags of the classic type-3 classification that the character column asks for.
namespace ctype3 {
inline constexpr std::uint16_t kSymbol = 0x0008;
inline constexpr std::uint16_t kHiragana = 0x0020;
inline constexpr std::uint16_t kFullWidth = 0x0080;
inline constexpr std::uint16_t kIdeograph = 0x0100;
inline constexpr std::uint16_t kDoubleByteMask = kSymbol | kHiragana | kFullWidth | kIdeograph;  // 0x1A8
}  // namespace ctype3

// The type-3 flags (only the four above) of the one character that the two bytes lead, trail
// encode in code page 932; 0 when the two bytes are not one double-byte character.
[[nodiscard]] std::uint16_t Cp932PairType3(std::uint8_t lead, std::uint8_t trail);

// True when the character column shows the two bytes as one double-byte character. One table
// lookup; the table is built on first use.
[[nodiscard]] bool IsCp932DoubleByteChar(std::uint8_t lead, std::uint8_t trail);

// Code page 932 text as UTF-8; a byte sequence that is no character becomes U+FFFD.
[[nodiscard]] std::string Cp932ToUtf8(std::string_view cp932);

}  // namespace kx
