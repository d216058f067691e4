/*
 * Turns a user's pattern query into a matcher. CompilePattern checks length, emptiness and
 * alignment, then dispatches on the kind to a byte-list parser, a text encoder, an integer or
 * float value parser, or the expression compiler. Byte and text patterns become value and mask
 * pairs, which FromMasked makes a fixed matcher when every byte is fixed and a masked one
 * otherwise. Each failure returns a PatternError with English and Japanese messages and the byte
 * offset in the typed text. The kTypes table gives every value type's name, size, signedness and
 * float flag to the compilers and the public lookups.
 */
#include "search/SearchPattern.h"

#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "dumpview/Cp932.h"
#include "search/ExpressionMatcher.h"
#include "search/Matcher.h"
#include "ui/Language.h"

namespace kx::search {

namespace {

// isSigned is also true for float and double; only the integer path reads it.
struct TypeRow {
    ValueType type;
    std::string_view name;
    std::size_t size;
    bool isSigned;
    bool isFloat;
};

// Rows follow the enum's numbering, so RowOf can index by the enum's value; a new or reordered
// ValueType needs its row moved to match.
constexpr std::array<TypeRow, kValueTypeCount> kTypes{{
    {ValueType::kInt8, "int8", 1, true, false},
    {ValueType::kUInt8, "uint8", 1, false, false},
    {ValueType::kInt16, "int16", 2, true, false},
    {ValueType::kUInt16, "uint16", 2, false, false},
    {ValueType::kInt32, "int32", 4, true, false},
    {ValueType::kUInt32, "uint32", 4, false, false},
    {ValueType::kInt64, "int64", 8, true, false},
    {ValueType::kUInt64, "uint64", 8, false, false},
    {ValueType::kFloat, "float", 4, true, true},
    {ValueType::kDouble, "double", 8, true, true},
}};

const TypeRow& RowOf(ValueType type)
{
    const auto index = static_cast<std::size_t>(type);
    // An out-of-range type falls back to the int8 row instead of reading past the table;
    // CompilePattern refuses such types before it looks up a row.
    return kTypes[index < kTypes.size() ? index : 0];
}

// Error and Compiled build the two shapes of CompiledPattern, with matcher null exactly when error
// is set.
CompiledPattern Error(std::string message, std::string japanese, std::size_t position)
{
    return {nullptr, PatternError{std::move(message), position, std::move(japanese)}};
}

CompiledPattern Compiled(std::shared_ptr<const Matcher> matcher)
{
    return {std::move(matcher), std::nullopt};
}

bool IsSpace(char c)
{
    // Only space and tab separate; a newline in a byte pattern is reported as a character that is
    // no hexadecimal digit.
    return c == ' ' || c == '\t';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsAsciiLetter(std::uint8_t b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// Bytes under masks, made a fixed or a masked matcher as the masks allow.
CompiledPattern FromMasked(std::vector<std::uint8_t> value, std::vector<std::uint8_t> mask, std::uint32_t alignment)
{
    bool allFixed = true;
    bool anyFixed = false;
    // A mask of 0xFF fixes a byte and 0 makes it a wildcard; a partial mask such as text folding's
    // 0xDF counts as fixed for anyFixed but not for allFixed, so it leads to the masked matcher.
    for (const std::uint8_t m : mask) {
        allFixed = allFixed && m == 0xFF;
        anyFixed = anyFixed || m != 0;
    }
    if (!anyFixed)
        return Error("the pattern has no fixed byte (?? alone matches everywhere)",
                     "固定のバイトがありません(?? だけではどこにでも一致します)", 0);
    if (allFixed) return Compiled(MakeFixedMatcher(std::move(value), alignment));
    return Compiled(MakeMaskedMatcher(std::move(value), std::move(mask), alignment));
}

// "DE AD ?? EF", spaces between bytes optional.
CompiledPattern CompileBytes(std::string_view text, std::uint32_t alignment)
{
    std::vector<std::uint8_t> value;
    std::vector<std::uint8_t> mask;
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsSpace(text[i])) {
            ++i;
            continue;
        }
        // pair holds when a non-space character follows, so "AB CD" gives bytes AB and CD with
        // masks FF, while "A B" is refused as a split byte.
        const bool pair = i + 1 < text.size() && !IsSpace(text[i + 1]);
        if (text[i] == '?') {
            // A single ? or "?x" is refused at the first question mark.
            if (!pair || text[i + 1] != '?')
                return Error("a wildcard is two question marks (\?\?)", "ワイルドカードは ?? の 2 文字です", i);
            value.push_back(0);
            mask.push_back(0);
            i += 2;
            continue;
        }
        const int high = HexDigit(text[i]);
        if (high < 0)
            return Error("'" + std::string(1, text[i]) + "' is no hexadecimal digit",
                         "'" + std::string(1, text[i]) + "' は 16 進の数字ではありません", i);
        // A lone digit, like the final F in "DE F", is refused at its own position.
        if (!pair) return Error("a byte needs two hexadecimal digits", "1 バイトは 16 進 2 桁で書きます", i);
        const int low = HexDigit(text[i + 1]);
        // Example "4G": high is 4, low is -1, so the error names G at i + 1.
        if (low < 0)
            return Error("'" + std::string(1, text[i + 1]) + "' is no hexadecimal digit",
                         "'" + std::string(1, text[i + 1]) + "' は 16 進の数字ではありません", i + 1);
        value.push_back(static_cast<std::uint8_t>(high << 4 | low));
        mask.push_back(0xFF);
        i += 2;
    }
    // Text of spaces only gives no bytes; empty text never gets here because CompilePattern
    // refuses it first.
    if (value.empty()) return Error("the pattern has no bytes", "バイトがありません", 0);
    return FromMasked(std::move(value), std::move(mask), alignment);
}

// The text's characters one by one: position, code point and the UTF-8 bytes of it; false with
// the position of the first byte that is no UTF-8.
template <typename Each>
bool ForEachCharacter(std::string_view text, std::size_t& badAt, Each&& each)
{
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past one code point and makes c negative on an ill-formed sequence; the
        // offsets are int32 for ICU's macros, and CompilePattern caps the text at kMaxPatternText.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            badAt = static_cast<std::size_t>(start);
            return false;
        }
        // The callback gets the start offset, the code point and its raw UTF-8 slice; a false
        // return stops the walk and reports that character's start.
        if (!each(static_cast<std::size_t>(start), c, text.substr(static_cast<std::size_t>(start),
                                                                  static_cast<std::size_t>(i - start)))) {
            badAt = static_cast<std::size_t>(start);
            return false;
        }
    }
    return true;
}

