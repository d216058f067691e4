/*
 * Parses, formats, loads and stores the scan's value types, and hands out the per-type comparison
 * functions. Each value is held as raw bytes in the low bytes of ScanValue::bits.
 * compare::WithType dispatches a ValueType to a lambda templated on the matching C++ type. The
 * templates here either turn text into those bits with range checks, or pick a function pointer to
 * compare::Next or compare::First instantiated for one type and kind.
 */
#include "snapshot/ScanValue.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "snapshot/ScanCompare.h"

namespace kx::snapshot {

namespace {

struct TypeRow {
    ValueType type;
    std::string_view name;
    std::size_t size;
};

// Rows must follow ValueType's enumerator order, because Row indexes this table by the enum's
// value.
constexpr std::array<TypeRow, kValueTypeCount> kTypes{{
    {ValueType::kI8, "int8", 1},
    {ValueType::kU8, "uint8", 1},
    {ValueType::kI16, "int16", 2},
    {ValueType::kU16, "uint16", 2},
    {ValueType::kI32, "int32", 4},
    {ValueType::kU32, "uint32", 4},
    {ValueType::kI64, "int64", 8},
    {ValueType::kU64, "uint64", 8},
    {ValueType::kF32, "float", 4},
    {ValueType::kF64, "double", 8},
}};

const TypeRow& Row(ValueType type)
{
    // There is no bounds check, so type must be one of the ten enumerators.
    return kTypes[static_cast<std::size_t>(type)];
}

template <typename T>
ScanValue Bits(T value)
{
    ScanValue v;
    // Copies sizeof(T) bytes into bits, leaving the rest at zero.
    std::memcpy(&v.bits, &value, sizeof value);
    return v;
}

// A magnitude in decimal or 0x-hexadecimal, all of the text.
std::optional<std::uint64_t> ParseMagnitude(std::string_view text)
{
    int base = 10;
    // Requiring more than two characters keeps a bare "0x" in base 10, where from_chars stops
    // after the 0 and the end check refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    // from_chars takes no sign, so "0x-5" fails, and a magnitude beyond uint64 comes back as an
    // error code.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

template <typename T>
std::optional<ScanValue> ParseInteger(std::string_view text)
{
    const bool negative = !text.empty() && text[0] == '-';
    // Exactly one leading sign is stripped; a lone "+" or "-" leaves empty text, which
    // ParseMagnitude refuses.
    if (negative || (!text.empty() && text[0] == '+')) text.remove_prefix(1);
    const auto magnitude = ParseMagnitude(text);
    if (!magnitude) return std::nullopt;
    if constexpr (std::is_signed_v<T>) {
        const auto most = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
        if (negative) {
            // Negatives may reach one past max: for int8, "-128" has magnitude 128 = 127 + 1 and
            // is accepted, while "-129" is refused.
            if (*magnitude > most + 1) return std::nullopt;
            // The negation happens in compare::Wide before narrowing to T.
            return Bits(static_cast<T>(-static_cast<compare::Wide>(*magnitude)));
        }
        if (*magnitude > most) return std::nullopt;
        return Bits(static_cast<T>(*magnitude));
    } else {
        // Unsigned types refuse any minus sign, even "-0".
        if (negative || *magnitude > std::numeric_limits<T>::max()) return std::nullopt;
        return Bits(static_cast<T>(*magnitude));
    }
}

template <typename T>
std::optional<ScanValue> ParseFloat(std::string_view text)
{
    // A leading space is refused explicitly because strtod would skip leading whitespace; texts
    // longer than 64 characters are refused too.
    if (text.empty() || text.size() > 64 || text.front() == ' ') return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double d = std::strtod(copy.c_str(), &end);
    // The whole text must be consumed; strtod also reads "nan", "inf" and hexadecimal floats.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    const T value = static_cast<T>(d);
    // A finite text the type cannot hold is refused, not turned into infinity.
    if (std::isinf(value) && !std::isinf(d)) return std::nullopt;
    // Also refuses a finite double beyond the type's max that the conversion did not turn into
    // infinity.
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max())) return std::nullopt;
    return Bits(value);
}

template <typename T, NextKind K>
bool NextTest(const std::uint8_t* now, const std::uint8_t* before, const Comparison& c)
{
    return compare::Next<T, K>(now, before, c);
}

template <typename T>
CandidateTest NextTestOf(NextKind kind)
{
    // Maps the runtime kind to one instantiation, so the choice is made once per scan.
    switch (kind) {
        case NextKind::kEqual:
            return NextTest<T, NextKind::kEqual>;
        case NextKind::kNotEqual:
            return NextTest<T, NextKind::kNotEqual>;
        case NextKind::kLess:
            return NextTest<T, NextKind::kLess>;
        case NextKind::kGreater:
            return NextTest<T, NextKind::kGreater>;
        case NextKind::kIncreased:
            return NextTest<T, NextKind::kIncreased>;
        case NextKind::kDecreased:
            return NextTest<T, NextKind::kDecreased>;
        case NextKind::kChanged:
            return NextTest<T, NextKind::kChanged>;
        case NextKind::kUnchanged:
            return NextTest<T, NextKind::kUnchanged>;
        case NextKind::kIncreasedBy:
            return NextTest<T, NextKind::kIncreasedBy>;
        case NextKind::kDecreasedBy:
            return NextTest<T, NextKind::kDecreasedBy>;
    }
    // Reached only for a kind outside the enumerators, which gets a null test.
    return nullptr;
}

template <typename T, FirstKind K>
bool FirstTest(const std::uint8_t* now, const Comparison& c)
{
    return compare::First<T, K>(now, c);
}

}  // namespace

