/*
 * Implements the inspector's type table. In each row, a decoder reads the needed bytes in the
 * chosen order into display and edit texts, and an encoder parses typed text back into at most
 * eight bytes or an EncodeError. Integers, floats, pointers and times all build a 64-bit value
 * through Gather and lay it out again through Scatter, so both directions agree on byte order.
 * Typed whole numbers share ParseWhole and FitWhole, which the time encoder reuses after turning a
 * date into seconds. The character rows point at the codec functions declared in InspectCodecs.h,
 * and InspectTypes and FindInspectType expose the table.
 */
#include "inspect/InspectTypes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "inspect/InspectCodecs.h"

namespace kx {

namespace inspect_codec {

// Strips only spaces and tabs from both ends. An all-blank text becomes empty, which ParseWhole
// then reports as NotANumber.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Pads with leading zeros to digits characters, at least one. A value too wide keeps gaining
// digits in front: HexText(0x1A, 4) gives "001A", and HexText(0x12345, 2) first fills "45" and
// then grows to "12345".
std::string HexText(std::uint64_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(std::max(digits, 1)), '0');
    // Fills from the right and stops early once value is zero, leaving the remaining zeros as
    // padding.
    for (std::size_t i = text.size(); i-- > 0 && value != 0;) {
        text[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    // A value wider than the digits is shown whole.
    while (value != 0) {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    }
    return text;
}

}  // namespace inspect_codec

namespace {

using inspect_codec::HexText;
using inspect_codec::Refused;
using inspect_codec::Trim;

// Builds the number from the first size bytes, most significant first. Little-endian reads them
// from the end, so bytes {0x34, 0x12} with size 2 give 0x1234. The caller must already have
// checked that bytes holds at least size bytes.
std::uint64_t Gather(std::span<const std::uint8_t> bytes, std::uint32_t size, ByteOrder order)
{
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < size; ++i) {
        const std::uint8_t b = order == ByteOrder::Little ? bytes[size - 1 - i] : bytes[i];
        value = value << 8 | b;
    }
    return value;
}

// Inverse of Gather. Byte i of value, least significant first, lands at index i for little-endian
// and at size - 1 - i for big-endian, so 0x1234 with size 2 big-endian gives {0x12, 0x34}. Bits
// above size bytes are dropped.
Encoded Scatter(std::uint64_t value, std::uint32_t size, ByteOrder order)
{
    Encoded e;
    e.size = size;
    for (std::uint32_t i = 0; i < size; ++i) {
        const auto b = static_cast<std::uint8_t>(value >> (8 * i));
        e.bytes[order == ByteOrder::Little ? i : size - 1 - i] = b;
    }
    return e;
}

// All ones in the low size bytes. Size 8 is handled apart because shifting a 64-bit one by 64 is
// undefined.
std::uint64_t Mask(std::uint32_t size)
{
    return size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
}

// Moves the value's top bit to bit 63 and shifts back arithmetically. With size 1 the shift is 56,
// so 0xFF gives -1 and 0x7F gives 127.
std::int64_t SignExtend(std::uint64_t value, std::uint32_t size)
{
    if (size >= 8) return static_cast<std::int64_t>(value);
    const unsigned shift = 64 - 8 * size;
    return static_cast<std::int64_t>(value << shift) >> shift;
}

// A decoded value that is both available and valid. Decoders that run short of bytes return a
// default Decoded instead.
Decoded Value(std::string text, std::string edit, std::uint32_t length, std::uint64_t raw)
{
    Decoded d;
    d.available = true;
    d.valid = true;
    d.text = std::move(text);
    d.edit = std::move(edit);
    d.length = length;
    d.raw = raw;
    return d;
}

// A whole number as typed: blanks around it, a sign, then decimal digits or 0x and hex digits
// (hexOnly: hex digits with or without 0x).
struct TypedNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;
};
enum class NumberParse { Ok, NotANumber, TooLarge };

// Trims the text, takes one optional sign and an optional 0x prefix, then runs from_chars, which
// must consume every remaining character. A bare "0x" is not stripped because it needs a digit
// after it, so from_chars stops at the x and the text is NotANumber. A second sign, as in "--5",
// also stops from_chars at once.
NumberParse ParseWhole(std::string_view text, bool hexOnly, TypedNumber& out)
{
    text = Trim(text);
    out = {};
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        out.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = hexOnly ? 16 : 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return NumberParse::NotANumber;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out.magnitude, base);
    // The end check comes first. Too many digits followed by junk is NotANumber; only an all-digit
    // overflow is TooLarge.
    if (end != text.data() + text.size()) return NumberParse::NotANumber;
    if (ec == std::errc::result_out_of_range) return NumberParse::TooLarge;
    return ec == std::errc() ? NumberParse::Ok : NumberParse::NotANumber;
}