CompiledPattern CompileText(const PatternQuery& query)
{
    std::vector<std::uint8_t> value;
    std::vector<std::uint8_t> mask;
    // A byte that is a character of its own (never part of a longer one) may fold its case.
    auto push = [&](std::uint8_t b, bool single) {
        // 0xDF clears bit 0x20, the only bit in which an ASCII letter's cases differ ('a' is 0x61,
        // 'A' is 0x41), so under that mask both cases compare equal.
        const bool fold = query.ignoreCase && single && IsAsciiLetter(b);
        value.push_back(b);
        mask.push_back(fold ? 0xDF : 0xFF);
    };
    std::size_t badAt = 0;
    // why holds the UTF-8 message until the callback replaces it while refusing a character for
    // another reason, so the error always matches the stop.
    std::string why = "the text is no valid UTF-8";
    std::string whyJapanese = "文字列が正しい UTF-8 ではありません";
    const bool ok = ForEachCharacter(query.text, badAt, [&](std::size_t, UChar32 c, std::string_view utf8) {
        switch (query.encoding) {
            case TextEncoding::kUtf8:
                // Only a one-byte UTF-8 sequence may fold; the bytes of longer characters stay
                // fixed.
                for (const char b : utf8) push(static_cast<std::uint8_t>(b), utf8.size() == 1);
                return true;
            case TextEncoding::kCp932: {
                const auto bytes = Utf8ToCp932(utf8);
                // A character with no code page 932 form stops the walk at its position; only a
                // one-byte result may fold, never a byte of a two-byte form.
                if (!bytes || bytes->empty()) {
                    why = "'" + std::string(utf8) + "' has no code page 932 form";
                    whyJapanese = "'" + std::string(utf8) + "' はシフト JIS で表せません";
                    return false;
                }
                for (const char b : *bytes) push(static_cast<std::uint8_t>(b), bytes->size() == 1);
                return true;
            }
            case TextEncoding::kUtf16le: {
                UChar units[2];
                std::int32_t n = 0;
                UBool error = false;
                // U16_APPEND writes one unit for a code point in the basic plane and a surrogate
                // pair above it; each unit goes out low byte first, so 'A' gives 41 00, and only a
                // unit below 0x80 lets its low byte fold.
                U16_APPEND(units, n, 2, c, error);
                for (std::int32_t k = 0; k < n; ++k) {
                    push(static_cast<std::uint8_t>(units[k] & 0xFF), units[k] < 0x80);
                    push(static_cast<std::uint8_t>(units[k] >> 8), false);
                }
                return !error;
            }
        }
        // Reached only for an encoding outside the enum, which CompilePattern already refuses.
        why = "unknown text encoding";
        whyJapanese = "不明な文字コードです";
        return false;
    });
    if (!ok) return Error(why, whyJapanese, badAt);
    return FromMasked(std::move(value), std::move(mask), query.alignment);
}

