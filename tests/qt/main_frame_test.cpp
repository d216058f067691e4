/*
 * Starts the whole desktop application and checks its main window. The checks cover the first
 * look, which commands are enabled without a process, and their keys. They also cover the bar
 * toggles and menus, toolbar and popups built from the command table. Further tests check
 * status-pane widths and fonts, the link status on timer ticks, the no-process message, the
 * version dialog, and shutdown. Each test gets a freshly initialised application from StartedApp;
 * commands are run through IssueCommand as a menu pick would run them. ModalScript answers modal
 * dialogs and message boxes in place of a user.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <memory>
#include <optional>
#include <vector>

#include "app/VersionInfo.h"
#include "app/qt/KestreluxApp.h"
#include "app/qt/VersionInfoDlg.h"
#include "document/KestreluxDoc.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/MainFrameLogic.h"
#include "frame/TimeStamp.h"
#include "frame/qt/MainFrame.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/FakeProcessServices.h"
#include "tree/qt/TreeMemory.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Fonts.h"

namespace kx {
namespace {

// InitInstance must succeed before the frame pointer is taken; one event-loop pass lets the window
// finish showing.
class StartedApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(app_.InitInstance());
        frame_ = app_.MainFrame();
        QApplication::processEvents();
    }
    CKestreluxApp app_;
    CMainFrame* frame_ = nullptr;
};

TEST_F(StartedApp, ShowsTheTitledWindowWithEmptyPanesAndTheProcessRoot)
{
    EXPECT_TRUE(frame_->isVisible());
    EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Kestrelux"));
    for (std::size_t pane = 0; pane < StatusPanes().size(); ++pane) {
        EXPECT_TRUE(frame_->StatusPaneText(pane).isEmpty()) << pane;
    }
    CTreeMemory* tree = frame_->TreePane();
    ASSERT_EQ(tree->model()->rowCount(), 1);
    EXPECT_EQ(tree->RootIndex().data().toString(), QStringLiteral("Process"));
    EXPECT_EQ(CTreeMemory::ItemImage(tree->RootIndex()), 0);
    EXPECT_EQ(tree->model()->rowCount(tree->RootIndex()), 0);
    EXPECT_EQ(frame_->Splitter()->widget(0), tree);
    EXPECT_EQ(frame_->Splitter()->widget(1), frame_->ViewPane());
    // The splitter's first size is the tree pane's fixed height.
    EXPECT_EQ(frame_->Splitter()->sizes().front(), kTreePaneHeight);
    // Accepts the case where the platform gives no widget focus at all.
    EXPECT_TRUE(tree->hasFocus() || !QApplication::focusWidget());
}

struct EnabledCase {
    int id;
    bool enabled;
};

// Each command id may have several actions (menu item, toolbar button, popup entry). All of them
// must agree on the expected enabled state, and an id with no action fails.
TEST_F(StartedApp, EnablesOnlyTheCommandsUsableWithoutAProcess)
{
    const EnabledCase cases[] = {
        {cmd::kProcessSelect, true},   {cmd::kAppAbout, true},        {cmd::kAppExit, true},
        {cmd::kNextPane, true},        {cmd::kPrevPane, true},        {cmd::kViewToolBar, true},
        {cmd::kViewStatusBar, true},   {cmd::kFileNew, true},         {cmd::kFileOpen, true},
        {cmd::kFileSave, true},        {cmd::kFilePrint, true},       {cmd::kEditUndo, true},
        {cmd::kEditCut, true},         {cmd::kEditCopy, true},        {cmd::kEditPaste, true},
        {cmd::kProcessRefresh, false}, {cmd::kDumpRefresh, false},    {cmd::kChangeDown, false},
        {cmd::kChangeUp, false},       {cmd::kDisplayAddress, false}, {cmd::kSearch, false},
        {cmd::kSearchUp, false},       {cmd::kSearchDown, false},     {cmd::kSaveFile, false},
        {cmd::kDisconnect, false},
    };
    for (const EnabledCase& c : cases) {
        const QList<QAction*> actions = frame_->CommandActions(c.id);
        ASSERT_FALSE(actions.isEmpty()) << c.id;
        for (const QAction* action : actions) EXPECT_EQ(action->isEnabled(), c.enabled) << c.id;
    }
}

TEST_F(StartedApp, DisabledCommandIgnoresItsKey)
{
    QAction* searchDown = frame_->CommandAction(cmd::kSearchDown);
    ASSERT_NE(searchDown, nullptr);
    EXPECT_TRUE(searchDown->shortcuts().contains(QKeySequence(Qt::Key_F3)));
    EXPECT_FALSE(searchDown->isEnabled());
    // A disabled command is refused: IssueCommand reports false, just as its F3 key does nothing.
    EXPECT_FALSE(frame_->IssueCommand(cmd::kSearchDown));
    // F6 and Shift+F6 exist without a menu item.
    QAction* next = frame_->CommandAction(cmd::kNextPane);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->shortcuts().contains(QKeySequence(Qt::Key_F6)));
    EXPECT_TRUE(frame_->CommandAction(cmd::kPrevPane)->shortcuts().contains(QKeySequence(Qt::SHIFT | Qt::Key_F6)));
}

TEST_F(StartedApp, NextPaneMovesTheFocusBetweenTreeAndDump)
{
    frame_->activateWindow();
    frame_->TreePane()->setFocus();
    QApplication::processEvents();
    // Without real keyboard focus the pane-cycling result cannot be observed, so the test is
    // skipped.
    if (QApplication::focusWidget() != frame_->TreePane()) GTEST_SKIP() << "the platform gives no keyboard focus";
    ASSERT_TRUE(frame_->IssueCommand(cmd::kNextPane));
    EXPECT_EQ(QApplication::focusWidget(), frame_->ViewPane());
    ASSERT_TRUE(frame_->IssueCommand(cmd::kPrevPane));
    EXPECT_EQ(QApplication::focusWidget(), frame_->TreePane());
}

// The checkable action found last among each command's actions is the one tested. The command
// hides the bar and clears the check mark; triggering the action restores both.
TEST_F(StartedApp, BarTogglesHideAndShowTheirBarWithCheckMarks)
{
    struct Case {
        int id;
        QWidget* bar;
    };
    const Case cases[] = {{cmd::kViewToolBar, frame_->ToolBar()}, {cmd::kViewStatusBar, frame_->statusBar()}};
    for (const Case& c : cases) {
        QAction* item = nullptr;
        for (QAction* action : frame_->CommandActions(c.id)) {
            if (action->isCheckable()) item = action;
        }
        ASSERT_NE(item, nullptr) << c.id;
        EXPECT_TRUE(item->isChecked()) << c.id;
        ASSERT_TRUE(frame_->IssueCommand(c.id));
        EXPECT_TRUE(c.bar->isHidden()) << c.id;
        EXPECT_FALSE(item->isChecked()) << c.id;
        // The menu item itself, as a user picks it.
        item->trigger();
        EXPECT_FALSE(c.bar->isHidden()) << c.id;
        EXPECT_TRUE(item->isChecked()) << c.id;
    }
}

TEST_F(StartedApp, MenusToolbarAndPopupsFollowTheCommandTable)
{
    const QList<QAction*> titles = frame_->menuBar()->actions();
    const auto mainMenu = MainMenu();
    ASSERT_EQ(static_cast<std::size_t>(titles.size()), mainMenu.size());
    // For one popup, checks the title, item count and separators, plus each item's command id in
    // data(), its label and the absence of its own shortcut.
    const auto compare = [](const QMenu* menu, const MenuPopup& popup) {
        EXPECT_EQ(menu->title(), ToQString(popup.title.ja));
        const QList<QAction*> items = menu->actions();
        ASSERT_EQ(static_cast<std::size_t>(items.size()), popup.items.size()) << popup.title.ja;
        for (std::size_t i = 0; i < popup.items.size(); ++i) {
            const QAction* action = items[static_cast<qsizetype>(i)];
            if (popup.items[i].commandId == cmd::kSeparator) {
                EXPECT_TRUE(action->isSeparator()) << popup.title.ja << ' ' << i;
                continue;
            }
            EXPECT_EQ(action->data().toInt(), popup.items[i].commandId);
            EXPECT_EQ(action->text(), ToQString(MenuItemLabel(popup.items[i])));
            // The key shows in the item's text; the item binds none itself (the window's key
            // action does), so no key is bound twice.
            EXPECT_TRUE(action->shortcuts().isEmpty()) << popup.items[i].commandId;
        }
    };
    // The menu bar's titles follow MainMenu() index by index.
    for (std::size_t i = 0; i < mainMenu.size(); ++i) compare(titles[static_cast<qsizetype>(i)]->menu(), mainMenu[i]);
    compare(frame_->ContextMenu(kTreePopup), ContextMenus()[kTreePopup]);
    compare(frame_->ContextMenu(kDumpPopup), ContextMenus()[kDumpPopup]);

    const QList<QAction*> buttons = frame_->ToolBar()->actions();
    const auto layout = ToolBarButtons();
    // Toolbar buttons match ToolBarButtons() one to one: separators in place, and each real button
    // has its id, tooltip and a non-null icon.
    ASSERT_EQ(static_cast<std::size_t>(buttons.size()), layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const QAction* button = buttons[static_cast<qsizetype>(i)];
        if (layout[i] == cmd::kSeparator) {
            EXPECT_TRUE(button->isSeparator());
        } else {
            EXPECT_EQ(button->data().toInt(), layout[i]);
            EXPECT_EQ(button->toolTip(), ToQString(CommandTooltip(layout[i])));
            EXPECT_FALSE(button->icon().isNull());
        }
    }
}

// A stamp whose month, day and time fields all have two digits is the widest case. It must fit
// both date panes with one pixel spare on each side.
TEST_F(StartedApp, TimeStampsOfTwoDigitFieldsFitTheirPanesUncut)
{
    std::tm late{};
    late.tm_year = 2024 - 1900;
    late.tm_mon = 11;
    late.tm_mday = 31;
    late.tm_hour = 21;
    late.tm_min = 34;
    late.tm_sec = 44;
    const QString stamp = ToQString(FormatTimeStamp(late));
    ASSERT_EQ(stamp, QStringLiteral("2024/12/31 21:34:44"));
    for (const std::size_t pane : {kPaneModuleDate, kPaneMemoryDate}) {
        const QLabel* label = frame_->StatusPaneLabel(pane);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(stamp), label->contentsRect().width() - 2) << pane;
    }
}

// The stretch pane must come out wider than the module-date pane. Fixed panes are at least their
// table width and show their widest text whole. Every label uses kStatusFontPoints and the Gothic
// substitute font, as do the dump and tree views.
TEST_F(StartedApp, StatusPanesHaveTheirWidthsAndTheGothicSubstitute)
{
    const auto panes = StatusPanes();
    for (std::size_t i = 0; i < panes.size(); ++i) {
        const QLabel* label = frame_->StatusPaneLabel(i);
        if (panes[i].stretch) {
            EXPECT_GT(label->width(), frame_->StatusPaneLabel(kPaneModuleDate)->width());
        } else {
            EXPECT_GE(label->width(), panes[i].width) << panes[i].name;
            // The pane's own widest text is shown whole: the paint keeps one pixel each side.
            const int room = label->contentsRect().width() - 2;
            EXPECT_LE(label->fontMetrics().horizontalAdvance(ToQString(panes[i].widest)), room) << panes[i].name;
        }
        EXPECT_EQ(label->font().pointSize(), kStatusFontPoints);
        EXPECT_EQ(QFontInfo(label->font()).family(), QStringLiteral("IPAGothic"));
    }
    EXPECT_EQ(QFontInfo(frame_->ViewPane()->DumpFont()).family(), QStringLiteral("IPAGothic"));
    EXPECT_EQ(frame_->ViewPane()->DumpFont().pointSize(), 10);
    EXPECT_EQ(QFontInfo(frame_->TreePane()->font()).family(), QStringLiteral("IPAGothic"));
}

// OnTimer writes "未接続" while no link exists. StepLinkProgress(false) replaces it with ">>", and
// the next timer tick restores "未接続".
TEST_F(StartedApp, TimerTickShowsTheLinkStatus)
{
    frame_->OnTimer();
    EXPECT_EQ(frame_->StatusPaneText(kPaneNetwork), QStringLiteral("未接続"));
    frame_->StepLinkProgress(false);
    EXPECT_EQ(frame_->StatusPaneText(kPaneNetwork), QStringLiteral(">>"));
    frame_->OnTimer();
    EXPECT_EQ(frame_->StatusPaneText(kPaneNetwork), QStringLiteral("未接続"));
}

// Refreshing with no process shows exactly one kMsgNoProcess box and leaves the date pane and the
// tree's children empty.
TEST_F(StartedApp, ProcessRefreshWithoutAProcessShowsTheStopBoxAndKeepsThePanes)
{
    test::ModalScript script;
    std::vector<MessageBoxText> shown;
    script.OnMessage([&](const MessageBoxText& message) {
        shown.push_back(message);
        return 0;
    });
    frame_->OnProcessRefresh();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], kMsgNoProcess);
    EXPECT_EQ(shown[0].Text(), "プロセスが存在しません。");
    EXPECT_EQ(shown[0].Caption(), "確認");
    EXPECT_TRUE(frame_->StatusPaneText(kPaneModuleDate).isEmpty());
    EXPECT_EQ(frame_->TreePane()->model()->rowCount(frame_->TreePane()->RootIndex()), 0);
}

// The 13 history lines are VersionHistory() in reverse, so history[i] lands at lines[12 - i]. The
// dialog size is 256 by 123 dialog units converted with the base units (x/4, y/8). For example,
// base units 8 by 16 give 512 by 246 pixels.
TEST_F(StartedApp, VersionCommandShowsTheHistoryNewestFirst)
{
    test::ModalScript script;
    std::vector<QString> lines;
    QSize size;
    script.OnDialog([&](QDialog& dialog) {
        auto* version = qobject_cast<CVersionInfoDlg*>(&dialog);
        if (version == nullptr) return int(QDialog::Rejected);
        for (int i = 0; i < version->HistoryList()->count(); ++i)
            lines.push_back(version->HistoryList()->item(i)->text());
        size = version->size();
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(frame_->IssueCommand(cmd::kAppAbout));
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines.front(), QStringLiteral("Ver 2.00 2002/07/10"));
    EXPECT_EQ(lines[1], QStringLiteral("    ネットワーク接続機能追加"));
    EXPECT_EQ(lines.back(), QStringLiteral("    初回リリース(1.00)"));
    const auto history = VersionHistory();
    for (std::size_t i = 0; i < history.size(); ++i) EXPECT_EQ(lines[12 - i], ToQString(history[i].ja)) << i;
    // 256 by 123 dialog units in the dialog font's base units.
    const DialogBaseUnits units = BaseUnitsOf(MakeFaceFont(VersionInfoDialog().fontFace, 9));
    EXPECT_EQ(size, QSize(256 * units.x / 4, 123 * units.y / 8));
}

// Exit only hides the window; ExitInstance then releases the frame and the document, leaving both
// accessors null.
TEST_F(StartedApp, ExitClosesTheWindowAndShutDownReleasesWindowThenDocument)
{
    ASSERT_TRUE(frame_->IssueCommand(cmd::kAppExit));
    EXPECT_FALSE(frame_->isVisible());
    app_.ExitInstance();
    EXPECT_EQ(app_.MainFrame(), nullptr);
    EXPECT_EQ(app_.Document(), nullptr);
}

}  // namespace
}  // namespace kx