// The bits of a number of size bytes, or why it does not fit.
Encoded FitWhole(const TypedNumber& n, std::uint32_t size, bool isSigned, ByteOrder order)
{
    // Unsigned takes 0..Mask(size), and "-0" passes since its magnitude is zero. Signed takes
    // -(positiveMax + 1)..positiveMax. For size 1, -128 becomes (~128 + 1) & 0xFF = 0x80, while
    // -129 and 128 are OutOfRange.
    const std::uint64_t max = Mask(size);
    if (!isSigned) {
        if (n.negative && n.magnitude != 0) return Refused(EncodeError::OutOfRange);
        if (n.magnitude > max) return Refused(EncodeError::OutOfRange);
        return Scatter(n.magnitude, size, order);
    }
    const std::uint64_t positiveMax = max >> 1;
    if (n.negative) {
        if (n.magnitude > positiveMax + 1) return Refused(EncodeError::OutOfRange);
        // Two's complement of the magnitude, cut to size bytes.
        return Scatter((~n.magnitude + 1) & max, size, order);
    }
    if (n.magnitude > positiveMax) return Refused(EncodeError::OutOfRange);
    return Scatter(n.magnitude, size, order);
}

// Maps a parse failure to its EncodeError before FitWhole checks the range. TooLarge is reported
// as OutOfRange, like any value that parses but does not fit.
Encoded EncodeWhole(std::string_view text, std::uint32_t size, bool isSigned, bool hexOnly, ByteOrder order)
{
    TypedNumber n;
    switch (ParseWhole(text, hexOnly, n)) {
        case NumberParse::NotANumber:
            return Refused(EncodeError::NotANumber);
        case NumberParse::TooLarge:
            return Refused(EncodeError::OutOfRange);
        case NumberParse::Ok:
            break;
    }
    return FitWhole(n, size, isSigned, order);
}

// Signed rows show and edit the sign-extended decimal. Unsigned rows show decimal plus zero-padded
// hex but put only the decimal in the edit text, which ParseWhole reads back. raw keeps the
// unextended bits either way, and fewer than Size bytes give the unavailable default.
template <std::uint32_t Size, bool IsSigned>
Decoded DecodeInteger(std::span<const std::uint8_t> bytes, const InspectOptions& options)
{
    if (bytes.size() < Size) return {};
    const std::uint64_t bits = Gather(bytes, Size, options.order);
    if (IsSigned) {
        std::string text = std::to_string(SignExtend(bits, Size));
        return Value(text, text, Size, bits);
    }
    std::string decimal = std::to_string(bits);
    return Value(decimal + " (0x" + HexText(bits, 2 * Size) + ")", decimal, Size, bits);
}

// Decimal or 0x-prefixed hex, range-checked against Size bytes and the row's signedness.
template <std::uint32_t Size, bool IsSigned>
Encoded EncodeInteger(std::string_view text, const InspectOptions& options)
{
    return EncodeWhole(text, Size, IsSigned, false, options.order);
}