// An integer as typed: decimal within the type's range, or 0x... hexadecimal naming the bits
// (so 0xFF is the int8 byte FF).
CompiledPattern CompileInteger(const PatternQuery& query, const TypeRow& row)
{
    // Blanks around the number are skipped: at is the first non-blank and end one past the last.
    std::string_view t = query.text;
    std::size_t at = 0;
    while (at < t.size() && IsSpace(t[at])) ++at;
    std::size_t end = t.size();
    while (end > at && IsSpace(t[end - 1])) --end;
    bool negative = false;
    std::size_t digits = at;
    // A sign is consumed; negative is set only for '-'.
    if (digits < end && (t[digits] == '-' || t[digits] == '+')) negative = t[digits++] == '-';
    // hex needs more than two characters after the sign, so "0x" alone is read as decimal and
    // fails at the 'x'.
    const bool hex = end - digits > 2 && t[digits] == '0' && (t[digits + 1] == 'x' || t[digits + 1] == 'X');
    if (hex) digits += 2;
    std::uint64_t magnitude = 0;
    // from_chars reads an unsigned magnitude; result_out_of_range is let through here so an
    // oversized number is reported as out of range below, not as no value.
    const auto [stop, ec] = std::from_chars(t.data() + digits, t.data() + end, magnitude, hex ? 16 : 10);
    const auto stopAt = static_cast<std::size_t>(stop - t.data());
    // The digits must run to the end: "12a" stops at 'a' and the error points there, while an
    // empty digit run points at the first non-blank.
    if (digits == end || (ec != std::errc() && ec != std::errc::result_out_of_range) || stopAt != end) {
        return Error("'" + std::string(t) + "' is no " + std::string(row.name) + " value",
                     "'" + std::string(t) + "' は " + std::string(row.name) + " の値ではありません",
                     stopAt < end ? stopAt : at);
    }
    const unsigned bits = static_cast<unsigned>(row.size * 8);
    // all is the type's bit mask, 0xFFFF for 16 bits; 64 bits is a case of its own because
    // shifting a uint64 by 64 is undefined.
    const std::uint64_t all = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    std::uint64_t pattern = 0;
    bool inRange = ec == std::errc();
    if (hex) {
        // Hex names bits, so it only has to fit the unsigned width: 0xFF is accepted for int8 and
        // stored as FF, while -0x1 is refused.
        inRange = inRange && !negative && magnitude <= all;
        pattern = magnitude;
    } else if (row.isSigned) {
        const std::uint64_t most = all >> 1;  // largest positive value
        // For int8 most is 127, so decimal values from -128 to 127 pass; a negative is negated in
        // two's complement and cut to the width, -1 becoming FF.
        inRange = inRange && (negative ? magnitude <= most + 1 : magnitude <= most);
        pattern = (negative ? (~magnitude + 1) : magnitude) & all;
    } else {
        inRange = inRange && !negative && magnitude <= all;
        pattern = magnitude;
    }
    if (!inRange)
        return Error("'" + std::string(t) + "' is out of range for " + std::string(row.name),
                     "'" + std::string(t) + "' は " + std::string(row.name) + " の範囲を超えています", at);
    std::vector<std::uint8_t> bytes(row.size);
    for (std::size_t i = 0; i < row.size; ++i) {
        // Little endian puts the low byte first: int16 0x1234 gives 34 12, big endian 12 34.
        const std::size_t shift = query.bigEndian ? row.size - 1 - i : i;
        bytes[i] = static_cast<std::uint8_t>(pattern >> (8 * shift));
    }
    return Compiled(MakeFixedMatcher(std::move(bytes), query.alignment));
}

