// Patterns as typed: what each kind turns into, and every refusal with its position.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "search/Matcher.h"
#include "search/SearchPattern.h"
#include "search/Searcher.h"
#include "tests/support/SearchRecording.h"

namespace kx::test {
namespace {

using namespace kx::search;

PatternQuery Query(PatternKind kind, std::string text)
{
    PatternQuery p;
    p.kind = kind;
    p.text = std::move(text);
    return p;
}

PatternQuery Text(TextEncoding encoding, std::string text)
{
    PatternQuery p = Query(PatternKind::kText, std::move(text));
    p.encoding = encoding;
    return p;
}

// Values are read little-endian unless bigEndian is set.
PatternQuery Value(ValueType type, std::string text, bool bigEndian = false)
{
    PatternQuery p = Query(PatternKind::kValue, std::move(text));
    p.type = type;
    p.bigEndian = bigEndian;
    return p;
}

// One buffer of bytes as one region.
class OneRegion final : public RangeReader {
public:
    explicit OneRegion(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Address kBase maps to bytes_[0]. Every read reports success, so no range is ever unreadable.
    bool Read(Address address, std::span<std::uint8_t> out) override
    {
        std::memcpy(out.data(), bytes_.data() + (address - kBase), out.size());
        return true;
    }
    // A non-zero base keeps addresses and offsets apart, so a mix-up between them shows in the
    // results.
    static constexpr Address kBase = 0x1000;
    // Public, so FindIn can size the search range from it.
    std::vector<std::uint8_t> bytes_;
};

// Where the pattern matches in the bytes (offsets).
std::vector<std::size_t> FindIn(const PatternQuery& query, std::vector<std::uint8_t> bytes)
{
    // A pattern these tests expect to compile. A compile error fails the test, and with no matcher
    // FindIn returns no offsets.
    const CompiledPattern compiled = CompilePattern(query);
    EXPECT_FALSE(compiled.error) << (compiled.error ? compiled.error->message : "");
    if (!compiled.matcher) return {};
    OneRegion region(std::move(bytes));
    // A single range covering the whole buffer from kBase.
    const SearchRange range{OneRegion::kBase, region.bytes_.size(), OneRegion::kBase, region.bytes_.size()};
    RecordingSink sink;
    JobControl control;
    // Only the recorded hits matter; the summary is dropped.
    static_cast<void>(RunSearch(region, std::span(&range, 1), *compiled.matcher, sink, control));
    std::vector<std::size_t> offsets;
    // Hit addresses are turned back into offsets within the buffer.
    for (const Hit& hit : sink.hits) offsets.push_back(hit.address - OneRegion::kBase);
    return offsets;
}

TEST(SearchPatterns, EachKindBecomesTheBytesItNames)
{
    struct Case {
        const char* name;
        PatternQuery query;
        std::vector<std::uint8_t> bytes;  // the pattern at offset 2 of these
    };
    // Each buffer holds the pattern only at offset 2. é is C3 A9 in UTF-8. U+1F600 becomes the
    // surrogates D83D DE00, stored low byte first. 513 is 0x0201, so 01 02 little-endian and 02 01
    // big-endian. The smallest int64 ends in 0x80 little-endian. 1.5 as a double is 3F F8 followed
    // by six zero bytes, big-endian.
    const Case cases[] = {
        {"hex bytes in order", Query(PatternKind::kBytes, "de AD 0f"), {0, 0, 0xDE, 0xAD, 0x0F, 0}},
        {"utf-8", Text(TextEncoding::kUtf8, "é!"), {0, 0, 0xC3, 0xA9, '!', 0}},
        {"utf-16le with a surrogate pair", Text(TextEncoding::kUtf16le, "a😀"), {0, 0, 'a', 0, 0x3D, 0xD8, 0x00, 0xDE}},
        {"code page 932 with half-width katakana", Text(TextEncoding::kCp932, "ｱA"), {0, 0, 0xB1, 'A', 0}},
        {"int8 -128", Value(ValueType::kInt8, "-128"), {0, 0, 0x80, 0}},
        {"int8 as hexadecimal bits", Value(ValueType::kInt8, "0xFF"), {0, 0, 0xFF, 0}},
        {"uint16 little-endian", Value(ValueType::kUInt16, "513"), {0, 0, 0x01, 0x02, 0}},
        {"uint16 big-endian", Value(ValueType::kUInt16, "513", true), {0, 0, 0x02, 0x01, 0}},
        {"int32 -1", Value(ValueType::kInt32, "-1"), {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
        {"int64 smallest", Value(ValueType::kInt64, "-9223372036854775808"), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0}},
        {"uint64 largest", Value(ValueType::kUInt64, "18446744073709551615"),
         {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
        {"a big-endian double", Value(ValueType::kDouble, "1.5", true), {0, 0, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindIn(c.query, c.bytes), std::vector<std::size_t>{2});
    }
}

TEST(SearchPatterns, FloatsMatchWithinTheirToleranceAndNeverNaN)
{
    // Copies the float's bytes in the machine's own order, the order the search reads them in.
    const auto floatBytes = [](float v) {
        std::vector<std::uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    struct Case {
        const char* typed;
        std::optional<double> tolerance;
        float stored;
        bool found;
    };
    // With no tolerance, it comes from the typed text: "0.5" allows 0.05, "-2" allows 0.5, "1e3"
    // allows 500. A tolerance of 0 needs the exact float that the typed value rounds to.
    // 0.10000001F is a different float, so it is missed. NaN is never found, even with a tolerance
    // of 1e30.
    const Case cases[] = {
        {"0.5", std::nullopt, 0.5499F, true},   // half a unit of the last digit: 0.05
        {"0.5", std::nullopt, 0.5501F, false},
        {"-2", std::nullopt, -2.4F, true},      // 0.5
        {"-2", std::nullopt, -2.6F, false},
        {"0.1", 0.0, 0.1F, true},               // what memory holds of 0.1, exactly
        {"0.1", 0.0, 0.10000001F, false},
        {"1e3", std::nullopt, 1400.0F, true},   // 500
        {"0", std::nullopt, -0.0F, true},
        {"1", 1e30, std::nanf(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " stored " + std::to_string(c.stored));
        PatternQuery query = Value(ValueType::kFloat, c.typed);
        // An explicit tolerance overrides the one derived from the typed text.
        query.tolerance = c.tolerance;
        EXPECT_EQ(FindIn(query, floatBytes(c.stored)).size(), c.found ? 1u : 0u);
    }
}

// Positions are character offsets into the typed text. For example, 6 is the 'G' in "DE AD G0", 2
// is the third hexadecimal digit in "DEA BE", and kMaxPatternText is the first character past the
// limit.
TEST(SearchPatterns, RefusalsNameTheErrorAndItsPosition)
{
    struct Case {
        PatternQuery query;
        std::size_t position;
        const char* says;
    };
    PatternQuery aligned = Query(PatternKind::kBytes, "00");
    aligned.alignment = 3;
    PatternQuery tolerance = Value(ValueType::kDouble, "1");
    tolerance.tolerance = -1;
    const Case cases[] = {
        {Query(PatternKind::kBytes, ""), 0, "empty"},
        {Query(PatternKind::kBytes, "   "), 0, "no bytes"},
        {Query(PatternKind::kBytes, "DE AD G0"), 6, "'G' is no hexadecimal digit"},
        {Query(PatternKind::kBytes, "DE A"), 3, "two hexadecimal digits"},
        {Query(PatternKind::kBytes, "DEA BE"), 2, "two hexadecimal digits"},
        {Query(PatternKind::kBytes, "DE ?A"), 3, "two question marks"},
        {Query(PatternKind::kBytes, "?? ??"), 0, "no fixed byte"},
        {Text(TextEncoding::kCp932, "a😀"), 1, "no code page 932 form"},
        {Text(TextEncoding::kUtf8, "ab\xFF"), 2, "no valid UTF-8"},
        {Text(TextEncoding::kUtf16le, "\xC3"), 0, "no valid UTF-8"},
        {Value(ValueType::kInt8, "128"), 0, "out of range for int8"},
        {Value(ValueType::kInt8, "-129"), 0, "out of range for int8"},
        {Value(ValueType::kUInt8, "-1"), 0, "out of range for uint8"},
        {Value(ValueType::kUInt16, "0x10000"), 0, "out of range for uint16"},
        {Value(ValueType::kUInt64, "18446744073709551616"), 0, "out of range for uint64"},
        {Value(ValueType::kInt32, "12a"), 2, "no int32 value"},
        {Value(ValueType::kInt32, "0x"), 1, "no int32 value"},
        {Value(ValueType::kFloat, "1e39"), 0, "out of range for float"},
        {Value(ValueType::kDouble, "nan"), 0, "no finite double"},
        {Value(ValueType::kFloat, "1.5x"), 0, "no finite float"},
        {tolerance, 0, "tolerance"},
        {Query(PatternKind::kExpression, "ab(c"), 4, "missing closing parenthesis"},
        {Query(PatternKind::kExpression, "a{2,1}"), 5, "out of order"},
        {Query(PatternKind::kExpression, "(*UTF)a"), 6, "UTF"},
        {aligned, 0, "alignment"},
        {Query(PatternKind::kBytes, std::string(kMaxPatternText + 1, 'A')), kMaxPatternText, "longer than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.text.substr(0, 40));
        const CompiledPattern compiled = CompilePattern(c.query);
        // Every refusal gives an error and no matcher. Its message has to contain the expected
        // phrase.
        ASSERT_TRUE(compiled.error.has_value());
        EXPECT_FALSE(compiled.matcher);
        EXPECT_EQ(compiled.error->position, c.position);
        EXPECT_NE(compiled.error->message.find(c.says), std::string::npos) << compiled.error->message;
    }
}

// Precision is half a unit of the last typed digit, scaled by any exponent. "2.5e3" has a
// last-digit unit of 0.1 times 1000, which is 100, so 50. "+7." has no digits after the point, so
// 0.5. Surrounding spaces are ignored, and the trailing zero in "12.50" counts.
TEST(SearchPatterns, TheTypedPrecisionIsHalfAUnitOfTheLastDigit)
{
    struct Case {
        const char* text;
        double precision;
    };
    for (const Case c : {Case{"3.14", 0.005}, Case{"100", 0.5}, Case{"-0.0", 0.05}, Case{"2.5e3", 50},
                         Case{"1E-3", 0.0005}, Case{"+7.", 0.5}, Case{" 12.50 ", 0.005}}) {
        SCOPED_TRACE(c.text);
        const auto p = TypedPrecision(c.text);
        ASSERT_TRUE(p.has_value());
        // The relative margin of 1e-9 absorbs floating-point rounding in the computation.
        EXPECT_NEAR(*p, c.precision, c.precision * 1e-9);
    }
    EXPECT_FALSE(TypedPrecision("x").has_value());
    // Text that is not a finite number has no precision.
    EXPECT_FALSE(TypedPrecision("inf").has_value());
}

TEST(SearchPatterns, TypesAreNamedOnceEach)
{
    // Each type's name maps back to that same type, so no two types share a name.
    for (std::uint32_t t = 0; t < kValueTypeCount; ++t) {
        const auto type = static_cast<ValueType>(t);
        EXPECT_EQ(ValueTypeNamed(ValueTypeName(type)), type);
    }
    EXPECT_FALSE(ValueTypeNamed("int128").has_value());
    EXPECT_EQ(ValueTypeSize(ValueType::kUInt16), 2u);
    EXPECT_TRUE(IsFloatType(ValueType::kDouble));
    EXPECT_FALSE(IsFloatType(ValueType::kInt64));
}

}  // namespace
}  // namespace kx::test
