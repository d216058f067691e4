// The live view without a window: which rows a tick reads, how a read ages the bytes and moves
// the images, the fade as colours of the paint list, when ticks pause, wait and stop.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "dumpview/ChangeAges.h"
#include "dumpview/DumpLayout.h"
#include "dumpview/DumpPaint.h"
#include "dumpview/DumpSearch.h"
#include "inspect/LiveView.h"

namespace kx {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

void SetImage(DumpImage& image, const Bytes& bytes)
{
    ASSERT_TRUE(image.Allocate(bytes.size()));
    std::memcpy(image.mutableData(), bytes.data(), bytes.size());
    image.SetLength(bytes.size());
}

Bytes Slice(const DumpImage& image, Address start, Address n)
{
    return Bytes(image.data() + start, image.data() + start + n);
}

TEST(LiveAges, AChangeFadesOverFiveReadsAndAnotherChangeBrightensItAgain)
{
    ChangeAges ages;
    Bytes shown(8, 0);
    Bytes next = shown;
    next[3] = 1;
    // read 1 changes byte 3; reads 2..7 change nothing; read 8 changes it again.
    const std::uint8_t expected[] = {1, 2, 3, 4, 5, 0, 0, 1};
    for (int read = 0; read < 8; ++read) {
        if (read == 7) next[3] = 2;
        EXPECT_EQ(ages.Apply(0, shown, next), read == 0 || read == 7 ? 1u : 0u) << read;
        EXPECT_EQ(ages.AgeAt(3), expected[read]) << "read " << read + 1;
        EXPECT_EQ(ages.AgeAt(2), 0) << read;
        shown = next;
    }
}

TEST(LiveAges, OnlyTheRowsReadKeepTheirAges)
{
    ChangeAges ages;
    Bytes before(32, 0);
    Bytes after = before;
    after[4] = 9;   // offset 104
    after[20] = 9;  // offset 120
    ages.Apply(100, before, after);
    ASSERT_EQ(ages.AgeAt(104), 1);
    ASSERT_EQ(ages.AgeAt(120), 1);
    // The view scrolled: offsets 116..147 are read, unchanged.
    const Bytes same(32, 0);
    ages.Apply(116, same, same);
    EXPECT_EQ(ages.Start(), 116u);
    EXPECT_EQ(ages.End(), 148u);
    EXPECT_EQ(ages.AgeAt(104), 0) << "no longer read: its age is gone";
    EXPECT_EQ(ages.AgeAt(120), 2) << "read again: it aged";
    EXPECT_FALSE(ages.Holds(115));
    EXPECT_FALSE(ages.Holds(148));
}

TEST(LiveAges, TheFadeGoesFromTheChangeRedToTheNormalColour)
{
    EXPECT_EQ(FadeColour(1), dump_colour::kChanged);
    EXPECT_EQ(FadeColour(0), dump_colour::kText);
    EXPECT_EQ(FadeColour(ChangeAges::kFadeReads + 1), dump_colour::kText);
    for (std::uint8_t age = 2; age <= ChangeAges::kFadeReads; ++age) {
        EXPECT_LT(FadeColour(age).r, FadeColour(age - 1).r) << int{age};
        EXPECT_GT(FadeColour(age).r, dump_colour::kText.r) << int{age};
    }
}

// The hex cell of offset k in the first rows of a paint at B = 16, all columns, V = 0.
Rgb HexCellColour(const PaintList& list, Address k, std::int32_t xHex = 66)
{
    const std::int32_t x = xHex + static_cast<std::int32_t>((200 * (k % 16)) / 12);
    const std::int32_t y = DumpRowY(static_cast<std::int64_t>(k / 16));
    Rgb colour{1, 2, 3};
    for (const TextOutput& o : list.outputs) {
        if (o.x == x && o.y == y && o.count == 2) colour = o.text;  // the last one drawn wins
    }
    return colour;
}

Rgb WordCellColour(const PaintList& list, Address k, std::int32_t xDword)
{
    const std::int32_t x = xDword + static_cast<std::int32_t>((800 * ((k % 16) / 4)) / 12);
    const std::int32_t y = DumpRowY(static_cast<std::int64_t>(k / 16));
    Rgb colour{1, 2, 3};
    for (const TextOutput& o : list.outputs) {
        if (o.x == x && o.y == y && o.count == 8) colour = o.text;
    }
    return colour;
}

TEST(LivePaint, EveryReadTheChangedCellFadesAndTheRestPaintsAsBefore)
{
    DumpBuffer dump;
    Bytes bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    SetImage(dump.current, bytes);
    ViewState view;
    view.visibleLines = 4;
    PaintInputs in;
    in.dump = &dump;
    in.visibleLines = view.visibleLines;
    LiveView live;
    in.ages = &live.Ages();
    const DumpGeometry g = ComputeDumpGeometry(view, 8);

    // Reads of offsets 0..127: byte 17 changes on the first, byte 18 on the third.
    std::vector<Rgb> seen17;
    std::vector<Rgb> seen18;
    for (int read = 0; read < 7; ++read) {
        Bytes next = Slice(dump.current, 0, 128);
        if (read == 0) next[17] ^= 0xFF;
        if (read == 2) next[18] ^= 0xFF;
        ASSERT_TRUE(live.Apply(dump, 0, next));
        const PaintList list = PaintDump(view, in);
        seen17.push_back(HexCellColour(list, 17));
        seen18.push_back(HexCellColour(list, 18));
        // The word cell of bytes 16..19 takes the youngest change among them.
        const Rgb word = WordCellColour(list, 17, g.xDword);
        EXPECT_EQ(word, read >= 2 ? seen18.back() : seen17.back()) << read;
        EXPECT_EQ(HexCellColour(list, 16), dump_colour::kText) << read;
    }
    const std::vector<Rgb> fade17{FadeColour(1), FadeColour(2), FadeColour(3), FadeColour(4),
                                  FadeColour(5), dump_colour::kText, dump_colour::kText};
    EXPECT_EQ(seen17, fade17);
    EXPECT_EQ(seen18[2], dump_colour::kChanged);
    EXPECT_EQ(seen18[6], FadeColour(5));
}

TEST(LivePaint, BytesOutsideTheRowsReadKeepTheComparisonOfTheImages)
{
    DumpBuffer dump;
    Bytes bytes(64, 0x11);
    SetImage(dump.current, bytes);
    bytes[40] = 0x22;  // changed in the last read of the whole window
    SetImage(dump.previous, bytes);
    LiveView live;
    ASSERT_TRUE(live.Apply(dump, 0, Slice(dump.current, 0, 16)));
    ViewState view;
    view.visibleLines = 10;
    PaintInputs in;
    in.dump = &dump;
    in.visibleLines = view.visibleLines;
    in.ages = &live.Ages();
    const PaintList list = PaintDump(view, in);
    EXPECT_EQ(HexCellColour(list, 40), dump_colour::kChanged);
    EXPECT_EQ(HexCellColour(list, 3), dump_colour::kText);
    // The blink tick colours the selected cell the same way.
    view.selectedOffset = 40;
    view.selectedAddress = 40;
    EXPECT_EQ(BlinkTick(view, in).cellColour, dump_colour::kChanged);
}

TEST(LiveApply, TheReadBeforeBecomesThePreviousImageSoChangeNavigationFindsTheLastChange)
{
    DumpBuffer dump;
    Bytes bytes(4096, 0);
    SetImage(dump.current, bytes);
    ASSERT_FALSE(dump.previous.Owns());
    LiveView live;
    // The first read: no previous image yet, one the size of the window is made.
    Bytes read = Slice(dump.current, 1024, 512);
    read[100] = 7;  // offset 1124
    ASSERT_TRUE(live.Apply(dump, 1024, read));
    ASSERT_EQ(dump.previous.length(), 4096u);
    EXPECT_EQ(live.LastChanged(), 1u);
    EXPECT_EQ(dump.current.data()[1124], 7);
    EXPECT_TRUE(dump.IsChanged(1124));
    EXPECT_FALSE(dump.IsChanged(1123));

    ViewState view;
    view.topOffset = 0;
    view.endOffset = 256;
    view.visibleLines = 16;
    view.vScroll.shown = true;
    view.vScroll.max = 4096 / 16;
    DumpContext context;
    context.dump = &dump;
    ScanResult found = FindChangeDown(view, context);
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.offset, 1124u);

