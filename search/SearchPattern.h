#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kx::search {

class Matcher;

// What the user asks for. The numbers of the enums travel on the link; never renumber them.
enum class PatternKind : std::uint32_t { kBytes = 0, kText = 1, kValue = 2, kExpression = 3 };
enum class TextEncoding : std::uint32_t { kCp932 = 0, kUtf8 = 1, kUtf16le = 2 };
enum class ValueType : std::uint32_t {
    kInt8 = 0,
    kUInt8,
    kInt16,
    kUInt16,
    kInt32,
    kUInt32,
    kInt64,
    kUInt64,
    kFloat,
    kDouble,
};
inline constexpr std::uint32_t kValueTypeCount = 10;
inline constexpr std::uint32_t kEncodingCount = 3;
inline constexpr std::uint32_t kPatternKindCount = 4;

// Longest pattern text accepted (bytes as typed); a longer one is refused, never cut.
inline constexpr std::size_t kMaxPatternText = 4096;

struct PatternQuery {
    PatternKind kind = PatternKind::kBytes;
    std::string text;  // as typed, UTF-8
    TextEncoding encoding = TextEncoding::kUtf8;
    ValueType type = ValueType::kInt32;
    bool ignoreCase = false;  // text: ASCII letters only; expression: caseless
    bool bigEndian = false;   // value
    std::uint32_t alignment = 1;  // 1, 2, 4 or 8: hits only at addresses that are multiples of it
    // Floats match within it; without it, within half a unit of the typed value's last digit.
    std::optional<double> tolerance;

    friend bool operator==(const PatternQuery&, const PatternQuery&) = default;
};

// Why a pattern does not compile, and where in the typed text (a byte offset).
struct PatternError {
    std::string message;  // English, as the command-line tool prints it
    std::size_t position = 0;
    std::string japanese;  // the same for the Japanese desktop; empty where only a library's text exists

    // The message in the current language.
    [[nodiscard]] const std::string& Shown() const;
};

struct CompiledPattern {
    std::shared_ptr<const Matcher> matcher;  // null when error is set
    std::optional<PatternError> error;
};

// Compiles once; the matcher may be shared by several searches on several threads.
[[nodiscard]] CompiledPattern CompilePattern(const PatternQuery& query);

// "int32", "uint8", "float", ...; nullopt for another word.
[[nodiscard]] std::optional<ValueType> ValueTypeNamed(std::string_view name);
[[nodiscard]] std::string_view ValueTypeName(ValueType type);
[[nodiscard]] std::size_t ValueTypeSize(ValueType type);
[[nodiscard]] bool IsFloatType(ValueType type);

// The tolerance a float value gets when none is given: half a unit of its last typed digit
// ("3.14" -> 0.005, "100" -> 0.5, "2.5e3" -> 50); nullopt when the text is no number.
[[nodiscard]] std::optional<double> TypedPrecision(std::string_view text);

}  // namespace kx::search