std::optional<double> ParseFinite(std::string_view t)
{
    while (!t.empty() && IsSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double v = 0;
    const auto [stop, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole rest must parse and be finite, so "inf", "nan" or trailing text give nullopt.
    if (t.empty() || ec != std::errc() || stop != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

CompiledPattern CompileFloat(const PatternQuery& query, const TypeRow& row)
{
    const auto parsed = ParseFinite(query.text);
    if (!parsed)
        return Error("'" + query.text + "' is no finite " + std::string(row.name) + " value",
                     "'" + query.text + "' は " + std::string(row.name) + " の有限な値ではありません", 0);
    double target = *parsed;
    if (row.size == sizeof(float)) {
        // Values beyond float's largest are refused before the cast, which could not hold them.
        if (std::fabs(target) > std::numeric_limits<float>::max()) {
            return Error("'" + query.text + "' is out of range for float",
                         "'" + query.text + "' は float の範囲を超えています", 0);
        }
        // The target becomes the float nearest the typed value, so a typed 0.1 is compared with
        // the float that memory holds.
        target = static_cast<double>(static_cast<float>(target));  // what memory can hold
    }
    // A given tolerance wins; otherwise TypedPrecision gives half a unit of the last typed digit.
    const std::optional<double> tolerance = query.tolerance ? query.tolerance : TypedPrecision(query.text);
    if (!tolerance || !std::isfinite(*tolerance) || *tolerance < 0) {
        return Error("the tolerance must be a finite number of at least 0", "許容誤差は 0 以上の有限な数です", 0);
    }
    // The matcher takes values from target - tolerance to target + tolerance: "3.14" gives about
    // 3.135 to 3.145.
    return Compiled(MakeFloatMatcher(row.size, query.bigEndian, target - *tolerance, target + *tolerance, query.alignment));
}

}  // namespace

std::optional<ValueType> ValueTypeNamed(std::string_view name)
{
    // Names compare exactly, so "Int32" gives nullopt.
    for (const TypeRow& row : kTypes) {
        if (row.name == name) return row.type;
    }
    return std::nullopt;
}

std::string_view ValueTypeName(ValueType type)
{
    return RowOf(type).name;
}

std::size_t ValueTypeSize(ValueType type)
{
    return RowOf(type).size;
}

bool IsFloatType(ValueType type)
{
    return RowOf(type).isFloat;
}

std::optional<double> TypedPrecision(std::string_view text)
{
    if (!ParseFinite(text)) return std::nullopt;
    // Counts the digits after the point up to any exponent, then reads the exponent: "2.5e3" has
    // decimals 1 and exponent 3, giving 0.5 * 10^2 = 50.
    int decimals = 0;
    int exponent = 0;
    const std::size_t e = text.find_first_of("eE");
    const std::size_t point = text.find('.');
    if (point != std::string_view::npos) {
        for (std::size_t i = point + 1; i < text.size() && i < e && text[i] >= '0' && text[i] <= '9'; ++i) ++decimals;
    }
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        // An exponent that does not read as an int counts as 0.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc()) exponent = 0;
    }
    return 0.5 * std::pow(10.0, exponent - decimals);
}

CompiledPattern CompilePattern(const PatternQuery& query)
{
    // The length check comes first and reports kMaxPatternText as the position; longer text is
    // refused whole.
    if (query.text.size() > kMaxPatternText) {
        return Error("the pattern is longer than " + std::to_string(kMaxPatternText) + " bytes",
                     "検索内容が " + std::to_string(kMaxPatternText) + " バイトを超えています", kMaxPatternText);
    }
    if (query.text.empty()) return Error("the pattern is empty", "検索内容が空です", 0);
    const std::uint32_t a = query.alignment;
    // Alignment is checked for every kind, since each kind passes it on to its matcher.
    if (a != 1 && a != 2 && a != 4 && a != 8)
        return Error("the alignment must be 1, 2, 4 or 8", "境界は 1、2、4、8 のどれかです", 0);
    switch (query.kind) {
        case PatternKind::kBytes:
            return CompileBytes(query.text, a);
        case PatternKind::kText:
            // Encoding and type are checked against their counts because the enums travel as
            // numbers on the link; unchecked, RowOf would quietly use the int8 row.
            if (static_cast<std::uint32_t>(query.encoding) >= kEncodingCount)
                return Error("unknown text encoding", "不明な文字コードです", 0);
            return CompileText(query);
        case PatternKind::kValue: {
            if (static_cast<std::uint32_t>(query.type) >= kValueTypeCount)
                return Error("unknown value type", "不明な型です", 0);
            const TypeRow& row = RowOf(query.type);
            return row.isFloat ? CompileFloat(query, row) : CompileInteger(query, row);
        }
        case PatternKind::kExpression:
            // Expressions take the same caseless flag and alignment.
            return CompileExpression(query.text, query.ignoreCase, a);
    }
    // Reached only for a kind number outside the enum.
    return Error("unknown pattern kind", "不明な検索対象です", 0);
}

const std::string& PatternError::Shown() const
{
    // Falls back to the English message when no Japanese one exists.
    return CurrentLanguage() == Language::Japanese && !japanese.empty() ? japanese : message;
}

}  // namespace kx::search