    // The next read changes nothing: F4 compares with the read before and finds nothing there.
    ASSERT_TRUE(live.Apply(dump, 1024, Slice(dump.current, 1024, 512)));
    EXPECT_EQ(live.LastChanged(), 0u);
    EXPECT_FALSE(dump.IsChanged(1124));
    EXPECT_EQ(live.Ages().AgeAt(1124), 2);
}

TEST(LiveApply, AByteTheUsersLastReadShowedChangedGoesOnFadingFromThere)
{
    DumpBuffer dump;
    Bytes bytes(64, 0x11);
    SetImage(dump.current, bytes);
    bytes[5] = 0x22;  // the read before the user's last one: byte 5 is red now
    bytes[40] = 0x22;
    SetImage(dump.previous, bytes);
    LiveView live;
    ASSERT_TRUE(live.Apply(dump, 0, Slice(dump.current, 0, 16)));
    EXPECT_EQ(live.Ages().AgeAt(5), 2);
    EXPECT_EQ(live.Ages().AgeAt(6), 0);
    ASSERT_TRUE(live.Apply(dump, 0, Slice(dump.current, 0, 48)));
    EXPECT_EQ(live.Ages().AgeAt(5), 3) << "held: it ages from its own count";
    EXPECT_EQ(live.Ages().AgeAt(40), 2) << "read for the first time: it starts from the images' red";
}

