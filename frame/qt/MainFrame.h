#pragma once

#include <QFont>
#include <QList>
#include <QMainWindow>
#include <array>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "document/KestreluxDoc.h"
#include "dumpview/SearchDlg.h"
#include "frame/MainFrameLogic.h"
#include "memory/Records.h"
#include "ui/qt/FrameServices.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;
class QToolBar;

namespace kx {

class CHelpWindow;
class InspectFeatures;
class CKestreluxDoc;
class CKestreluxView;
class CSnapshotCommands;
class CTreeMemory;
struct CommandState;
struct MenuPopup;

// Asks for a text file to save with the save dialog of the map's export, then writes the text
// made for it (made only once a file was chosen); a failed write is said in a message box.
void SaveTextFileAs(QWidget* parent, const QString& title, const std::function<std::string()>& makeText);

// The main window: menu, toolbar, four status panes, the splitter with the memory tree above the
// dump view, and the 500 ms timer. Every command arrives here first.
class CMainFrame : public QMainWindow, public LinkObserver, public FrameServices {
    Q_OBJECT
public:
    explicit CMainFrame(CKestreluxDoc* document, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Lets both panes run their first initialisation (the tree's root "Process").
    void InitialUpdate();

    [[nodiscard]] CKestreluxDoc* ActiveDocument() const { return document_; }
    [[nodiscard]] CTreeMemory* TreePane() const { return tree_; }
    [[nodiscard]] CKestreluxView* ViewPane() const { return view_; }
    [[nodiscard]] QSplitter* Splitter() const { return splitter_; }
    [[nodiscard]] QToolBar* ToolBar() const { return toolBar_; }
    // The snapshot and value scan commands (snapshot/qt).
    [[nodiscard]] CSnapshotCommands* SnapshotCommands() const { return snapshots_; }
    // The data inspector and the live view.
    [[nodiscard]] InspectFeatures* Inspect() const { return inspect_; }
    // The pane at a position of StatusPanes() (kPaneInformation ... kPaneMemoryDate).
    [[nodiscard]] QLabel* StatusPaneLabel(std::size_t index) const { return panes_.at(index); }
    [[nodiscard]] QString StatusPaneText(std::size_t index) const;

    // The key-bound action of a command, or its first menu or toolbar action; nullptr when it has none.
    [[nodiscard]] QAction* CommandAction(int id) const;
    // Every action that issues the command (menu items, popup items, toolbar button, keys).
    [[nodiscard]] QList<QAction*> CommandActions(int id) const;
    // Popup of menu 134: kTreePopup or kDumpPopup.
    [[nodiscard]] QMenu* ContextMenu(std::size_t index) const { return contextMenus_.at(index); }

    // A command issued as the menu, a key or the toolbar would; nothing when it is disabled.
    bool IssueCommand(int id);
    // Wires a command to a handler; commands without a handler stay disabled.
    void SetCommandHandler(int id, std::function<void()> handler);
    // Re-evaluates the enabling rules and the check marks.
    void UpdateCommandStates() override;
    [[nodiscard]] CommandState CurrentCommandState() const;

    void SetStatusInfo(std::optional<std::string_view> text, std::time_t moduleTime, std::time_t memoryTime) override;
    void ShowDumpAt(Address address) override;
    void ReloadDumpAt(Address address) override;
    void StepLinkProgress(bool done) override;
    // While a remote request waits the window repaints and the timer ticks, but no command runs.
    void OnRemoteWait(bool waiting) override;
    // From the client's thread: the notice goes onto this window's thread.
    void OnLinkBroken(std::uint64_t link) override;
    [[nodiscard]] bool InRemoteWait() const { return inRemoteWait_; }

    // Command handlers of the frame.
    void OnProcessSelect();
    void OnProcessRefresh();
    void OnDumpRefresh();
    void OnConnect();
    // What the connect dialog's OK does, for a host given otherwise (the --connect option).
    void ConnectTo(std::string_view host);
    void OnDisconnect();
    void OnTimer();
    // Commands on the map and the help (MainFrameMapCommands.cpp).
    void OnProperties();
    void OnSaveFile();
    void OnRewrite();
    void OnHelpIndex();

    // The help window once the help was opened; nullptr before.
    [[nodiscard]] CHelpWindow* HelpWindow() const { return help_; }
    // Where the help document is looked for (the program's folder unless set).
    void SetHelpFolder(const QString& folder) { helpFolder_ = folder; }
    // The dump view's commands (MainFrameDumpCommands.cpp).
    void OnDisplayAddress();
    void OnSearch();
    void OnSearchUp();
    void OnSearchDown();
    void OnChangeUp();
    void OnChangeDown();
    void OnBytesPerLine();
    void OnShiftBytes();
    void OnColumns();
    // 文字コード選択: how the Character column reads the bytes.
    void OnCharEncoding();
    // The last search: set only when the search dialog closes with OK.
    [[nodiscard]] const SearchRequest& LastSearch() const { return search_; }

    // Shows a popup of menu 134 at a screen position, its items going to this frame.
    void TrackPopup(Popup popup, const QPoint& globalPos) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CreateActions();
    void FillMenu(QMenu* menu, const MenuPopup& popup);
    void CreateToolBar();
    void CreateStatusBar();
    void CreateClient();
    void ApplyStatus(const StatusUpdate& update);
    // The panes and the view after a read; the tree marked and the box shown for an ended process.
    void ApplyDumpOutcome(const DumpOutcome& outcome);
    // One of the dump reads under the wait cursor, then its outcome applied.
    void ReadDump(DumpOutcome (*read)(CKestreluxDoc*, Address, std::time_t), Address address);
    // With two panes, next and previous both move the focus to the other one.
    void ActivateOtherPane();
    // The broken-link notice, once, unless that link is already gone from the user's view.
    void ShowLinkBroken(std::uint64_t link);
    QAction* NewCommandAction(int id, const QString& text, QObject* owner);
    void WireDumpCommands();
    void WireMapCommands();

    CKestreluxDoc* document_;
    QToolBar* toolBar_ = nullptr;
    QSplitter* splitter_ = nullptr;
    CTreeMemory* tree_ = nullptr;
    CKestreluxView* view_ = nullptr;
    std::array<QLabel*, 4> panes_{};
    QFont statusFont_;
    LinkProgress linkProgress_;
    QTimer* timer_ = nullptr;
    std::vector<QMenu*> contextMenus_;
    std::multimap<int, QAction*> actions_;
    std::map<int, QAction*> keyActions_;
    std::map<int, std::function<void()>> handlers_;
    bool splitterPlaced_ = false;
    CHelpWindow* help_ = nullptr;
    InspectFeatures* inspect_ = nullptr;
    QString helpFolder_;
    SearchRequest search_;
    bool inRemoteWait_ = false;
    std::optional<std::uint64_t> pendingNotice_;  // a notice held back until the wait ends
    CSnapshotCommands* snapshots_ = nullptr;
};

}  // namespace kx
