// The character rows: the first character of the bytes in UTF-8, UTF-16LE and code page 932,
// shown with its code point; and one typed character encoded back.

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <charconv>
#include <memory>
#include <optional>

#include "dumpview/Cp932.h"
#include "inspect/InspectCodecs.h"
#include "inspect/InspectStrings.h"
#include "ui/StringTable.h"

namespace kx::inspect_codec {

namespace {

// Highest Unicode code point; a typed "U+" value above it is refused as out of range.
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c)
{
    // UTF-16 surrogate units: a code point in this range is no character on its own.
    return c >= 0xD800 && c <= 0xDFFF;
}

std::string CodePointText(char32_t c)
{
    return "U+" + HexText(c, 4);
}

void AppendUtf8(char32_t c, std::string& out)
{
    // The code point's size picks the form. For example, U+00E9 is below 0x800, so it becomes 0xC0
    // | 3 = 0xC3 followed by 0x80 | 0x29 = 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Callers pass at most U+10FFFF, so the lead byte stays between 0xF0 and 0xF4.
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Controls, format characters (bidirectional overrides among them), private-use and unassigned
// code points would disturb the row or show nothing, and a combining mark alone would join the
// quote before it: they show only as their code point.
bool ShowsGlyph(char32_t c)
{
    const auto u = static_cast<UChar32>(c);
    switch (u_charType(u)) {
        case U_PRIVATE_USE_CHAR:
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
            return false;
        default:
            break;
    }
    // u_isgraph leaves out whitespace; space separators such as U+0020 are let through, so a space
    // shows between its quotes.
    return u_isgraph(u) || u_charType(u) == U_SPACE_SEPARATOR;
}

std::string GlyphEdit(char32_t c)
{
    std::string glyph;
    if (ShowsGlyph(c)) {
        AppendUtf8(c, glyph);
        return glyph;
    }
    return CodePointText(c);
}

Decoded Character(char32_t c, std::uint32_t length, std::string suffix = {})
{
    Decoded d;
    d.available = true;
    d.valid = true;
    d.length = length;
    d.raw = c;
    d.edit = GlyphEdit(c);
    // A shown character is the glyph in quotes followed by its code point; any other character is
    // the code point alone, since its edit text is already that code point.
    d.text = ShowsGlyph(c) ? "'" + d.edit + "' " + CodePointText(c) : CodePointText(c);
    // The suffix carries the source bytes' code, as DecodeCp932 passes it.
    if (!suffix.empty()) d.text += " " + suffix;
    return d;
}

Decoded Invalid(std::uint32_t length, const InspectOptions& options, std::string detail = {})
{
    Decoded d;
    d.available = true;
    d.valid = false;
    d.length = length;
    // If the string table has no entry, the text is empty apart from any detail.
    d.text = std::string(LoadString(inspect_sid::kInvalidBytes, options.language).value_or(""));
    if (!detail.empty()) d.text += " " + detail;
    return d;
}

// One strictly valid UTF-8 character: no overlong forms, no surrogates, nothing past U+10FFFF.
// A sequence cut short by the end of the bytes needs more bytes; one broken inside them is invalid.
enum class Utf8Step { Char, Short, Invalid };

Utf8Step NextUtf8(std::span<const std::uint8_t> bytes, char32_t& c, std::uint32_t& length)
{
    // bytes must not be empty; DecodeUtf8 checks this before calling.
    const std::uint8_t b0 = bytes[0];
    // low and high bound the next continuation byte; only the second byte's bounds are narrowed.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (b0 < 0x80) {
        c = b0;
        length = 1;
        return Utf8Step::Char;
    }
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        c = b0 & 0x0F;
        // An 0xE0 lead followed by a byte below 0xA0 is overlong.
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;  // the surrogates' forms
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        c = b0 & 0x07;
        // 0xF0 with 80..8F would be overlong; 0xF4 with 90 or more would pass U+10FFFF. The other
        // lead bytes, and any stray continuation byte, are invalid with length 1.
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        length = 1;
        return Utf8Step::Invalid;
    }
    for (std::uint32_t i = 1; i < length; ++i) {
        // The bytes ran out inside the sequence; DecodeUtf8 then shows nothing rather than calling
        // it invalid.
        if (i >= bytes.size()) return Utf8Step::Short;
        const std::uint8_t b = bytes[i];
        if (b < low || b > high) {
            // The bad byte is not counted, so it can start the next character. For E2 28, i is 1
            // and 0x28 is below 0x80, so the length is 1.
            length = i;
            return Utf8Step::Invalid;
        }
        low = 0x80;
        high = 0xBF;
        // Each continuation adds six bits. E2 82 AC gives 2, then 0x82, then 0x20AC.
        c = c << 6 | (b & 0x3F);
    }
    return Utf8Step::Char;
}

