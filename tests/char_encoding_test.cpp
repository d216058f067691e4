// The Character column's other encodings: one character per position, a character drawn where
// its first byte is (on the line where it starts when it runs over the line's end), dots for what
// is no character, and the terminal's form of the same line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dumpview/CharEncoding.h"

namespace kx::test {
namespace {

// The line of count bytes at start of the window, after lead lead-in positions.
std::string LineOf(TextEncoding encoding, std::string_view window, std::size_t start, std::size_t count,
                   std::uint32_t lead = 0, CharLineForm form = CharLineForm::kGrid, std::uint32_t* columns = nullptr)
{
    // The line points into the window itself, and before and after tell the encoder how many bytes
    // it may look at on each side, each capped at kCharLineContext; for start 8 and count 4 in a
    // 13-byte window, before is min(8, kCharLineContext) and after is min(1, kCharLineContext).
    CharLineBytes line;
    line.bytes = reinterpret_cast<const std::uint8_t*>(window.data()) + start;
    line.count = static_cast<std::uint32_t>(count);
    line.lead = lead;
    line.before = std::min(start, kCharLineContext);
    // The caller must keep start + count within the window, since this difference is unsigned and
    // would wrap; every case below keeps to that.
    line.after = std::min(window.size() - start - count, kCharLineContext);
    // Parity is counted from the window's start, so UTF-16LE units pair bytes 0-1, 2-3 and so on.
    // With start 1 in U16("ABC") the line opens on A's second byte, and that byte shows as a blank
    // because A is drawn on the line before.
    line.evenStart = start % 2 == 0;
    std::string out;
    // AppendCharLine appends to out rather than replacing it, and it returns the number of
    // terminal columns used, which the terminal cases check.
    const std::uint32_t n = AppendCharLine(encoding, line, form, out);
    if (columns != nullptr) *columns = n;
    return out;
}

// One expectation for a line. grid holds one entry per byte position: a character at its first
// byte, a blank for each of its other bytes, a dot for a byte that is no character, and a '?' for
// each of the lead lead-in positions ahead of them.
struct Case {
    const char* what;
    TextEncoding encoding;
    std::string window;
    std::size_t start;
    std::size_t count;
    std::uint32_t lead;
    std::string grid;
};

// UTF-8 of the characters used below.
const std::string kA = "\xE3\x81\x82";                            // あ U+3042, three bytes, wide
const std::string kSmile = "\xF0\x9F\x98\x80";                    // U+1F600, four bytes, wide
const std::string kE = "\xC3\xA9";                                // é U+00E9, two bytes
const std::string kA16 = std::string("\x42\x30", 2);              // あ in UTF-16LE
const std::string kSmile16 = std::string("\x3D\xD8\x00\xDE", 4);  // U+1F600 in UTF-16LE
// Widens ASCII text to UTF-16LE by following each byte with a zero, so U16("AB") gives the four
// bytes A, 0, B, 0.
std::string U16(std::string_view ascii)
{
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(CharEncoding, EachPositionShowsOneCharacterBlankOrDot)
{
    // Traced example: in "its bytes on the next line are blanks" the window is abcdefg, the three
    // bytes of あ, then hi. The line from 8 holds あ's last two bytes, then h and i. Since あ started
    // at 7 on the line before, this line shows two blanks and then hi.
    const std::vector<Case> cases = {
        // UTF-8
        {"ASCII and a control", TextEncoding::kUtf8, "AB\x01~\x7F", 0, 5, 0, "AB.~."},
        {"a wide character in a line", TextEncoding::kUtf8, "x" + kA + "y", 0, 5, 0, "x" + kA + "  y"},
        {"a two-byte character", TextEncoding::kUtf8, kE + "z", 0, 3, 0, kE + " z"},
        {"a character at a line's end: drawn there", TextEncoding::kUtf8, "abcdefg" + kA, 0, 8, 0, "abcdefg" + kA},
        {"its bytes on the next line are blanks", TextEncoding::kUtf8, "abcdefg" + kA + "hi", 8, 4, 0, "  hi"},
        {"four bytes over the line's end", TextEncoding::kUtf8, "abcdef" + kSmile + "z", 6, 2, 0, kSmile + " "},
        {"...and the next line", TextEncoding::kUtf8, "abcdef" + kSmile + "z", 8, 3, 0, "  z"},
        {"a cut sequence", TextEncoding::kUtf8,
         "\xE3\x81"
         "A",
         0, 3, 0, "..A"},
        {"a cut sequence over a line's end", TextEncoding::kUtf8,
         "abcdefg\xE3\x81"
         "A",
         8, 2, 0, ".A"},
        {"a sequence cut by the window's end", TextEncoding::kUtf8, "ab\xE3\x81", 0, 4, 0, "ab.."},
        {"trail bytes at the window's start", TextEncoding::kUtf8,
         "\x81\x82"
         "ab",
         0, 4, 0, "..ab"},
        {"an overlong form", TextEncoding::kUtf8, "\xC0\x80", 0, 2, 0, ".."},
        {"a surrogate in UTF-8", TextEncoding::kUtf8, "\xED\xA0\x80", 0, 3, 0, "..."},
        {"a bidirectional mark", TextEncoding::kUtf8,
         "a\xE2\x80\x8E"
         "b",
         0, 5, 0, "a...b"},
        {"a C1 control", TextEncoding::kUtf8, "\xC2\x85", 0, 2, 0, ".."},
        {"a lone combining mark", TextEncoding::kUtf8, "\xCC\x81", 0, 2, 0, ".."},
        {"a private-use character", TextEncoding::kUtf8, "\xEE\x80\x80", 0, 3, 0, "..."},
        {"lead-in positions", TextEncoding::kUtf8, "ab", 0, 2, 3, "???ab"},
        // UTF-16LE
        {"ASCII units", TextEncoding::kUtf16Le, U16("AB"), 0, 4, 0, "A B "},
        {"a wide unit", TextEncoding::kUtf16Le, kA16 + U16("z"), 0, 4, 0, kA + " z "},
        {"a line that starts inside a unit", TextEncoding::kUtf16Le, U16("ABC"), 1, 5, 0, " B C "},
        {"a pair over a line's end", TextEncoding::kUtf16Le, U16("ABC") + kSmile16 + U16("D"), 0, 8, 0,
         "A B C " + kSmile + " "},
        {"...its rest on the next line", TextEncoding::kUtf16Le, U16("ABC") + kSmile16 + U16("D"), 8, 4, 0, "  D "},
        {"a line that starts on a pair's last byte", TextEncoding::kUtf16Le, U16("X") + kSmile16 + U16("Y"), 5, 3, 0,
         " Y "},
        {"a line that starts inside a pair's first unit", TextEncoding::kUtf16Le, U16("X") + kSmile16 + U16("Y"), 3, 5,
         0, "   Y "},
        {"an unpaired lead surrogate", TextEncoding::kUtf16Le, std::string("\x3D\xD8", 2) + U16("A"), 0, 4, 0, "..A "},
        {"an unpaired trail surrogate", TextEncoding::kUtf16Le, std::string("\x00\xDE", 2) + U16("A"), 0, 4, 0, "..A "},
        {"a pair cut by the window's end", TextEncoding::kUtf16Le, U16("A") + std::string("\x3D\xD8", 2), 0, 4, 0,
         "A .."},
        {"an odd byte at the window's end", TextEncoding::kUtf16Le, U16("A") + "B", 0, 3, 0, "A ."},
        {"a control unit", TextEncoding::kUtf16Le, std::string("\x0A\x00", 2) + U16("A"), 0, 4, 0, "..A "},
        {"the odd half of a control unit", TextEncoding::kUtf16Le, std::string("\x0A\x00", 2) + U16("A"), 1, 3, 0,
         ".A "},
        // ASCII
        {"ASCII", TextEncoding::kAscii, "A\x80\x7F b" + kA, 0, 8, 0, "A.. b..."},
        {"ASCII after lead-in", TextEncoding::kAscii, "ok", 0, 2, 1, "?ok"},
    };
    // EXPECT rather than ASSERT, so every case runs, and each failure names its case by its what
    // text.
    for (const Case& c : cases) {
        EXPECT_EQ(LineOf(c.encoding, c.window, c.start, c.count, c.lead), c.grid) << c.what;
    }
}

TEST(CharEncoding, AGridLineHoldsExactlyOneCharacterPerPosition)
{
    // Any bytes at all: random-looking windows in every encoding and at every line start.
    std::string window;
    // The bytes come from a fixed formula, so every run sees the same window. The known characters
    // appended after it put multi-byte sequences in the last lines as well.
    for (int i = 0; i < 300; ++i) window += static_cast<char>((i * 167 + 13) ^ (i >> 2));
    window += kA + kSmile + kSmile16 + kA16 + kE;
    for (const TextEncoding encoding : {TextEncoding::kUtf8, TextEncoding::kUtf16Le, TextEncoding::kAscii}) {
        // A step of 3 makes lines start at both even and odd offsets and inside multi-byte
        // sequences. The bound start + 9 <= size keeps LineOf's unsigned after from wrapping.
        for (std::size_t start = 0; start + 9 <= window.size(); start += 3) {
            // Nine bytes after two lead-in positions must give 9 + 2 = 11 characters, whatever the
            // bytes are.
            const std::string grid = LineOf(encoding, window, start, 9, 2);
            const std::u32string points = [&] {
                std::u32string out;
                for (std::size_t i = 0; i < grid.size();) {
                    const auto b = static_cast<unsigned char>(grid[i]);
                    // Characters are counted by their UTF-8 lead bytes alone: below 0x80 one byte,
                    // below 0xE0 two, below 0xF0 three, otherwise four. The count is right only
                    // while the grid is well-formed UTF-8.
                    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                    out += static_cast<char32_t>(b);
                    i += n;
                }
                return out;
            }();
            // ASSERT stops at the first bad line and names the encoding and the start.
            ASSERT_EQ(points.size(), 11u) << TextEncodingName(encoding) << " at " << start;
        }
    }
}

TEST(CharEncoding, TheTerminalDropsTheBlankAfterAWideCharacter)
{
    struct TerminalCase {
        const char* what;
        TextEncoding encoding;
        std::string window;
        std::size_t count;
        std::string text;
        std::uint32_t columns;
    };
    // In terminal form a wide character takes two columns, so the blank after it is dropped. For
    // "x" + あ + "y" the grid is x, あ, blank, blank, y, and the terminal form is x, あ, blank, y,
    // which takes 1+2+1+1 = 5 columns. At the line's end there is no blank to drop, so abcdefg
    // plus あ takes 7+2 = 9 columns.
    const std::vector<TerminalCase> cases = {
        {"wide in UTF-8", TextEncoding::kUtf8, "x" + kA + "y", 5, "x" + kA + " y", 5},
        {"narrow in UTF-8 keeps its blank", TextEncoding::kUtf8, kE + "z", 3, kE + " z", 3},
        {"wide at the line's end takes one more column", TextEncoding::kUtf8, "abcdefg" + kA, 8, "abcdefg" + kA, 9},
        {"wide in UTF-16LE", TextEncoding::kUtf16Le, kA16 + U16("z"), 4, kA + "z ", 4},
    };
    for (const TerminalCase& c : cases) {
        std::uint32_t columns = 0;
        EXPECT_EQ(LineOf(c.encoding, c.window, 0, c.count, 0, CharLineForm::kTerminal, &columns), c.text) << c.what;
        EXPECT_EQ(columns, c.columns) << c.what;
        // The paint's grid line turned into the terminal's gives the same.
        std::string converted;
        EXPECT_EQ(AppendGridAsTerminal(LineOf(c.encoding, c.window, 0, c.count), converted), c.columns) << c.what;
        EXPECT_EQ(converted, c.text) << c.what;
    }
}

TEST(CharEncoding, NamesAndDefaults)
{
    struct NameCase {
        std::string_view name;
        std::optional<TextEncoding> encoding;
    };
    // Parsing accepts the spellings listed here for each encoding. "utf-16" without a byte order
    // is refused, just like an empty or unknown name.
    const std::vector<NameCase> cases = {
        {"cp932", TextEncoding::kCp932},
        {"Shift_JIS", TextEncoding::kCp932},
        {"utf-8", TextEncoding::kUtf8},
        {"UTF8", TextEncoding::kUtf8},
        {"utf-16le", TextEncoding::kUtf16Le},
        {"UTF16LE", TextEncoding::kUtf16Le},
        {"ascii", TextEncoding::kAscii},
        {"utf-16", std::nullopt},
        {"", std::nullopt},
        {"latin1", std::nullopt},
    };
    for (const NameCase& c : cases) EXPECT_EQ(ParseTextEncoding(c.name), c.encoding) << c.name;
    // Every encoding's own name parses back to that encoding, so TextEncodingName and
    // ParseTextEncoding stay inverse over kTextEncodings.
    for (const TextEncoding e : kTextEncodings) EXPECT_EQ(ParseTextEncoding(TextEncodingName(e)), e);
    EXPECT_EQ(DefaultTextEncoding(Language::Japanese), TextEncoding::kCp932);
    EXPECT_EQ(DefaultTextEncoding(Language::English), TextEncoding::kUtf8);
}

}  // namespace
}  // namespace kx::test
