// The inspector's type table: known byte strings decode to known texts and, where they are
// values, their edit texts encode back to the same bytes; typed texts a type cannot hold are
// refused with the reason.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/InspectTypes.h"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Text "-" marks bytes too few for the type, and valid = false marks a sequence the type cannot
// decode. Unless a case says otherwise, bytes are read little-endian with an 8-byte word.
struct DecodeCase {
    std::string_view type;
    Bytes bytes;
    std::string_view text;  // "-": needs more bytes
    bool valid = true;
    ByteOrder order = ByteOrder::Little;
    std::uint32_t wordSize = 8;
};

// Show writes each byte as two hex digits and a space for the trace messages. text[4] holds the
// two digits, the space and the terminating null.
std::string Show(const Bytes& bytes)
{
    std::string s;
    for (const std::uint8_t b : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X ", b);
        s += text;
    }
    return s;
}

TEST(InspectTypes, KnownBytesDecodeToKnownTextsAndEncodeBack)
{
    const ByteOrder big = ByteOrder::Big;
    // uint16 0x12 0x34 gives 0x3412 = 13330 little-endian but 0x1234 big-endian. Float bytes 00 00
    // C0 3F give exponent 127 and a half mantissa, which is 1.5. A NaN shows its sign and prints
    // its payload only when it is not the default. The 4-byte time_t limits land in 1901 and 2038.
    // The bytes 00 0C BB 38 give 951782400 seconds, which is 11016 days, or 2000-02-29. Controls,
    // overrides, private-use characters and combining marks show a code point without a quoted
    // glyph.
    const DecodeCase cases[] = {
        {"int8", {0x80}, "-128"},
        {"int8", {0x7F, 0xFF}, "127"},
        {"uint8", {0xFF}, "255 (0xFF)"},
        {"int16", {0x00, 0x80}, "-32768"},
        {"int16", {0x80, 0x00}, "-32768", true, big},
        {"int16", {0x80}, "-"},
        {"uint16", {0x12, 0x34}, "4660 (0x1234)", true, big},
        {"uint16", {0x12, 0x34}, "13330 (0x3412)"},
        {"int32", {0x00, 0x00, 0x00, 0x80}, "-2147483648"},
        {"int32", {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
        {"int32", {0x01, 0x02, 0x03}, "-"},
        {"uint32", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295 (0xFFFFFFFF)"},
        {"int64", {0, 0, 0, 0, 0, 0, 0, 0x80}, "-9223372036854775808"},
        {"int64", {0x80, 0, 0, 0, 0, 0, 0, 0}, "-9223372036854775808", true, big},
        {"uint64", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "18446744073709551615 (0xFFFFFFFFFFFFFFFF)"},
        {"uint64", {1, 2, 3, 4, 5, 6, 7}, "-"},
        {"float", {0x00, 0x00, 0xC0, 0x3F}, "1.5"},
        {"float", {0x3F, 0xC0, 0x00, 0x00}, "1.5", true, big},
        {"float", {0x00, 0x00, 0xC0, 0x7F}, "nan"},
        {"float", {0x00, 0x00, 0xC0, 0xFF}, "-nan"},
        {"float", {0x01, 0x00, 0x80, 0x7F}, "nan(0x1)"},  // signalling, with a payload
        {"float", {0x00, 0x00, 0x80, 0x7F}, "inf"},
        {"float", {0x00, 0x00, 0x80, 0xFF}, "-inf"},
        {"float", {0x00, 0x00, 0x00, 0x80}, "-0"},
        {"float", {0x01, 0x00, 0x00, 0x00}, "1e-45"},  // the smallest subnormal
        {"float", {0xFF, 0xFF, 0x7F, 0x7F}, "3.4028235e+38"},
        {"double", {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, "0.1"},
        {"double", {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, "nan"},
        {"double", {0x01, 0, 0, 0, 0, 0, 0xF0, 0x7F}, "nan(0x1)"},
        {"double", {0, 0, 0, 0, 0, 0, 0xF0, 0xFF}, "-inf"},
        {"double", {0, 0, 0, 0, 0, 0, 0, 0x80}, "-0"},
        {"double", {0, 0, 0, 0}, "-"},
        {"pointer", {0x10, 0x00, 0x00, 0x10, 0, 0, 0, 0}, "0x0000000010000010"},
        {"pointer", {0x10, 0x00, 0x00, 0x10}, "0x10000010", true, ByteOrder::Little, 4},
        {"pointer", {0x10, 0x00, 0x00, 0x10}, "-"},
        {"time_t", {0, 0, 0, 0, 0, 0, 0, 0}, "1970-01-01 00:00:00 UTC"},
        {"time_t", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "1969-12-31 23:59:59 UTC"},
        {"time_t", {0x00, 0x0C, 0xBB, 0x38, 0, 0, 0, 0}, "2000-02-29 00:00:00 UTC"},  // 951782400
        {"time_t", {0xFF, 0xFF, 0xFF, 0x7F}, "2038-01-19 03:14:07 UTC", true, ByteOrder::Little, 4},
        {"time_t", {0x00, 0x00, 0x00, 0x80}, "1901-12-13 20:45:52 UTC", true, ByteOrder::Little, 4},
        {"time_t", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "292277026596-12-04 15:30:07 UTC"},
        {"time_t", {0, 0, 0, 0, 0, 0, 0, 0x80}, "-292277022657-01-27 08:29:52 UTC"},
        {"UTF-8", {0x41, 0x42}, "'A' U+0041"},
        {"UTF-8", {0xC3, 0xA9}, "'é' U+00E9"},
        {"UTF-8", {0xE3, 0x81, 0x82}, "'あ' U+3042"},
        {"UTF-8", {0xF0, 0x9F, 0x98, 0x80}, "'😀' U+1F600"},
        {"UTF-8", {0x0A}, "U+000A"},              // a control shows no glyph
        {"UTF-8", {0xE2, 0x80, 0xAE}, "U+202E"},  // nor a bidirectional override
        {"UTF-8", {0xE3, 0x81}, "-"},             // cut short by the end of the bytes
        {"UTF-8", {0xC3, 0x28}, "invalid bytes", false},
        {"UTF-8", {0x80}, "invalid bytes", false},
        {"UTF-8", {0xC0, 0x80}, "invalid bytes", false},              // overlong
        {"UTF-8", {0xED, 0xA0, 0x80}, "invalid bytes", false},        // a surrogate's form
        {"UTF-8", {0xF4, 0x90, 0x80, 0x80}, "invalid bytes", false},  // past U+10FFFF
        {"UTF-16LE", {0x41, 0x00}, "'A' U+0041"},
        {"UTF-16LE", {0x3D, 0xD8, 0x00, 0xDE}, "'😀' U+1F600"},
        {"UTF-16LE", {0x00, 0xD8, 0x41, 0x00}, "lone surrogate U+D800", false},
        {"UTF-16LE", {0x00, 0xDC, 0x41, 0x00}, "lone surrogate U+DC00", false},
        {"UTF-16LE", {0x00, 0xD8}, "-"},  // its partner may follow
        {"UTF-16LE", {0x41}, "-"},
        {"UTF-16LE", {0xEE, 0xF5}, "U+F5EE"},  // private use: no glyph to show
        {"UTF-16LE", {0x01, 0x03}, "U+0301"},  // a combining mark alone would join the quote
        {"UTF-16LE", {0x03, 0x0A}, "U+0A03"},  // a spacing one too
        {"UTF-8", {0xE2, 0x83, 0x9D}, "U+20DD"},  // and an enclosing one
        {"CP932", {0x82, 0xA0}, "'あ' U+3042 (82A0)"},
        {"CP932", {0x81, 0x40}, "'　' U+3000 (8140)"},
        {"CP932", {0xB1, 0x00}, "'ｱ' U+FF71 (B1)"},
        {"CP932", {0x41}, "'A' U+0041 (41)"},
        {"CP932", {0x82}, "-"},  // a lead byte without its trail
        {"CP932", {0x82, 0x20}, "invalid bytes (8220)", false},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << Show(c.bytes) << (c.order == big ? "big" : "little")
                                        << " word " << c.wordSize);
        const InspectType* type = FindInspectType(c.type);
        ASSERT_NE(type, nullptr);
        // Language::English fixes the words in the expected texts, and the order and word size
        // come from the case.
        const InspectOptions options{c.order, c.wordSize, Language::English};
        const Decoded d = type->decode(c.bytes, options);
        // A "-" case must also give fewer bytes than kInspectMaxBytes, because the inspector never
        // passes more than that.
        if (c.text == "-") {
            EXPECT_FALSE(d.available);
            EXPECT_LT(c.bytes.size(), kInspectMaxBytes);
            continue;
        }
        ASSERT_TRUE(d.available);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.valid, c.valid);
        // d.length is the number of bytes the value used, and it can be fewer than were given:
        // int8 of 7F FF uses one byte, and UTF-8 of 41 42 uses one.
        ASSERT_LE(d.length, c.bytes.size());
        // An invalid decode has no edit text to write back, so the round trip is skipped.
        if (!c.valid) continue;
        // What the editor starts with writes back exactly the bytes it came from.
        const Encoded e = type->encode(d.edit, options);
        ASSERT_TRUE(e.Ok()) << d.edit;
        EXPECT_EQ(Bytes(e.Bytes().begin(), e.Bytes().end()), Bytes(c.bytes.begin(), c.bytes.begin() + d.length))
            << d.edit;
    }
}

// The expected bytes are checked only when the error is None.
struct EncodeCase {
    std::string_view type;
    std::string_view text;
    EncodeError error;
    Bytes bytes;  // when accepted
    ByteOrder order = ByteOrder::Little;
    std::uint32_t wordSize = 8;
};

// Hex needs "0x" except for pointers, where "10000010" already means 0x10000010. Surrounding
// spaces are trimmed. "0xFF" for int8 is 255 and out of range, not -1. A NaN payload of 0 would be
// an infinity, and 0x800000 does not fit the 23-bit mantissa. With a 4-byte word, 2038-01-19
// 03:14:08 is 2^31 seconds and out of range, while 2024-02-29 is 1709164800, which is 65DFC900.
// UTF-16LE keeps little-endian whatever order the options give.
TEST(InspectTypes, TypedTextsAreRangeCheckedForTheirType)
{
    using E = EncodeError;
    const EncodeCase cases[] = {
        {"int8", "-128", E::None, {0x80}},
        {"int8", "127", E::None, {0x7F}},
        {"int8", "128", E::OutOfRange, {}},
        {"int8", "-129", E::OutOfRange, {}},
        {"int8", " 0x7F ", E::None, {0x7F}},
        {"int8", "0xFF", E::OutOfRange, {}},
        {"int8", "", E::NotANumber, {}},
        {"int8", "abc", E::NotANumber, {}},
        {"int8", "1 2", E::NotANumber, {}},
        {"uint8", "255", E::None, {0xFF}},
        {"uint8", "256", E::OutOfRange, {}},
        {"uint8", "-1", E::OutOfRange, {}},
        {"uint8", "-0", E::None, {0x00}},
        {"int16", "-2", E::None, {0xFF, 0xFE}, ByteOrder::Big},
        {"uint16", "0x1234", E::None, {0x12, 0x34}, ByteOrder::Big},
        {"int32", "-2147483648", E::None, {0x00, 0x00, 0x00, 0x80}},
        {"int32", "2147483648", E::OutOfRange, {}},
        {"uint32", "4294967296", E::OutOfRange, {}},
        {"int64", "-9223372036854775808", E::None, {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"int64", "-9223372036854775809", E::OutOfRange, {}},
        {"uint64", "18446744073709551615", E::None, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint64", "18446744073709551616", E::OutOfRange, {}},
        {"float", "3.4028235e38", E::None, {0xFF, 0xFF, 0x7F, 0x7F}},
        {"float", "1e39", E::OutOfRange, {}},
        {"float", "-0", E::None, {0x00, 0x00, 0x00, 0x80}},
        {"float", "+1.5", E::None, {0x00, 0x00, 0xC0, 0x3F}},
        {"float", "-inf", E::None, {0x00, 0x00, 0x80, 0xFF}},
        {"float", "NaN", E::None, {0x00, 0x00, 0xC0, 0x7F}},
        {"float", "-nan(0x1)", E::None, {0x01, 0x00, 0x80, 0xFF}},
        {"float", "nan(0x0)", E::OutOfRange, {}},  // that would be an infinity
        {"float", "nan(0x800000)", E::OutOfRange, {}},
        {"float", "--1", E::NotANumber, {}},
        {"float", "1.5x", E::NotANumber, {}},
        {"double", "1e309", E::OutOfRange, {}},
        {"double", "1", E::None, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, ByteOrder::Big},
        {"pointer", "10000010", E::None, {0x10, 0x00, 0x00, 0x10, 0, 0, 0, 0}},
        {"pointer", "0x100000000", E::OutOfRange, {}, ByteOrder::Little, 4},
        {"pointer", "0x10g", E::NotANumber, {}},
        {"time_t", "1970-01-01 00:00:01", E::None, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"time_t", "1970-01-01T00:00:01Z", E::None, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"time_t", "-1", E::None, {0xFF, 0xFF, 0xFF, 0xFF}, ByteOrder::Little, 4},
        {"time_t", "2038-01-19 03:14:08", E::OutOfRange, {}, ByteOrder::Little, 4},
        {"time_t", "2024-02-29 00:00:00", E::None, {0x00, 0xC9, 0xDF, 0x65}, ByteOrder::Little, 4},
        {"time_t", "2023-02-29 00:00:00", E::NotATime, {}},
        {"time_t", "2024-13-01 00:00:00", E::NotATime, {}},
        {"time_t", "2024-01-01 24:00:00", E::NotATime, {}},
        {"time_t", "9999999999999-01-01 00:00:00", E::OutOfRange, {}},
        {"time_t", "yesterday", E::NotATime, {}},
        {"UTF-8", "あ", E::None, {0xE3, 0x81, 0x82}},
        {"UTF-8", "U+1F600", E::None, {0xF0, 0x9F, 0x98, 0x80}},
        {"UTF-8", " ", E::None, {0x20}},
        {"UTF-8", "ab", E::NotOneCharacter, {}},
        {"UTF-8", "", E::NotOneCharacter, {}},
        {"UTF-8", "U+D800", E::OutOfRange, {}},
        {"UTF-8", "U+110000", E::OutOfRange, {}},
        {"UTF-16LE", "U+1F600", E::None, {0x3D, 0xD8, 0x00, 0xDE}},
        {"UTF-16LE", "A", E::None, {0x41, 0x00}, ByteOrder::Big},  // the name says its order
        {"CP932", "あ", E::None, {0x82, 0xA0}},
        {"CP932", "ｱ", E::None, {0xB1}},
        {"CP932", "😀", E::NoCp932Form, {}},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " '" << c.text << "' word " << c.wordSize);
        const InspectType* type = FindInspectType(c.type);
        ASSERT_NE(type, nullptr);
        const Encoded e = type->encode(c.text, InspectOptions{c.order, c.wordSize, Language::English});
        EXPECT_EQ(e.error, c.error);
        if (c.error == E::None) {
            EXPECT_EQ(Bytes(e.Bytes().begin(), e.Bytes().end()), c.bytes);
        }
    }
}

// Table order is row order. The rows tests rely on it for index 4 (int32), 10 (pointer) and 12
// (UTF-8).
TEST(InspectTypes, TheTableListsEveryRowOnceInOrder)
{
    std::vector<std::string_view> names;
    for (const InspectType& t : InspectTypes()) names.push_back(t.name);
    const std::vector<std::string_view> expected{"int8",   "uint8",  "int16",   "uint16", "int32",
                                                 "uint32", "int64",  "uint64",  "float",  "double",
                                                 "pointer", "time_t", "UTF-8", "UTF-16LE", "CP932"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(FindInspectType("int128"), nullptr);
    const InspectOptions word4{ByteOrder::Little, 4, Language::English};
    // The pointer's size follows the word size in the options, and time_t takes 8 bytes under the
    // default options.
    EXPECT_EQ(FindInspectType("pointer")->Size(word4), 4u);
    EXPECT_EQ(FindInspectType("time_t")->Size(InspectOptions{}), 8u);
}

// With Language::Japanese, the words of an invalid value change, while the code point keeps its U+
// form.
TEST(InspectTypes, TheWordsOfAValueFollowTheLanguage)
{
    const InspectOptions ja{ByteOrder::Little, 8, Language::Japanese};
    const Bytes invalid{0xC3, 0x28};
    EXPECT_EQ(FindInspectType("UTF-8")->decode(invalid, ja).text, "不正なバイト列");
    const Bytes lone{0x00, 0xDC};
    EXPECT_EQ(FindInspectType("UTF-16LE")->decode(lone, ja).text, "対のないサロゲート U+DC00");
}

}  // namespace
}  // namespace kx
