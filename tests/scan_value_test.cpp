// The values a scan compares: typed text read within its type's range, and every comparison at
// its boundary (exactly equal, one above, one below, NaN).

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "snapshot/ScanValue.h"

namespace kx::snapshot {
namespace {

TEST(ScanValue, TextIsReadWithinTheTypesRange)
{
    struct Case {
        ValueType type;
        const char* text;
        bool ok;
        std::uint64_t bits;
    };
    // Each type accepts its limits and rejects one past them; unsigned types reject negative text,
    // and hex may carry a sign. Bits keep the type's width, so i8 -128 is 0x80 and i16 -0x10 is
    // 0xFFF0, not sign-extended to 64 bits. Empty text, trailing characters, a leading space and a
    // bare 0x prefix fail; 1e39 is outside f32 but parses as f64.
    const Case cases[] = {
        {ValueType::kI8, "127", true, 0x7F},
        {ValueType::kI8, "128", false, 0},
        {ValueType::kI8, "-128", true, 0x80},
        {ValueType::kI8, "-129", false, 0},
        {ValueType::kU8, "255", true, 0xFF},
        {ValueType::kU8, "256", false, 0},
        {ValueType::kU8, "-1", false, 0},
        {ValueType::kI16, "-0x10", true, 0xFFF0},
        {ValueType::kU32, "0xFFFFFFFF", true, 0xFFFFFFFF},
        {ValueType::kU32, "0x100000000", false, 0},
        {ValueType::kI64, "-9223372036854775808", true, 0x8000000000000000},
        {ValueType::kI64, "9223372036854775808", false, 0},
        {ValueType::kU64, "18446744073709551615", true, 0xFFFFFFFFFFFFFFFF},
        {ValueType::kU64, "18446744073709551616", false, 0},
        {ValueType::kI32, "", false, 0},
        {ValueType::kI32, "12x", false, 0},
        {ValueType::kI32, " 1", false, 0},
        {ValueType::kI32, "0x", false, 0},
        {ValueType::kF64, "1.5", true, 0x3FF8000000000000},
        {ValueType::kF32, "1.5", true, 0x3FC00000},
        {ValueType::kF32, "1e39", false, 0},
        {ValueType::kF64, "1e39", true, std::bit_cast<std::uint64_t>(1e39)},
        {ValueType::kF64, "x", false, 0},
        {ValueType::kF64, "1.5 ", false, 0},
    };
    for (const Case& c : cases) {
        // Names the type and text in any failure message.
        SCOPED_TRACE(std::string(TypeName(c.type)) + " '" + c.text + "'");
        const auto value = ParseValue(c.type, c.text);
        // A wrong parse result ends the test here, before any bits are read.
        ASSERT_EQ(value.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(value->bits, c.bits);
        }
    }
    // The text nan parses for f64 to a NaN.
    EXPECT_TRUE(std::isnan(std::bit_cast<double>(ParseValue(ValueType::kF64, "nan")->bits)));
    // A step spans the whole type, and is never negative.
    EXPECT_EQ(ParseAmount(ValueType::kI8, "255")->bits, 255u);
    EXPECT_FALSE(ParseAmount(ValueType::kI8, "256"));
    EXPECT_FALSE(ParseAmount(ValueType::kI32, "-1"));
    EXPECT_FALSE(ParseAmount(ValueType::kF64, "-0.5"));
    EXPECT_FALSE(ParseAmount(ValueType::kF64, "nan"));
}

TEST(ScanValue, ValuesReadBackAsTheyWereShown)
{
    // Formatting a parsed value gives back the same text, so 0.1 stays 0.1 in both float widths
    // instead of showing the digits of the nearest binary value.
    for (const auto& [type, text] : std::vector<std::pair<ValueType, std::string>>{
             {ValueType::kI8, "-128"}, {ValueType::kU64, "18446744073709551615"}, {ValueType::kF32, "0.1"},
             {ValueType::kF64, "0.1"}, {ValueType::kF64, "-1e-300"}, {ValueType::kI32, "-7"}}) {
        const auto value = ParseValue(type, text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(FormatValue(type, *value), text);
    }
}

// Copies the value's object bytes, in host byte order, into a zero-filled 8-byte array as the raw
// memory a check reads; types narrower than 8 bytes leave the rest zero.
template <typename T>
std::array<std::uint8_t, 8> BytesOf(T value)
{
    std::array<std::uint8_t, 8> bytes{};
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Copies the value's object bytes into the start of a ScanValue's bits, for operands given in a
// type's own representation.
template <typename T>
ScanValue ValueOf(T value)
{
    ScanValue v;
    std::memcpy(&v.bits, &value, sizeof value);
    return v;
}

// One next-scan case: now is memory's current bytes, before the value stored by the earlier scan,
// value the operand, tolerance the float difference allowed.
struct NextCase {
    const char* name;
    ValueType type;
    NextKind kind;
    std::array<std::uint8_t, 8> now;
    std::array<std::uint8_t, 8> before;
    ScanValue value;
    double tolerance;
    bool expected;
};

TEST(ScanValue, EveryNextScanHoldsAtItsBoundary)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    using V = ValueType;
    using K = NextKind;
    // Float equality includes the tolerance's edge: 1.5 against 1.0 passes at 0.5, 1.5000001
    // fails. NaN equals nothing even with a huge tolerance, infinity equals itself at tolerance 0,
    // != holds for NaN and < does not.
    const NextCase cases[] = {
        {"= exactly", V::kI32, K::kEqual, BytesOf(5), BytesOf(0), ValueOf(5), 0, true},
        {"= one above", V::kI32, K::kEqual, BytesOf(6), BytesOf(0), ValueOf(5), 0, false},
        {"= float at the tolerance", V::kF64, K::kEqual, BytesOf(1.5), BytesOf(0.0), ValueOf(1.0), 0.5, true},
        {"= float past the tolerance", V::kF64, K::kEqual, BytesOf(1.5000001), BytesOf(0.0), ValueOf(1.0), 0.5, false},
        {"= NaN never", V::kF64, K::kEqual, BytesOf(nan), BytesOf(nan), ValueOf(nan), 1e9, false},
        {"= infinity to itself", V::kF64, K::kEqual, BytesOf(HUGE_VAL), BytesOf(0.0), ValueOf(HUGE_VAL), 0, true},
        {"!= exactly", V::kI32, K::kNotEqual, BytesOf(5), BytesOf(0), ValueOf(5), 0, false},
        {"!= one above", V::kI32, K::kNotEqual, BytesOf(6), BytesOf(0), ValueOf(5), 0, true},
        {"!= NaN always", V::kF32, K::kNotEqual, BytesOf(nanf), BytesOf(0.0f), ValueOf(1.0f), 0, true},
        {"< one below", V::kI16, K::kLess, BytesOf<std::int16_t>(-6), BytesOf(0), ValueOf<std::int16_t>(-5), 0, true},
        {"< exactly", V::kI16, K::kLess, BytesOf<std::int16_t>(-5), BytesOf(0), ValueOf<std::int16_t>(-5), 0, false},
        {"< unsigned high bit", V::kU16, K::kLess, BytesOf<std::uint16_t>(0x8000), BytesOf(0), ValueOf<std::uint16_t>(1), 0,
         false},
        {"< NaN", V::kF32, K::kLess, BytesOf(nanf), BytesOf(0.0f), ValueOf(1.0f), 0, false},
        {"> one above", V::kU64, K::kGreater, BytesOf<std::uint64_t>(~0ull), BytesOf(0), ValueOf<std::uint64_t>(~0ull - 1),
         0, true},
        {"> exactly", V::kU64, K::kGreater, BytesOf<std::uint64_t>(7), BytesOf(0), ValueOf<std::uint64_t>(7), 0, false},
        {"increased by one", V::kI8, K::kIncreased, BytesOf<std::int8_t>(-1), BytesOf<std::int8_t>(-2), {}, 0, true},
        {"increased, equal", V::kI8, K::kIncreased, BytesOf<std::int8_t>(3), BytesOf<std::int8_t>(3), {}, 0, false},
        {"increased, wrapped", V::kU8, K::kIncreased, BytesOf<std::uint8_t>(0), BytesOf<std::uint8_t>(255), {}, 0, false},
        {"increased from NaN", V::kF64, K::kIncreased, BytesOf(1.0), BytesOf(nan), {}, 0, false},
        {"decreased by one", V::kU32, K::kDecreased, BytesOf<std::uint32_t>(4), BytesOf<std::uint32_t>(5), {}, 0, true},
        {"decreased, equal", V::kU32, K::kDecreased, BytesOf<std::uint32_t>(5), BytesOf<std::uint32_t>(5), {}, 0, false},
        {"changed", V::kI64, K::kChanged, BytesOf<std::int64_t>(1), BytesOf<std::int64_t>(2), {}, 0, true},
        {"changed, equal", V::kI64, K::kChanged, BytesOf<std::int64_t>(2), BytesOf<std::int64_t>(2), {}, 0, false},
        {"changed: -0 from 0", V::kF64, K::kChanged, BytesOf(-0.0), BytesOf(0.0), {}, 0, true},
        {"unchanged NaN", V::kF64, K::kUnchanged, BytesOf(nan), BytesOf(nan), {}, 0, true},
        {"unchanged, one bit", V::kU8, K::kUnchanged, BytesOf<std::uint8_t>(1), BytesOf<std::uint8_t>(0), {}, 0, false},
        {"increased by, across the type", V::kI8, K::kIncreasedBy, BytesOf<std::int8_t>(127), BytesOf<std::int8_t>(-128),
         ScanValue{255}, 0, true},
        {"increased by, one short", V::kI32, K::kIncreasedBy, BytesOf(11), BytesOf(10), ScanValue{2}, 0, false},
        {"increased by, exactly", V::kI32, K::kIncreasedBy, BytesOf(12), BytesOf(10), ScanValue{2}, 0, true},
        {"increased by, not wrapped", V::kU8, K::kIncreasedBy, BytesOf<std::uint8_t>(1), BytesOf<std::uint8_t>(255),
         ScanValue{2}, 0, false},
        {"increased by, the whole u64", V::kU64, K::kIncreasedBy, BytesOf<std::uint64_t>(~0ull), BytesOf<std::uint64_t>(0),
         ScanValue{~0ull}, 0, true},
        {"increased by, float in tolerance", V::kF32, K::kIncreasedBy, BytesOf(2.25f), BytesOf(1.0f), ValueOf(1.0f), 0.25,
         true},
        {"decreased by, exactly", V::kI16, K::kDecreasedBy, BytesOf<std::int16_t>(-3), BytesOf<std::int16_t>(2),
         ScanValue{5}, 0, true},
        {"decreased by, when it increased", V::kI16, K::kDecreasedBy, BytesOf<std::int16_t>(7), BytesOf<std::int16_t>(2),
         ScanValue{5}, 0, false},
    };
    // Comparisons keep the type's sign: u16 0x8000 is not below 1. u8 0 after 255 is no increase,
    // and -0 after 0 counts as changed while NaN after NaN is unchanged. The By kinds use the true
    // difference: i8 -128 to 127 is up by 255, u8 255 to 1 is not up by 2, 2 to -3 is down by 5,
    // and f32 1.0 to 2.25 is up by 1.0 within 0.25.
    for (const NextCase& c : cases) {
        SCOPED_TRACE(c.name);
        Comparison comparison;
        comparison.type = c.type;
        comparison.value = c.value;
        comparison.tolerance = c.tolerance;
        // TestFor picks the check for a type and kind; a next-scan check takes the current bytes,
        // the stored bytes and the comparison.
        EXPECT_EQ(TestFor(c.type, c.kind)(c.now.data(), c.before.data(), comparison), c.expected);
    }
}

TEST(ScanValue, FirstScansHoldAtTheirBoundaries)
{
    struct Case {
        const char* name;
        ValueType type;
        FirstKind kind;
        std::array<std::uint8_t, 8> now;
        ScanValue low;
        ScanValue high;
        bool expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Ranges include both ends; u32 0xFFFFFFFB lies outside 0 to 5 because it is read unsigned,
    // NaN is in no range, and unknown accepts every value, NaN included.
    const Case cases[] = {
        {"exact", ValueType::kI32, FirstKind::kExact, BytesOf(-7), ValueOf(-7), {}, true},
        {"exact, one above", ValueType::kI32, FirstKind::kExact, BytesOf(-6), ValueOf(-7), {}, false},
        {"range, low end", ValueType::kI32, FirstKind::kRange, BytesOf(-5), ValueOf(-5), ValueOf(5), true},
        {"range, high end", ValueType::kI32, FirstKind::kRange, BytesOf(5), ValueOf(-5), ValueOf(5), true},
        {"range, one above", ValueType::kI32, FirstKind::kRange, BytesOf(6), ValueOf(-5), ValueOf(5), false},
        {"range, unsigned", ValueType::kU32, FirstKind::kRange, BytesOf<std::uint32_t>(0xFFFFFFFB), ValueOf(0u),
         ValueOf(5u), false},
        {"range, NaN", ValueType::kF64, FirstKind::kRange, BytesOf(nan), ValueOf(-1e300), ValueOf(1e300), false},
        {"unknown takes all", ValueType::kF64, FirstKind::kUnknown, BytesOf(nan), {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Comparison comparison;
        comparison.type = c.type;
        comparison.value = c.low;
        comparison.high = c.high;
        // A first-scan check takes only the current bytes and the comparison, with value as the
        // exact value or low end and high as the range's top.
        EXPECT_EQ(TestFor(c.type, c.kind)(c.now.data(), comparison), c.expected);
    }
}

}  // namespace
}  // namespace kx::snapshot
