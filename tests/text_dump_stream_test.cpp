// The streamed dump text against the view's paint laid out as text: the same lines, whatever the
// settings, the bytes and the pieces they arrive in.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dumpview/DumpPaint.h"
#include "dumpview/TextDump.h"
#include "dumpview/TextDumpStream.h"

namespace kx {
namespace {

// The text the paint of the whole window gives, row after row.
std::string PaintedText(const ViewState& view, const DumpBuffer& dump, Address address, int digits,
                        ChangeMarking marking)
{
    // PaintDump works on a copy, so the caller's view is left as given.
    ViewState state = view;
    PaintInputs in;
    in.dump = &dump;
    in.dumpAddress = address;
    in.visibleLines = -1;
    in.addressDigits = digits;
    PaintList list;
    PaintDump(state, in, list);
    std::string text;
    // The columns come from the same geometry as the paint, with a marker column only for
    // ChangeMarking::Marker.
    WritePaintRows(list, TextColumns(ComputeDumpGeometry(state, digits), marking == ChangeMarking::Marker), marking, 0,
                   text);
    return text;
}

// Bytes that exercise the character column: double-byte pairs split across rows and pieces,
// katakana, controls, the bytes the converter treats specially.
std::vector<std::uint8_t> Mixed(std::size_t n, unsigned seed)
{
    // A fixed seed keeps every case reproducible; about one byte in three is drawn from the
    // specials list and the rest are uniform.
    std::mt19937 random(seed);
    const std::uint8_t specials[] = {0x82, 0xA0, 0x88, 0x9F, 0x81, 0x40, 0xB1,
                                     0x1A, 0x1C, 0x7F, 0x00, 0xFF, 0xE0, 0xFC};
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = random() % 3 == 0 ? specials[random() % std::size(specials)] : static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Allocate reserves the space, memcpy fills it, and SetLength sets how many bytes the image holds.
void Fill(DumpImage& image, const std::vector<std::uint8_t>& bytes)
{
    ASSERT_TRUE(image.Allocate(bytes.size()));
    std::memcpy(image.mutableData(), bytes.data(), bytes.size());
    image.SetLength(bytes.size());
}

// One combination of view settings and address width to compare stream and paint under.
struct Settings {
    std::uint32_t bytesPerLine;
    std::uint32_t shift;
    bool hex, chars, dwords, decimals;
    int digits;
};

// Includes line widths that are not a power of two (13, 9, 24), the largest width (128), shifts
// within a line, and layouts with some or all byte columns turned off.
const Settings kSettings[] = {
    {16, 0, true, true, true, true, 12},    {16, 5, true, true, true, true, 8},
    {8, 7, true, true, true, true, 12},     {13, 0, true, true, true, true, 8},
    {128, 3, true, true, true, true, 12},   {24, 1, false, true, false, true, 12},
    {16, 0, true, false, false, false, 8},  {9, 2, false, false, true, false, 12},
    {16, 0, false, false, false, false, 8},
};

TEST(TextDumpStream, FormatsTheSameTextAsThePaintForAnySettingsAndPieces)
{
    // Incremented for each case, so every combination gets different bytes.
    unsigned seed = 1;
    for (const Settings& s : kSettings) {
        // The largest size spans more than 4096 rows at 16 bytes per line, with a partial last
        // row.
        for (const std::size_t size : {std::size_t{1}, std::size_t{37}, std::size_t{4096 * 16 + 11}}) {
            // The 1 MiB piece feeds the whole buffer in one call.
            for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
                if (size > 100 && piece == 1) continue;  // one byte at a time is covered by the small sizes
                SCOPED_TRACE("bytes per line " + std::to_string(s.bytesPerLine) + ", shift " + std::to_string(s.shift) +
                             ", size " + std::to_string(size) + ", piece " + std::to_string(piece));
                ViewState view;
                view.bytesPerLine = s.bytesPerLine;
                view.shiftBytes = s.shift;
                view.showHex = s.hex;
                view.showChar = s.chars;
                view.showDword = s.dwords;
                view.showDecimal = s.decimals;
                const std::vector<std::uint8_t> bytes = Mixed(size, seed++);
                DumpBuffer dump;
                Fill(dump.current, bytes);
                constexpr Address kBase = 0x7FFC12345000;
                std::ostringstream out;
                // No previous-bytes callback is given, so nothing is marked.
                TextDumpStream stream(view, kBase, s.digits, ChangeMarking::None, out);
                for (std::size_t at = 0; at < size; at += piece) {
                    ASSERT_TRUE(stream.Feed(bytes.data() + at, std::min(piece, size - at)));
                }
                ASSERT_TRUE(stream.Finish());
                // The paint of the whole buffer at once is the reference for every way of
                // splitting the feed.
                ASSERT_EQ(out.str(), PaintedText(view, dump, kBase, s.digits, ChangeMarking::None));
            }
        }
    }
}

TEST(TextDumpStream, MarksChangesAsThePaintDoesAcrossBatches)
{
    // More rows than one batch holds, with a previous image that ends part-way.
    const std::vector<std::uint8_t> bytes = Mixed(16 * 5000 + 9, 7);
    // Every 977th byte from index 3 is flipped (3, 980, 1957, …), and truncation leaves the last
    // 500 or so rows with no previous bytes.
    std::vector<std::uint8_t> previous = bytes;
    for (std::size_t i = 3; i < previous.size(); i += 977) previous[i] ^= 0x41;
    previous.resize(16 * 4500 + 3);
    for (const ChangeMarking marking : {ChangeMarking::Marker, ChangeMarking::Colour}) {
        ViewState view;
        view.shiftBytes = 6;
        DumpBuffer dump;
        Fill(dump.current, bytes);
        Fill(dump.previous, previous);
        std::ostringstream out;
        // Output goes through WriteDumpText, not the stream directly, so its batching is what gets
        // checked against the paint.
        WriteDumpText(view, dump, 0x10000000, 12, marking, out);
        EXPECT_EQ(out.str(), PaintedText(view, dump, 0x10000000, 12, marking));
        // Checks that changes really were marked, so equal output cannot come from two unmarked
        // texts.
        EXPECT_NE(out.str().find(marking == ChangeMarking::Marker ? "*" : "\x1b[31m"), std::string::npos);
    }
}

TEST(TextDumpStream, StopsWhenTheOutputFails)
{
    std::ostringstream out;
    // The stream is already failed before anything is written, so the first Feed must report
    // failure, and Finish must as well.
    out.setstate(std::ios::badbit);
    TextDumpStream stream(ViewState{}, 0x1000, 12, ChangeMarking::None, out);
    const std::vector<std::uint8_t> bytes(std::size_t{1} << 20, 0x41);
    EXPECT_FALSE(stream.Feed(bytes.data(), bytes.size()));
    EXPECT_FALSE(stream.Finish());
}

}  // namespace
}  // namespace kx