// The one character a typed text holds: itself in UTF-8, or "U+XXXX".
std::optional<char32_t> TypedCharacter(std::string_view text, EncodeError& error)
{
    // The default answer; only a well-formed "U+" value that is too large or is a surrogate
    // changes it.
    error = EncodeError::NotOneCharacter;
    const std::string_view trimmed = Trim(text);
    // The "U+" form needs at least one digit, and only in this form are surrounding spaces
    // trimmed.
    if (trimmed.size() > 2 && (trimmed[0] == 'U' || trimmed[0] == 'u') && trimmed[1] == '+') {
        std::uint32_t value = 0;
        const std::string_view digits = trimmed.substr(2);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        // Text with non-hex digits, or with more than eight digits, is not one character. "U+12G"
        // ends early at G.
        if (end != digits.data() + digits.size() || digits.size() > 8) return std::nullopt;
        // A value that overflows uint32 still consumes every digit, so it arrives here as
        // OutOfRange, like "U+110000" or a surrogate.
        if (ec != std::errc() || value > kMaxCodePoint || IsSurrogate(value)) {
            error = EncodeError::OutOfRange;
            return std::nullopt;
        }
        return value;
    }
    if (text.empty()) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    char32_t c = 0;
    std::uint32_t length = 0;
    // The whole untrimmed text must be one valid UTF-8 character: "ab" decodes with length 1
    // against size 2 and is refused.
    if (NextUtf8({bytes, text.size()}, c, length) != Utf8Step::Char || length != text.size()) return std::nullopt;
    return c;
}

