/*
 * Checks the CP932 routines against glibc's iconv CP932 converter as an independent reference.
 * IsCp932DoubleByteChar is compared over all 65536 byte pairs, and the flag families of
 * Cp932PairType3 over the lead and trail grid. Cp932ToUtf8 is compared for every single byte and a
 * sample of pairs. GlibcCp932 wraps one iconv descriptor that decodes one or two bytes at a time,
 * and Utf8 re-encodes the decoded code point for comparison. Hand-picked cases pin known pairs,
 * conversions and the replacement of bad bytes.
 */
#include "dumpview/Cp932.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kx {
namespace {

// The independent route: glibc's CP932 table. Returns the one character the two bytes encode, or
// -1 when they are not exactly one character.
class GlibcCp932 {
public:
    // iconv_open returns (iconv_t)-1 on failure; Ok tests for that, and the destructor closes only
    // a descriptor that opened.
    GlibcCp932() : cd_(iconv_open("UTF-32LE", "CP932")) {}
    ~GlibcCp932()
    {
        if (Ok()) iconv_close(cd_);
    }
    // Copying is deleted so the one descriptor is never closed twice.
    GlibcCp932(const GlibcCp932&) = delete;
    GlibcCp932& operator=(const GlibcCp932&) = delete;

    [[nodiscard]] bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    [[nodiscard]] long Decode(std::uint8_t lead, std::uint8_t trail) { return Decode({lead, trail}); }

    // Takes one or two bytes and reports the single code point they form, or -1.
    [[nodiscard]] long Decode(std::initializer_list<std::uint8_t> bytes)
    {
        char in[2] = {};
        std::size_t n = 0;
        for (const auto b : bytes) in[n++] = static_cast<char>(b);
        std::uint32_t out[4] = {};
        char* inPtr = in;
        std::size_t inLeft = n;
        char* outPtr = reinterpret_cast<char*>(out);
        std::size_t outLeft = sizeof out;
        // A call with null input resets the converter's state, so a failed earlier decode cannot
        // affect this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        const std::size_t r = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
        // Returns -1 when iconv fails on invalid or truncated input, leaves bytes unconverted, or
        // yields anything other than exactly one 4-byte UTF-32 unit. Two ASCII bytes, for example,
        // yield 8 bytes and so count as no single character.
        if (r == static_cast<std::size_t>(-1) || inLeft != 0 || sizeof out - outLeft != 4) return -1;
        return static_cast<long>(out[0]);
    }

private:
    iconv_t cd_;
};

// Every character that code page 932 encodes in two bytes is a JIS X 0208 character, an NEC or
// IBM extension, or a user-defined one in the private use area. The classification pairs all of
// them except the private-use ones (they have no character type).
TEST(Cp932Test, EveryLeadAndTrailPairAgreesWithGlibcsCodePage)
{
    GlibcCp932 glibc;
    ASSERT_TRUE(glibc.Ok()) << "glibc has no CP932 converter";
    int paired = 0;
    int privateUse = 0;
    // Every pair of byte values is tried; pairs of two single-byte characters decode to two code
    // points, give -1 and so must not classify as one character.
    for (unsigned lead = 0; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const auto l = static_cast<std::uint8_t>(lead);
            const auto t = static_cast<std::uint8_t>(trail);
            const long c = glibc.Decode(l, t);
            // glibc decodes the user-defined area to U+E000–U+F8FF, but the classification must
            // reject those pairs.
            const bool isPrivate = c >= 0xE000 && c <= 0xF8FF;
            const bool expected = c >= 0 && !isPrivate;
            ASSERT_EQ(IsCp932DoubleByteChar(l, t), expected)
                << std::hex << "bytes " << lead << ' ' << trail << " decode to U+" << c;
            paired += expected ? 1 : 0;
            privateUse += isPrivate ? 1 : 0;
        }
    }
    // Sanity of the oracle itself: the code page's double-byte repertoire and its user area.
    EXPECT_GT(paired, 7000);
    EXPECT_EQ(privateUse, 1880);
}

TEST(Cp932Test, FlagFamiliesFollowTheDecodedCharacter)
{
    GlibcCp932 glibc;
    ASSERT_TRUE(glibc.Ok());
    // Covers the lead range 0x81–0xFC and trail range 0x40–0xFC, checking only pairs glibc
    // decodes. Hiragana must carry kHiragana, CJK unified ideographs kIdeograph, and katakana must
    // lack kHiragana; other flags are not checked here.
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            const auto l = static_cast<std::uint8_t>(lead);
            const auto t = static_cast<std::uint8_t>(trail);
            const long c = glibc.Decode(l, t);
            if (c < 0) continue;
            const std::uint16_t flags = Cp932PairType3(l, t);
            if (c >= 0x3041 && c <= 0x3096) {
                EXPECT_NE(flags & ctype3::kHiragana, 0) << std::hex << c;
            }
            if (c >= 0x4E00 && c <= 0x9FFF) {
                EXPECT_NE(flags & ctype3::kIdeograph, 0) << std::hex << c;
            }
            if (c >= 0x30A1 && c <= 0x30F6) {
                EXPECT_EQ(flags & ctype3::kHiragana, 0) << "katakana is not hiragana " << std::hex << c;
            }
        }
    }
}

struct PairCase {
    std::uint8_t lead;
    std::uint8_t trail;
    bool paired;
    // Zero means no particular flag is required.
    std::uint16_t mustHave;  // flags the character must carry
    const char* what;
};

