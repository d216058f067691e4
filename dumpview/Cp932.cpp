#include "dumpview/Cp932.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace kx {
namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's own substitute for a bad byte can be U+001A, a control character: a terminal must get
// the replacement character instead.
void ReplaceBadBytes(const void* /*context*/, UConverterToUnicodeArgs* args, const char* /*bytes*/,
                     std::int32_t /*length*/, UConverterCallbackReason reason, UErrorCode* status)
{
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
    *status = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// ICU's "windows-932" is Microsoft's code page 932 with the NEC and IBM extensions; it decodes
// every two-byte sequence exactly as glibc's CP932 does.
ConverterPtr OpenCp932(bool stopOnError)
{
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open("windows-932", &status));
    if (U_FAILURE(status) || !converter) return nullptr;
    ucnv_setToUCallBack(converter.get(), stopOnError ? UCNV_TO_U_CALLBACK_STOP : ReplaceBadBytes, nullptr, nullptr,
                        nullptr, &status);
    if (U_FAILURE(status)) return nullptr;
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

// Opening a converter costs more than converting a line, so each thread keeps one of each kind
// for the whole run (a converter serves one thread at a time).
UConverter* ThreadConverter(bool stopOnError)
{
    thread_local const ConverterPtr stopping = OpenCp932(true);
    thread_local const ConverterPtr replacing = OpenCp932(false);
    return stopOnError ? stopping.get() : replacing.get();
}

}  // namespace

std::uint16_t Cp932PairType3(std::uint8_t lead, std::uint8_t trail)
{
    UConverter* converter = ThreadConverter(true);
    if (converter == nullptr) return 0;
    const UChar32 c = DecodePair(converter, lead, trail);
    return c < 0 ? 0 : Type3Of(c);
}

const std::uint64_t* Cp932PairBits()
{
    return Table().data();
}

namespace {

void AppendUtf8(UConverter* converter, std::string_view cp932, std::vector<UChar>& utf16, std::string& out)
{
    if (cp932.empty()) return;
    utf16.resize(cp932.size() + 1);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter);
    const std::int32_t n = ucnv_toUChars(converter, utf16.data(), static_cast<std::int32_t>(utf16.size()), cp932.data(),
                                         static_cast<std::int32_t>(cp932.size()), &status);
    if (U_FAILURE(status)) {
        out += "\xEF\xBF\xBD";
        return;
    }
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(utf16.data(), i, n, c);
        char buffer[U8_MAX_LENGTH];
        std::int32_t length = 0;
        UBool error = false;
        U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
        if (!error) out.append(buffer, static_cast<std::size_t>(length));
    }
}

// ICU's table swaps these three control codes as IBM's code page does; in Microsoft's they are
// themselves. None of them can be part of a double-byte character, so they split the text safely.
bool IsSwappedControl(char c)
{
    return c == '\x1A' || c == '\x1C' || c == '\x7F';
}

}  // namespace

std::string Cp932ToUtf8(std::string_view cp932)
{
    std::string out;
    out.reserve(cp932.size() * 3 / 2);
    AppendCp932AsUtf8(cp932, out);
    return out;
}

void AppendCp932AsUtf8(std::string_view cp932, std::string& out)
{
    if (cp932.empty()) return;
    UConverter* converter = ThreadConverter(false);
    if (converter == nullptr) {
        // Still readable: ASCII passes, everything else becomes U+FFFD.
        for (const char ch : cp932) {
            if (static_cast<unsigned char>(ch) < 0x80) {
                out += ch;
            } else {
                out += "\xEF\xBF\xBD";
            }
        }
        return;
    }
    thread_local std::vector<UChar> utf16;
    std::size_t start = 0;
    for (std::size_t i = 0; i < cp932.size(); ++i) {
        if (!IsSwappedControl(cp932[i])) continue;
        AppendUtf8(converter, cp932.substr(start, i - start), utf16, out);
        out += cp932[i];
        start = i + 1;
    }
    AppendUtf8(converter, cp932.substr(start), utf16, out);
}

std::optional<std::string> Utf8ToCp932(std::string_view utf8)
{
    std::string out;
    if (utf8.empty()) return out;
    // ASCII is the same in both, the three controls the converter swaps included.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(utf8);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t units = 0;
    u_strFromUTF8(nullptr, 0, &units, utf8.data(), static_cast<std::int32_t>(utf8.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::vector<UChar> utf16(static_cast<std::size_t>(units) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), static_cast<std::int32_t>(utf16.size()), &units, utf8.data(),
                  static_cast<std::int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    UErrorCode openStatus = U_ZERO_ERROR;
    const ConverterPtr converter(ucnv_open("windows-932", &openStatus));
    if (U_FAILURE(openStatus) || !converter) return std::nullopt;
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &openStatus);
    if (U_FAILURE(openStatus)) return std::nullopt;
    for (std::int32_t i = 0; i < units;) {
        const std::int32_t start = i;
        UChar32 c;
        U16_NEXT(utf16.data(), i, units, c);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        char bytes[UCNV_GET_MAX_BYTES_FOR_STRING(2, 2)];
        status = U_ZERO_ERROR;
        ucnv_resetFromUnicode(converter.get());
        const std::int32_t n = ucnv_fromUChars(converter.get(), bytes, static_cast<std::int32_t>(sizeof bytes),
                                               utf16.data() + start, i - start, &status);
        if (U_FAILURE(status) || n <= 0) return std::nullopt;
        out.append(bytes, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace kx
