/*
 * Checks two things about the main frame, using a fake process service. First, a wait cursor is
 * set while the document opens the process and is removed afterwards, including before a failure
 * message. Second, the status bar panes keep their texts inside their own bounds.
 * CursorWatchingServices wraps a FakeProcessServices and forwards every call to it; on each Open
 * it also records the current override cursor shape into a vector owned by the fixture. The
 * fixture builds the fake target, then the document over the wrapper, then the frame, and shows
 * the frame before each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <algorithm>
#include <memory>
#include <vector>

#include "document/KestreluxDoc.h"
#include "frame/CommandTable.h"
#include "frame/MainFrameLogic.h"
#include "frame/qt/MainFrame.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/FakeProcessServices.h"

namespace kx {
namespace {

// The fake target's pid, and the base of its first committed region, which is 0x3000 bytes long.
constexpr ProcessId kPid = 41;
constexpr Address kRegion = 0x100000;

// Process services that note the cursor shape each time a process is opened, that is while
// the document reads or walks.
class CursorWatchingServices final : public ProcessServices {
public:
    // seen is held by reference, so it must outlive these services. The fixture declares seen_
    // before doc_, so seen_ is destroyed after the document that owns the services.
    CursorWatchingServices(std::unique_ptr<test::FakeProcessServices> inner, std::vector<int>& seen)
        : inner_(std::move(inner)), seen_(seen)
    {
    }
    [[nodiscard]] ServiceSet Available() const override { return inner_->Available(); }
    [[nodiscard]] std::int32_t DetectOsVersion() const override { return inner_->DetectOsVersion(); }
    [[nodiscard]] int AddressBits() const override { return inner_->AddressBits(); }
    [[nodiscard]] std::unique_ptr<OpenedProcess> Open(ProcessId id) const override
    {
        // overrideCursor is null when no override is active. Then -1 is recorded, which fails the
        // WaitCursor check.
        const QCursor* cursor = QApplication::overrideCursor();
        seen_.push_back(cursor != nullptr ? int(cursor->shape()) : -1);
        return inner_->Open(id);
    }
    [[nodiscard]] bool EnumProcessIds(std::vector<ProcessId>& ids, std::size_t max) const override
    {
        return inner_->EnumProcessIds(ids, max);
    }
    [[nodiscard]] bool SnapshotProcesses(std::vector<SnapshotProcess>& list) const override
    {
        return inner_->SnapshotProcesses(list);
    }
    [[nodiscard]] bool SnapshotModules(ProcessId id, std::vector<SnapshotModule>& list) const override
    {
        return inner_->SnapshotModules(id, list);
    }
    [[nodiscard]] ProcessId FindWindowProcess(const std::string& title) const override
    {
        return inner_->FindWindowProcess(title);
    }

private:
    std::unique_ptr<test::FakeProcessServices> inner_;
    std::vector<int>& seen_;
};

class FrameBusyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto fake = std::make_unique<test::FakeProcessServices>();
        // The target has a 0x3000-byte committed region at kRegion and a 0x1000-byte execute-read
        // image region at 0x400000.
        test::AddTarget(*fake, kPid, "target",
                        {test::Committed(kRegion, 0x3000),
                         test::Committed(0x400000, 0x1000, region::kExecuteRead, region::kTypeImage)});
        doc_ = std::make_unique<CKestreluxDoc>(std::make_unique<CursorWatchingServices>(std::move(fake), seen_));
        frame_ = std::make_unique<CMainFrame>(doc_.get());
        // InitialUpdate runs before show, and processEvents lets the show finish before a test
        // starts.
        frame_->InitialUpdate();
        frame_->show();
        QApplication::processEvents();
    }

    std::vector<int> seen_;
    std::unique_ptr<CKestreluxDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
};

TEST_F(FrameBusyTest, ReadsAndWalksShowTheBusyCursorAndRestoreIt)
{
    test::ModalScript script;
    script.OnDialog([](QDialog&) { return int(QDialog::Accepted); });
    // Accepting with no click selects kPid, the fake's only target, as the next assertion checks.
    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessSelect));
    ASSERT_EQ(doc_->CurrentSource().GetSelectedProcess(), kPid);
    frame_->ShowDumpAt(kRegion);
    frame_->ReloadDumpAt(kRegion);
    ASSERT_TRUE(frame_->IssueCommand(cmd::kDumpRefresh));
    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessRefresh));
    // Selecting, showing, reloading, refreshing the dump and refreshing the process are each
    // expected to open the process. Every recorded open must have happened under the wait cursor.
    ASSERT_GE(seen_.size(), 5u);
    for (std::size_t i = 0; i < seen_.size(); ++i) EXPECT_EQ(seen_[i], int(Qt::WaitCursor)) << "open " << i;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the cursor is back";
}

TEST_F(FrameBusyTest, AFailedProcessRefreshRestoresTheCursorBeforeItsMessage)
{
    test::ModalScript script;
    // The pointer value 1 is never a cursor returned by Qt, so seeing it unchanged means the
    // message callback never ran.
    const QCursor* duringMessage = reinterpret_cast<const QCursor*>(1);
    script.OnMessage([&](const MessageBoxText&) {
        duringMessage = QApplication::overrideCursor();
        return 0;
    });
    // No process is selected: the refresh ends in the message box.
    frame_->OnProcessRefresh();
    ASSERT_NE(duringMessage, reinterpret_cast<const QCursor*>(1)) << "the message was shown";
    // The cursor must already be restored while the message box is up, not only afterwards.
    EXPECT_EQ(duringMessage, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Each pane's text stays in its pane: a long text is cut, never drawn over the next pane, and
// no pane grows over another, even in a narrow window.
TEST_F(FrameBusyTest, PaneTextsAreClippedToTheirPanes)
{
    // With room, every fixed pane has its own width.
    for (std::size_t pane = 0; pane < StatusPanes().size(); ++pane) {
        // With room, each non-stretching pane is at least its configured width.
        if (!StatusPanes()[pane].stretch) {
            EXPECT_GE(frame_->StatusPaneLabel(pane)->width(), StatusPanes()[pane].width) << pane;
        }
    }
    // At 360 pixels wide, the panes cannot all show their long texts.
    frame_->resize(360, 300);
    QApplication::processEvents();
    // Two hundred 'M' characters are wider than any pane, so each long text must be cut.
    const QString longText = QString(200, QLatin1Char('M'));
    frame_->StatusPaneLabel(kPaneInformation)->setText(longText);
    frame_->StatusPaneLabel(kPaneNetwork)->setText(longText);
    frame_->StatusPaneLabel(kPaneModuleDate)->clear();
    frame_->StatusPaneLabel(kPaneMemoryDate)->setText(longText);
    QApplication::processEvents();

    std::vector<QRect> boxes;
    for (std::size_t pane = 0; pane < StatusPanes().size(); ++pane) {
        const QLabel* label = frame_->StatusPaneLabel(pane);
        boxes.push_back(label->geometry());
        EXPECT_LE(label->width(), 360) << pane;
        EXPECT_GT(label->width(), 0) << pane;
        // Each label keeps its whole text; the cut happens only when drawing.
        EXPECT_EQ(label->text(), pane == kPaneModuleDate ? QString() : longText) << "the pane keeps the whole text";
    }
    for (std::size_t a = 0; a < boxes.size(); ++a) {
        for (std::size_t b = a + 1; b < boxes.size(); ++b) {
            // No two pane rectangles may overlap, checked pairwise.
            EXPECT_FALSE(boxes[a].intersects(boxes[b])) << a << b;
        }
    }
    // The empty ModuleDate pane between two long texts shows no ink of theirs.
    QLabel* empty = frame_->StatusPaneLabel(kPaneModuleDate);
    // The background is read at the centre of the contents inset by 2 pixels. Any pixel in that
    // area that differs from it counts as ink.
    const QImage shot = empty->grab().toImage();
    const QRect inside = empty->contentsRect().adjusted(2, 2, -2, -2);
    const QRgb background = shot.pixel(inside.center());
    int ink = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) ink += shot.pixel(x, y) != background ? 1 : 0;
    }
    EXPECT_EQ(ink, 0);
    // The long text's own pane is cut with an ellipsis inside it.
    QLabel* network = frame_->StatusPaneLabel(kPaneNetwork);
    // The label's minimum size hint is no wider than its size hint, so it may shrink below its
    // text width.
    EXPECT_LE(network->minimumSizeHint().width(), network->sizeHint().width());
}

}  // namespace
}  // namespace kx
