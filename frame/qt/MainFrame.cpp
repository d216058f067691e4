#include "frame/qt/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <utility>

#include "document/KestreluxDoc.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/ProcessSelect.h"
#include "frame/qt/ProcessSelectDlg.h"
#include "inspect/qt/InspectFeatures.h"
#include "net/qt/ConnectDlg.h"
#include "search/qt/SearchResultDock.h"
#include "snapshot/qt/SnapshotCommands.h"
#include "tree/qt/TreeMemory.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Fonts.h"
#include "ui/qt/Icons.h"
#include "ui/qt/Modal.h"

namespace kx {

namespace {
std::time_t Now()
{
    return std::time(nullptr);
}

// The wait cursor while the document reads or walks a process: a large region or a process of
// tens of thousands of mappings takes a noticeable moment.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// A status pane whose text never spills over its neighbour: a text wider than the pane is cut
// with an ellipsis, and in a window too narrow for every pane the panes narrow instead of
// overlapping.
class PaneLabel : public QLabel {
public:
    PaneLabel(int width, QWidget* parent) : QLabel(parent), width_(width) {}

    // The width that shows text whole: the text, the frame and the margins the paint keeps.
    [[nodiscard]] static int WidthFor(const QFontMetrics& metrics, const QString& text)
    {
        if (text.isEmpty()) return 0;
        constexpr int kFrame = 1;
        constexpr int kInner = 1;
        return metrics.horizontalAdvance(text) + 2 * (kFrame + kInner) + 2;
    }

