// The painted Character column in each encoding: one output per line at the column's x, a
// character drawn on the line where it starts, the window's edges read as no character, and the
// classic column (code page 932) exactly as before.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dumpview/DumpLayout.h"
#include "dumpview/DumpPaint.h"

namespace kx::test {
namespace {

// Copies each char of the text as a byte, keeping embedded NULs and high bytes.
std::vector<std::uint8_t> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

struct Painted {
    std::vector<std::string> rows;  // the Character column's text per row
    // One flag per kept output: whether the painter marked its text as UTF-8.
    std::vector<bool> utf8;
};

// Paints a window of the given bytes and keeps only the outputs at the Character column's x,
// skipping the header. Each kept output must land on the next row's y in turn, so a line drawn
// twice, or a row skipped, fails here, even with topLine scrolled.
Painted PaintCharColumn(const std::vector<std::uint8_t>& bytes, TextEncoding encoding, std::uint32_t perLine,
                        std::uint32_t shift = 0, std::uint32_t topLine = 0)
{
    DumpBuffer dump;
    EXPECT_TRUE(dump.current.Allocate(bytes.size()));
    std::memcpy(dump.current.mutableData(), bytes.data(), bytes.size());
    dump.current.SetLength(bytes.size());
    ViewState state;
    state.bytesPerLine = perLine;
    state.shiftBytes = shift;
    state.charEncoding = encoding;
    PaintInputs in;
    in.dump = &dump;
    in.dumpAddress = 0x10000;
    in.visibleLines = -1;
    in.v = topLine;
    const PaintList list = PaintDump(state, in);
    // Geometry is computed from the same state that was painted, so x matches the painted column.
    const std::int32_t x = ComputeDumpGeometry(state, 8).xChar;
    Painted painted;
    for (const TextOutput& o : list.outputs) {
        if (o.x != x || o.y == kHeaderY) continue;
        EXPECT_EQ(o.y, DumpRowY(static_cast<std::int64_t>(painted.rows.size())));
        EXPECT_EQ(o.text, dump_colour::kText);
        painted.rows.emplace_back(list.Text(o));
        painted.utf8.push_back(o.utf8);
    }
    return painted;
}

const std::string kA = "\xE3\x81\x82";          // あ
const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600

TEST(DumpPaintEncoding, EachEncodingAtRowAndWindowEdges)
{
    struct Case {
        const char* what;
        TextEncoding encoding;
        std::string window;
        std::uint32_t perLine;
        std::uint32_t shift;
        std::uint32_t topLine;
        std::vector<std::string> rows;
    };
    // Four UTF-16LE units A to D, then the surrogate pair for U+1F600, then a lone 'E' byte. The
    // explicit lengths keep the embedded NULs.
    const std::string u16 = std::string("A\0B\0C\0D\0", 8) + std::string("\x3D\xD8\x00\xDE", 4) + std::string("E", 1);
    // At 10 per line the pair spans bytes 8 to 11, so it is drawn on row 0. Row 1 has two spaces
    // for its tail and '.' for the half unit at the end. Each UTF-16 unit takes a character and a
    // space.
    const std::vector<Case> cases = {
        {"UTF-8 over a row's end",
         TextEncoding::kUtf8,
         "abcdefg" + kA + "hijklm",
         8,
         0,
         0,
         {"abcdefg" + kA, "  hijklm"}},
        {"UTF-8 with the first row scrolled away",
         TextEncoding::kUtf8,
         "abcdefg" + kA + "hijklm",
         8,
         0,
         1,
         {"  hijklm"}},
        {"UTF-8 cut by the window's end",
         TextEncoding::kUtf8,
         "abcdefghijklmn\xF0\x9F",
         8,
         0,
         0,
         {"abcdefgh", "ijklmn.."}},
        {"UTF-8 after lead-in positions",
         TextEncoding::kUtf8,
         "abcde" + kSmile + "xyz",
         8,
         3,
         0,
         {"???abcde", kSmile + "   xyz"}},
        {"UTF-16LE with a pair over a row's end",
         TextEncoding::kUtf16Le,
         u16,
         10,
         0,
         0,
         {"A B C D " + kSmile + " ", "  ."}},
        {"UTF-16LE on rows that start between units",
         TextEncoding::kUtf16Le,
         u16,
         8,
         1,
         0,
         {"?A B C D", " " + kSmile + "   ."}},
        {"ASCII", TextEncoding::kAscii, "ab\x01" + kA + "cdefghij", 8, 0, 0, {"ab....cd", "efghij"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Painted p = PaintCharColumn(Bytes(c.window), c.encoding, c.perLine, c.shift, c.topLine);
        EXPECT_EQ(p.rows, c.rows);
        for (const bool utf8 : p.utf8) EXPECT_TRUE(utf8);
    }
}

// CP932 text is compared as raw bytes, and neither row is flagged UTF-8.
TEST(DumpPaintEncoding, CodePage932StaysTheClassicColumn)
{
    // A double-byte character in a line, and a lead byte at a line's end (never paired there).
    const std::vector<std::uint8_t> bytes = {'a', 0x82, 0xA0, 'b', 'c', 'd', 'e', 0x82, 0xA0, 'f'};
    const Painted p = PaintCharColumn(bytes, TextEncoding::kCp932, 8);
    ASSERT_EQ(p.rows.size(), 2u);
    // The length is given because "\xA0bcde" in one literal would read as a longer hex escape.
    EXPECT_EQ(p.rows[0], std::string("a\x82\xA0"
                                     "bcde.",
                                     8));
    // The lead byte 0x82 ends row 0 and prints '.'; its trail 0xA0 on row 1 prints '.' too.
    EXPECT_EQ(p.rows[1], ".f") << "a trail byte alone is no character";
    EXPECT_FALSE(p.utf8[0]);
    EXPECT_FALSE(p.utf8[1]);
}

// With showChar false, no output is marked UTF-8 in any encoding of kTextEncodings, so nothing is
// painted as text in the Character column.
TEST(DumpPaintEncoding, TheColumnHidesWhateverTheEncoding)
{
    for (const TextEncoding encoding : kTextEncodings) {
        DumpBuffer dump;
        ASSERT_TRUE(dump.current.Allocate(32));
        std::memset(dump.current.mutableData(), 'x', 32);
        dump.current.SetLength(32);
        ViewState state;
        state.showChar = false;
        state.charEncoding = encoding;
        PaintInputs in;
        in.dump = &dump;
        in.visibleLines = -1;
        const PaintList list = PaintDump(state, in);
        for (const TextOutput& o : list.outputs) EXPECT_FALSE(o.utf8) << TextEncodingName(encoding);
    }
}

}  // namespace
}  // namespace kx::test