Encoded FromBytes(std::string_view bytes)
{
    Encoded e;
    e.size = static_cast<std::uint32_t>(bytes.size());
    for (std::size_t i = 0; i < bytes.size() && i < e.bytes.size(); ++i) e.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
    return e;
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// One converter per thread that stops at the first byte that is no character.
UConverter* StrictCp932()
{
    // The converter keeps state between calls, so each thread opens its own on first use; the
    // pointer stays null if opening fails.
    thread_local const std::unique_ptr<UConverter, ConverterCloser> converter = [] {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* c = ucnv_open("windows-932", &status);
        if (U_FAILURE(status)) return std::unique_ptr<UConverter, ConverterCloser>();
        // With STOP, a byte sequence that is no character ends with an error status instead of a
        // substitute character.
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        return std::unique_ptr<UConverter, ConverterCloser>(c);
    }();
    return converter.get();
}

bool IsCp932Lead(std::uint8_t b)
{
    // Bytes 81..9F and E0..FC start a two-byte code; every other byte is taken alone.
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

}  // namespace

Decoded DecodeUtf8(std::span<const std::uint8_t> bytes, const InspectOptions& options)
{
    // No bytes, like a cut-short sequence, gives a default Decoded.
    if (bytes.empty()) return {};
    char32_t c = 0;
    std::uint32_t length = 0;
    switch (NextUtf8(bytes, c, length)) {
        case Utf8Step::Short:
            return {};
        case Utf8Step::Invalid:
            return Invalid(length, options);
        case Utf8Step::Char:
            break;
    }
    return Character(c, length);
}

Encoded EncodeUtf8(std::string_view text, const InspectOptions& /*options*/)
{
    EncodeError error = EncodeError::None;
    const auto c = TypedCharacter(text, error);
    if (!c) return Refused(error);
    std::string bytes;
    AppendUtf8(*c, bytes);
    return FromBytes(bytes);
}

Decoded DecodeUtf16(std::span<const std::uint8_t> bytes, const InspectOptions& options)
{
    if (bytes.size() < 2) return {};
    // Little-endian: the bytes 3D D8 give the unit 0xD83D.
    const char32_t first = bytes[0] | static_cast<char32_t>(bytes[1]) << 8;
    const std::string lone = std::string(LoadString(inspect_sid::kLoneSurrogate, options.language).value_or(""));
    // A low surrogate without a high one before it is invalid as two bytes.
    if (first >= 0xDC00 && first <= 0xDFFF) {
        Decoded d = Invalid(2, options);
        d.text = lone + " " + CodePointText(first);
        return d;
    }
    if (first < 0xD800 || first > 0xDBFF) return Character(first, 2);
    // A high surrogate needs the next unit, and that unit is not there yet.
    if (bytes.size() < 4) return {};
    const char32_t second = bytes[2] | static_cast<char32_t>(bytes[3]) << 8;
    if (second < 0xDC00 || second > 0xDFFF) {
        // Only the first unit is counted, so the unit that follows can be read again on its own.
        Decoded d = Invalid(2, options);
        d.text = lone + " " + CodePointText(first);
        return d;
    }
    // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return Character(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00), 4);
}

Encoded EncodeUtf16(std::string_view text, const InspectOptions& /*options*/)
{
    EncodeError error = EncodeError::None;
    const auto c = TypedCharacter(text, error);
    if (!c) return Refused(error);
    Encoded e;
    if (*c < 0x10000) {
        e.size = 2;
        e.bytes[0] = static_cast<std::uint8_t>(*c);
        e.bytes[1] = static_cast<std::uint8_t>(*c >> 8);
        return e;
    }
    const char32_t v = *c - 0x10000;
    // For U+1F600, v is 0xF600, so high is 0xD83D and low is 0xDE00, each stored low byte first.
    const char32_t high = 0xD800 + (v >> 10);
    const char32_t low = 0xDC00 + (v & 0x3FF);
    e.size = 4;
    e.bytes = {static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(high >> 8), static_cast<std::uint8_t>(low),
               static_cast<std::uint8_t>(low >> 8)};
    return e;
}

Decoded DecodeCp932(std::span<const std::uint8_t> bytes, const InspectOptions& options)
{
    if (bytes.empty()) return {};
    const std::uint32_t length = IsCp932Lead(bytes[0]) ? 2 : 1;
    // A lead byte in the last position needs one more byte, so nothing is shown yet.
    if (bytes.size() < length) return {};
    // A two-byte code is shown as one four-digit value with the lead byte high.
    const std::string code = HexText(length == 2 ? (bytes[0] << 8 | bytes[1]) : bytes[0], 2 * static_cast<int>(length));
    UConverter* converter = StrictCp932();
    if (converter == nullptr) return Invalid(length, options, "(" + code + ")");
    // The zero second byte is never read for a one-byte code, since only length bytes are
    // converted.
    const char in[2] = {static_cast<char>(bytes[0]), static_cast<char>(length == 2 ? bytes[1] : 0)};
    UChar out[4];
    UErrorCode status = U_ZERO_ERROR;
    // The reset clears anything left by an earlier failed conversion on this thread, which would
    // otherwise join this one.
    ucnv_resetToUnicode(converter);
    const std::int32_t n = ucnv_toUChars(converter, out, 4, in, static_cast<std::int32_t>(length), &status);
    // Code page 932 holds only characters of the basic plane: one unit each.
    if (U_FAILURE(status) || n != 1 || IsSurrogate(out[0])) return Invalid(length, options, "(" + code + ")");
    return Character(out[0], length, "(" + code + ")");
}

Encoded EncodeCp932(std::string_view text, const InspectOptions& /*options*/)
{
    EncodeError error = EncodeError::None;
    const auto c = TypedCharacter(text, error);
    if (!c) return Refused(error);
    std::string utf8;
    AppendUtf8(*c, utf8);
    const auto bytes = Utf8ToCp932(utf8);
    // A character is refused when Utf8ToCp932 gives no bytes, empty bytes or more than two bytes.
    if (!bytes || bytes->empty() || bytes->size() > 2) return Refused(EncodeError::NoCp932Form);
    return FromBytes(*bytes);
}

}  // namespace kx::inspect_codec
