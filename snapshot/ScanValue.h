#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kx::snapshot {

// The types a value scan looks for, as they lie in memory (little-endian).
enum class ValueType : std::uint8_t { kI8, kU8, kI16, kU16, kI32, kU32, kI64, kU64, kF32, kF64 };
inline constexpr int kValueTypeCount = 10;

[[nodiscard]] std::size_t SizeOf(ValueType type);
[[nodiscard]] bool IsFloat(ValueType type);
// "int8", "uint8", ..., "float", "double".
[[nodiscard]] std::string_view TypeName(ValueType type);
[[nodiscard]] std::optional<ValueType> ParseType(std::string_view name);

// A value of a type as its bytes, held in the low bytes of `bits`.
struct ScanValue {
    std::uint64_t bits = 0;
    friend bool operator==(const ScanValue&, const ScanValue&) = default;
};

// A value typed by the user: integers in decimal or 0x-hexadecimal (a minus sign for signed
// types), within the type's range; floats as C reads them ("nan" and "inf" too). nullopt for
// anything else.
[[nodiscard]] std::optional<ScanValue> ParseValue(ValueType type, std::string_view text);
// A difference for "increased by" / "decreased by": as a value, but never negative.
[[nodiscard]] std::optional<ScanValue> ParseAmount(ValueType type, std::string_view text);
// The value as the list shows it: decimal, floats in the shortest text that reads back the same.
[[nodiscard]] std::string FormatValue(ValueType type, ScanValue value);
// The value of the bytes at p (SizeOf(type) of them).
[[nodiscard]] ScanValue LoadValue(ValueType type, const std::uint8_t* p);
// Its bytes as memory holds them (SizeOf(type) of them): what a write puts there.
void StoreValue(ValueType type, ScanValue value, std::uint8_t* out);

// The first scan: a value, a range (both ends included), or unknown (remember everything).
enum class FirstKind : std::uint8_t { kExact, kRange, kUnknown };
// Next scans, each over the candidates only.
enum class NextKind : std::uint8_t {
    kEqual,
    kNotEqual,
    kLess,
    kGreater,
    kIncreased,
    kDecreased,
    kChanged,
    kUnchanged,
    kIncreasedBy,
    kDecreasedBy,
};
inline constexpr int kNextKindCount = 10;
// Whether a next scan compares with a value the user gives.
[[nodiscard]] bool TakesValue(NextKind kind);

// What a comparison needs besides the two values: the user's value(s), and for floats the
// tolerance within which two values count as equal. Floats never compare equal to NaN.
struct Comparison {
    ValueType type = ValueType::kI32;
    ScanValue value;
    ScanValue high;  // a range's upper end
    double tolerance = 0.0;
};

// A test of one candidate: its value now and the one remembered at the last scan. Chosen once
// per scan, not per address.
using CandidateTest = bool (*)(const std::uint8_t* now, const std::uint8_t* before, const Comparison& c);
[[nodiscard]] CandidateTest TestFor(ValueType type, NextKind kind);
// The first scan's test of one value (exact or range; unknown takes everything).
using ValueTest = bool (*)(const std::uint8_t* now, const Comparison& c);
[[nodiscard]] ValueTest TestFor(ValueType type, FirstKind kind);

}  // namespace kx::snapshot
