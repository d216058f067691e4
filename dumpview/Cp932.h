#pragma once

#include <cstdint>
#include <optional>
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

// The pairing table: bit (lead << 8 | trail) is set when the character column shows the two bytes
// as one double-byte character. Built on first use; lives for the whole run.
[[nodiscard]] const std::uint64_t* Cp932PairBits();

[[nodiscard]] inline bool IsCp932Pair(const std::uint64_t* bits, std::uint8_t lead, std::uint8_t trail)
{
    const unsigned index = static_cast<unsigned>(lead) << 8 | trail;
    return (bits[index >> 6] >> (index & 63) & 1) != 0;
}

// True when the character column shows the two bytes as one double-byte character.
[[nodiscard]] inline bool IsCp932DoubleByteChar(std::uint8_t lead, std::uint8_t trail)
{
    return IsCp932Pair(Cp932PairBits(), lead, trail);
}

// Code page 932 text as UTF-8; a byte sequence that is no character becomes U+FFFD.
[[nodiscard]] std::string Cp932ToUtf8(std::string_view cp932);
// The same, appended to out; one converter per thread serves every call.
void AppendCp932AsUtf8(std::string_view cp932, std::string& out);

// UTF-8 text as code page 932 bytes; empty optional when a character has no code page 932 form
// or the text is no valid UTF-8.
[[nodiscard]] std::optional<std::string> Utf8ToCp932(std::string_view utf8);

}  // namespace kx
