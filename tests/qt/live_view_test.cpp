// The live view in the desktop program, on the fixture: ticks read the rows on screen, a changed
// byte fades over five reads in the paint list, change navigation finds what the last read
// changed, ticks pause while something else holds the window, and the view stops once, saying
// why, when its region or its process goes. Here and through a link.

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <vector>

#include "dumpview/ChangeAges.h"
#include "dumpview/DumpLayout.h"
#include "dumpview/DumpPaint.h"
#include "dumpview/DumpScroll.h"
#include "fixture/FixturePattern.h"
#include "frame/CommandTable.h"
#include "inspect/InspectStrings.h"
#include "inspect/qt/InspectFeatures.h"
#include "inspect/qt/InspectorDock.h"
#include "inspect/qt/LiveController.h"
#include "inspect/qt/LiveIntervalDlg.h"
#include "tests/qt/AppFixtureTest.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/ServedHere.h"

namespace kx {
namespace {

using namespace std::chrono_literals;

// The colour of an offset's hex cell in the view's last paint; {1,2,3} when it was not drawn.
Rgb HexColour(const CKestreluxView& view, int digits, Address offset)
{
    // The offset is shifted by shiftBytes, split into row and column by bytesPerLine, and moved up
    // by scrollLine. Worked example: with shift 0, 16 bytes a line and scroll 0, offset 0x21 gives
    // row 2, column 1.
    const ViewState& state = view.State();
    const DumpGeometry g = ComputeDumpGeometry(state, digits);
    const Address q = offset + state.shiftBytes;
    // Signed, because an offset above the scrolled top gives a negative row.
    const auto row = static_cast<std::int64_t>(q / state.bytesPerLine) - state.scrollLine;
    const std::int32_t x = g.HexCellX(static_cast<std::uint32_t>(q % state.bytesPerLine));
    Rgb colour{1, 2, 3};
    // Looks for the two-character text drawn at that cell's x and row y; when several outputs
    // match, the last one wins.
    for (const TextOutput& o : view.LastPaint().outputs) {
        if (o.x == x && o.y == DumpRowY(row) && o.count == 2) colour = o.text;
    }
    return colour;
}

// Each test here starts from the app fixture with the live controller in hand. Every message box's
// id is recorded and answered with OK.
class LiveViewTest : public test::AppFixtureTest {
protected:
    void SetUp() override
    {
        AppFixtureTest::SetUp();
        // The 10 s interval keeps the controller's own timer from firing during a test, so only
        // explicit Tick() calls read.
        live_ = frame_->Inspect()->Live();
        // Ticks come from the test, read by read; the timer's own would come ten seconds later.
        live_->SetInterval(10s);
        script_.OnMessage([this](const MessageBoxText& message) {
            messages_.push_back(message.textId);
            return int(QMessageBox::Ok);
        });
    }

