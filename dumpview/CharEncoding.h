#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/Language.h"

namespace kx {

// How the Character column reads the bytes. Code page 932 is the classic column; the others are
// how Linux programs hold their text.
enum class TextEncoding : std::uint8_t { kCp932, kUtf8, kUtf16Le, kAscii };
inline constexpr std::array kTextEncodings{TextEncoding::kCp932, TextEncoding::kUtf8, TextEncoding::kUtf16Le,
                                           TextEncoding::kAscii};

// "cp932", "utf-8", "utf-16le", "ascii": the names dump --encoding takes and shows.
[[nodiscard]] std::string_view TextEncodingName(TextEncoding encoding);
// A name as above, any case, with or without the hyphen ("UTF8", "utf-16LE"); "shift_jis" and
// "sjis" name code page 932. nullopt for anything else.
[[nodiscard]] std::optional<TextEncoding> ParseTextEncoding(std::string_view name);
// Code page 932 in Japanese, as the classic program; UTF-8 in English.
[[nodiscard]] TextEncoding DefaultTextEncoding(Language language);

// One line of the Character column in an encoding other than code page 932, as UTF-8.
//
// grid: exactly one character per position, so a widget can place position p at its own x: a
// character is drawn where its first byte is, the other positions it covers are blanks (on the
// next line too, when it runs over the line's end, as the classic column draws a double-byte
// character where it starts); an invalid sequence, a lone piece of a character and a character
// that cannot be shown (controls, format and bidirectional marks, combining marks, private use,
// unassigned) show a '.' per byte; lead-in positions show '?'.
// terminal: the same, except that a wide character (two terminal columns) takes the place of one
// blank after it, so that the line keeps one terminal column per position.
enum class CharLineForm { kGrid, kTerminal };

struct CharLineBytes {
    const std::uint8_t* bytes = nullptr;  // the line's first byte
    std::uint32_t count = 0;              // bytes on the line
    std::uint32_t lead = 0;               // lead-in positions before them
    // Window bytes readable before bytes[0] and after bytes[count - 1]: a character may start on
    // the line before or end on the line after.
    std::size_t before = 0;
    std::size_t after = 0;
    // bytes[0] lies at an even offset of the window: UTF-16 units start at even offsets.
    bool evenStart = true;
};

// Appends the line to out; returns the terminal columns (kTerminal) or positions (kGrid) added.
std::uint32_t AppendCharLine(TextEncoding encoding, const CharLineBytes& line, CharLineForm form, std::string& out);

// A kGrid line as kTerminal writes it: the blank after each wide character dropped (a wide
// character always has one, but at the line's end). Returns the terminal columns.
std::uint32_t AppendGridAsTerminal(std::string_view grid, std::string& out);

// Context bytes a line needs on either side (the longest character less one byte).
inline constexpr std::size_t kCharLineContext = 3;

}  // namespace kx