TEST(LiveApply, ALargeWindowsPreviousImageIsCopiedAStepARead)
{
    DumpBuffer dump;
    const Address step = LiveView::kPreviousStep;
    const Address n = 2 * step + 5;
    ASSERT_TRUE(dump.current.Allocate(n));
    for (Address i = 0; i < n; i += 4096) dump.current.mutableData()[i] = static_cast<std::uint8_t>(i >> 12);
    dump.current.SetLength(n);
    LiveView live;
    const Address rows = step + step / 2;  // live rows past the first step
    for (int read = 1; read <= 3; ++read) {
        SCOPED_TRACE(read);
        Bytes next = Slice(dump.current, rows, 256);
        next[0] ^= 0xFF;
        ASSERT_TRUE(live.Apply(dump, rows, next));
        EXPECT_EQ(dump.previous.length(), std::min<Address>(n, read * step));
        EXPECT_EQ(live.Ages().AgeAt(rows), 1);
        // The change commands see it once the copy has reached it.
        EXPECT_EQ(dump.IsChanged(rows), read >= 2);
    }
    // What the copy took is the window as it was shown: no byte of it counts as changed but
    // the last read's.
    EXPECT_EQ(dump.previous.length(), n);
    for (Address i = 0; i < n; i += 4096) ASSERT_EQ(dump.IsChanged(i), i == rows) << i;
    EXPECT_FALSE(dump.IsChanged(n - 1));
}

TEST(LiveApply, ARangeTheImagesDoNotHoldChangesNothing)
{
    DumpBuffer dump;
    SetImage(dump.current, Bytes(100, 5));
    LiveView live;
    const Bytes read(20, 6);
    EXPECT_FALSE(live.Apply(dump, 90, read));
    EXPECT_FALSE(live.Apply(dump, 101, Bytes{}));
    EXPECT_EQ(dump.current.data()[95], 5);
    EXPECT_FALSE(dump.previous.Owns());
    EXPECT_EQ(live.Ages().End(), 0u);
    DumpBuffer empty;
    EXPECT_FALSE(live.Apply(empty, 0, read));
}

TEST(LiveRead, ATickReadsTheRowsOnScreenAndAtMostOneScreenAround)
{
    struct Case {
        Address top, end;
        std::int32_t visibleLines;
        std::uint32_t b;
        Address window;
        LiveRange expected;
    };
    const Case cases[] = {
        {0, 640, 40, 16, 64 << 20, {0, 640 + 320}},               // at the top: only below
        {16000, 16640, 40, 16, 64 << 20, {16000 - 320, 640 + 640}},  // half a screen each side
        {(64 << 20) - 320, 64 << 20, 40, 16, 64 << 20, {(64 << 20) - 640, 640}},  // at the end
        {0, 100, 40, 16, 100, {0, 100}},                           // a window smaller than a screen
        {48, 48 + 33 * 8, 33, 8, 1 << 20, {0, 48 + 33 * 8 + 16 * 8}},  // 16 rows of margin, cut at 0
        {0, 0, 40, 16, 4096, {0, 0}},                             // nothing drawn
        {4096, 8192, 40, 16, 4096, {0, 0}},                       // a paint of a larger window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.top << ".." << c.end << " rows " << c.visibleLines << " B " << c.b);
        ViewState view;
        view.topOffset = c.top;
        view.endOffset = c.end;
        view.visibleLines = c.visibleLines;
        view.bytesPerLine = c.b;
        const LiveRange range = PlanLiveRead(view, c.window);
        EXPECT_EQ(range, c.expected);
        // Never more than the rows on screen plus one screen.
        EXPECT_LE(range.length, (c.end - c.top) + static_cast<Address>(c.visibleLines) * c.b);
    }
}

