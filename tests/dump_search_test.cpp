/*
 * Checks the dump view's pattern searches and change scans, and the search dialog around them.
 * SearchFixture builds a zero-filled window at 0x10000 with 32 rows on screen, optionally after a
 * first image that Rotate leaves as dump.previous for change scans. Show writes the topOffset and
 * endOffset a paint would leave. Repeated searches look below endOffset or above topOffset, so
 * those fields must be set, by Show or by PaintAt, before each scan. The raw scans are checked
 * against plain byte loops, and the dialog tests cover turning text into bytes and the remembered
 * last search.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dumpview/DumpPaint.h"
#include "dumpview/DumpScroll.h"
#include "dumpview/DumpSearch.h"
#include "dumpview/SearchDlg.h"
#include "dumpview/ViewState.h"
#include "memory/DumpBuffer.h"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes of the text as they stand, with no terminator; embedded zeros survive because
// string_view carries its length.
Bytes B(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// A zero-filled window of n bytes, 16 bytes per line, 32 rows on screen.
struct SearchFixture {
    DumpBuffer dump;
    ViewState state;
    DumpContext context;

    // When previousLength is given, that image is filled first and rotated away so that a previous
    // image exists; without it, change scans have nothing to compare.
    explicit SearchFixture(Address n, std::optional<Address> previousLength = std::nullopt)
    {
        if (previousLength) {
            Fill(dump.current, *previousLength);
            dump.Rotate();
        }
        Fill(dump.current, n);
        context.dump = &dump;
        context.dumpAddress = 0x10000;
        context.clientWidth = 1200;
        // 33 rows of 12 px: the header plus 32 rows of bytes.
        context.clientHeight = 12 * 33;
        OnResize(state, context);
        (void)UpdateLayout(state, context, true);
    }

    static void Fill(DumpImage& image, Address n)
    {
        // A zero length leaves the image unallocated, which the no-image tests need.
        if (n == 0) return;
        ASSERT_TRUE(image.Allocate(n));
        std::memset(image.mutableData(), 0, n);
        image.SetLength(n);
    }

    // Callers keep offset + size within the window's length.
    void Put(Address offset, const Bytes& bytes)
    {
        std::memcpy(dump.current.mutableData() + offset, bytes.data(), bytes.size());
    }
    // Writes one byte of the previous image; it only applies to fixtures built with a previous
    // length.
    void PutPrevious(Address offset, std::uint8_t value) { dump.previous.mutableData()[offset] = value; }

    // What a paint of the lines from top on would have left (S = 0).
    void Show(Address top)
    {
        // With S = 0 and 16 bytes per line, top / 16 is the line holding top; the setter clamps it
        // to the bar.
        SetScrollLine(state, static_cast<std::int64_t>(top / 16));
        state.topOffset = top;
        const Address end = top + 16 * 32;
        // endOffset is one past the last shown byte: 32 rows of 16 bytes, or the window's end if
        // that comes sooner.
        state.endOffset = end < dump.current.length() ? end : dump.current.length();
    }
    void Show(Address top, Address end)
    {
        Show(top);
        // Overrides the end to model screens shorter than 32 rows, or an empty paint.
        state.endOffset = end;
    }

    [[nodiscard]] Bytes Pattern() const
    {
        return Bytes(state.pattern.begin(), state.pattern.begin() + state.patternLength);
    }
    // The top line of the last page: for 0x1000 bytes, 257 lines - 32 rows = 225.
    [[nodiscard]] std::uint32_t LastPage() const { return static_cast<std::uint32_t>(state.vScroll.max); }
};

// What the widget does: paint with the rows its height gives, which writes topOffset/endOffset.
void PaintAt(ViewState& state, const DumpContext& context)
{
    PaintInputs in;
    in.dump = context.dump;
    in.dumpAddress = context.dumpAddress;
    in.v = state.scrollLine;
    in.visibleLines = state.visibleLines;
    // The clip height is the client height, so a row starting at the client's bottom edge is
    // clipped whole and left out of endOffset.
    in.clipHeight = context.clientHeight;
    (void)PaintDump(state, in);
}

TEST(DumpSearch, RepeatedSearchAndChangeScanFindWhatIsInTheRowBelowTheLastDrawnOne)
{
    // A client of exactly 11 rows of 12 px: the header and ten rows are drawn; a row at y = 132
    // would be clipped whole, so its bytes are not shown and the keys must still reach them.
    for (const bool changes : {false, true}) {
        SCOPED_TRACE(changes ? "F4" : "F3");
        SearchFixture f(0x1000, Address{0x1000});
        f.context.clientHeight = 12 * 11;
        OnResize(f.state, f.context);
        PaintAt(f.state, f.context);
        // The header covers y 0 to 11 and rows cover 12 to 131: ten rows of 16 bytes end the drawn
        // range at offset 160.
        ASSERT_EQ(f.state.endOffset, 10u * 16) << "ten rows drawn";
        const Address below = 10 * 16 + 3;  // in the row at y = 132
        if (changes) {
            f.PutPrevious(below, 0x55);
            (void)FindChangeDown(f.state, f.context);
        } else {
            // A copy at 0 is on screen, so the first, new search stops there; the repaint then
            // sets endOffset to 160 for the repeat.
            f.Put(0, B("KX"));
            f.Put(below, B("KX"));
            (void)SearchDown(f.state, f.context, B("KX"));  // a new search: the one at 0, on screen
            PaintAt(f.state, f.context);
            (void)SearchDown(f.state, f.context, B("KX"));  // F3
        }
        EXPECT_EQ(f.state.scrollLine, below / 16) << "the row of the match comes to the top";
    }
}

TEST(DumpSearch, NewSearchLooksFromTheTopAndRepeatingLooksBelowTheScreen)
{
    SearchFixture f(0x1000);
    // Copies at 0x100 above the screen, and at 0x250, 0x300 and 0x700, in a window shown from
    // 0x200 to 0x400.
    for (const Address at : {0x100, 0x250, 0x300, 0x700}) f.Put(at, B("KX"));
    f.Show(0x200);

    ScanResult r = SearchDown(f.state, f.context, B("KX"));
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.offset, 0x250u);
    EXPECT_EQ(f.state.scrollLine, 0x25u);
    EXPECT_EQ(f.Pattern(), B("KX"));

    // 0x300 is on screen now; the search key goes below it.
    f.Show(0x250);
    r = SearchDown(f.state, f.context, B("KX"));
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.offset, 0x700u);
    EXPECT_EQ(f.state.scrollLine, 0x70u);

    // Nothing further down: the last page.
    f.Show(0x700);
    r = SearchDown(f.state, f.context, B("KX"));
    EXPECT_FALSE(r.found);
    EXPECT_TRUE(r.moved);
    // With no match the view still moves, to the last start a 2-byte pattern can have, 0x1000 - 2
    // + 1 = 0xFFF, whose line is clamped to the last page.
    EXPECT_EQ(r.offset, 0xFFFu);
    EXPECT_EQ(f.state.scrollLine, f.LastPage());
}

TEST(DumpSearch, SearchDownOutcomes)
{
    struct Case {
        const char* what;
        Address n;
        std::vector<std::pair<Address, std::string>> data;
        std::string before;  // the view's pattern before the call
        std::string pattern;
        Address top;
        Address end;
        bool moved;
        bool found;
        Address offset;
    };
    const Case cases[] = {
        {"match at the very start does not move", 0x1000, {{0, "AB"}}, "", "AB", 0, 0x200, false, true, 0},
        {"match at the very end", 0x1000, {{0xFFD, "XYZ"}}, "", "XYZ", 0, 0x200, true, true, 0xFFD},
        {"overlapping prefix", 0x1000, {{0x300, "AAAAAB"}}, "", "AAAB", 0x200, 0x400, true, true, 0x302},
        {"new pattern on screen", 0x1000, {{0x205, "new"}}, "old", "new", 0x200, 0x400, true, true, 0x205},
        {"same pattern skips the screen",
         0x1000,
         {{0x205, "old"}, {0x800, "old"}},
         "old",
         "old",
         0x200,
         0x400,
         true,
         true,
         0x800},
        {"same pattern, none below: scan's end",
         0x1000,
         {{0x205, "old"}},
         "old",
         "old",
         0x200,
         0x400,
         true,
         false,
         0xFFE},
        {"scan's end is endOffset when larger", 0x1000, {}, "Q", "Q", 0x200, 0x1000, true, false, 0x1000},
        {"pattern longer than the window", 8, {}, "", "123456789", 0, 8, false, false, 0},
        {"nothing displayed (endOffset 0)", 0x1000, {{0x10, "AB"}}, "", "AB", 0, 0, false, false, 0},
        {"empty pattern", 0x1000, {}, "old", "", 0x200, 0x400, false, false, 0},
        {"match ending on the last byte of a one-pattern window", 3, {{0, "abc"}}, "", "abc", 0, 3, false, true, 0},
    };
    for (const Case& c : cases) {
        SearchFixture f(c.n);
        for (const auto& [at, text] : c.data) f.Put(at, B(text));
        f.Show(c.top, c.end);
        const Bytes before = B(c.before);
        // Seeds the view's earlier pattern, which decides between a new search from topOffset and
        // a repeat from endOffset.
        std::copy(before.begin(), before.end(), f.state.pattern.begin());
        f.state.patternLength = static_cast<std::uint32_t>(before.size());
        const std::uint32_t lineBefore = f.state.scrollLine;

        const ScanResult r = SearchDown(f.state, f.context, B(c.pattern));
        EXPECT_EQ(r.moved, c.moved) << c.what;
        EXPECT_EQ(r.found, c.found) << c.what;
        if (c.moved) {
            EXPECT_EQ(r.offset, c.offset) << c.what;
            const Address line = c.offset / 16;
            // The expected top line is the match's line clamped to the last page, or 0 when the
            // window fits and the bar is hidden.
            const std::uint32_t expected = line < f.LastPage() ? static_cast<std::uint32_t>(line) : f.LastPage();
            EXPECT_EQ(f.state.scrollLine, f.state.vScroll.shown ? expected : 0u) << c.what;
        } else {
            EXPECT_EQ(f.state.scrollLine, lineBefore) << c.what;
        }
        // The view's pattern is the one searched for, whether or not the scan ran.
        EXPECT_EQ(f.Pattern(), B(c.pattern)) << c.what;
    }
}

TEST(DumpSearch, SearchDownWithoutAnImageDoesNothing)
{
    SearchFixture f(0);
    // There is no image, yet endOffset claims content; the search must not run, but the pattern is
    // still stored.
    f.state.endOffset = 0x100;
    const ScanResult r = SearchDown(f.state, f.context, B("AB"));
    EXPECT_FALSE(r.moved);
    EXPECT_EQ(f.Pattern(), B("AB"));
}

TEST(DumpSearch, SearchUpOutcomes)
{
    struct Case {
        const char* what;
        std::vector<std::pair<Address, std::string>> data;
        std::string pattern;
        Address top;
        bool found;
        Address offset;
    };
    const Case cases[] = {
        {"only earlier match at offset 0", {{0, "KX"}, {0x800, "KX"}}, "KX", 0x400, true, 0},
        {"no earlier match", {{0x800, "KX"}}, "KX", 0x400, false, 0},
        {"nearest earlier match", {{0x10, "KX"}, {0x3F0, "KX"}}, "KX", 0x400, true, 0x3F0},
        {"one byte at the first displayed byte", {{0x400, "Z"}, {0x10, "Z"}}, "Z", 0x400, true, 0x400},
        {"match ending on the first displayed byte", {{0x3FE, "KXY"}}, "KXY", 0x400, true, 0x3FE},
        {"match reaching past the first displayed byte", {{0x3FF, "KXY"}, {0x20, "KXY"}}, "KXY", 0x400, true, 0x20},
        {"topOffset below the length", {{1, "ABCD"}}, "ABCD", 2, true, 1},
        {"topOffset 0", {{0, "KX"}}, "KX", 0, false, 0},
        {"fill bytes around the pattern",
         {{0x100, std::string("\0\0A\0", 4)}, {0x380, std::string("\0\0A\1", 4)}},
         std::string("\0\0A\0", 4),
         0x400,
         true,
         0x100},
        {"all-zero pattern in zero memory", {}, std::string("\0\0\0", 3), 0x400, true, 0x3FE},
    };
    for (const Case& c : cases) {
        SearchFixture f(0x1000);
        for (const auto& [at, text] : c.data) f.Put(at, B(text));
        f.Show(c.top);
        const std::uint32_t lineBefore = f.state.scrollLine;
        // A match whose last byte is the first displayed byte still counts: 'KXY' at 0x3FE ends on
        // 0x400 and is found, while at 0x3FF it ends on 0x401 and the scan falls back to 0x20.
        // With topOffset 0 nothing lies above, and the view stays.
        const ScanResult r = SearchUp(f.state, f.context, B(c.pattern));
        EXPECT_EQ(r.found, c.found) << c.what;
        EXPECT_EQ(r.moved, c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(r.offset, c.offset) << c.what;
            // Found matches come to the top at line offset / 16, which is below the last page for
            // every case here.
            EXPECT_EQ(f.state.scrollLine, c.offset / 16) << c.what;
        } else {
            EXPECT_EQ(f.state.scrollLine, lineBefore) << c.what;
        }
        EXPECT_EQ(f.Pattern(), B(c.pattern)) << c.what;
    }
}

TEST(DumpSearch, SearchUpNeverComparesBeyondTheWindow)
{
    // The last line can start at N itself (topOffset = N): candidates still end inside the window.
    SearchFixture f(0x100);
    f.Put(0xFE, B("KX"));
    f.Show(0x100, 0x100);
    // KX at 0xFE ends on 0xFF, the window's last byte; KXY would need byte 0x100, which is outside
    // the window.
    const ScanResult fits = SearchUp(f.state, f.context, B("KX"));
    EXPECT_TRUE(fits.found);
    EXPECT_EQ(fits.offset, 0xFEu);
    EXPECT_FALSE(SearchUp(f.state, f.context, B("KXY")).found);

    SearchFixture tiny(2);
    tiny.Show(1, 2);
    // A 3-byte pattern in a 2-byte window has no candidate at all, so nothing moves, but the
    // pattern is kept.
    EXPECT_FALSE(SearchUp(tiny.state, tiny.context, B("abc")).moved);
    EXPECT_EQ(tiny.Pattern(), B("abc"));
}

// The fast scans against a plain byte-by-byte reading of the rule, on small alphabets that make
// partial matches, fill bytes and overlaps common.
TEST(DumpSearch, RawScansAgreeWithAByteByByteScan)
{
    // The fixed seed keeps failures reproducible; the three-value alphabet with 0x00 and 0xFF
    // makes near-misses frequent.
    std::mt19937 random(12345);
    const std::uint8_t alphabet[] = {0x00, 0xFF, 'a'};
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = 1 + random() % 200;
        Bytes data(n);
        for (auto& byte : data) byte = alphabet[random() % 3];
        const std::size_t length = 1 + random() % 6;
        Bytes pattern(length);
        // In about half the rounds the pattern is copied from the data, so at least one match
        // exists.
        if (length <= n && random() % 2 == 0) {
            const std::size_t at = random() % (n - length + 1);
            std::copy(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + length),
                      pattern.begin());
        } else {
            for (auto& byte : pattern) byte = alphabet[random() % 3];
        }
        auto matchesAt = [&](std::size_t m) { return std::memcmp(&data[m], pattern.data(), length) == 0; };

        for (std::size_t from = 0; from <= n; ++from) {
            std::optional<Address> expected;
            // Reference: the first start at or after from whose whole pattern fits before n.
            for (std::size_t m = from; m + length <= n; ++m) {
                if (matchesAt(m)) {
                    expected = m;
                    break;
                }
            }
            // from runs up to n inclusive, where no candidate fits and nullopt is expected.
            ASSERT_EQ(FindForward(data.data(), n, from, pattern), expected) << "round " << round << " from " << from;
        }
        if (length > n) continue;
        for (std::size_t last = 0; last + length <= n; ++last) {
            std::optional<Address> expected;
            // Reference: the nearest start at or below last; the m-- > 0 form counts down through
            // 0 without wrapping.
            for (std::size_t m = last + 1; m-- > 0;) {
                if (matchesAt(m)) {
                    expected = m;
                    break;
                }
            }
            // FindBackward gets no data length, so the loop bound keeps last + pattern length
            // within the data.
            ASSERT_EQ(FindBackward(data.data(), last, pattern), expected) << "round " << round << " last " << last;
        }
    }
}

TEST(DumpSearch, BackwardSearchFindsMatchesAcrossItsChunks)
{
    // The backward scan works in 256 KiB steps from its first candidate down: matches on, next to
    // and across those steps' edges.
    constexpr Address kStep = 256 * 1024;
    const Address n = 3 * kStep;
    const Bytes pattern = B("abc");
    // Positions sit on, before and after the first step edge, inside the second step, and at the
    // very end.
    const Address positions[] = {0, 1, kStep - 1, kStep, kStep + 1, 400000, n - 3};
    Bytes data(n, 0);
    for (const Address at : positions) {
        std::copy(pattern.begin(), pattern.end(), data.begin() + static_cast<long>(at));
        // Starting from the match itself, or up to one step plus one above it, the scan must cross
        // step edges and still return the planted position.
        for (const Address delta : {Address{0}, Address{1}, Address{2}, kStep - 1, kStep, kStep + 1}) {
            const Address last = at + delta;
            if (last > n - 3) continue;
            EXPECT_EQ(FindBackward(data.data(), last, pattern), std::optional<Address>(at)) << at << " " << last;
        }
        if (at > 0) {
            // Just below the only copy nothing matches, since 'abc' contains no zero byte.
            EXPECT_EQ(FindBackward(data.data(), at - 1, pattern), std::nullopt) << at;
        }
        // Clears the copy so that the next position is the only match.
        std::fill(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + 3), 0);
    }
    // Every position matches: the answer is always the last candidate.
    const Bytes zeroPattern(7, 0);
    for (const Address last : {Address{0}, kStep - 1, kStep, n - 7}) {
        // An all-zero 7-byte pattern matches everywhere in the cleared data, so the answer is last
        // itself.
        EXPECT_EQ(FindBackward(data.data(), last, zeroPattern), std::optional<Address>(last));
    }
}

TEST(DumpSearch, DifferenceScansFindTheExactByteAcrossWordsAndBlocks)
{
    const Address n = 40000;  // crosses two comparison blocks and ends off a word boundary
    Bytes a(n, 0x5A);
    // Positions sit around 8- and 32-byte boundaries, around 16384 and 32768, and on the final
    // bytes.
    const Address positions[] = {0, 1, 7, 8, 31, 32, 33, 16383, 16384, 16385, 32767, 39967, 39968, n - 2, n - 1};
    for (const Address at : positions) {
        Bytes b = a;
        // Flipping the top bit makes exactly one differing byte.
        b[at] ^= 0x80;
        // FirstDifference looks in [from, end) and returns end when nothing differs;
        // LastDifference looks below end and returns nullopt when nothing differs.
        EXPECT_EQ(FirstDifference(a.data(), b.data(), 0, n), at);
        EXPECT_EQ(FirstDifference(a.data(), b.data(), at, n), at);
        EXPECT_EQ(FirstDifference(a.data(), b.data(), at + 1, n), n);
        EXPECT_EQ(FirstDifference(a.data(), b.data(), 0, at), at);
        EXPECT_EQ(LastDifference(a.data(), b.data(), n), std::optional<Address>(at));
        EXPECT_EQ(LastDifference(a.data(), b.data(), at + 1), std::optional<Address>(at));
        EXPECT_EQ(LastDifference(a.data(), b.data(), at), std::nullopt);
    }
    // Two differences in one word: the first forwards, the last backwards.
    Bytes b = a;
    b[16386] = 0;
    b[16390] = 0;
    // The forward scan must report 16386 itself, and the backward scan 16390.
    EXPECT_EQ(FirstDifference(a.data(), b.data(), 0, n), 16386u);
    EXPECT_EQ(LastDifference(a.data(), b.data(), n), std::optional<Address>(16390));
}

TEST(DumpSearch, FindChangeDownOutcomes)
{
    struct Case {
        const char* what;
        Address n;
        Address previousLength;
        std::vector<Address> changes;  // offsets where the previous image differs
        Address top;
        Address end;
        bool found;
        Address offset;  // the offset moved to
    };
    const Case cases[] = {
        {"change below the screen", 0x1000, 0x1000, {0x100, 0x900}, 0x200, 0x400, true, 0x900},
        {"change at endOffset", 0x1000, 0x1000, {0x400}, 0x200, 0x400, true, 0x400},
        {"change just above endOffset only", 0x1000, 0x1000, {0x3FF}, 0x200, 0x400, false, 0x1000},
        {"change at the last byte", 0x1000, 0x1000, {0xFFF}, 0x200, 0x400, true, 0xFFF},
        {"previous shorter, its last byte changed", 0x1000, 0x800, {0x7FF}, 0x200, 0x400, true, 0x7FF},
        {"previous shorter, no change in it", 0x1000, 0x800, {0x100}, 0x200, 0x400, false, 0x1000},
        {"previous longer, difference beyond the window", 0x800, 0x1000, {0x900}, 0x200, 0x400, false, 0x800},
    };
    for (const Case& c : cases) {
        SearchFixture f(c.n, c.previousLength);
        for (const Address at : c.changes) f.PutPrevious(at, 0x77);
        f.Show(c.top, c.end);
        // A downward change scan starts at endOffset itself, so a change at 0x400 is found but one
        // at 0x3FF, on screen, is not. When no change lies below, it still moves and reports the
        // window's length.
        const ScanResult r = FindChangeDown(f.state, f.context);
        EXPECT_TRUE(r.moved) << c.what;
        EXPECT_EQ(r.found, c.found) << c.what;
        EXPECT_EQ(r.offset, c.offset) << c.what;
        const Address line = c.offset / 16;
        EXPECT_EQ(f.state.scrollLine, line < f.LastPage() ? line : f.LastPage()) << c.what;
    }
}

TEST(DumpSearch, FindChangeUpOutcomes)
{
    struct Case {
        const char* what;
        Address n;
        Address previousLength;
        std::vector<Address> changes;
        Address top;
        bool found;
        Address offset;
    };
    const Case cases[] = {
        {"nearest change above", 0x1000, 0x1000, {0x10, 0x1F3, 0x500}, 0x200, true, 0x1F3},
        {"change at offset 0", 0x1000, 0x1000, {0}, 0x200, true, 0},
        {"change just above the first displayed byte", 0x1000, 0x1000, {0x1FF}, 0x200, true, 0x1FF},
        {"change on the first displayed byte only", 0x1000, 0x1000, {0x200}, 0x200, false, 0},
        {"topOffset 0", 0x1000, 0x1000, {0}, 0, false, 0},
        {"previous shorter than the top", 0x1000, 0x100, {0x30}, 0x200, true, 0x30},
        {"previous longer", 0x800, 0x1000, {0x6FF}, 0x700, true, 0x6FF},
    };
    for (const Case& c : cases) {
        SearchFixture f(c.n, c.previousLength);
        for (const Address at : c.changes) f.PutPrevious(at, 0x77);
        f.Show(c.top);
        const std::uint32_t lineBefore = f.state.scrollLine;
        const ScanResult r = FindChangeUp(f.state, f.context);
        EXPECT_EQ(r.found, c.found) << c.what;
        EXPECT_EQ(r.moved, c.found) << c.what;
        const Address line = c.offset / 16;
        const Address clamped = line < f.LastPage() ? line : f.LastPage();
        EXPECT_EQ(f.state.scrollLine, c.found ? clamped : lineBefore) << c.what;
        if (c.found) {
            EXPECT_EQ(r.offset, c.offset) << c.what;
        }
    }
}

TEST(DumpSearch, ChangeScansAgreeWithTheChangedRule)
{
    // Whatever the images, the place found is the nearest offset DumpBuffer::IsChanged accepts.
    std::mt19937 random(777);
    for (int round = 0; round < 40; ++round) {
        const Address n = 64 + random() % 2000;
        const Address previous = 64 + random() % 2000;
        // Both images get random lengths from 64 to 2063, so either one may be the longer.
        SearchFixture f(n, previous);
        // Three writes into the previous image; they may coincide or lie beyond the current
        // window.
        for (int i = 0; i < 3; ++i) f.PutPrevious(random() % previous, 0x33);
        const Address top = 16 * (random() % (n / 16));
        // A one-row screen: endOffset is top + 16, never past n, since top is at most 16 * (n / 16
        // - 1).
        f.Show(top, top + 16);

        // Each scan gets its own copy of the state, so both start from the same screen.
        ViewState down = f.state;
        const ScanResult r = FindChangeDown(down, f.context);
        Address expected = f.state.endOffset;
        while (expected < n && !f.dump.IsChanged(expected)) ++expected;
        // Expected downward result: the first offset from endOffset on that IsChanged accepts, or
        // n when none does.
        EXPECT_EQ(r.offset, expected) << "round " << round;

        ViewState up = f.state;
        const ScanResult u = FindChangeUp(up, f.context);
        std::optional<Address> nearest;
        // Counts down from top - 1 to 0 for the nearest accepted offset above the screen.
        for (Address k = top; k-- > 0;) {
            if (f.dump.IsChanged(k)) {
                nearest = k;
                break;
            }
        }
        EXPECT_EQ(u.found, nearest.has_value()) << "round " << round;
        if (nearest) {
            EXPECT_EQ(u.offset, *nearest) << "round " << round;
        }
    }
}

TEST(DumpSearch, ChangeScansNeedBothImagesAndSomethingDisplayed)
{
    SearchFixture fresh(0x1000);  // a new window: no previous image
    fresh.Show(0x200);
    EXPECT_FALSE(FindChangeDown(fresh.state, fresh.context).moved);
    EXPECT_FALSE(FindChangeUp(fresh.state, fresh.context).moved);

    SearchFixture f(0x1000, 0x1000);
    f.PutPrevious(0x900, 1);
    // endOffset 0 means nothing was drawn, so the downward scan does not run, although 0x900
    // differs.
    f.Show(0, 0);
    EXPECT_FALSE(FindChangeDown(f.state, f.context).moved);
}

// The search dialog and the commands around it.

TEST(SearchDialog, OpensWithTheLastSearchAsText)
{
    struct Case {
        int mode;
        Bytes bytes;
        bool hex;
        std::string text;
    };
    const Case cases[] = {
        {kSearchModeHex, {0x2B, 0x1A}, true, "1A2B"},
        {kSearchModeHex, {0x00, 0x0F, 0xA0}, true, "A00F00"},
        {kSearchModeString, B("abc"), false, "abc"},
        {kSearchModeString, {0x82, 0xA0}, false, "\x82\xA0"},
        {kSearchModeHex, {}, true, ""},
        {kSearchModeString, {}, false, ""},
    };
    for (const Case& c : cases) {
        // Hex text lists the bytes last first, as two uppercase digits each, so {0x2B, 0x1A} shows
        // as 1A2B; string mode shows the bytes unchanged, including those above 0x7F.
        const CSearchDlg dialog(c.mode, c.bytes);
        EXPECT_EQ(dialog.HexTicked(), c.hex);
        EXPECT_EQ(dialog.Text(), c.text);
    }
}

TEST(SearchDialog, OkTurnsTheTextIntoPatternBytes)
{
    struct Case {
        bool hex;
        std::string text;
        DialogOk outcome;
        Bytes bytes;
    };
    const std::string digits520(520, 'F');
    const std::string text260(260, 'q');
    const Case cases[] = {
        {true, "1A2B", DialogOk::Close, {0x2B, 0x1A}},
        {true, "ABC", DialogOk::Close, {0xBC, 0x0A}},
        {true, "1", DialogOk::Close, {0x01}},
        {true, "00ff", DialogOk::Close, {0xFF, 0x00}},
        {true, "", DialogOk::Close, {}},
        {true, "1G", DialogOk::Refuse, {}},
        {true, "1A 2B", DialogOk::Refuse, {}},
        {true, "0x1A", DialogOk::Refuse, {}},
        {true, digits520, DialogOk::Close, Bytes(260, 0xFF)},
        {true, digits520 + "F", DialogOk::Refuse, {}},
        {true, std::string(519, 'F'), DialogOk::Close,
         [] {
             Bytes b(260, 0xFF);
             b[259] = 0x0F;
             return b;
         }()},
        {false, "abc", DialogOk::Close, B("abc")},
        {false, "\x82\xA0 1", DialogOk::Close, {0x82, 0xA0, ' ', '1'}},
        {false, text260, DialogOk::Close, B(text260)},
        {false, text260 + "q", DialogOk::Refuse, {}},
        {false, "", DialogOk::Close, {}},
    };
    for (const Case& c : cases) {
        CSearchDlg dialog(kSearchModeString, {});
        dialog.SetHexTicked(c.hex);
        dialog.SetText(c.text);
        // Hex text is read from its right end, two digits per byte, into the first byte onwards;
        // an odd leading digit forms a byte alone, so ABC gives BC 0A. Blanks, a 0x prefix or
        // non-hex digits are refused. At most 520 digits or 260 string characters are accepted.
        ASSERT_EQ(dialog.OnOk(), c.outcome) << (c.hex ? "hex " : "string ") << c.text.substr(0, 20);
        if (c.outcome == DialogOk::Close) {
            EXPECT_EQ(dialog.ResultMode(), c.hex ? kSearchModeHex : kSearchModeString);
            EXPECT_EQ(Bytes(dialog.ResultBytes().begin(), dialog.ResultBytes().end()), c.bytes) << c.text.substr(0, 20);
        }
    }
}

TEST(SearchDialog, HexTextAndBytesRoundTrip)
{
    const Bytes bytes = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
    // The zero first byte becomes the text's final 00 and must come back as a byte.
    const std::optional<Bytes> back = HexTextBytes(SearchTextOf(kSearchModeHex, bytes));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, bytes);
}

TEST(SearchDialog, NoLastSearchLeavesTheSearchKeysWithoutEffect)
{
    SearchFixture f(0x1000);
    f.Put(0x800, B("KX"));
    f.Show(0x200);
    // A default SearchRequest holds no bytes, so both keys do nothing and ask for no repaint; the
    // line stays at 0x200 / 16 = 0x20.
    const SearchRequest last;
    EXPECT_FALSE(SearchUpCommand(last, f.state, f.context).repaint);
    EXPECT_FALSE(SearchDownCommand(last, f.state, f.context).repaint);
    EXPECT_EQ(f.state.scrollLine, 0x20u);
}

TEST(SearchDialog, OkRemembersTheSearchAndSearchesDownwards)
{
    SearchFixture f(0x1000);
    f.Put(0x800, {0x2B, 0x1A});
    f.Show(0x200);
    SearchRequest last;
    CSearchDlg dialog = OpenSearchDialog(last);
    dialog.SetHexTicked(true);
    dialog.SetText("1A2B");
    ASSERT_EQ(dialog.OnOk(), DialogOk::Close);
    EXPECT_TRUE(ApplySearchDialog(last, dialog, f.state, f.context).repaint);
    EXPECT_EQ(last.searchMode, kSearchModeHex);
    EXPECT_EQ(Bytes(last.Bytes().begin(), last.Bytes().end()), Bytes({0x2B, 0x1A}));
    EXPECT_EQ(f.state.scrollLine, 0x80u);
    EXPECT_EQ(f.Pattern(), Bytes({0x2B, 0x1A}));

    // The next opening shows it again, and the keys repeat it.
    EXPECT_EQ(OpenSearchDialog(last).Text(), "1A2B");
    EXPECT_TRUE(OpenSearchDialog(last).HexTicked());
    // From a screen at 0x900 the remembered pattern is found above, again at 0x800.
    f.Show(0x900);
    EXPECT_TRUE(SearchUpCommand(last, f.state, f.context).repaint);
    EXPECT_EQ(f.state.scrollLine, 0x80u);
}

TEST(SearchDialog, AnEmptyTextClearsTheHitsAndTheLastSearch)
{
    SearchFixture f(0x1000);
    f.Show(0x200);
    SearchRequest last;
    last.searchLength = 2;
    last.searchBytes[0] = 'K';
    last.searchBytes[1] = 'X';
    f.state.patternLength = 2;
    f.state.pattern[0] = 'K';
    f.state.pattern[1] = 'X';

    CSearchDlg dialog = OpenSearchDialog(last);
    dialog.SetText("");
    ASSERT_EQ(dialog.OnOk(), DialogOk::Close);
    // An empty text clears both the remembered search and the view's pattern and repaints; the
    // down key afterwards has nothing to look for.
    EXPECT_TRUE(ApplySearchDialog(last, dialog, f.state, f.context).repaint);
    EXPECT_EQ(last.searchLength, 0u);
    EXPECT_EQ(f.state.patternLength, 0u);
    EXPECT_FALSE(SearchDownCommand(last, f.state, f.context).repaint);
}

}  // namespace
}  // namespace kx