TEST(Cp932Test, KnownPairs)
{
    const PairCase cases[] = {
        {0x82, 0xA0, true, ctype3::kHiragana | ctype3::kFullWidth, "hiragana a"},
        {0x88, 0x9F, true, ctype3::kIdeograph | ctype3::kFullWidth, "kanji a (U+4E9C)"},
        {0x81, 0x40, true, ctype3::kSymbol | ctype3::kFullWidth, "ideographic space"},
        {0x81, 0x42, true, ctype3::kSymbol, "ideographic full stop"},
        {0x83, 0x41, true, ctype3::kFullWidth, "katakana a"},
        {0x82, 0x60, true, ctype3::kFullWidth, "full-width A"},
        {0x83, 0x9F, true, ctype3::kFullWidth, "Greek capital alpha (ambiguous width)"},
        {0x87, 0x40, true, 0, "NEC circled digit one"},
        {0xED, 0x40, true, ctype3::kIdeograph, "NEC-selected IBM extension"},
        {0xFA, 0x40, true, 0, "IBM small roman numeral one"},
        {0xFA, 0x5C, true, ctype3::kIdeograph, "IBM extension kanji"},
        {0xF0, 0x40, false, 0, "user-defined area"},
        {0x85, 0x40, false, 0, "unassigned row"},
        {0x82, 0x40, false, 0, "unassigned cell in an assigned row"},
        {0x82, 0x20, false, 0, "trail byte out of range"},
        {0x82, 0x7F, false, 0, "0x7F is never a trail byte"},
        {0x41, 0x42, false, 0, "two ASCII characters"},
        {0x21, 0x41, false, 0, "punctuation then a letter"},
        {0xB1, 0xB2, false, 0, "two single-byte katakana"},
        {0xA1, 0x00, false, 0, "single-byte katakana then NUL"},
        {0x80, 0x40, false, 0, "0x80 is no lead byte"},
        {0xFD, 0x40, false, 0, "0xFD is no lead byte"},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(IsCp932DoubleByteChar(t.lead, t.trail), t.paired) << t.what;
        const std::uint16_t flags = Cp932PairType3(t.lead, t.trail);
        EXPECT_EQ(flags & t.mustHave, t.mustHave) << t.what;
        // The double-byte flags appear exactly when the pair is one character, so unpaired bytes
        // carry none of them.
        EXPECT_EQ((flags & ctype3::kDoubleByteMask) != 0, t.paired) << t.what;
    }
}

TEST(Cp932Test, ConvertsToUtf8)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"Address 0?.", "Address 0?."},
        {"\x82\xA0\x88\x9F", "\xE3\x81\x82\xE4\xBA\x9C"},  // あ亜
        {"\xB1", "\xEF\xBD\xB1"},                          // half-width katakana a
        {"\\~", "\\~"},                                    // Microsoft's table keeps ASCII here
        {"A\x87\x40Z", "A\xE2\x91\xA0Z"},                  // ①
    };
    // Empty input yields empty output.
    for (const auto& t : cases) EXPECT_EQ(Cp932ToUtf8(t.in), t.out) << t.in;
}

// Encodes a code point in one to three UTF-8 bytes, the forms for values below U+10000. For
// example U+3042 gives 0xE0|3 = E3, 0x80|(0xC1&0x3F) = 81 and 0x80|(0x42&0x3F) = 82.
std::string Utf8(long c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(Cp932Test, EverySingleByteAndSampledPairConvertsAsGlibcDecodesIt)
{
    GlibcCp932 glibc;
    ASSERT_TRUE(glibc.Ok());
    for (unsigned b = 0; b <= 0xFF; ++b) {
        // Single bytes go through the initializer-list overload; bytes glibc does not decode
        // alone, such as lead bytes, are skipped.
        const long c = glibc.Decode({static_cast<std::uint8_t>(b)});
        if (c < 0) continue;
        EXPECT_EQ(Cp932ToUtf8(std::string(1, static_cast<char>(b))), Utf8(c)) << std::hex << b;
    }
    // Steps of 3 and 5 sample roughly one pair in fifteen across the grid.
    for (unsigned lead = 0x81; lead <= 0xFC; lead += 3) {
        for (unsigned trail = 0x40; trail <= 0xFC; trail += 5) {
            const long c = glibc.Decode(static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail));
            if (c < 0) continue;
            const std::string in = {static_cast<char>(lead), static_cast<char>(trail)};
            EXPECT_EQ(Cp932ToUtf8(in), Utf8(c)) << std::hex << lead << ' ' << trail;
        }
    }
}

TEST(Cp932Test, BadBytesBecomeTheReplacementCharacterNotAControlCharacter)
{
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    // A lead byte followed by a byte that cannot trail is replaced on its own, so the following
    // space and letter survive. A genuine 0x1A byte is passed through unchanged and never used as
    // the replacement.
    const Case cases[] = {
        {"\x82", replacement},           // a lead byte cut off
        {"\x82 A", replacement + " A"},  // a lead byte before a byte that cannot trail
        {"\x82\x40", replacement},       // an unassigned double-byte code
        {"A\xFD", "A" + replacement},    // a byte that is no character
        {"\x1A", "\x1A"},                // a real SUB byte stays what it is
    };
    for (const auto& t : cases) EXPECT_EQ(Cp932ToUtf8(t.in), t.out) << t.in;
}

}  // namespace
}  // namespace kx