std::size_t SizeOf(ValueType type)
{
    return Row(type).size;
}

bool IsFloat(ValueType type)
{
    return type == ValueType::kF32 || type == ValueType::kF64;
}

std::string_view TypeName(ValueType type)
{
    return Row(type).name;
}

std::optional<ValueType> ParseType(std::string_view name)
{
    for (const TypeRow& row : kTypes) {
        // The match is exact and case-sensitive.
        if (row.name == name) return row.type;
    }
    return std::nullopt;
}

std::optional<ScanValue> ParseValue(ValueType type, std::string_view text)
{
    return compare::WithType(type, [&](auto t) -> std::optional<ScanValue> {
        using T = decltype(t);
        if constexpr (std::is_floating_point_v<T>) {
            return ParseFloat<T>(text);
        } else {
            return ParseInteger<T>(text);
        }
    });
}

std::optional<ScanValue> ParseAmount(ValueType type, std::string_view text)
{
    // Any minus sign is refused before parsing, including "-0".
    if (!text.empty() && text[0] == '-') return std::nullopt;
    if (IsFloat(type)) {
        auto value = ParseValue(type, text);
        if (!value) return std::nullopt;
        const bool nonNegative = compare::WithType(type, [&](auto t) {
            using T = decltype(t);
            // Refuses negative values and NaN; infinity passes as an amount.
            return !(compare::As<T>(*value) < T{0}) && !std::isnan(static_cast<double>(compare::As<T>(*value)));
        });
        return nonNegative ? value : std::nullopt;
    }
    // An integer step may span the whole type: int8 goes from -128 to 127 by 255.
    auto magnitude = ParseMagnitude(text.substr(!text.empty() && text[0] == '+' ? 1 : 0));
    if (!magnitude) return std::nullopt;
    const std::size_t bits = SizeOf(type) * 8;
    // For 64-bit types the shift is skipped, since shifting by the full width is undefined; for
    // int8, 255 passes and 256 is refused.
    if (bits < 64 && *magnitude >> bits != 0) return std::nullopt;
    return ScanValue{*magnitude};
}

std::string FormatValue(ValueType type, ScanValue value)
{
    return compare::WithType(type, [&](auto t) {
        using T = decltype(t);
        const T v = compare::As<T>(value);
        char text[64];
        if constexpr (std::is_floating_point_v<T>) {
            // NaN prints as "nan" whatever its sign or payload.
            if (std::isnan(v)) return std::string("nan");
            const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
            return ec == std::errc() ? std::string(text, end) : std::string("?");
        } else {
            // Integers are widened to 64 bits of the same signedness before printing.
            const auto wide = static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>(v);
            const auto [end, ec] = std::to_chars(text, text + sizeof text, wide);
            return ec == std::errc() ? std::string(text, end) : std::string("?");
        }
    });
}

ScanValue LoadValue(ValueType type, const std::uint8_t* p)
{
    ScanValue v;
    // Only SizeOf(type) bytes are read, so the upper bytes of bits stay zero.
    std::memcpy(&v.bits, p, SizeOf(type));
    return v;
}

void StoreValue(ValueType type, ScanValue value, std::uint8_t* out)
{
    std::memcpy(out, &value.bits, SizeOf(type));
}

bool TakesValue(NextKind kind)
{
    switch (kind) {
        case NextKind::kEqual:
        case NextKind::kNotEqual:
        case NextKind::kLess:
        case NextKind::kGreater:
        case NextKind::kIncreasedBy:
        case NextKind::kDecreasedBy:
            return true;
        // The remaining four kinds compare only with the remembered value.
        default:
            return false;
    }
}

CandidateTest TestFor(ValueType type, NextKind kind)
{
    return compare::WithType(type, [&](auto t) { return NextTestOf<decltype(t)>(kind); });
}

ValueTest TestFor(ValueType type, FirstKind kind)
{
    return compare::WithType(type, [&](auto t) -> ValueTest {
        using T = decltype(t);
        switch (kind) {
            case FirstKind::kExact:
                return FirstTest<T, FirstKind::kExact>;
            case FirstKind::kRange:
                return FirstTest<T, FirstKind::kRange>;
            // Unknown, like any kind outside the enumerators, falls through to the test that takes
            // every value.
            case FirstKind::kUnknown:
                break;
        }
        return FirstTest<T, FirstKind::kUnknown>;
    });
}

}  // namespace kx::snapshot
