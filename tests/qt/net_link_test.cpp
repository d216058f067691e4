// The desktop program linked to a server in the same process over loopback, viewing the fixture.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "app/qt/KestreluxApp.h"
#include "document/KestreluxDoc.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/qt/MainFrame.h"
#include "frame/qt/ProcessSelectDlg.h"
#include "net/ConnectDlg.h"
#include "net/qt/ConnectDlg.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/FixtureProcess.h"
#include "tree/qt/TreeMemory.h"
#include "ui/qt/DialogBuilder.h"
#include "ui/qt/DialogUnits.h"

namespace kx {
namespace {

using namespace std::chrono_literals;

bool PumpUntil(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void PumpFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Checks the connect dialog's layout against dialog units of its own font, converted through
// BaseUnitsOf, so the expectations hold at any font size. Accepting with an empty host must show
// the kNotEntered message once and leave the dialog open. Accepting again after a host is typed
// must close it with that host.
TEST(ConnectDialog, HasItsTemplatesControlsAndSaysWhenNothingWasEntered)
{
    CConnectDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("接続開始"));
    QLineEdit* edit = dialog.HostEdit();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->maxLength(), kMaxHostChars);
    EXPECT_TRUE(edit->text().isEmpty());
    const DialogBaseUnits units = BaseUnitsOf(dialog.font());
    EXPECT_EQ(edit->geometry(), DluRect(units, 7, 18, 116, 12));
    EXPECT_EQ(dialog.size(), DluRect(units, 0, 0, 130, 55).size());
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("Control2"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("ｷｬﾝｾﾙ"));

    // The script answers every message box with OK and records its text id, so the first accept()
    // returns instead of blocking on a modal box.
    test::ModalScript script;
    std::vector<int> messages;
    script.OnMessage([&](const MessageBoxText& message) {
        messages.push_back(message.textId);
        return int(QMessageBox::Ok);
    });
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.focusWidget(), edit) << "the edit is first in tab order";
    // The edit is still empty here, so this accept takes the not-entered path and must leave the
    // dialog visible.
    dialog.accept();
    EXPECT_EQ(messages, std::vector<int>{sid::kNotEntered});
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
    edit->setText(QStringLiteral("pc-01"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Host(), "pc-01");
}

// A server document serving on an OS-chosen loopback port in this process, and a full desktop
// application whose client is pointed at that port. The fixture process is what both sides look
// at.
class LinkedDesktop : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture_.Ready()) << fixture_.Error();
        DocLinkOptions serving;
        ServeConfig config;
        // Port 0 lets the OS pick a free port. The client then reads the real one from the running
        // server.
        config.port = 0;
        serving.serve = config;
        serving.serverStopWait = 2s;
        // Server log lines are discarded.
        serving.log = [](const std::string&) {};
        server_ = std::make_unique<CKestreluxDoc>(MakePlatformProcessServices(), serving);
        ASSERT_TRUE(server_->Serving());
        DocLinkOptions viewing;
        viewing.connectPort = server_->Server()->Port();
        viewing.remoteTimings.tryPeriod = 20ms;
        app_ = std::make_unique<CKestreluxApp>(viewing);
        ASSERT_TRUE(app_->InitInstance());
        frame_ = app_->MainFrame();
        doc_ = app_->Document();
        QApplication::processEvents();
        // Every message box raised during a test is answered with OK, and its text id is appended
        // to messages_. Tests compare this list to count notices.
        script_.OnMessage([this](const MessageBoxText& message) {
            messages_.push_back(message.textId);
            return int(QMessageBox::Ok);
        });
    }

    // The connect command with `host` typed, or cancelled.
    void Connect(const QString& host, bool ok = true)
    {
        script_.OnDialog([&](QDialog& dialog) {
            auto& connect = dynamic_cast<CConnectDlg&>(dialog);
            connect.HostEdit()->setText(host);
            if (!ok) return int(QDialog::Rejected);
            connect.accept();
            return connect.result();
        });
        ASSERT_TRUE(frame_->IssueCommand(cmd::kConnect));
    }

    // Scans the remote process list for the row whose UserRole data equals the fixture's pid, then
    // makes that row current and selected. The handler accepts even when no row matched; found is
    // what tells the caller the fixture was listed.
    void SelectFixture()
    {
        bool found = false;
        script_.OnDialog([&](QDialog& dialog) {
            auto& select = dynamic_cast<CProcessSelectDlg&>(dialog);
            QTreeWidget* list = select.List();
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = list->topLevelItem(i);
                if (item->data(0, Qt::UserRole).toUInt() != fixture_.Pid()) continue;
                list->setCurrentItem(item);
                item->setSelected(true);
                found = true;
            }
            return int(QDialog::Accepted);
        });
        ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessSelect));
        ASSERT_TRUE(found) << "the fixture is not in the remote process list";
    }

    // Command states are recomputed first, so the answer follows the document's current link state
    // rather than the last update.
    bool Enabled(int id) const
    {
        frame_->UpdateCommandStates();
        return frame_->CommandAction(id)->isEnabled();
    }

    test::FixtureProcess fixture_;
    std::unique_ptr<CKestreluxDoc> server_;
    std::unique_ptr<CKestreluxApp> app_;
    CMainFrame* frame_ = nullptr;
    CKestreluxDoc* doc_ = nullptr;
    test::ModalScript script_;
    std::vector<int> messages_;
};

