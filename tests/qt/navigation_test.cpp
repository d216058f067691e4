/*
 * Checks scrolling in the dump view and the process-selection dialog against fake services holding
 * five 32-bit targets, each with the same two regions. NavigationTest selects the target process
 * and shows a 700 by 400 frame. It opens the region at kBig so the vertical bar appears; its
 * helpers send wheel and key events straight to the view. ProcessDialogTest runs the selection
 * command with a callback acting on the open dialog, then returns the process the document ended
 * up with.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QScrollBar>
#include <QTreeWidget>
#include <QWheelEvent>
#include <memory>

#include "document/KestreluxDoc.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/MainFrameLogic.h"
#include "frame/qt/MainFrame.h"
#include "frame/qt/ProcessSelectDlg.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/FakeProcessServices.h"
#include "tree/qt/TreeMemory.h"

namespace kx {
namespace {

// kPid must be one of the targets added in SetUp; kBig is the start of each target's 0x3000-byte
// committed region.
constexpr ProcessId kPid = 41;
constexpr Address kBig = 0x100000;

class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto services = std::make_unique<test::FakeProcessServices>();
        services->addressBits = 32;
        for (const auto& [id, name] : {std::pair<ProcessId, const char*>{kPid, "target"},
                                       {300, "zeta"},
                                       {12, "sshd"},
                                       {13, "sleep"},
                                       {4000, "beta"}}) {
            // Every target gets a committed region at kBig and an executable image region at
            // 0x400000.
            test::AddTarget(*services, id, name,
                            {test::Committed(kBig, 0x3000),
                             test::Committed(0x400000, 0x1000, region::kExecuteRead, region::kTypeImage)});
        }
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
        ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
        frame_ = std::make_unique<CMainFrame>(doc_.get());
        frame_->InitialUpdate();
        frame_->resize(700, 400);
        frame_->show();
        QApplication::processEvents();
        view_ = frame_->ViewPane();
        frame_->ShowDumpAt(kBig);
        // The shown region must scroll, or the wheel and key tests below would have nothing to
        // move.
        ASSERT_TRUE(view_->State().vScroll.shown);
    }

    void Wheel(int dy, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPointF pos(50, 50);
        // The angle delta is in eighths of a degree, so 120 is one notch; a negative dy scrolls
        // toward higher addresses.
        QWheelEvent event(pos, view_->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, dy), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view_->viewport(), &event);
    }
    void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &press);
    }
    std::uint32_t V() const { return view_->State().scrollLine; }
    std::int32_t H() const { return view_->State().scrollX; }

    std::unique_ptr<CKestreluxDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
    CKestreluxView* view_ = nullptr;
};

TEST_F(NavigationTest, TheWheelScrollsThreeLinesANotchAndSidewaysWithShift)
{
    // Traced: -120 moves down 3 lines to 3, -240 moves 6 more to 9, and +120 moves back 3 to 6.
    // With Shift the wheel moves 30 columns sideways, capped at the bar's maximum, and leaves the
    // line alone.
    Wheel(-120);
    EXPECT_EQ(V(), 3u);
    EXPECT_EQ(view_->verticalScrollBar()->value(), 3) << "the bar follows";
    Wheel(-240);
    EXPECT_EQ(V(), 9u);
    Wheel(120);
    EXPECT_EQ(V(), 6u);
    if (view_->State().hScroll.shown) {
        Wheel(-120, Qt::ShiftModifier);
        EXPECT_EQ(V(), 6u);
        EXPECT_EQ(H(), std::min(30, view_->State().hScroll.max));
    }
}

TEST_F(NavigationTest, KeysMoveTheViewWhileItHasTheFocus)
{
    const std::int32_t last = view_->State().vScroll.max;
    // A page is the rows on screen less one, so the row at the edge stays in sight.
    const auto page = static_cast<std::uint32_t>(view_->State().visibleLines - 1);
    ASSERT_GT(page, 1u);
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        // Worked with 20 visible lines, so page 19: Down goes to 1, PageDown to 20, Up to 19,
        // PageUp to 0. Ctrl+End goes to the bar's maximum and Ctrl+Home back to 0.
        std::uint32_t line;
    } steps[] = {
        {Qt::Key_Down, Qt::NoModifier, 1},
        {Qt::Key_PageDown, Qt::NoModifier, 1 + page},
        {Qt::Key_Up, Qt::NoModifier, page},
        {Qt::Key_PageUp, Qt::NoModifier, 0},
        {Qt::Key_End, Qt::ControlModifier, static_cast<std::uint32_t>(last)},
        {Qt::Key_Home, Qt::ControlModifier, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        Key(view_, step.key, step.modifiers);
        EXPECT_EQ(V(), step.line);
        EXPECT_EQ(view_->verticalScrollBar()->value(), static_cast<int>(step.line));
    }
}

class ProcessDialogTest : public NavigationTest {
protected:
    static void ClickRow(QTreeWidget& list, int row)
    {
        test::Click(list.viewport(), list.visualItemRect(list.topLevelItem(row)).center());
    }
    // The handler shows the dialog, pumps events, runs the action and always answers Accepted.
    // After the command, the chosen id is read from the document's current source, not from the
    // dialog.
    [[nodiscard]] ProcessId Chosen(const std::function<void(CProcessSelectDlg&)>& act)
    {
        test::ModalScript script;
        int result = -1;
        script.OnDialog([&](QDialog& dialog) {
            auto& select = dynamic_cast<CProcessSelectDlg&>(dialog);
            dialog.show();
            QApplication::processEvents();
            act(select);
            // Either the action closed the dialog as OK does, or OK is pressed now.
            result = int(QDialog::Accepted);
            return result;
        });
        EXPECT_TRUE(frame_->IssueCommand(cmd::kProcessSelect));
        return doc_->CurrentSource().GetSelectedProcess();
    }
};

TEST_F(ProcessDialogTest, AfterTwoClicksOnDifferentRowsOkChoosesTheSecond)
{
    // Rows: target, zeta, sshd, sleep, beta. Neither click is on the last row, OK's default.
    EXPECT_EQ(Chosen([](CProcessSelectDlg& d) {
                  ClickRow(*d.List(), 2);
                  ClickRow(*d.List(), 1);
              }),
              300u);
    EXPECT_EQ(Chosen([](CProcessSelectDlg& d) {
                  ClickRow(*d.List(), 1);
                  ClickRow(*d.List(), 2);
              }),
              12u);
}

TEST_F(ProcessDialogTest, ADoubleClickOnARowChoosesItLikeOk)
{
    bool closed = false;
    const ProcessId chosen = Chosen([&](CProcessSelectDlg& d) {
        QTreeWidget& list = *d.List();
        test::DoubleClick(list.viewport(), list.visualItemRect(list.topLevelItem(1)).center());
        closed = !d.isVisible() && d.result() == QDialog::Accepted;
    });
    EXPECT_TRUE(closed) << "the double click closed the dialog as OK";
    EXPECT_EQ(chosen, 300u);
    // The tree's first node is renamed to the new process, in the form name(PID:id).
    EXPECT_EQ(frame_->TreePane()->Model().nodes.front().text, "zeta(PID:300)");
}

TEST_F(ProcessDialogTest, TypingLettersJumpsToTheNextMatchingName)
{
    // From row 0, "s" jumps to sshd and "l" extends the search to "sl", landing on sleep (13).
    EXPECT_EQ(Chosen([this](CProcessSelectDlg& d) {
                  ClickRow(*d.List(), 0);
                  Key(d.List(), Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
                  Key(d.List(), Qt::Key_L, Qt::NoModifier, QStringLiteral("l"));
              }),
              13u);
}

// Choosing another process empties the information pane, releases the dump buffer and hides the
// vertical bar. Opening kBig again reads a fresh buffer with no previous image, so no byte can
// compare as changed.
TEST_F(ProcessDialogTest, AnotherProcessEmptiesTheDumpViewAndItsDescription)
{
    ASSERT_FALSE(frame_->StatusPaneText(kPaneInformation).isEmpty());
    ASSERT_TRUE(doc_->CurrentSource().dump.current.Owns());
    EXPECT_EQ(Chosen([](CProcessSelectDlg& d) { ClickRow(*d.List(), 1); }), 300u);
    EXPECT_TRUE(frame_->StatusPaneText(kPaneInformation).isEmpty());
    EXPECT_FALSE(doc_->CurrentSource().dump.current.Owns());
    EXPECT_FALSE(view_->State().vScroll.shown) << "the view shows the empty window";
    // A click on the same region address in the new process reads it: nothing is marked red.
    frame_->ShowDumpAt(kBig);
    EXPECT_TRUE(doc_->CurrentSource().dump.current.Owns());
    EXPECT_FALSE(doc_->CurrentSource().dump.previous.Owns());
}

}  // namespace
}  // namespace kx