    // Turns the view on and lets its first tick (the one that comes at once) run.
    void TurnOn()
    {
        ASSERT_TRUE(frame_->IssueCommand(cmd::kLiveUpdate));
        ASSERT_TRUE(live_->On());
        // Five event-loop passes let the immediate first tick that the command queues actually
        // run.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }

    Rgb Colour(Address offset) const { return HexColour(*view_, doc_->CurrentSource().AddressDigits(), offset); }

    CLiveController* live_ = nullptr;
    test::ModalScript script_;
    std::vector<int> messages_;
};

// The byte is set before the first loop tick, so that read finds the change as age 1. Ages 1 to 5
// then fade step by step, and reads six and seven show plain text. The neighbouring byte 0x22
// never changes colour.
TEST_F(LiveViewTest, AChangedByteIsRedOnTheReadThatChangedItAndFadesOverFiveReads)
{
    const Address rw = fixture_.Layout().rw;
    ShowRegion(rw);
    EXPECT_FALSE(frame_->CommandActions(cmd::kLiveUpdate).front()->isChecked()) << "off by default";
    TurnOn();
    EXPECT_TRUE(frame_->CommandActions(cmd::kLiveUpdate).front()->isChecked());
    ASSERT_TRUE(fixture_.Set(rw + 0x21, 0x5A));
    std::vector<Rgb> seen;
    for (int read = 0; read < 7; ++read) {
        ASSERT_EQ(live_->Tick(), TickAction::Read);
        seen.push_back(Colour(0x21));
        EXPECT_EQ(Colour(0x22), dump_colour::kText) << read;
    }
    const std::vector<Rgb> fade{FadeColour(1), FadeColour(2), FadeColour(3), FadeColour(4),
                                FadeColour(5), dump_colour::kText, dump_colour::kText};
    EXPECT_EQ(seen, fade);
    EXPECT_EQ(doc_->CurrentSource().dump.current.data()[0x21], 0x5A);

    // Turned off, the classic colours are back: the byte compares the last two reads.
    ASSERT_TRUE(frame_->IssueCommand(cmd::kLiveUpdate));
    EXPECT_FALSE(live_->On());
    EXPECT_EQ(live_->PaintAges(), nullptr);
}

// A uint8 value of 0 is written at offset 0x50 through the inspector. The write is repainted at
// once in kChanged, and the next live read shows it as age 2. This means the write itself counted
// as the first read.
TEST_F(LiveViewTest, AValueWrittenFromTheInspectorIsRedAndFadesOnTheNextReads)
{
    const Address rw = fixture_.Layout().rw;
    ShowRegion(rw);
    TurnOn();
    ViewState& state = view_->State();
    state.selectedOffset = 0x50;
    state.selectedAddress = rw + 0x50;
    CInspectorDock* dock = frame_->Inspect()->Dock();
    dock->show();
    dock->Refresh();
    ASSERT_TRUE(dock->CommitEdit(dock->RowOf("uint8"), QStringLiteral("0")));
    EXPECT_EQ(Colour(0x50), dump_colour::kChanged) << "the window read again shows the write";
    ASSERT_EQ(live_->Tick(), TickAction::Read);
    EXPECT_EQ(Colour(0x50), FadeColour(2)) << "and the live view goes on from there";
    ASSERT_EQ(live_->Tick(), TickAction::Read);
    EXPECT_EQ(Colour(0x50), FadeColour(3));
}

TEST_F(LiveViewTest, ChangeNavigationFindsWhatTheLastReadChangedBelowTheScreen)
{
    const Address rw = fixture_.Layout().rw;
    ShowRegion(rw);
    TurnOn();
    // One read first so that the previous image covers all three pages, the screen plus its
    // margins.
    ASSERT_EQ(live_->Tick(), TickAction::Read);  // the previous image is whole now (three pages)
    const Address end = view_->State().endOffset;
    // Two lines plus five bytes past the screen's end. For example, endOffset 0x200 with 16 bytes
    // a line gives 0x225.
    const Address below = end + 2 * view_->State().bytesPerLine + 5;  // inside the margin read
    // Adding 1 to the fixture's pattern byte guarantees a different value, wrapping from 0xFF to
    // 0x00.
    ASSERT_TRUE(fixture_.Set(rw + below, static_cast<std::uint8_t>(fixture::ReadWriteByte(below) + 1)));
    ASSERT_EQ(live_->Tick(), TickAction::Read);
    ASSERT_TRUE(frame_->IssueCommand(cmd::kChangeDown));
    const ViewState& state = view_->State();
    // The view scrolls so that the top line is the one holding the change, rounded down to a line
    // start: 0x225 becomes 0x220.
    EXPECT_EQ(state.topOffset, below / state.bytesPerLine * state.bytesPerLine);
    // The next read changes nothing there: F4 compares with the read before.
    ASSERT_EQ(live_->Tick(), TickAction::Read);
    EXPECT_FALSE(doc_->CurrentSource().dump.IsChanged(below));
}

// Each pause source is checked with a tick: a modal dialog, a remote wait, and a minimised window.
// The minimised case is asserted only if the window manager actually minimised the window.
TEST_F(LiveViewTest, TicksPauseWhileADialogIsOpenTheWindowIsMinimisedOrTheUserWaits)
{
    ShowRegion(fixture_.Layout().rw);
    TurnOn();
    QDialog dialog(frame_);
    dialog.setModal(true);
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(live_->Tick(), TickAction::Pause);
    dialog.hide();
    QApplication::processEvents();
    EXPECT_EQ(live_->Tick(), TickAction::Read);
    frame_->OnRemoteWait(true);
    EXPECT_EQ(live_->Tick(), TickAction::Pause);
    frame_->OnRemoteWait(false);
    frame_->showMinimized();
    QApplication::processEvents();
    if (frame_->isMinimized()) {
        EXPECT_EQ(live_->Tick(), TickAction::Pause);
    }
    frame_->showNormal();
    QApplication::processEvents();
    EXPECT_EQ(live_->Tick(), TickAction::Read);
    // After the pauses, a delay must still be pending, so ticking resumes by itself.
    EXPECT_GT(live_->PendingDelay(), 0ms) << "a paused tick comes again";
}

TEST_F(LiveViewTest, ItStopsOnceSayingSoWhenTheRegionGoes)
{
    // An 8192-byte region that the fixture can unmap while it is shown.
    const Address big = fixture_.Big(8192);
    ASSERT_NE(big, 0u);
    ShowRegion(big);
    TurnOn();
    ASSERT_EQ(live_->Tick(), TickAction::Read);
    ASSERT_TRUE(fixture_.Unmap(big));
    // The tick's result is ignored; what matters is the single kLiveRegionGone message and that
    // live update is off.
    static_cast<void>(live_->Tick());
    EXPECT_EQ(messages_, std::vector<int>{inspect_sid::kLiveRegionGone});
    EXPECT_FALSE(live_->On());
    EXPECT_FALSE(frame_->CommandActions(cmd::kLiveUpdate).front()->isChecked());
    // Once stopped, further ticks are Idle and raise no second message.
    EXPECT_EQ(live_->Tick(), TickAction::Idle);
    EXPECT_EQ(messages_.size(), 1u) << "once";
}

TEST_F(LiveViewTest, ItStopsOnceSayingSoWhenTheProcessEnds)
{
    ShowRegion(fixture_.Layout().rw);
    TurnOn();
    ASSERT_TRUE(fixture_.Exit());
    static_cast<void>(live_->Tick());
    EXPECT_EQ(messages_, std::vector<int>{inspect_sid::kLiveProcessEnded});
    EXPECT_FALSE(live_->On());
}

// The Shift+F5 key is bound to live update. The dialog opens with "10000", the 10 s set in SetUp.
// Typing 249 is refused with kInvalidInput and the dialog stays open; 250 is then accepted and
// becomes the interval.
TEST_F(LiveViewTest, TheIntervalDialogTakesMillisecondsInRange)
{
    EXPECT_TRUE(frame_->CommandAction(cmd::kLiveUpdate)->shortcuts().contains(QKeySequence(Qt::SHIFT | Qt::Key_F5)));
    std::vector<QString> typed{QStringLiteral("249"), QStringLiteral("250")};
    script_.OnDialog([&](QDialog& dialog) {
        auto& interval = dynamic_cast<CLiveIntervalDlgWidget&>(dialog);
        EXPECT_EQ(interval.Edit()->text(), QStringLiteral("10000"));
        for (const QString& text : typed) {
            interval.Edit()->setText(text);
            interval.accept();
            // The loop stops at the first accepted text, so 250 is tried only after 249 was
            // refused.
            if (interval.result() == QDialog::Accepted) break;
        }
        return interval.result();
    });
    ASSERT_TRUE(frame_->IssueCommand(cmd::kLiveInterval));
    EXPECT_EQ(messages_, std::vector<int>{sid::kInvalidInput}) << "249 is refused and the dialog stays";
    EXPECT_EQ(live_->Interval(), 250ms);
}

// The parameter decides whether the local server offers ranged reads. SetUp starts that server and
// builds an app that connects to its port, retrying every 20 ms. It waits until the link is up and
// wide, then selects the fixture process over the link.
class LinkedLiveView : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture_.Ready()) << fixture_.Error();
        served_ = std::make_unique<test::ServedHere>(GetParam());
        ASSERT_TRUE(served_->Started());
        DocLinkOptions viewing;
        viewing.connectPort = served_->Port();
        viewing.remoteTimings.tryPeriod = 20ms;
        app_ = std::make_unique<CKestreluxApp>(viewing);
        ASSERT_TRUE(app_->InitInstance());
        frame_ = app_->MainFrame();
        doc_ = app_->Document();
        live_ = frame_->Inspect()->Live();
        live_->SetInterval(10s);
        script_.OnMessage([](const MessageBoxText&) { return int(QMessageBox::Ok); });
        ASSERT_EQ(doc_->ConnectLink("127.0.0.1"), 1);
        doc_->UseRemoteSource(true);
        // Up to 500 passes of up to 10 ms each, for both the link and the wide protocol.
        for (int i = 0; i < 500 && !(doc_->GetLinkStatus() == LinkUp && doc_->RemoteSource().IsWide()); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_TRUE(doc_->RemoteSource().IsWide());
        // Confirms that the peer's ranged-read flag matches the parameter, so each instantiation
        // really tests its own kind of peer.
        ASSERT_EQ(doc_->RemoteSource().PeerHas(peer_flag::kRangedRead), GetParam());
        ASSERT_EQ(doc_->SelectOrRefreshProcess(fixture_.Pid()), 1);
    }
    // The app is released before the server, so the client side is torn down first.
    void TearDown() override
    {
        app_.reset();
        served_.reset();
    }