// ---- floats: the bits shown so that every one of them can be typed back ----

template <class F>
struct FloatBits;
template <>
struct FloatBits<float> {
    using U = std::uint32_t;
    static constexpr int kMantissa = 23;
};
template <>
struct FloatBits<double> {
    using U = std::uint64_t;
    static constexpr int kMantissa = 52;
};

// Splits the bits into sign, exponent and mantissa; an all-ones exponent is infinity when the
// mantissa is zero and NaN otherwise. Other values go through to_chars with no format, whose
// shortest form parses back to the same bits. Example: float bits 0x7FC00001 give "nan(0x400001)",
// while 0x7FC00000, whose mantissa is only its top bit, gives plain "nan".
template <class F>
std::string FloatText(typename FloatBits<F>::U bits)
{
    using U = typename FloatBits<F>::U;
    constexpr int m = FloatBits<F>::kMantissa;
    constexpr int width = 8 * sizeof(F);
    const U mantissa = bits & ((U{1} << m) - 1);
    const U exponent = bits >> m & ((U{1} << (width - 1 - m)) - 1);
    const bool negative = (bits >> (width - 1)) != 0;
    if (exponent == ((U{1} << (width - 1 - m)) - 1)) {
        if (mantissa == 0) return negative ? "-inf" : "inf";
        // A NaN's payload is part of its bytes: anything but the plain quiet NaN shows it.
        std::string text = negative ? "-nan" : "nan";
        if (mantissa != (U{1} << (m - 1))) text += "(0x" + HexText(mantissa, 1) + ")";
        return text;
    }
    F value;
    // memcpy reinterprets the bits without reading a U object through an F.
    std::memcpy(&value, &bits, sizeof value);
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Lowercases only text, so word must already be lowercase; "NaN" and "NAN" both match "nan".
bool StartsWithNoCase(std::string_view text, std::string_view word)
{
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != word[i]) return false;
    }
    return true;
}