    [[nodiscard]] QSize minimumSizeHint() const override
    {
        return {minimumWidth(), QLabel::minimumSizeHint().height()};
    }
    [[nodiscard]] QSize sizeHint() const override { return {width_, QLabel::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        drawFrame(&painter);
        const QRect box = contentsRect().adjusted(margin() + 1, 0, -(margin() + 1), 0);
        painter.setClipRect(box);
        painter.setPen(palette().color(foregroundRole()));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, box.width());
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    int width_;
};
}  // namespace

CMainFrame::CMainFrame(CKestreluxDoc* document, QWidget* parent) : QMainWindow(parent), document_(document)
{
    setWindowIcon(ApplicationIcon());
    CreateActions();
    CreateToolBar();
    CreateStatusBar();
    CreateClient();
    timer_ = new QTimer(this);
    timer_->setInterval(kTimerPeriodMs);
    connect(timer_, &QTimer::timeout, this, &CMainFrame::OnTimer);
    timer_->start();

    SetCommandHandler(cmd::kProcessSelect, [this] { OnProcessSelect(); });
    SetCommandHandler(cmd::kProcessRefresh, [this] { OnProcessRefresh(); });
    SetCommandHandler(cmd::kDumpRefresh, [this] { OnDumpRefresh(); });
    SetCommandHandler(cmd::kConnect, [this] { OnConnect(); });
    SetCommandHandler(cmd::kDisconnect, [this] { OnDisconnect(); });
    SetCommandHandler(cmd::kAppExit, [this] { close(); });
    SetCommandHandler(cmd::kNextPane, [this] { ActivateOtherPane(); });
    SetCommandHandler(cmd::kPrevPane, [this] { ActivateOtherPane(); });
    SetCommandHandler(cmd::kViewToolBar, [this] { toolBar_->setVisible(toolBar_->isHidden()); });
    SetCommandHandler(cmd::kViewStatusBar, [this] { statusBar()->setVisible(statusBar()->isHidden()); });
    WireDumpCommands();
    WireMapCommands();
    inspect_ = new InspectFeatures(this, this, document_, view_, [this] { return inRemoteWait_; });
    inspect_->Wire([this](int id, std::function<void()> handler) { SetCommandHandler(id, std::move(handler)); });
    search::InstallProcessSearch(*this);
    snapshots_ = new CSnapshotCommands(this);
    resize(1200, 760);
    if (document_ != nullptr) document_->SetLinkObserver(this);
}

CMainFrame::~CMainFrame()
{
    // The timer ends with the window, before the document goes.
    timer_->stop();
    if (document_ != nullptr) {
        // The client's thread may be telling this window of a broken link right now: once it
        // has ended nothing reaches the window any more.
        document_->SetLinkObserver(nullptr);
        document_->StopLink();
    }
}

QAction* CMainFrame::NewCommandAction(int id, const QString& text, QObject* owner)
{
    auto* action = new QAction(text, owner);
    action->setData(id);
    if (IsCommandCheckable(id)) action->setCheckable(true);
    // Qt toggles a checkable action before it reports the trigger; the check mark is the bar's
    // state, set again by UpdateCommandStates.
    connect(action, &QAction::triggered, this, [this, id] { IssueCommand(id); });
    actions_.emplace(id, action);
    return action;
}

void CMainFrame::FillMenu(QMenu* menu, const MenuPopup& popup)
{
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
    for (const MenuItem& item : popup.items) {
        if (item.commandId == cmd::kSeparator) {
            menu->addSeparator();
            continue;
        }
        menu->addAction(NewCommandAction(item.commandId, ToQString(MenuItemLabel(item)), menu));
    }
}

void CMainFrame::CreateActions()
{
    QMenuBar* bar = menuBar();
    for (const MenuPopup& popup : MainMenu()) FillMenu(bar->addMenu(ToQString(popup.title.Get())), popup);
    for (const MenuPopup& popup : ContextMenus()) {
        auto* menu = new QMenu(ToQString(popup.title.Get()), this);
        FillMenu(menu, popup);
        contextMenus_.push_back(menu);
    }
    // Keys: one window-wide action per command; menu items show the key's name after a tab,
    // which Qt draws in the shortcut column without binding it a second time.
    std::map<int, QList<QKeySequence>> keys;
    for (const Accelerator& accelerator : Accelerators()) {
        keys[accelerator.commandId].append(QKeySequence::fromString(
            QString::fromStdString(KeyChordText(accelerator.key)), QKeySequence::PortableText));
    }
    for (auto& [id, sequences] : keys) {
        QAction* action = NewCommandAction(id, ToQString(CommandPrompt(id)), this);
        action->setCheckable(false);
        action->setShortcuts(sequences);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        keyActions_[id] = action;
    }
}

void CMainFrame::CreateToolBar()
{
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName(QStringLiteral("ToolBar128"));
    // The gripper shows; the bar stays at the top.
    toolBar_->setMovable(true);
    toolBar_->setFloatable(false);
    toolBar_->setAllowedAreas(Qt::TopToolBarArea);
    toolBar_->setIconSize(QSize(16, 15));
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The bar's own show/hide entry would bypass the command; the View menu carries it.
    toolBar_->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    for (const int id : ToolBarButtons()) {
        if (id == cmd::kSeparator) {
            toolBar_->addSeparator();
            continue;
        }
        QAction* action = NewCommandAction(id, ToQString(CommandTooltip(id)), toolBar_);
        action->setCheckable(false);
        action->setIcon(QIcon(ToolbarGlyph(id)));
        action->setToolTip(ToQString(CommandTooltip(id)));
        toolBar_->addAction(action);
    }
    addToolBar(Qt::TopToolBarArea, toolBar_);
}

void CMainFrame::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    statusFont_ = MakeGothicFont(kStatusFontPoints);
    bar->setFont(statusFont_);
    std::size_t index = 0;
    const QFontMetrics metrics(statusFont_);
    for (const StatusPane& pane : StatusPanes()) {
        const int width = std::max(pane.width, PaneLabel::WidthFor(metrics, ToQString(pane.widest)));
        auto* label = new PaneLabel(width, bar);
        label->setObjectName(ToQString(pane.name));
        label->setFont(statusFont_);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setTextFormat(Qt::PlainText);
        if (pane.stretch) {
            label->setMinimumWidth(pane.width);
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            bar->addWidget(label, 1);
        } else {
            // Its width when the window has room; narrower only when it has not.
            label->setMaximumWidth(width);
            label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
            bar->addWidget(label, 0);
        }
        panes_.at(index++) = label;
    }
}

void CMainFrame::CreateClient()
{
    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setChildrenCollapsible(false);
    tree_ = new CTreeMemory(splitter_);
    view_ = new CKestreluxView(splitter_);
    splitter_->addWidget(tree_);
    splitter_->addWidget(view_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    setCentralWidget(splitter_);
}

void CMainFrame::InitialUpdate()
{
    tree_->InitialUpdate(this, document_);
    view_->InitialUpdate(this, document_);
    // The tree pane is the active pane when the window first shows.
    tree_->setFocus();
    UpdateCommandStates();
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!splitterPlaced_) {
        splitterPlaced_ = true;
        const int total = splitter_->height() - splitter_->handleWidth();
        splitter_->setSizes({kTreePaneHeight, total > kTreePaneHeight ? total - kTreePaneHeight : 0});
    }
}

QString CMainFrame::StatusPaneText(std::size_t index) const
{
    return panes_.at(index)->text();
}

QAction* CMainFrame::CommandAction(int id) const
{
    if (const auto key = keyActions_.find(id); key != keyActions_.end()) return key->second;
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second;
}

QList<QAction*> CMainFrame::CommandActions(int id) const
{
    QList<QAction*> list;
    const auto [first, last] = actions_.equal_range(id);
    for (auto it = first; it != last; ++it) list.append(it->second);
    return list;
}

void CMainFrame::SetCommandHandler(int id, std::function<void()> handler)
{
    handlers_[id] = std::move(handler);
    UpdateCommandStates();
}

CommandState CMainFrame::CurrentCommandState() const
{
    CommandState state =
        ReadCommandState(document_, toolBar_ != nullptr && !toolBar_->isHidden(), !statusBar()->isHidden());
    state.comparing = snapshots_ != nullptr && snapshots_->Active();
    if (inspect_ != nullptr) inspect_->FillState(state);
    return state;
}

void CMainFrame::UpdateCommandStates()
{
    const CommandState state = CurrentCommandState();
    for (const auto& [id, action] : actions_) {
        const Command* command = FindCommand(id);
        // A command nobody handles yet stays disabled; the standard keys are bound to nothing by design.
        const bool wired = handlers_.contains(id) || (command != nullptr && !command->hasHandler);
        action->setEnabled(wired && IsCommandEnabled(id, state));
        if (action->isCheckable()) action->setChecked(IsCommandChecked(id, state));
    }
}

bool CMainFrame::IssueCommand(int id)
{
    if (inRemoteWait_) return false;
    UpdateCommandStates();
    const QAction* action = CommandAction(id);
    if (action == nullptr || !action->isEnabled()) return false;
    if (const auto handler = handlers_.find(id); handler != handlers_.end()) {
        // A copy: the handler may rewire commands while it runs.
        const std::function<void()> run = handler->second;
        run();
    }
    UpdateCommandStates();
    return true;
}

void CMainFrame::ApplyStatus(const StatusUpdate& update)
{
    if (update.information) panes_[kPaneInformation]->setText(QString::fromStdString(*update.information));
    if (update.moduleDate) panes_[kPaneModuleDate]->setText(QString::fromStdString(*update.moduleDate));
    if (update.memoryDate) panes_[kPaneMemoryDate]->setText(QString::fromStdString(*update.memoryDate));
}

void CMainFrame::SetStatusInfo(std::optional<std::string_view> text, std::time_t moduleTime, std::time_t memoryTime)
{
    ApplyStatus(MakeStatusInfo(text, moduleTime, memoryTime));
}

void CMainFrame::ApplyDumpOutcome(const DumpOutcome& outcome)
{
    ApplyStatus(outcome.status);
    if (outcome.view != ViewReset::None) view_->UpdateLayout(outcome.view == ViewReset::ToTop ? 1 : 0);
    UpdateCommandStates();
    if (outcome.processEnded) tree_->MarkProcessEnded();
    if (outcome.message) ShowMessage(this, *outcome.message);
}

void CMainFrame::ReadDump(DumpOutcome (*read)(CKestreluxDoc*, Address, std::time_t), Address address)
{
    if (document_ == nullptr) return;
    std::optional<BusyCursor> busy(std::in_place);
    const DumpOutcome outcome = read(document_, address, Now());
    // While a snapshot is compared, the window's marks are against its bytes.
    if (snapshots_ != nullptr) snapshots_->AfterDumpRead();
    busy.reset();  // the wait cursor is gone before any message box
    ApplyDumpOutcome(outcome);
}

void CMainFrame::ShowDumpAt(Address address)
{
    ReadDump(&kx::ShowDumpAt, address);
}

void CMainFrame::ReloadDumpAt(Address address)
{
    ReadDump(&kx::ReloadDumpAt, address);
}

void CMainFrame::OnDumpRefresh()
{
    ReadDump([](CKestreluxDoc* doc, Address, std::time_t now) { return DumpRefresh(doc, now); }, 0);
}

void CMainFrame::OnProcessRefresh()
{
    if (document_ == nullptr) return;
    std::optional<BusyCursor> busy(std::in_place);
    const ProcessRefreshOutcome outcome = ProcessRefresh(document_, Now());
    if (outcome.processEnded) tree_->MarkProcessEnded();
    if (outcome.message) {
        busy.reset();
        ShowMessage(this, *outcome.message);
        return;
    }
    ApplyStatus(outcome.status);
    if (outcome.refreshed) tree_->FillTree();
}

void CMainFrame::OnProcessSelect()
{
    if (document_ == nullptr) return;
    CProcessSelectDlg dialog(this);
    {
        const BusyCursor busy;
        if (!dialog.Prepare(document_)) return;
    }
    if (RunModal(dialog) != QDialog::Accepted) return;
    std::optional<BusyCursor> busy(std::in_place);
    const ProcessSelectOutcome outcome = ApplyProcessSelection(document_, dialog.Logic(), Now());
    if (outcome.message) {
        busy.reset();
        ShowMessage(this, *outcome.message);
        return;
    }
    if (!outcome.selected) return;
    tree_->SetProcessCaption(outcome.caption);
    panes_[kPaneModuleDate]->setText(QString::fromStdString(outcome.moduleDate));
    if (outcome.windowEmptied) {
        panes_[kPaneInformation]->clear();
        view_->UpdateLayout(1);
    }
    tree_->FillTree();
}

void CMainFrame::OnTimer()
{
    const std::optional<std::string> text = TimerTickText(document_);
    if (!text) return;
    panes_[kPaneNetwork]->setText(QString::fromStdString(*text));
    view_->BlinkCursor();
    // The idle-time enabling of the toolbar buttons.
    UpdateCommandStates();
}

void CMainFrame::StepLinkProgress(bool done)
{
    panes_[kPaneNetwork]->setText(QString::fromStdString(linkProgress_.Step(done)));
}

void CMainFrame::OnRemoteWait(bool waiting)
{
    inRemoteWait_ = waiting;
    if (waiting) {
        // Paints and the timer run; clicks and keys wait until the request is answered.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return;
    }
    if (pendingNotice_) {
        const std::uint64_t link = *pendingNotice_;
        pendingNotice_.reset();
        QMetaObject::invokeMethod(
            this, [this, link] { ShowLinkBroken(link); }, Qt::QueuedConnection);
    }
}

void CMainFrame::OnLinkBroken(std::uint64_t link)
{
    // Posted, never shown from the client's thread: the user may stop the link (which waits for
    // that thread) while the notice is open.
    QMetaObject::invokeMethod(
        this, [this, link] { ShowLinkBroken(link); }, Qt::QueuedConnection);
}

void CMainFrame::ShowLinkBroken(std::uint64_t link)
{
    if (inRemoteWait_) {
        pendingNotice_ = link;
        return;
    }
    if (document_ == nullptr || document_->IsLocalSource() || document_->LinkNumber() != link) return;
    // The window read over the broken link ends, as a change of process ends it.
    if (document_->EndWindowOfBrokenLink()) {
        panes_[kPaneInformation]->clear();
        view_->UpdateLayout(1);
    }
    UpdateCommandStates();
    ShowMessage(this, kMsgDisconnected);
    UpdateCommandStates();
}

void CMainFrame::OnConnect()
{
    if (document_ == nullptr) return;
    CConnectDlg dialog(this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    ConnectTo(dialog.Host());
}

void CMainFrame::ConnectTo(std::string_view host)
{
    if (document_ == nullptr || !document_->IsLocalSource()) return;
    // The local map and window go before any network activity: the panes show nothing.
    static_cast<void>(document_->ReleaseAll());
    panes_[kPaneInformation]->clear();  // it described a region of this machine
    tree_->SetProcessCaption({});
    tree_->FillTree();
    view_->UpdateLayout(1);
    static_cast<void>(document_->ConnectLink(host));
    document_->UseRemoteSource(true);
    UpdateCommandStates();
}

void CMainFrame::OnDisconnect()
{
    if (document_ == nullptr) return;
    document_->StopLink();
    document_->UseRemoteSource(false);
}

void CMainFrame::ActivateOtherPane()
{
    if (tree_->hasFocus() || tree_->isAncestorOf(QApplication::focusWidget())) {
        view_->setFocus(Qt::OtherFocusReason);
    } else {
        tree_->setFocus(Qt::OtherFocusReason);
    }
}

void CMainFrame::TrackPopup(Popup popup, const QPoint& globalPos)
{
    UpdateCommandStates();
    RunPopup(*contextMenus_.at(popup == Popup::Tree ? kTreePopup : kDumpPopup), globalPos);
}

}  // namespace kx