TEST(LiveSchedule, TheIntervalIsCheckedAtItsBounds)
{
    EXPECT_EQ(ParseLiveInterval("250"), 250ms);
    EXPECT_EQ(ParseLiveInterval(" 1000 "), 1000ms);
    EXPECT_EQ(ParseLiveInterval("10000"), 10000ms);
    EXPECT_FALSE(ParseLiveInterval("249"));
    EXPECT_FALSE(ParseLiveInterval("10001"));
    EXPECT_FALSE(ParseLiveInterval("-500"));
    EXPECT_FALSE(ParseLiveInterval("1s"));
    EXPECT_FALSE(ParseLiveInterval(""));
    EXPECT_FALSE(ParseLiveInterval("99999999999999999999999"));
}

TEST(LiveSchedule, WholeRegionReadsLeaveTheLinkIdleMostOfTheTime)
{
    struct Case {
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::duration read;
        bool whole;
        std::chrono::milliseconds delay;
    };
    const Case cases[] = {
        {1000ms, 2ms, false, 998ms},
        {1000ms, 2ms, true, 998ms},
        {1000ms, 300ms, true, 1200ms},  // four times the read
        {1000ms, 300ms, false, 700ms},
        {250ms, 1500ms, false, 0ms},    // a read longer than the interval: straight on
        {250ms, 1500ms, true, 6000ms},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextTickDelay(c.interval, c.read, c.whole), c.delay)
            << c.interval.count() << " " << c.whole << " " << c.read.count();
    }
}

TEST(LiveSchedule, ATickReadsOnlyWhenNothingElseHoldsTheWindow)
{
    const LiveConditions running{true, true, true, false, false, false, false};
    EXPECT_EQ(DecideTick(running), TickAction::Read);
    struct Case {
        LiveConditions c;
        TickAction expected;
    };
    auto with = [&](auto change) {
        LiveConditions c = running;
        change(c);
        return c;
    };
    const Case cases[] = {
        {with([](LiveConditions& c) { c.on = false; }), TickAction::Idle},
        {with([](LiveConditions& c) { c.windowHeld = false; }), TickAction::Idle},
        {with([](LiveConditions& c) { c.sourceUsable = false; }), TickAction::Idle},
        {with([](LiveConditions& c) { c.dialogOpen = true; }), TickAction::Pause},
        {with([](LiveConditions& c) { c.minimised = true; }), TickAction::Pause},
        {with([](LiveConditions& c) { c.remoteWait = true; }), TickAction::Pause},
        {with([](LiveConditions& c) { c.readRunning = true; }), TickAction::Pause},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(DecideTick(cases[i].c), cases[i].expected) << i;
    EXPECT_EQ(StopAfterRead(true, false), LiveStop::None);
    EXPECT_EQ(StopAfterRead(false, true), LiveStop::RegionGone);
    EXPECT_EQ(StopAfterRead(false, false), LiveStop::ProcessEnded);
}

TEST(LiveApply, MemoryForAgesFollowsTheRowsReadNotTheWindow)
{
    DumpBuffer dump;
    const Address window = Address{16} << 20;
    ASSERT_TRUE(dump.current.Allocate(window));
    std::memset(dump.current.mutableData(), 0, window);
    dump.current.SetLength(window);
    ViewState view;
    view.visibleLines = 40;
    LiveView live;
    for (Address top = 0; top < window; top += window / 8) {
        view.topOffset = top;
        view.endOffset = std::min(window, top + 640);
        const LiveRange range = PlanLiveRead(view, window);
        ASSERT_TRUE(live.Apply(dump, range.start, Slice(dump.current, range.start, range.length)));
    }
    EXPECT_LE(live.Ages().HeldBytes(), 4 * 1280u);
}

}  // namespace
}  // namespace kx
