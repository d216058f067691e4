#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/Language.h"

namespace kx {

// The data inspector's types as data: each row of the table names a type, says how many bytes it
// needs, and decodes and encodes them. The inspector pane, `kestrelux-cli inspect` and the tests
// all read this one table.

enum class ByteOrder : std::uint8_t { Little, Big };

struct InspectOptions {
    // Multi-byte numbers, pointers and times; the character rows keep their own order.
    ByteOrder order = ByteOrder::Little;
    // Bytes of a pointer and of a time_t: 8 for a 64-bit process, 4 for a classic 32-bit one.
    std::uint32_t wordSize = 8;
    // The few words a value text holds ("invalid", "lone surrogate").
    Language language = Language::English;
};

enum class InspectKind : std::uint8_t { Signed, Unsigned, Float, Pointer, Time, Utf8, Utf16, Cp932 };

// One value as the bytes give it.
struct Decoded {
    bool available = false;    // false: fewer bytes than the type needs; shown as a dash
    bool valid = false;        // false: the bytes are no value of the type (invalid UTF-8, ...)
    std::string text;          // what the row shows
    std::string edit;          // what an editor starts with; encoding it gives back the same bytes
    std::uint32_t length = 0;  // bytes the value covers
    std::uint64_t raw = 0;     // integers and pointers: the value's bits; characters: the code point
};

enum class EncodeError : std::uint8_t {
    None,
    NotANumber,       // no number of the row's form
    OutOfRange,       // a number the type cannot hold
    NotOneCharacter,  // a character row wants exactly one character
    NoCp932Form,      // the character has no code page 932 bytes
    NotATime,         // neither seconds nor a date and time
};

// At most eight bytes: the widest type is eight bytes, a character four.
struct Encoded {
    EncodeError error = EncodeError::None;
    std::array<std::uint8_t, 8> bytes{};
    std::uint32_t size = 0;

    [[nodiscard]] bool Ok() const { return error == EncodeError::None; }
    [[nodiscard]] std::span<const std::uint8_t> Bytes() const { return {bytes.data(), size}; }
};

struct InspectType {
    std::string_view name;
    InspectKind kind;
    // Bytes the type needs at least; 0: the word size. Characters may cover more (UTF-8 up to 4).
    std::uint32_t size;
    Decoded (*decode)(std::span<const std::uint8_t> bytes, const InspectOptions& options);
    Encoded (*encode)(std::string_view text, const InspectOptions& options);

    [[nodiscard]] std::uint32_t Size(const InspectOptions& options) const
    {
        return size == 0 ? options.wordSize : size;
    }
};

// Every row in the order the inspector shows them: int8 .. uint64, float, double, pointer,
// time_t, UTF-8, UTF-16LE, CP932.
[[nodiscard]] std::span<const InspectType> InspectTypes();
// nullptr for a name that is not in the table.
[[nodiscard]] const InspectType* FindInspectType(std::string_view name);

// The most bytes any row reads: eight.
inline constexpr std::uint32_t kInspectMaxBytes = 8;

// The text shown for a value the bytes run out before.
inline constexpr std::string_view kInspectDash = "-";

}  // namespace kx