// A rejected connect dialog must leave the document on its local source, with connect still
// available and disconnect not.
TEST_F(LinkedDesktop, CancelLeavesTheLocalViewAsItWas)
{
    Connect(QStringLiteral("127.0.0.1"), false);
    EXPECT_TRUE(doc_->IsLocalSource());
    EXPECT_TRUE(Enabled(cmd::kConnect));
    EXPECT_FALSE(Enabled(cmd::kDisconnect));
}

TEST_F(LinkedDesktop, ConnectViewsTheFixtureRemotelyThenTheServerEndsAndDisconnectReturns)
{
    // A local status description is set first, so the test can see it being cleared by the
    // connect.
    frame_->SetStatusInfo("a region of this machine", 0, 0);
    Connect(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(frame_->StatusPaneText(kPaneInformation).isEmpty()) << "no local region is described any more";
    CTreeMemory* tree = frame_->TreePane();
    EXPECT_EQ(tree->RootIndex().data().toString(), QStringLiteral("Process"));
    EXPECT_EQ(tree->model()->rowCount(tree->RootIndex()), 0);
    EXPECT_FALSE(doc_->IsLocalSource());
    EXPECT_FALSE(Enabled(cmd::kConnect));
    EXPECT_TRUE(Enabled(cmd::kDisconnect));
    // Waits for the link to come up and for the remote source to report IsWide. Only then does the
    // network pane have a host to show.
    ASSERT_TRUE(PumpUntil([&] { return doc_->GetLinkStatus() == LinkUp && doc_->RemoteSource().IsWide(); }));
    // OnTimer refreshes the status panes; without it the pane text would be stale.
    frame_->OnTimer();
    EXPECT_EQ(frame_->StatusPaneText(kPaneNetwork), QStringLiteral("127.0.0.1"));

    SelectFixture();
    EXPECT_EQ(tree->RootIndex().data().toString(), QStringLiteral("kx_fixture(PID:%1)").arg(fixture_.Pid()));
    EXPECT_GT(tree->model()->rowCount(tree->RootIndex()), 1);
    const Address rw = fixture_.Layout().rw;
    frame_->ShowDumpAt(rw);
    const DumpImage& image = doc_->CurrentSource().dump.current;
    ASSERT_GE(image.length(), 16u);
    // Compares the first 16 bytes of the remote dump at the fixture's rw address with the
    // fixture's own memory, one byte at a time, printing the offset on mismatch.
    for (Address i = 0; i < 16; ++i) EXPECT_EQ(fixture_.Get(rw + i), image.data()[i]) << i;
    EXPECT_TRUE(Enabled(cmd::kDumpRefresh));
    EXPECT_TRUE(messages_.empty());

    // Destroying the server ends the link from the far side. The client must then raise exactly
    // one kDisconnected notice.
    server_.reset();
    ASSERT_TRUE(PumpUntil([&] { return !messages_.empty(); }));
    // After the first notice, 300 ms more of event processing gives any duplicate notice time to
    // appear.
    PumpFor(300);
    EXPECT_EQ(messages_, std::vector<int>{sid::kDisconnected}) << "the notice comes once";
    // After the link is lost, only disconnect stays enabled, so the user has to leave the dead
    // link explicitly before connecting again.
    EXPECT_FALSE(Enabled(cmd::kDumpRefresh));
    EXPECT_FALSE(Enabled(cmd::kProcessSelect));
    EXPECT_FALSE(Enabled(cmd::kConnect));
    EXPECT_TRUE(Enabled(cmd::kDisconnect));
    frame_->OnTimer();
    EXPECT_EQ(frame_->StatusPaneText(kPaneNetwork), QStringLiteral("未接続"));

    ASSERT_TRUE(frame_->IssueCommand(cmd::kDisconnect));
    EXPECT_TRUE(doc_->IsLocalSource());
    EXPECT_TRUE(Enabled(cmd::kConnect));
    EXPECT_TRUE(Enabled(cmd::kProcessSelect));
    // Nothing is redrawn: the last remote process stays in the tree until another is selected.
    EXPECT_EQ(tree->RootIndex().data().toString(), QStringLiteral("kx_fixture(PID:%1)").arg(fixture_.Pid()));
    // Gives a late notice triggered by the disconnect time to arrive; the count must stay at one.
    PumpFor(100);
    EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(LinkedDesktop, HostThatDoesNotAnswerShowsConnectingUntilStoppedWithoutNotice)
{
    // A port nobody listens on: the client keeps trying.
    DocLinkOptions viewing;
    // Port 1 is used as a port with no listener. The fixture's app is destroyed before the new one
    // is built, and frame_ and doc_ are re-read because the old pointers belong to the destroyed
    // app.
    viewing.connectPort = 1;
    app_.reset();
    app_ = std::make_unique<CKestreluxApp>(viewing);
    ASSERT_TRUE(app_->InitInstance());
    frame_ = app_->MainFrame();
    doc_ = app_->Document();
    Connect(QStringLiteral("127.0.0.1"));
    // The client must reach LinkConnecting and stay there; process selection is unavailable while
    // it does.
    ASSERT_TRUE(PumpUntil([&] { return doc_->GetLinkStatus() == LinkConnecting; }));
    frame_->OnTimer();
    EXPECT_EQ(frame_->StatusPaneText(kPaneNetwork), QStringLiteral("接続処理中"));
    EXPECT_FALSE(Enabled(cmd::kProcessSelect));
    // Disconnecting during the connection attempt returns the pane to not-connected and must raise
    // no notice.
    ASSERT_TRUE(frame_->IssueCommand(cmd::kDisconnect));
    frame_->OnTimer();
    EXPECT_EQ(frame_->StatusPaneText(kPaneNetwork), QStringLiteral("未接続"));
    PumpFor(100);
    EXPECT_TRUE(messages_.empty());
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// With a remote wait in progress, commands are refused and a link-broken notice is held until the
// wait ends. A notice for another link number shows nothing. The notice handler records text ids,
// and the dialog handler only counts dialogs.
TEST(RemoteWait, RunsNoCommandAndHoldsTheNoticeBackUntilTheWaitEnds)
{
    CKestreluxApp app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    CKestreluxDoc* doc = app.Document();
    test::ModalScript script;
    std::vector<int> messages;
    script.OnMessage([&](const MessageBoxText& message) {
        messages.push_back(message.textId);
        return int(QMessageBox::Ok);
    });
    int dialogs = 0;
    script.OnDialog([&](QDialog&) {
        ++dialogs;
        return int(QDialog::Rejected);
    });
    // Switches the document to its remote source with no link behind it, then marks a wait in
    // progress.
    doc->UseRemoteSource(true);
    frame->OnRemoteWait(true);
    EXPECT_FALSE(frame->IssueCommand(cmd::kDisconnect));
    EXPECT_FALSE(doc->IsLocalSource());
    // Reports the current link as broken. The test expects this notice to be posted rather than
    // shown at once.
    frame->OnLinkBroken(doc->LinkNumber());
    frame->OnRemoteWait(true);  // the next poll of the wait runs the posted notice: held back
    PumpFor(50);
    EXPECT_TRUE(messages.empty());
    // Ending the wait lets the held notice run on the next event processing.
    frame->OnRemoteWait(false);
    PumpFor(50);
    EXPECT_EQ(messages, std::vector<int>{sid::kDisconnected});
    // A notice for a link the user has already left says nothing.
    frame->OnLinkBroken(doc->LinkNumber() + 1);
    PumpFor(50);
    EXPECT_EQ(messages.size(), 1u);
    // Once the wait is over, disconnect works and returns to the local source without opening any
    // dialog.
    EXPECT_TRUE(frame->IssueCommand(cmd::kDisconnect));
    EXPECT_TRUE(doc->IsLocalSource());
    EXPECT_EQ(dialogs, 0);
}

}  // namespace
}  // namespace kx
