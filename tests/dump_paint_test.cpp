/*
 * Pins down the dump view's column geometry, its paint list and its cursor blink, using only the
 * results of ComputeDumpGeometry, PaintDump and BlinkTick. A DumpFixture holds a current image, an
 * optional previous image, a ViewState and PaintInputs. Each test adjusts these, paints, and reads
 * the list back through At, Row and MaxY. At replays the outputs the way a screen would, so a
 * later output at the same cell replaces an earlier one. Both PaintDump and BlinkTick write back
 * into the ViewState, so tests check state fields such as topOffset, endOffset and cursorOffset
 * alongside the drawn outputs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dumpview/DumpLayout.h"
#include "dumpview/DumpPaint.h"

namespace kx {
namespace {

namespace colour = dump_colour;

// Fills an image with the given bytes by allocating, copying into the mutable storage, then
// setting the length. The length is set last, so it never claims bytes that have not been copied
// yet.
void SetImage(DumpImage& image, const std::vector<std::uint8_t>& bytes)
{
    // ASSERT_TRUE in a void helper only returns from this helper on failure, so the calling test
    // carries on with an image that holds no data.
    ASSERT_TRUE(image.Allocate(bytes.size()));
    std::memcpy(image.mutableData(), bytes.data(), bytes.size());
    image.SetLength(bytes.size());
}

// Builds n bytes that count up from first, so every byte's value gives away its offset and
// expected cells can be computed rather than listed.
std::vector<std::uint8_t> Counting(std::size_t n, std::uint8_t first = 0)
{
    std::vector<std::uint8_t> bytes(n);
    // The cast wraps past 0xFF, so Counting(300) repeats after offset 255.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Two uppercase hex digits of the low byte, as a hex cell shows it: Hex2(0x4A) is "4A".
std::string Hex2(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", v & 0xFF);
    return text;
}
// A decimal cell's text, right-aligned in three characters: 7 becomes "  7".
std::string Dec3(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%3d", v);
    return text;
}
// Eight uppercase hex digits, matching an 8-digit address or a DWORD cell.
std::string Hex8(std::uint32_t v)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// One cell as the screen would show it: the text and the text colour of the output that won at
// that position.
struct Drawn {
    std::string text;
    Rgb colour;
};

// The test's own view of a dump: bytes, optional previous bytes, and the view settings.
struct DumpFixture {
    DumpBuffer dump;
    ViewState state;
    PaintInputs in;

    // Points the inputs at this fixture's own buffer, so the fixture must stay where it is while
    // Paint runs. It sets visibleLines to -1, which the row-limit test shows means no row limit.
    explicit DumpFixture(const std::vector<std::uint8_t>& bytes, Address dumpAddress = 0x00401000)
    {
        // With no bytes the current image is never allocated, which is the empty-window case.
        if (!bytes.empty()) SetImage(dump.current, bytes);
        in.dump = &dump;
        in.dumpAddress = dumpAddress;
        in.visibleLines = -1;
    }
    void Previous(const std::vector<std::uint8_t>& bytes) { SetImage(dump.previous, bytes); }
    PaintList Paint() { return PaintDump(state, in); }
    DumpGeometry Geometry() const { return ComputeDumpGeometry(state, in.addressDigits); }
};

// What the screen shows at (x, y) after replaying the list: the last output there wins.
std::optional<Drawn> At(const PaintList& list, std::int32_t x, std::int32_t y)
{
    // Keeps overwriting found while scanning, so the last output at (x, y) wins, as it would when
    // the list is replayed on screen.
    std::optional<Drawn> found;
    for (const auto& o : list.outputs)
        if (o.x == x && o.y == y) found = Drawn{std::string(list.Text(o)), o.text};
    return found;
}

std::vector<TextOutput> Row(const PaintList& list, std::int32_t y)
{
    std::vector<TextOutput> row;
    for (const auto& o : list.outputs)
        if (o.y == y) row.push_back(o);
    return row;
}

std::int32_t MaxY(const PaintList& list)
{
    // Starts at -1, so an empty list gives -1 and a header-only list gives 0.
    std::int32_t y = -1;
    for (const auto& o : list.outputs) y = std::max(y, o.y);
    return y;
}

// --- geometry ---------------------------------------------------------------------------------

struct GeometryCase {
    // b is bytes per line. h, c, d and e switch the hex, character, DWORD and decimal columns on
    // or off, in the order the table's hidden-column rows show.
    std::uint32_t b;
    bool h, c, d, e;
    int digits;
    std::int32_t xHex, xChar, xDword, xDec, width;
};

// Origins are kept in twelfths: an 8-digit address column ends at 800 / 12 = 66, and each later
// column starts where the one before it ends.
TEST(DumpGeometryTest, ColumnOriginsAndWidthFollowTheTwelfthsRule)
{
    // A hidden column takes no width. With hex off, xChar equals xHex (66). With every column off,
    // all origins and the width stay at 66.
    const GeometryCase cases[] = {
        {16, true, true, true, true, 8, 66, 338, 463, 735, 1141},
        // Below 10 bytes the character column keeps the width of its header (75 px, not 58).
        {8, true, true, true, true, 8, 66, 205, 280, 419, 625},
        {9, true, true, true, true, 8, 66, 222, 297, 503, 734},
        // Twelve digits shift every column by (1200 - 800) / 12 = 34 px.
        {16, true, true, true, true, 12, 100, 372, 497, 769, 1175},
        {10, true, true, true, true, 8, 66, 238, 313, 519, 775},
        {128, true, true, true, true, 8, 66, 2205, 3263, 5402, 8608},
        {16, false, true, true, true, 8, 66, 66, 191, 463, 869},
        {16, true, false, true, true, 8, 66, 338, 338, 610, 1016},
        {16, false, false, false, false, 8, 66, 66, 66, 66, 66},
        {16, false, false, false, true, 8, 66, 66, 66, 66, 472},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE("B=" + std::to_string(t.b) + " flags=" + std::to_string(t.h) + std::to_string(t.c) +
                     std::to_string(t.d) + std::to_string(t.e) + " digits=" + std::to_string(t.digits));
        const DumpGeometry g = ComputeDumpGeometry(t.b, t.h, t.c, t.d, t.e, t.digits);
        EXPECT_EQ(g.xHex, t.xHex);
        EXPECT_EQ(g.xChar, t.xChar);
        EXPECT_EQ(g.xDword, t.xDword);
        EXPECT_EQ(g.xDec, t.xDec);
        EXPECT_EQ(g.width, t.width);
    }
}

TEST(DumpGeometryTest, CellPositionsMatchTheWorkedValues)
{
    // Hex cell j sits at xHex + 200 * j / 12 with integer division. For j = 2 that is 66 + 400 /
    // 12 = 66 + 33 = 99, and for j = 15 it is 66 + 250.
    const DumpGeometry g = ComputeDumpGeometry(16, true, true, true, true, 8);
    const std::int32_t hex[] = {66, 82, 99, 116, 132, 149, 166, 182};
    for (std::uint32_t j = 0; j < 8; ++j) EXPECT_EQ(g.HexCellX(j), hex[j]) << j;
    EXPECT_EQ(g.HexCellX(15), 66 + 250);
    // Word cell c sits at xDword + 800 * c / 12, which gives 463, 463 + 66, 463 + 133 and 463 +
    // 200.
    const std::int32_t words[] = {463, 529, 596, 663};
    for (std::uint32_t c = 0; c < 4; ++c) EXPECT_EQ(g.WordCellX(c), words[c]) << c;
    // Decimal cells are 300 / 12 = 25 px apart.
    const std::int32_t dec[] = {735, 760, 785, 810};
    for (std::uint32_t j = 0; j < 4; ++j) EXPECT_EQ(g.DecCellX(j), dec[j]) << j;
    EXPECT_EQ(g.wordCells, 4u);
    // Word cells cover four bytes each, rounded up: 10 bytes need 3 cells, the last one holding 2
    // bytes.
    EXPECT_EQ(ComputeDumpGeometry(10, true, true, true, true, 8).wordCells, 3u);
    // The header takes y = 0, and row r is drawn at 12 * (r + 1).
    EXPECT_EQ(DumpRowY(0), 12);
    EXPECT_EQ(DumpRowY(3), 48);
}

// --- paint ------------------------------------------------------------------------------------

TEST(DumpPaintTest, FullLinesPlaceEveryCellAtTheWorkedPositions)
{
    // 40 bytes at 16 a line give two full rows and a short row of 8. Byte values run from 0x30 so
    // that the character column reads as digits and letters.
    DumpFixture f(Counting(40, 0x30));
    const PaintList list = f.Paint();
    EXPECT_TRUE(list.fillClient);
    EXPECT_EQ(f.state.topOffset, 0u);
    // endOffset is written back by PaintDump and is one past the last byte drawn, here the whole
    // window.
    EXPECT_EQ(f.state.endOffset, 40u);
    const DumpGeometry g = f.Geometry();

    // Header.
    EXPECT_EQ(At(list, 0, 0)->text, "Address");
    EXPECT_EQ(At(list, 0, 0)->colour, colour::kHeader);
    // The header labels each hex and decimal column with its position in the line, in the same
    // format as the cells below it.
    for (std::uint32_t j = 0; j < 16; ++j) {
        EXPECT_EQ(At(list, g.HexCellX(j), 0)->text, Hex2(j));
        EXPECT_EQ(At(list, g.DecCellX(j), 0)->text, Dec3(j));
    }
    EXPECT_EQ(At(list, 338, 0)->text, "Character");
    EXPECT_EQ(At(list, 463, 0)->text, "DWORD0");
    EXPECT_EQ(At(list, 663, 0)->text, "DWORD3");

    // Rows: 16, 16, then the short line of 8.
    for (std::uint32_t r = 0; r < 3; ++r) {
        // Row r starts at offset 16 * r and holds 16 bytes, except the last row, which holds 8.
        const std::int32_t y = 12 + 12 * static_cast<std::int32_t>(r);
        const std::uint32_t o = 16 * r;
        const std::uint32_t j = r < 2 ? 16 : 8;
        const auto address = At(list, 0, y);
        ASSERT_TRUE(address) << r;
        EXPECT_EQ(address->text, Hex8(0x00401000 + o));
        EXPECT_EQ(address->colour, colour::kAddress);
        for (std::uint32_t k = 0; k < j; ++k) {
            const auto cell = At(list, g.HexCellX(k), y);
            ASSERT_TRUE(cell) << r << ' ' << k;
            EXPECT_EQ(cell->text, Hex2(0x30 + o + k));
            EXPECT_EQ(cell->colour, colour::kText);
            EXPECT_EQ(At(list, g.DecCellX(k), y)->text, Dec3(0x30 + o + k));
        }
        // A row holds one address, a hex and a decimal cell per byte, one character string, and
        // ceil(j / 4) word cells: 1 + 16 + 16 + 1 + 4 = 38 for a full line and 1 + 8 + 8 + 1 + 2 =
        // 20 for the short one.
        EXPECT_EQ(Row(list, y).size(), 1 + 2 * j + 1 + (j + 3) / 4) << "nothing drawn past the line's bytes";
        std::string chars;
        for (std::uint32_t k = 0; k < j; ++k) chars += static_cast<char>(0x30 + o + k);
        EXPECT_EQ(At(list, 338, y)->text, chars);
    }
    // Bytes 0x30, 0x31, 0x32, 0x33 read as a little-endian DWORD.
    const std::uint32_t word0 = 0x33323130;
    EXPECT_EQ(At(list, 463, 12)->text, Hex8(word0));
    // Three data rows end at y = 36, so nothing is drawn below the short last line.
    EXPECT_EQ(MaxY(list), 36);
    // Every output paints on white.
    for (const auto& o : list.outputs) EXPECT_EQ(o.background, colour::kBackground);
}

TEST(DumpPaintTest, HorizontalPositionShiftsEveryOutput)
{
    // Offsets every output by -h while keeping the order, count and text of the outputs the same.
    DumpFixture f(Counting(16));
    const PaintList base = f.Paint();
    f.in.h = 100;
    const PaintList shifted = f.Paint();
    ASSERT_EQ(base.outputs.size(), shifted.outputs.size());
    for (std::size_t i = 0; i < base.outputs.size(); ++i) {
        EXPECT_EQ(shifted.outputs[i].x, base.outputs[i].x - 100);
        EXPECT_EQ(shifted.Text(shifted.outputs[i]), base.Text(base.outputs[i]));
    }
}

TEST(DumpPaintTest, LeadInLineShowsPlaceholdersAndTheFirstBytes)
{
    DumpFixture f(Counting(64, 0x40));
    // A shift of 3 places offset 0 at position 3 of the first line. The three positions before it
    // are filled with placeholders, and the row's address is dumpAddress - 3.
    f.state.shiftBytes = 3;
    const PaintList list = f.Paint();
    const DumpGeometry g = f.Geometry();
    EXPECT_EQ(f.state.topOffset, 0u);
    // 0x00401000 - 3.
    EXPECT_EQ(At(list, 0, 12)->text, "00400FFD");
    for (std::uint32_t p = 0; p < 3; ++p) {
        EXPECT_EQ(At(list, g.HexCellX(p), 12)->text, "??");
        EXPECT_EQ(At(list, g.HexCellX(p), 12)->colour, colour::kPlaceholder);
        EXPECT_EQ(At(list, g.DecCellX(p), 12)->text, "???");
        EXPECT_EQ(At(list, g.DecCellX(p), 12)->colour, colour::kPlaceholder);
    }
    for (std::uint32_t p = 3; p < 16; ++p) EXPECT_EQ(At(list, g.HexCellX(p), 12)->text, Hex2(0x40 + p - 3));
    EXPECT_EQ(At(list, g.xChar, 12)->text, "???@ABCDEFGHIJKL");
    // Word cell 0 covers positions 0 to 3, which include placeholders, so the whole cell is
    // question marks. It still uses the normal text colour, not the placeholder colour.
    EXPECT_EQ(At(list, g.WordCellX(0), 12)->text, "????????");
    EXPECT_EQ(At(list, g.WordCellX(0), 12)->colour, colour::kText);
    EXPECT_EQ(At(list, g.WordCellX(1), 12)->text, "44434241");  // offsets 1 to 4
    EXPECT_EQ(At(list, 0, 24)->text, "0040100D");               // row 1 starts at offset 13
    EXPECT_EQ(At(list, g.HexCellX(0), 24)->text, Hex2(0x40 + 13));
}

TEST(DumpPaintTest, ScrolledPastTheLeadInLineStartsAtVTimesBMinusS)
{
    DumpFixture f(Counting(128));
    f.state.shiftBytes = 3;
    f.in.v = 2;
    const PaintList list = f.Paint();
    // topOffset = v * 16 - shift = 2 * 16 - 3 = 29. Once the lead-in line is scrolled away, no
    // placeholders are drawn.
    EXPECT_EQ(f.state.topOffset, 29u);
    EXPECT_EQ(At(list, 0, 12)->text, Hex8(0x00401000 + 29));
    EXPECT_EQ(At(list, 66, 12)->text, Hex2(29));
    for (const auto& o : list.outputs) EXPECT_NE(list.Text(o), "??");
}

TEST(DumpPaintTest, ShortWordCellsAreZeroExtendedAndRedOnlyForTheirOwnBytes)
{
    std::vector<std::uint8_t> bytes = Counting(20, 0xA0);
    DumpFixture f(bytes);
    // At 10 bytes a line there are three word cells per line (4 + 4 + 2), so the last cell of each
    // line holds only two bytes.
    f.state.bytesPerLine = 10;
    std::vector<std::uint8_t> previous = bytes;
    previous[7] ^= 0xFF;   // line 0, word cell 1
    previous[19] ^= 0xFF;  // line 1, the short last cell
    f.Previous(previous);
    const PaintList list = f.Paint();
    const DumpGeometry g = f.Geometry();
    EXPECT_EQ(At(list, g.WordCellX(2), 12)->text, "0000A9A8");
    EXPECT_EQ(At(list, g.WordCellX(2), 12)->colour, colour::kText);
    EXPECT_EQ(At(list, g.WordCellX(1), 12)->colour, colour::kChanged);
    EXPECT_EQ(At(list, g.WordCellX(2), 24)->text, "0000B3B2");
    EXPECT_EQ(At(list, g.WordCellX(2), 24)->colour, colour::kChanged);
    EXPECT_EQ(At(list, g.WordCellX(0), 24)->colour, colour::kText);
    EXPECT_EQ(At(list, g.HexCellX(7), 12)->colour, colour::kChanged);
    EXPECT_EQ(At(list, g.DecCellX(7), 12)->colour, colour::kChanged);
    EXPECT_EQ(At(list, g.HexCellX(6), 12)->colour, colour::kText);
}

TEST(DumpPaintTest, ByteBeyondThePreviousImageCountsAsUnchanged)
{
    DumpFixture f(Counting(16));
    f.Previous({0xFF, 0xFF});  // shorter than the window
    const PaintList list = f.Paint();
    const DumpGeometry g = f.Geometry();
    // Bytes 0 and 1 differ from the two-byte previous image (0x00 and 0x01 against 0xFF). Offsets
    // 2 onward have no previous byte, so they count as unchanged.
    EXPECT_EQ(At(list, g.HexCellX(1), 12)->colour, colour::kChanged);
    for (std::uint32_t k = 2; k < 16; ++k) EXPECT_EQ(At(list, g.HexCellX(k), 12)->colour, colour::kText) << k;
}

TEST(DumpPaintTest, TinyWindowWithLargeShiftDrawsOnlyTheLeadInLine)
{
    DumpFixture f(Counting(5, 1));
    // Eight placeholders plus five bytes make one line of 13 positions. There is no second line,
    // and the row ends after position 12.
    f.state.shiftBytes = 8;
    const PaintList list = f.Paint();
    const DumpGeometry g = f.Geometry();
    EXPECT_EQ(MaxY(list), 12);
    EXPECT_EQ(f.state.endOffset, 5u);
    const auto row = Row(list, 12);
    // address, 13 hex, the string, 4 word cells, 13 decimals
    EXPECT_EQ(row.size(), 1u + 13 + 1 + 4 + 13);
    // Position 12 is offset 4, whose value is 5.
    EXPECT_EQ(At(list, g.HexCellX(12), 12)->text, "05");
    EXPECT_FALSE(At(list, g.HexCellX(13), 12));
    // Eight placeholders, then five control bytes (1 to 5), each shown as a dot.
    EXPECT_EQ(At(list, g.xChar, 12)->text, "????????.....");
    EXPECT_EQ(At(list, g.WordCellX(1), 12)->text, "????????");
    // Positions 8 to 11 are offsets 0 to 3, values 1 to 4, read little-endian.
    EXPECT_EQ(At(list, g.WordCellX(2), 12)->text, "04030201");
    // The last cell holds only position 12, the byte 5, zero-extended.
    EXPECT_EQ(At(list, g.WordCellX(3), 12)->text, "00000005");
    EXPECT_FALSE(At(list, g.DecCellX(13), 12));
}

TEST(DumpPaintTest, DoubleByteCharacterStaysWholeExceptAtTheLineEnd)
{
    // 0x41 fills the rest of the window, so any change in the character column comes from the two
    // lead and trail pairs.
    std::vector<std::uint8_t> bytes(32, 0x41);
    bytes[5] = 0x82;
    bytes[6] = 0xA0;  // a hiragana in the middle of line 0
    bytes[15] = 0x82;
    bytes[16] = 0xA0;  // split by the end of line 0
    DumpFixture f(bytes);
    const PaintList list = f.Paint();
    const std::string line0 = At(list, 338, 12)->text;
    ASSERT_EQ(line0.size(), 16u);
    EXPECT_EQ(line0.substr(5, 2), "\x82\xA0");
    // A lead byte at the last position of a line has no trail on that line, so it is shown as a
    // dot.
    EXPECT_EQ(line0[15], '.');
    EXPECT_EQ(At(list, 338, 24)->text[0], '.');
    // A lone lead byte before a single-byte character is not paired.
    DumpFixture g({0x82, 0x41, 0xB1, 0x7F, 0x00, 0xE0, 0x20});
    // The result ".A\xB1... " shows a lead byte followed by 0x41 dropped to a dot, 0xB1 kept as a
    // single byte, 0x7F and 0x00 as dots, and 0xE0 followed by a space dropped to a dot.
    EXPECT_EQ(At(g.Paint(), 338, 12)->text, ".A\xB1... ");
}

TEST(DumpPaintTest, OverlappingOccurrencesAreMarkedWithoutOverlap)
{
    std::vector<std::uint8_t> bytes(16, 0x00);
    // Three 0xAA bytes hold two overlapping copies of the two-byte pattern, at offsets 4 and 5.
    bytes[4] = bytes[5] = bytes[6] = 0xAA;
    DumpFixture f(bytes);
    f.state.pattern[0] = f.state.pattern[1] = 0xAA;
    f.state.patternLength = 2;
    const PaintList list = f.Paint();
    const DumpGeometry g = f.Geometry();
    // Paint marks the match at 4, which covers 4 and 5, and resumes the search at 6. The copy
    // starting at 5 is therefore not marked, and offset 6 keeps the text colour.
    EXPECT_EQ(At(list, g.HexCellX(4), 12)->colour, colour::kHit);
    EXPECT_EQ(At(list, g.HexCellX(5), 12)->colour, colour::kHit);
    EXPECT_EQ(At(list, g.DecCellX(5), 12)->colour, colour::kHit);
    EXPECT_EQ(At(list, g.HexCellX(6), 12)->colour, colour::kText);
    // Word cell 1 (offsets 4 to 7) holds hit bytes, so the whole cell takes the hit colour.
    EXPECT_EQ(At(list, g.WordCellX(1), 12)->colour, colour::kHit);
    EXPECT_EQ(At(list, g.WordCellX(1), 12)->text, "00AAAAAA");
    EXPECT_EQ(At(list, g.WordCellX(0), 12)->colour, colour::kText);
    EXPECT_EQ(At(list, g.xChar, 12)->colour, colour::kText) << "the character column never shows hits";
}

TEST(DumpPaintTest, ChangedByteInsideAHitIsDrawnInTheHitColour)
{
    std::vector<std::uint8_t> bytes = Counting(32);
    DumpFixture f(bytes);
    std::vector<std::uint8_t> previous = bytes;
    // Offset 17 is both inside the hit (offsets 15 to 17) and changed against the previous image.
    // The hit colour wins.
    previous[17] = 0xEE;
    f.Previous(previous);
    f.state.pattern[0] = 15;
    f.state.pattern[1] = 16;
    f.state.pattern[2] = 17;
    f.state.patternLength = 3;
    const PaintList list = f.Paint();
    const DumpGeometry g = f.Geometry();
    // The hit spans two rows: offset 15 at the end of row 0, 16 and 17 on row 1.
    EXPECT_EQ(At(list, g.HexCellX(15), 12)->colour, colour::kHit);
    EXPECT_EQ(At(list, g.HexCellX(0), 24)->colour, colour::kHit);
    EXPECT_EQ(At(list, g.HexCellX(1), 24)->colour, colour::kHit);
    EXPECT_EQ(At(list, g.DecCellX(1), 24)->colour, colour::kHit);
    // Word cell 3 of row 0 (offsets 12 to 15) holds offset 15 of the hit.
    EXPECT_EQ(At(list, g.WordCellX(3), 12)->colour, colour::kHit);
    EXPECT_EQ(At(list, g.WordCellX(3), 12)->text, "0F0E0D0C");
    EXPECT_EQ(At(list, g.WordCellX(0), 24)->colour, colour::kHit);
    // Word cell 1 of row 1 (offsets 20 to 23) has no hit bytes.
    EXPECT_EQ(At(list, g.WordCellX(1), 24)->colour, colour::kText);
    EXPECT_EQ(At(list, g.HexCellX(2), 24)->colour, colour::kText);
}

TEST(DumpPaintTest, HitsNeedTheWholePatternInsideTheDrawnRows)
{
    std::vector<std::uint8_t> bytes(64, 0);
    bytes[31] = 0x11;
    // With two visible rows, offsets 0 to 31 are drawn. The pair at 31 and 32 runs past the drawn
    // rows and is not marked, while the pair at 8 and 9 is.
    bytes[32] = 0x22;  // across the end of the second drawn row
    bytes[8] = 0x11;
    bytes[9] = 0x22;
    DumpFixture f(bytes);
    f.in.visibleLines = 2;
    f.state.pattern[0] = 0x11;
    f.state.pattern[1] = 0x22;
    f.state.patternLength = 2;
    const PaintList list = f.Paint();
    const DumpGeometry g = f.Geometry();
    // Two rows of 16 bytes end the drawn range at offset 32.
    EXPECT_EQ(f.state.endOffset, 32u);
    EXPECT_EQ(At(list, g.HexCellX(8), 12)->colour, colour::kHit);
    EXPECT_EQ(At(list, g.HexCellX(15), 24)->colour, colour::kText);
    EXPECT_EQ(MaxY(list), 24);
}

TEST(DumpPaintTest, HitOnTheLeadInLineRedrawsItsPlaceholderWordInTheHitColour)
{
    DumpFixture f(Counting(32, 0x10));
    f.state.shiftBytes = 3;
    f.state.pattern[0] = 0x10;
    f.state.pattern[1] = 0x11;
    f.state.patternLength = 2;
    const PaintList list = f.Paint();
    const DumpGeometry g = f.Geometry();
    // Offsets 0 and 1 are drawn at positions 3 and 4, because of the shift.
    EXPECT_EQ(At(list, g.HexCellX(3), 12)->colour, colour::kHit);
    EXPECT_EQ(At(list, g.HexCellX(4), 12)->colour, colour::kHit);
    // Word cell 0 holds placeholders and offset 0. Its text stays as question marks, but its
    // colour turns to the hit colour.
    EXPECT_EQ(At(list, g.WordCellX(0), 12)->text, "????????");
    EXPECT_EQ(At(list, g.WordCellX(0), 12)->colour, colour::kHit);
    EXPECT_EQ(At(list, g.WordCellX(1), 12)->text, "14131211");
    EXPECT_EQ(At(list, g.WordCellX(1), 12)->colour, colour::kHit);
}

TEST(DumpPaintTest, NoColumnsLeavesTheAddressColumnOnly)
{
    DumpFixture f(Counting(40));
    f.state.showHex = f.state.showChar = f.state.showDword = f.state.showDecimal = false;
    const PaintList list = f.Paint();
    // Only the "Address" header and one address per row remain: 40 bytes give three rows.
    ASSERT_EQ(list.outputs.size(), 4u);
    EXPECT_EQ(list.Text(list.outputs[0]), "Address");
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(list.outputs[i].x, 0);
    EXPECT_EQ(f.state.endOffset, 40u);
}

TEST(DumpPaintTest, EmptyOrMissingWindowDrawsOnlyTheHeader)
{
    const DumpGeometry g = ComputeDumpGeometry(16, true, true, true, true, 8);
    // Header outputs: "Address", 16 hex labels, "Character", 4 DWORD labels and 16 decimal labels,
    // 38 in all.
    const std::size_t headerOutputs = 1 + 16 + 1 + 4 + 16;
    {
        DumpFixture f({});
        // Stale offsets from an earlier paint must be reset to 0 when there is nothing to draw.
        f.state.topOffset = 99;
        f.state.endOffset = 99;
        const PaintList list = f.Paint();
        EXPECT_EQ(list.outputs.size(), headerOutputs);
        EXPECT_EQ(MaxY(list), 0);
        EXPECT_EQ(f.state.topOffset, 0u);
        EXPECT_EQ(f.state.endOffset, 0u);
    }
    {
        DumpFixture f(Counting(8));
        // The buffer is allocated but has length 0. Even scrolled to v = 3, only the header is
        // drawn and endOffset is reset.
        f.dump.current.SetLength(0);  // a read that failed after the checks
        f.in.v = 3;
        EXPECT_EQ(f.Paint().outputs.size(), headerOutputs);
        EXPECT_EQ(f.state.endOffset, 0u);
    }
    ViewState state;
    // A default PaintInputs, with no dump at all, still draws the full header.
    EXPECT_EQ(PaintDump(state, PaintInputs{}).outputs.size(), headerOutputs);
    EXPECT_EQ(g.HexCellX(0), 66);
}

struct AddressCase {
    Address dumpAddress;
    std::uint32_t shift;
    int digits;
    const char* text;
};

TEST(DumpPaintTest, AddressColumnWrapsAtTheSourcesDigitCount)
{
    // dumpAddress - shift is cut to the address column's digit count. 0 - 3 wraps to all F's
    // ending in D, and 0x100000010 keeps only its low 8 digits.
    const AddressCase cases[] = {
        {0x00000000, 3, 8, "FFFFFFFD"},  {0x00000000, 3, 12, "FFFFFFFFFFFD"}, {0x7FFF12345000, 0, 12, "7FFF12345000"},
        {0x100000010, 0, 8, "00000010"}, {0x00401000, 0, 8, "00401000"},
    };
    for (const auto& t : cases) {
        DumpFixture f(Counting(32), t.dumpAddress);
        f.state.shiftBytes = t.shift;
        f.in.addressDigits = t.digits;
        const PaintList list = f.Paint();
        const auto address = At(list, 0, 12);
        ASSERT_TRUE(address);
        EXPECT_EQ(address->text, t.text);
        // The painted address and FormatDumpAddress must agree. Below, the first real byte is
        // expected at xHex + 200 * shift / 12, where xHex = 100 * digits / 12, for example 66 + 50
        // = 116 for 8 digits and a shift of 3.
        EXPECT_EQ(FormatDumpAddress(t.dumpAddress - t.shift, t.digits), t.text);
        // The hex column moves with the address width.
        EXPECT_TRUE(At(list, (100 * t.digits) / 12 + 200 * t.shift / 12, 12)) << t.text;
    }
}

struct RowsCase {
    std::int32_t visibleLines;
    std::uint32_t shift;
    std::int32_t lastY;  // -1 for header only
    Address endOffset;
};

TEST(DumpPaintTest, VisibleLinesLimitsTheRowsAndMinusOneMeansNoLimit)
{
    // Counting(100) at 16 a line makes 7 rows, the last at y = 84. A limit of 100 is capped by the
    // data. With a shift of 5 and a limit of 0, the lead-in line is still drawn and ends at 16 - 5
    // = 11. With a limit of 2 it ends at 11 + 16 = 27.
    const RowsCase cases[] = {
        {-1, 0, 12 * 7, 100}, {0, 0, 0, 0},   {1, 0, 12, 16}, {3, 0, 36, 48},
        {100, 0, 84, 100},    {0, 5, 12, 11}, {2, 5, 24, 27},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE("visibleLines=" + std::to_string(t.visibleLines) + " S=" + std::to_string(t.shift));
        DumpFixture f(Counting(100));
        f.in.visibleLines = t.visibleLines;
        f.state.shiftBytes = t.shift;
        const PaintList list = f.Paint();
        EXPECT_EQ(MaxY(list), t.lastY);
        EXPECT_EQ(f.state.endOffset, t.endOffset);
    }
}

TEST(DumpPaintTest, ClippingLeavesOutOnlyWhatFallsBelowTheClient)
{
    // Each byte is i * 7 (mod 256), so neighbouring rows differ. The 0xEE pairs add hit colouring,
    // which the red channel of each output's colour then records.
    std::vector<std::uint8_t> bytes(4000, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    bytes[20] = bytes[21] = 0xEE;      // a hit on row 1
    bytes[3000] = bytes[3001] = 0xEE;  // and one far below
    struct Case {
        std::int32_t visibleLines;
        std::uint32_t shift;
        std::int32_t clipHeight;
    };
    // clipHeight 11 keeps only the header. The other heights cut through rows, with or without a
    // shift and a row limit.
    const Case cases[] = {{-1, 0, 11}, {-1, 0, 40}, {-1, 5, 12}, {-1, 5, 30}, {10, 0, 60}, {2, 0, 500}};
    for (const auto& t : cases) {
        SCOPED_TRACE("visibleLines=" + std::to_string(t.visibleLines) + " S=" + std::to_string(t.shift) +
                     " clip=" + std::to_string(t.clipHeight));
        DumpFixture f(bytes);
        f.state.shiftBytes = t.shift;
        f.state.pattern[0] = f.state.pattern[1] = 0xEE;
        f.state.patternLength = 2;
        f.in.visibleLines = t.visibleLines;
        const PaintList whole = f.Paint();
        const Address top = f.state.topOffset;
        const Address end = f.state.endOffset;
        // The clipped paint must leave topOffset and endOffset exactly as the unclipped one set
        // them.
        f.in.clipHeight = t.clipHeight;
        const PaintList clipped = f.Paint();
        EXPECT_EQ(f.state.topOffset, top);
        EXPECT_EQ(f.state.endOffset, end);
        // The expected list is the unclipped list filtered to y < clipHeight, keeping order,
        // position, text and red channel.
        std::vector<std::string> expected;
        for (const auto& o : whole.outputs)
            if (o.y < t.clipHeight)
                expected.push_back(std::to_string(o.x) + "," + std::to_string(o.y) + ":" + std::string(whole.Text(o)) +
                                   "/" + std::to_string(o.text.r));
        std::vector<std::string> got;
        for (const auto& o : clipped.outputs)
            got.push_back(std::to_string(o.x) + "," + std::to_string(o.y) + ":" + std::string(clipped.Text(o)) + "/" +
                          std::to_string(o.text.r));
        EXPECT_EQ(got, expected);
    }
}

TEST(DumpPaintTest, ReusedListIsClearedAndGivesTheSameResult)
{
    DumpFixture f(Counting(300));
    f.state.bytesPerLine = 128;
    PaintList list;
    // This overload fills a caller-owned list, so painting twice into the same list tests that it
    // is cleared first.
    PaintDump(f.state, f.in, list);
    const std::size_t outputs = list.outputs.size();
    const std::string bytes = list.bytes;
    PaintDump(f.state, f.in, list);
    EXPECT_EQ(list.outputs.size(), outputs);
    EXPECT_EQ(list.bytes, bytes);
    std::size_t total = 0;
    // The counts of all outputs add up to the list's byte store, so no output's text overlaps
    // another's or is left over from the first paint.
    for (const auto& o : list.outputs) total += o.count;
    EXPECT_EQ(total, list.bytes.size()) << "each output owns its own bytes";
}

// --- blink tick -------------------------------------------------------------------------------

TEST(BlinkTickTest, SelectionAlternatesInverseAndNormalAndMovesOnOddTicks)
{
    DumpFixture f(Counting(64));
    f.state.selectedOffset = 5;
    f.state.selectedAddress = 0x00401005;
    const DumpGeometry g = f.Geometry();

    // Each call increments blinkCounter. On an odd count the cursor jumps to selectedOffset, and
    // the cell is drawn inverse: the text takes the background colour and the background takes the
    // text colour.
    CursorCell cell = BlinkTick(f.state, f.in);  // tick 1, odd
    EXPECT_EQ(f.state.blinkCounter, 1u);
    EXPECT_EQ(f.state.cursorOffset, 5u);
    ASSERT_TRUE(cell.draw);
    EXPECT_EQ(cell.x, g.HexCellX(5));
    EXPECT_EQ(cell.y, 12);
    EXPECT_EQ(std::string(cell.text, cell.count), "05");
    EXPECT_TRUE(cell.inverse);
    EXPECT_EQ(cell.textColour, colour::kBackground);
    EXPECT_EQ(cell.background, colour::kText);

    f.state.selectedOffset = 40;  // a new selection waits for the next odd tick
    // Tick 2 is even, so the cursor stays at 5 and its cell is redrawn normally.
    cell = BlinkTick(f.state, f.in);
    EXPECT_EQ(f.state.cursorOffset, 5u);
    EXPECT_FALSE(cell.inverse);
    EXPECT_EQ(cell.x, g.HexCellX(5));
    EXPECT_EQ(cell.textColour, colour::kText);
    EXPECT_EQ(cell.background, colour::kBackground);

    // Tick 3 is odd, so the cursor moves to 40: row 40 / 16 = 2 (y = 36), column 8, text 0x28.
    cell = BlinkTick(f.state, f.in);
    EXPECT_EQ(f.state.cursorOffset, 40u);
    EXPECT_TRUE(cell.inverse);
    EXPECT_EQ(cell.x, g.HexCellX(8));
    EXPECT_EQ(cell.y, 36);
    EXPECT_EQ(std::string(cell.text, 2), "28");
}

TEST(BlinkTickTest, SelectionBeyondTheWindowResetsToOffsetZero)
{
    DumpFixture f(Counting(16), 0x5000);
    // Offset 100 is past the 16-byte window, so the selection falls back to offset 0 and
    // selectedAddress becomes dumpAddress + 0.
    f.state.selectedOffset = 100;
    f.state.selectedAddress = 0x9000 + 100;  // selected in a longer window elsewhere
    const CursorCell cell = BlinkTick(f.state, f.in);
    EXPECT_EQ(f.state.selectedOffset, 0u);
    EXPECT_EQ(f.state.cursorOffset, 0u);
    EXPECT_EQ(f.state.selectedAddress, 0x5000u) << "the address follows the offset";
    EXPECT_TRUE(cell.draw);
    EXPECT_EQ(cell.x, 66);

    // An even tick with a cursor beyond a window that shrank resets too.
    f.state.cursorOffset = 20;
    // The second call is tick 2, which is even. The cursor at 20 lies outside the window, which
    // resets the selection to 0 without giving a zero address a value.
    f.state.selectedOffset = 3;
    f.state.selectedAddress = 0;  // nothing selected stays nothing selected
    (void)BlinkTick(f.state, f.in);
    EXPECT_EQ(f.state.selectedOffset, 0u);
    EXPECT_EQ(f.state.selectedAddress, 0u);
}

TEST(BlinkTickTest, HitColourWinsOverRedAndCountsOverlappingOccurrences)
{
    std::vector<std::uint8_t> bytes(16, 0);
    bytes[4] = bytes[5] = bytes[6] = 0xAA;
    DumpFixture f(bytes);
    std::vector<std::uint8_t> previous = bytes;
    previous[6] = 0x00;
    previous[9] = 0x01;
    f.Previous(previous);
    f.state.pattern[0] = f.state.pattern[1] = 0xAA;
    f.state.patternLength = 2;

    struct Case {
        Address offset;
        Rgb colour;
    };
    // Unlike PaintDump, BlinkTick counts the overlapping match at offset 5, so offset 6 is a hit.
    // Offset 9 differs from the previous image, and offsets 3 and 7 are plain.
    const Case cases[] = {
        {6, colour::kHit},  // covered by the occurrence at 5 only; changed too
        {4, colour::kHit}, {9, colour::kChanged}, {3, colour::kText}, {7, colour::kText},
    };
    for (const auto& t : cases) {
        f.state.selectedOffset = t.offset;
        f.state.blinkCounter = 0;
        const CursorCell cell = BlinkTick(f.state, f.in);
        EXPECT_EQ(cell.cellColour, t.colour) << t.offset;
        // Resetting blinkCounter to 0 makes every call tick 1, which is odd, so the background
        // always equals the cell colour.
        EXPECT_EQ(cell.background, t.colour) << "inverse on the odd tick";
    }
    // A pattern longer than the window matches nowhere.
    f.state.patternLength = 20;
    // A 20-byte pattern cannot fit in 16 bytes, so offset 4 loses its hit colour.
    f.state.selectedOffset = 4;
    f.state.blinkCounter = 0;
    EXPECT_EQ(BlinkTick(f.state, f.in).cellColour, colour::kText);
}

TEST(BlinkTickTest, DrawsNothingWithoutHexColumnOrOutsideTheView)
{
    struct Case {
        const char* name;
        bool showHex;
        std::uint32_t v;
        std::int32_t h;
        std::int32_t visibleLines;
        Address selected;
        bool draws;
    };
    // Offset 40 is row 2, so it is hidden with two visible rows and shown with three. Offset 1
    // sits at x = 82, so it is drawn at h = 82 and hidden at h = 83. Offset 63 is row 3, with no
    // limit.
    const Case cases[] = {
        {"hex column hidden", false, 0, 0, -1, 5, false},
        {"row above the top", true, 1, 0, -1, 5, false},
        {"row below the last visible", true, 0, 0, 2, 40, false},
        {"last visible row", true, 0, 0, 3, 40, true},
        {"scrolled right past the cell", true, 0, 83, -1, 1, false},
        {"cell exactly at h", true, 0, 82, -1, 1, true},
        {"low client: no row limit", true, 0, 0, -1, 63, true},
        {"zero rows", true, 0, 0, 0, 0, false},
    };
    for (const auto& t : cases) {
        DumpFixture f(Counting(64));
        f.state.showHex = t.showHex;
        f.state.selectedOffset = t.selected;
        f.in.v = t.v;
        f.in.h = t.h;
        f.in.visibleLines = t.visibleLines;
        const CursorCell cell = BlinkTick(f.state, f.in);
        EXPECT_EQ(cell.draw, t.draws) << t.name;
        // cursorOffset follows selectedOffset on the odd tick even when nothing is drawn.
        EXPECT_EQ(f.state.cursorOffset, t.selected) << t.name << ": the state moves even when nothing is drawn";
        // At h = 82 the cell at 82 is drawn at x = 82 - 82 = 0.
        if (cell.draw && t.h == 82) {
            EXPECT_EQ(cell.x, 0) << t.name;
        }
    }
}

TEST(BlinkTickTest, NoImageCountsTheTickAndDrawsNothing)
{
    DumpFixture f({});
    f.state.selectedOffset = 7;
    // With no image the tick is still counted, but the cursor does not move.
    EXPECT_FALSE(BlinkTick(f.state, f.in).draw);
    EXPECT_EQ(f.state.blinkCounter, 1u);
    EXPECT_EQ(f.state.cursorOffset, 0u);
    // The selection is not reset here, unlike the case where an image exists and the selection is
    // out of range.
    EXPECT_EQ(f.state.selectedOffset, 7u);
}

TEST(BlinkTickTest, ShiftMovesTheCursorCellAlongTheLine)
{
    DumpFixture f(Counting(64));
    f.state.shiftBytes = 3;
    f.state.selectedOffset = 14;  // position 17: row 1, column 1
    const CursorCell cell = BlinkTick(f.state, f.in);
    // Offset 14 plus a shift of 3 is position 17, which is row 1 (y = 24), column 1.
    EXPECT_EQ(cell.x, f.Geometry().HexCellX(1));
    EXPECT_EQ(cell.y, 24);
    f.in.addressDigits = 12;
    f.state.blinkCounter = 0;
    // With 12 digits xHex is 1200 / 12 = 100, and column 1 adds 200 / 12 = 16.
    EXPECT_EQ(BlinkTick(f.state, f.in).x, 100 + 16);
}

}  // namespace
}  // namespace kx
