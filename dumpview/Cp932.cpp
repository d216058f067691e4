#include "dumpview/Cp932.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>
#include <vector>

namespace kx {
namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's "windows-932" is Microsoft's code page 932 with the NEC and IBM extensions; it decodes
// every two-byte sequence exactly as glibc's CP932 does.
ConverterPtr OpenCp932(bool stopOnError)
{
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open("windows-932", &status));
    if (U_FAILURE(status) || !converter) return nullptr;
    if (stopOnError) {
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status)) return nullptr;
    }
    return converter;
}

// The one character the two bytes encode, or -1 when they are not exactly one character.
UChar32 DecodePair(UConverter* converter, std::uint8_t lead, std::uint8_t trail)
{
    const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    UChar out[4];
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter);
    const std::int32_t n = ucnv_toUChars(converter, out, 4, in, 2, &status);
    if (U_FAILURE(status) || n != 1) return -1;
    return out[0];
}

// The type-3 flags rebuilt from Unicode properties:
//  symbol     general category S* or P*, or a space separator (the ideographic space);
//  hiragana   the Hiragana script;
//  full width East Asian Width F or W, and A too: every character here comes from a double-byte
//             code of a legacy East Asian code page, where ambiguous characters are wide;
//  ideograph  the Ideographic property.
// Private-use characters (the user-defined area 0xF040-0xF9FC) get none: they have no
// classification, so those bytes show as single bytes.
std::uint16_t Type3Of(UChar32 c)
{
    if (u_charType(c) == U_PRIVATE_USE_CHAR) return 0;
    std::uint16_t flags = 0;
    if ((U_GET_GC_MASK(c) & (U_GC_S_MASK | U_GC_P_MASK | U_GC_ZS_MASK)) != 0) flags |= ctype3::kSymbol;
    UErrorCode status = U_ZERO_ERROR;
    if (uscript_getScript(c, &status) == USCRIPT_HIRAGANA && U_SUCCESS(status)) flags |= ctype3::kHiragana;
    const std::int32_t width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (width == U_EA_FULLWIDTH || width == U_EA_WIDE || width == U_EA_AMBIGUOUS) flags |= ctype3::kFullWidth;
    if (u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC)) flags |= ctype3::kIdeograph;
    return flags;
}

using PairTable = std::array<std::uint64_t, 65536 / 64>;

PairTable BuildPairTable()
{
    PairTable table{};
    const ConverterPtr converter = OpenCp932(true);
    // Without the converter nothing pairs: the column then shows every byte on its own.
    if (!converter) return table;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const UChar32 c =
                DecodePair(converter.get(), static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail));
            if (c < 0 || (Type3Of(c) & ctype3::kDoubleByteMask) == 0) continue;
            const unsigned index = lead << 8 | trail;
            table[index / 64] |= std::uint64_t{1} << (index % 64);
        }
    }
    return table;
}

const PairTable& Table()
{
    static const PairTable table = BuildPairTable();
    return table;
}

}  // namespace

std::uint16_t Cp932PairType3(std::uint8_t lead, std::uint8_t trail)
{
    const ConverterPtr converter = OpenCp932(true);
    if (!converter) return 0;
    const UChar32 c = DecodePair(converter.get(), lead, trail);
    return c < 0 ? 0 : Type3Of(c);
}

const std::uint64_t* Cp932PairBits()
{
    return Table().data();
}

std::string Cp932ToUtf8(std::string_view cp932)
{
    std::string out;
    if (cp932.empty()) return out;
    const ConverterPtr converter = OpenCp932(false);
    if (!converter) {
        // Still readable: ASCII passes, everything else becomes U+FFFD.
        for (const char ch : cp932) out += static_cast<unsigned char>(ch) < 0x80 ? std::string(1, ch) : "\xEF\xBF\xBD";
        return out;
    }
    std::vector<UChar> utf16(cp932.size() + 1);
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t n = ucnv_toUChars(converter.get(), utf16.data(), static_cast<std::int32_t>(utf16.size()),
                                         cp932.data(), static_cast<std::int32_t>(cp932.size()), &status);
    if (U_FAILURE(status)) return out;
    out.reserve(static_cast<std::size_t>(n) * 3);
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(utf16.data(), i, n, c);
        char buffer[U8_MAX_LENGTH];
        std::int32_t length = 0;
        UBool error = false;
        U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
        if (error) continue;
        out.append(buffer, static_cast<std::size_t>(length));
    }
    return out;
}

}  // namespace kx
