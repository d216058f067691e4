/*
 * Drives a main frame and its dump view over a fake process to check scrolling, selection and
 * painting. The vertical bar takes its range from the view state and maps each slider action to a
 * scroll line; a refresh keeps the line while a new address resets it. A narrow client gains a
 * horizontal bar that shifts the paint, and clicks and very low clients select or paint only what
 * is visible. SetUp builds the fake services, document and frame in that order and opens the dump
 * at kBig. Tests then trigger Qt actions and read the view's State(), LastPaint() and
 * LastCursorCell() records.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSplitter>
#include <algorithm>
#include <memory>

#include "document/KestreluxDoc.h"
#include "dumpview/DumpLayout.h"
#include "dumpview/DumpScroll.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/qt/MainFrame.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/FakeProcessServices.h"

namespace kx {
namespace {

constexpr ProcessId kPid = 41;
constexpr Address kBig = 0x100000;
// Size of the region the dump opens on; at 16 bytes a line it spans 0x3000 / 16 = 768 lines, and
// the view counts one line more.
constexpr Address kBigSize = 0x3000;
// A second committed region, used to show that a new address resets the scroll.
constexpr Address kOther = 0x200000;

class ViewScrollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto services = std::make_unique<test::FakeProcessServices>();
        services->addressBits = 32;
        auto& process = services->AddProcess(kPid, "target");
        // Three committed regions: the dump's region, a page at kOther, and an executable image
        // page at 0x400000 that the module below covers exactly.
        process.regions = {test::Committed(kBig, kBigSize), test::Committed(kOther, 0x1000),
                           test::Committed(0x400000, 0x1000, region::kExecuteRead, region::kTypeImage)};
        test::FakeModule exe;
        exe.handle = exe.start = 0x400000;
        exe.size = 0x1000;
        exe.path = "/bin/target";
        process.modules = {exe};
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body.
        ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
        frame_ = std::make_unique<CMainFrame>(doc_.get());
        frame_->InitialUpdate();
        frame_->show();
        // Lets Qt deliver the show and layout events so the viewport has its real size before any
        // test measures it.
        QApplication::processEvents();
        // Non-owning pointer taken from the frame, used only while frame_ is alive.
        view_ = frame_->ViewPane();
        frame_->ShowDumpAt(kBig);
        ASSERT_EQ(doc_->DumpAddress(), kBig);
    }

    std::uint32_t V() const { return view_->State().scrollLine; }
    // Horizontal offset, in the same units as the x positions of painted text.
    std::int32_t H() const { return view_->State().scrollX; }

    std::unique_ptr<CKestreluxDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
    CKestreluxView* view_ = nullptr;
};

TEST_F(ViewScrollTest, VerticalBarShowsTheEnginesRangeAndMapsItsActions)
{
    QScrollBar* bar = view_->verticalScrollBar();
    const ViewState& state = view_->State();
    EXPECT_EQ(state.lineCount, kBigSize / 16 + 1);
    ASSERT_TRUE(state.vScroll.shown);
    EXPECT_EQ(view_->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Maximum is lineCount - visibleLines, so at the bottom the last page of lines fills the
    // client.
    EXPECT_EQ(bar->maximum(), static_cast<int>(state.lineCount) - state.visibleLines);
    EXPECT_EQ(state.visibleLines, VisibleLinesFor(view_->viewport()->height()));

    // One slider action, the thumb position to set first (read only for SliderMove), and the
    // scroll line expected after it.
    struct Step {
        QAbstractSlider::SliderAction action;
        int track;
        std::uint32_t line;
    };
    const Step steps[] = {
        {QAbstractSlider::SliderSingleStepSub, 0, 0},  // line up at 0 does nothing
        {QAbstractSlider::SliderPageStepAdd, 0, 10},   // a page is 10 lines
        {QAbstractSlider::SliderSingleStepSub, 0, 9}, {QAbstractSlider::SliderSingleStepAdd, 0, 10},
        {QAbstractSlider::SliderMove, 100, 100},     // thumb track
        {QAbstractSlider::SliderToMaximum, 0, 100},  // no such request: no change
        {QAbstractSlider::SliderPageStepSub, 0, 90},
    };
    // Steps run in order, each from the line the previous one left, so 9 follows 10 and 90 follows
    // 100.
    for (const Step& step : steps) {
        // triggerAction(SliderMove) acts on the slider position already set, so the position is
        // placed first.
        if (step.action == QAbstractSlider::SliderMove) bar->setSliderPosition(step.track);
        bar->triggerAction(step.action);
        EXPECT_EQ(V(), step.line) << step.action;
        EXPECT_EQ(bar->value(), static_cast<int>(step.line)) << step.action;
        // The repaint started at that line.
        EXPECT_EQ(view_->State().topOffset, Address{step.line} * 16) << step.action;
    }
}

TEST_F(ViewScrollTest, RefreshKeepsTheLineAndANewAddressReturnsToTheTop)
{
    QScrollBar* bar = view_->verticalScrollBar();
    bar->setSliderPosition(50);
    bar->triggerAction(QAbstractSlider::SliderMove);
    ASSERT_EQ(V(), 50u);
    // Reloading the same address keeps the line and the paint's top offset at 50 * 16 = 800.
    frame_->ReloadDumpAt(kBig);
    EXPECT_EQ(V(), 50u);
    EXPECT_EQ(view_->State().topOffset, Address{50} * 16);
    // Showing a different address resets the engine line, the bar value and the top offset to 0.
    frame_->ShowDumpAt(kOther);
    EXPECT_EQ(V(), 0u);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(view_->State().topOffset, 0u);
}

TEST_F(ViewScrollTest, NarrowClientShowsTheHorizontalBarAndShiftsThePaint)
{
    frame_->resize(600, frame_->height());
    QApplication::processEvents();
    // The bar's range is the part of the dump's full width that the viewport cannot show.
    const DumpGeometry g = ComputeDumpGeometry(view_->State(), 8);
    const ViewState& state = view_->State();
    ASSERT_TRUE(state.hScroll.shown);
    EXPECT_EQ(state.hScroll.max, g.width - view_->viewport()->width());
    EXPECT_EQ(view_->horizontalScrollBar()->maximum(), state.hScroll.max);

    // One horizontal page step moves the offset by 10, and the first text output is painted 10 to
    // the left.
    view_->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(H(), 10);
    ASSERT_FALSE(view_->LastPaint().outputs.empty());
    EXPECT_EQ(view_->LastPaint().outputs.front().x, -10);  // "Address" at x = -h

    // At 1400 the whole width fits, so the bar is hidden and its policy switched off.
    frame_->resize(1400, frame_->height());
    QApplication::processEvents();
    EXPECT_FALSE(view_->State().hScroll.shown);
    EXPECT_EQ(view_->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(ViewScrollTest, BlinkCellLeftUndrawnIsNotDrawnAfterAResizeMovedTheView)
{
    // The tick's cell lies right of a narrow client, so its paint never comes; a resize that hides
    // the bar moves h back to 0, and the next paint must not put that cell where it no longer is.
    frame_->resize(260, frame_->height());
    QApplication::processEvents();
    ASSERT_TRUE(view_->State().hScroll.shown);
    view_->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    ASSERT_EQ(H(), 10);
    const DumpGeometry g = ComputeDumpGeometry(view_->State(), 8);
    ViewState& state = view_->State();
    // Cursor on byte 15 of the first line; a zero blink counter makes the next tick draw the cell.
    state.selectedOffset = 15;
    state.selectedAddress = kBig + 15;
    state.blinkCounter = 0;
    view_->BlinkCursor();
    // The recorded cell lies at the hex cell's x minus the offset, past the viewport's right edge.
    ASSERT_TRUE(view_->LastCursorCell().draw);
    ASSERT_EQ(view_->LastCursorCell().x, g.HexCellX(15) - 10);
    ASSERT_GT(view_->LastCursorCell().x, view_->viewport()->width());

    // Resizing the view itself hides the bar and brings the offset back to 0.
    view_->resize(1400, view_->height());
    ASSERT_FALSE(view_->State().hScroll.shown);
    ASSERT_EQ(H(), 0);
    // Two grabs in a row must match, so the paint after the resize does not draw the cell at its
    // old x.
    const QImage first = view_->viewport()->grab().toImage();
    const QImage again = view_->viewport()->grab().toImage();
    EXPECT_TRUE(first == again);
}

TEST_F(ViewScrollTest, LeftClickSelectsTheByteUnderThePointerOnly)
{
    const DumpGeometry g = ComputeDumpGeometry(view_->State(), 8);
    struct Case {
        QPoint point;
        bool selects;
        Address offset;
    };
    // Row 2, cell 15 selects 2 * 16 + 15 = 47; a point left of the hex cells or in the header row
    // selects nothing; the last case selects byte 0.
    const Case cases[] = {
        {{g.HexCellX(15) + 2, DumpRowY(2) + 2}, true, 2 * 16 + 15},
        {{g.xHex - 1, DumpRowY(2) + 2}, false, 0},  // the address column
        {{g.HexCellX(3) + 2, 5}, false, 0},         // the header row
        {{g.HexCellX(0) + 1, DumpRowY(0) + 1}, true, 0},
    };
    // Clicks that do not select leave the earlier selection, so the expectation carries over
    // between cases.
    Address expected = view_->State().selectedOffset;
    for (const Case& c : cases) {
        test::Click(view_->viewport(), c.point);
        if (c.selects) expected = c.offset;
        EXPECT_EQ(view_->State().selectedOffset, expected) << c.point.x() << ',' << c.point.y();
    }
    // The last case selected offset 0, so the selected address is the dump's base.
    EXPECT_EQ(view_->State().selectedAddress, kBig);
}

TEST_F(ViewScrollTest, ClientLowerThanOneRowPaintsOnlyWhatCanBeSeen)
{
    // Such a client has no row limit (visibleLines -1); the paint must still not build every line.
    view_->setFixedHeight(view_->height() - view_->viewport()->height() + 8);
    // The assertions require a viewport under 12 pixels high, which leaves the view with no row
    // limit.
    QApplication::processEvents();
    const int clientHeight = view_->viewport()->height();
    ASSERT_LT(clientHeight, 12);
    ASSERT_EQ(view_->State().visibleLines, -1);
    view_->RepaintView();
    ASSERT_FALSE(view_->LastPaint().outputs.empty());
    const auto& outputs = view_->LastPaint().outputs;
    // No text may start at or below the client's bottom edge.
    EXPECT_EQ(std::count_if(outputs.begin(), outputs.end(), [&](const TextOutput& o) { return o.y >= clientHeight; }),
              0);
}

}  // namespace
}  // namespace kx