    test::FixtureProcess fixture_;
    std::unique_ptr<test::ServedHere> served_;
    std::unique_ptr<CKestreluxApp> app_;
    CMainFrame* frame_ = nullptr;
    CKestreluxDoc* doc_ = nullptr;
    CLiveController* live_ = nullptr;
    test::ModalScript script_;
};

// The first remote read completes on a worker thread, so the test waits up to 10 s for ages to
// appear. Each of three ticks then waits for its remote read to finish and pumps events before
// sampling. The colours fade through ages 1, 2 and 3 as they do locally.
TEST_P(LinkedLiveView, ThePeersBytesAreReadOffTheWindowsThreadAndFade)
{
    const Address rw = fixture_.Layout().rw;
    frame_->ShowDumpAt(rw);
    ASSERT_EQ(doc_->DumpAddress(), rw);
    QApplication::processEvents();
    ASSERT_TRUE(frame_->IssueCommand(cmd::kLiveUpdate));
    // The first tick comes at once, from the timer; its read comes back on the worker.
    QElapsedTimer waited;
    waited.start();
    while (live_->Engine().Ages().End() == 0 && waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_GT(live_->Engine().Ages().End(), 0u);
    ASSERT_TRUE(fixture_.Set(rw + 0x13, 0x77));
    const int digits = doc_->CurrentSource().AddressDigits();
    std::vector<Rgb> seen;
    for (int read = 0; read < 3; ++read) {
        ASSERT_EQ(live_->Tick(), TickAction::Read);
        ASSERT_TRUE(live_->FinishRemoteRead(10s));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        seen.push_back(HexColour(*frame_->ViewPane(), digits, 0x13));
    }
    EXPECT_EQ(seen, (std::vector<Rgb>{FadeColour(1), FadeColour(2), FadeColour(3)}));
    EXPECT_EQ(doc_->CurrentSource().dump.current.data()[0x13], 0x77);
    // A peer that sends whole regions is left idle most of the time.
    if (!GetParam()) {
        EXPECT_GE(live_->PendingDelay(), 1ms);
    }
}

// Names the two instances Ranged and WholeRegions after the bool parameter.
INSTANTIATE_TEST_SUITE_P(RangedAndWholeRegions, LinkedLiveView, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Ranged" : "WholeRegions"; });

}  // namespace
}  // namespace kx