// Reads an optional sign itself, then either a NaN with an optional parenthesised payload or a
// number through from_chars. The number is negated afterwards, so "-0" sets the sign bit and
// "-inf" gives negative infinity.
template <class F>
Encoded EncodeFloatBits(std::string_view text, ByteOrder order)
{
    using U = typename FloatBits<F>::U;
    constexpr int m = FloatBits<F>::kMantissa;
    constexpr int width = 8 * sizeof(F);
    text = Trim(text);
    bool negative = false;
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    U bits = 0;
    if (StartsWithNoCase(rest, "nan")) {
        rest.remove_prefix(3);
        U mantissa = U{1} << (m - 1);
        // A payload must sit in parentheses, in decimal or 0x hex, as in "nan(0x400001)". Zero is
        // refused because a zero mantissa with this exponent is infinity, and anything from 1 << m
        // up would spill into the exponent.
        if (!rest.empty()) {
            if (rest.front() != '(' || rest.back() != ')') return Refused(EncodeError::NotANumber);
            TypedNumber payload;
            if (ParseWhole(rest.substr(1, rest.size() - 2), false, payload) != NumberParse::Ok || payload.negative)
                return Refused(EncodeError::NotANumber);
            if (payload.magnitude == 0 || payload.magnitude >= (std::uint64_t{1} << m))
                return Refused(EncodeError::OutOfRange);
            mantissa = static_cast<U>(payload.magnitude);
        }
        const U exponent = (U{1} << (width - 1 - m)) - 1;
        // Sign bit, all-ones exponent, then mantissa. The sign comes from the text, so "-nan"
        // round-trips too.
        bits = (negative ? U{1} << (width - 1) : U{0}) | exponent << m | mantissa;
        return Scatter(bits, sizeof(F), order);
    }
    F value{};
    const char* first = text.data() + (text.size() - rest.size());
    // from_chars would itself accept a leading minus, so a second sign after the one already
    // taken, as in "--1" or "+-1", is refused here.
    if (rest.empty() || rest.front() == '-' || rest.front() == '+') return Refused(EncodeError::NotANumber);
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    // Text left after the number is NotANumber; a number beyond the type's range is OutOfRange.
    if (end != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return Refused(EncodeError::NotANumber);
    if (ec == std::errc::result_out_of_range) return Refused(EncodeError::OutOfRange);
    if (negative) value = -value;
    std::memcpy(&bits, &value, sizeof bits);
    return Scatter(bits, sizeof(F), order);
}

template <class F>
Decoded DecodeFloat(std::span<const std::uint8_t> bytes, const InspectOptions& options)
{
    // Reads sizeof(F) bytes in the chosen order. raw keeps the bits, and text and edit are the
    // same string.
    constexpr auto size = static_cast<std::uint32_t>(sizeof(F));
    if (bytes.size() < size) return {};
    const auto bits = static_cast<typename FloatBits<F>::U>(Gather(bytes, size, options.order));
    std::string text = FloatText<F>(bits);
    return Value(text, text, size, bits);
}

template <class F>
Encoded EncodeFloat(std::string_view text, const InspectOptions& options)
{
    return EncodeFloatBits<F>(text, options.order);
}

// ---- pointer: hexadecimal, as every address in the program ----

Decoded DecodePointer(std::span<const std::uint8_t> bytes, const InspectOptions& options)
{
    // Width follows wordSize and is padded to twice the byte count. For example, the 4-byte
    // little-endian bytes {0x0C, 0x10, 0x40, 0x00} show as "0x0040100C".
    const std::uint32_t size = options.wordSize;
    if (bytes.size() < size) return {};
    const std::uint64_t bits = Gather(bytes, size, options.order);
    std::string text = "0x" + HexText(bits, static_cast<int>(2 * size));
    return Value(text, text, size, bits);
}

Encoded EncodePointer(std::string_view text, const InspectOptions& options)
{
    // hexOnly, so "401000" is read as hex with or without 0x. Unsigned, so a minus sign is refused
    // except on zero.
    return EncodeWhole(text, options.wordSize, false, true, options.order);
}

// ---- time_t: seconds since 1970 in UTC, as a proleptic Gregorian date ----

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    // Rounds toward negative infinity where / truncates: FloorDiv(-1, 86400) is -1, not 0.
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 1970-01-01 to a civil date and back (H. Hinnant's algorithms), over the whole range
// of a 64-bit time.
struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;
    unsigned day = 1;
};

// Counts years from March, so January and February belong to the previous count year and get one
// added at the end. era counts whole 400-year cycles. Day 0 gives 1970-01-01 and day -1 gives
// 1969-12-31.
CivilDate CivilFromDays(std::int64_t days)
{
    const std::int64_t z = days + 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    CivilDate date;
    date.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    date.year = static_cast<std::int64_t>(yoe) + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

// nullopt when the year is too far out to count its days in 64 bits.
std::optional<std::int64_t> DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Bounding the year keeps era * 146097 well inside int64; ParseDateTime reports nullopt as
    // TooFar.
    constexpr std::int64_t kYearLimit = std::int64_t{1} << 40;
    if (year > kYearLimit || year < -kYearLimit) return std::nullopt;
    // January and February count with the previous year, matching the March-based year of
    // CivilFromDays.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = FloorDiv(year, 400);
    const auto yoe = static_cast<std::uint64_t>(year - era * 400);
    const std::uint64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The rule applies to negative years too: % keeps the sign, but a multiple of 4 still gives 0, so
// -4 is a leap year.
bool IsLeap(std::int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// month must be 1..12; ParseDateTime checks that before calling.
unsigned DaysInMonth(std::int64_t year, unsigned month)
{
    static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

std::string DateTimeText(std::int64_t seconds)
{
    // Splits seconds into a floored day and a non-negative second of that day. -1 gives day -1 and
    // second 86399, so "1969-12-31 23:59:59".
    const std::int64_t days = FloorDiv(seconds, 86400);
    const std::int64_t rest = seconds % 86400;
    const std::int64_t inDay = rest < 0 ? rest + 86400 : rest;
    const CivilDate date = CivilFromDays(days);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(date.year), date.month,
                  date.day, static_cast<unsigned>(inDay / 3600), static_cast<unsigned>(inDay / 60 % 60),
                  static_cast<unsigned>(inDay % 60));
    return text;
}

Decoded DecodeTime(std::span<const std::uint8_t> bytes, const InspectOptions& options)
{
    // Sign-extends the word, so a 4-byte time below zero is a date before 1970. The edit text
    // leaves out " UTC", which ParseDateTime would accept anyway.
    const std::uint32_t size = options.wordSize;
    if (bytes.size() < size) return {};
    const std::uint64_t bits = Gather(bytes, size, options.order);
    std::string edit = DateTimeText(SignExtend(bits, size));
    return Value(edit + " UTC", edit, size, bits);
}

// Reads a run of digits into value; false when there is none or it overflows.
bool TakeDigits(std::string_view& text, std::size_t minDigits, std::size_t maxDigits, std::int64_t& value)
{
    // Takes at most maxDigits digits and refuses fewer than minDigits. So a one-digit month fails,
    // and the year's run stops at its dash.
    std::size_t n = 0;
    while (n < text.size() && n < maxDigits && text[n] >= '0' && text[n] <= '9') ++n;
    if (n < minDigits) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + n, value, 10);
    if (ec != std::errc()) return false;
    // Consumes only the parsed digits, leaving the text at the next separator.
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool TakeChar(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// "YYYY-MM-DD HH:MM:SS" (a T between them and a UTC or Z after them are taken too).
enum class DateParse { Ok, NotATime, TooFar };

DateParse ParseDateTime(std::string_view text, std::int64_t& seconds)
{
    // Fields are parsed in a fixed order with exact separators. The year's sign is applied before
    // the range checks because the leap rule, and so the length of February, depends on it.
    bool negativeYear = TakeChar(text, '-');
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    if (!TakeDigits(text, 1, 13, year) || !TakeChar(text, '-') || !TakeDigits(text, 2, 2, month) ||
        !TakeChar(text, '-') || !TakeDigits(text, 2, 2, day))
        return DateParse::NotATime;
    if (!TakeChar(text, ' ') && !TakeChar(text, 'T')) return DateParse::NotATime;
    if (!TakeDigits(text, 2, 2, hour) || !TakeChar(text, ':') || !TakeDigits(text, 2, 2, minute) ||
        !TakeChar(text, ':') || !TakeDigits(text, 2, 2, second))
        return DateParse::NotATime;
    text = Trim(text);
    // Only blanks, "UTC" or "Z" may follow the seconds.
    if (!text.empty() && text != "UTC" && text != "Z") return DateParse::NotATime;
    if (negativeYear) year = -year;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
        minute > 59 || second > 59)
        return DateParse::NotATime;
    const auto days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Counted from the end of a negative day, so the earliest second of 64 bits is reached too.
    const std::int64_t inDay = hour * 3600 + minute * 60 + second;
    const bool before = days && *days < 0;
    // Example: day -1 at 00:00:00 gives (-1 + 1) * 86400 + (0 - 86400) = -86400, the same as -1 *
    // 86400 + 0. A negative day never forms its full product, which keeps the lowest 64-bit
    // seconds reachable.
    if (!days || __builtin_mul_overflow(before ? *days + 1 : *days, std::int64_t{86400}, &seconds) ||
        __builtin_add_overflow(seconds, before ? inDay - 86400 : inDay, &seconds))
        return DateParse::TooFar;
    return DateParse::Ok;
}

Encoded EncodeTime(std::string_view text, const InspectOptions& options)
{
    // Text that parses as a whole number is taken as seconds. Only NotANumber falls through to the
    // date form; a date reaches it because from_chars stops at its first dash.
    const std::uint32_t size = options.wordSize;
    TypedNumber n;
    // Seconds as a plain number, or a date and time.
    switch (ParseWhole(text, false, n)) {
        case NumberParse::Ok:
            return FitWhole(n, size, true, options.order);
        case NumberParse::TooLarge:
            return Refused(EncodeError::OutOfRange);
        case NumberParse::NotANumber:
            break;
    }
    std::int64_t seconds = 0;
    switch (ParseDateTime(Trim(text), seconds)) {
        case DateParse::NotATime:
            return Refused(EncodeError::NotATime);
        case DateParse::TooFar:
            return Refused(EncodeError::OutOfRange);
        case DateParse::Ok:
            break;
    }
    TypedNumber value;
    value.negative = seconds < 0;
    // Negating through unsigned gives the magnitude of the most negative int64, which a signed
    // negation cannot hold.
    value.magnitude = value.negative ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
    // FitWhole checks the seconds against the word size, so a 4-byte time refuses dates outside
    // the 32-bit signed range.
    return FitWhole(value, size, true, options.order);
}

// The order here is the display order, and InspectRows indexes its rows by it. Size 0 on pointer
// and time_t means the word size, through InspectType::Size.
constexpr std::array kTypes{
    InspectType{"int8", InspectKind::Signed, 1, DecodeInteger<1, true>, EncodeInteger<1, true>},
    InspectType{"uint8", InspectKind::Unsigned, 1, DecodeInteger<1, false>, EncodeInteger<1, false>},
    InspectType{"int16", InspectKind::Signed, 2, DecodeInteger<2, true>, EncodeInteger<2, true>},
    InspectType{"uint16", InspectKind::Unsigned, 2, DecodeInteger<2, false>, EncodeInteger<2, false>},
    InspectType{"int32", InspectKind::Signed, 4, DecodeInteger<4, true>, EncodeInteger<4, true>},
    InspectType{"uint32", InspectKind::Unsigned, 4, DecodeInteger<4, false>, EncodeInteger<4, false>},
    InspectType{"int64", InspectKind::Signed, 8, DecodeInteger<8, true>, EncodeInteger<8, true>},
    InspectType{"uint64", InspectKind::Unsigned, 8, DecodeInteger<8, false>, EncodeInteger<8, false>},
    InspectType{"float", InspectKind::Float, 4, DecodeFloat<float>, EncodeFloat<float>},
    InspectType{"double", InspectKind::Float, 8, DecodeFloat<double>, EncodeFloat<double>},
    InspectType{"pointer", InspectKind::Pointer, 0, DecodePointer, EncodePointer},
    InspectType{"time_t", InspectKind::Time, 0, DecodeTime, EncodeTime},
    InspectType{"UTF-8", InspectKind::Utf8, 1, inspect_codec::DecodeUtf8, inspect_codec::EncodeUtf8},
    InspectType{"UTF-16LE", InspectKind::Utf16, 2, inspect_codec::DecodeUtf16, inspect_codec::EncodeUtf16},
    InspectType{"CP932", InspectKind::Cp932, 1, inspect_codec::DecodeCp932, inspect_codec::EncodeCp932},
};

}  // namespace

std::span<const InspectType> InspectTypes()
{
    // The span refers to the static table, so it and its entries last for the whole program.
    return kTypes;
}

const InspectType* FindInspectType(std::string_view name)
{
    // Linear search for an exact, case-sensitive match on the name.
    const auto it = std::find_if(kTypes.begin(), kTypes.end(), [&](const InspectType& t) { return t.name == name; });
    return it == kTypes.end() ? nullptr : &*it;
}

}  // namespace kx
