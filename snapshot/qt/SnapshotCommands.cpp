/*
 * Ties four frame commands to snapshot work. These are saving the process or a tree node to a
 * file, comparing the document with saved snapshot files through a SnapshotDesk, ending that
 * comparison, and opening the value scan dock. A status bar label shows the desk's status text
 * whenever it has any. While the document shows a snapshot, the tree's caption from before is kept
 * and restored when comparing ends. AfterDumpRead lets the desk mark the dump's window while
 * comparing; an error there ends the comparison.
 */
#include "snapshot/qt/SnapshotCommands.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QStatusBar>
#include <ctime>

#include "document/KestreluxDoc.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/MainFrameLogic.h"
#include "frame/qt/MainFrame.h"
#include "snapshot/ScanPanel.h"
#include "snapshot/qt/JobProgress.h"
#include "snapshot/qt/ScanDock.h"
#include "tree/qt/TreeItemModel.h"
#include "tree/qt/TreeMemory.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Modal.h"

namespace kx {

// The label stays hidden until ShowState gives it non-empty status text.
CSnapshotCommands::CSnapshotCommands(CMainFrame* frame) : QObject(frame), frame_(frame)
{
    label_ = new QLabel(frame->statusBar());
    label_->setObjectName("SnapshotStatus");
    label_->setFrameShape(QFrame::Panel);
    label_->setFrameShadow(QFrame::Sunken);
    frame->statusBar()->addPermanentWidget(label_);
    label_->hide();
    frame->SetCommandHandler(cmd::kSnapshotSave, [this] { OnSave(); });
    frame->SetCommandHandler(cmd::kSnapshotCompare, [this] { OnCompare(); });
    frame->SetCommandHandler(cmd::kSnapshotCompareEnd, [this] { OnCompareEnd(); });
    frame->SetCommandHandler(cmd::kValueScan, [this] { OnValueScan(); });
}

CSnapshotCommands::~CSnapshotCommands() = default;

bool CSnapshotCommands::Active() const
{
    const CKestreluxDoc* doc = frame_->ActiveDocument();
    return doc != nullptr && desk_.Active(*doc);
}

// Does nothing unless comparing. If marking fails, it reports the error and ends the comparison.
void CSnapshotCommands::AfterDumpRead()
{
    CKestreluxDoc* doc = frame_->ActiveDocument();
    if (doc == nullptr || !desk_.Comparing()) return;
    if (const auto error = desk_.MarkWindow(*doc)) {
        ShowMessage(frame_, kMsgSnapshotCompareFailed, *error);
        OnCompareEnd();
    }
}

// Scopes the save to the tree's current node when that node is not the whole process. Anything but
// Yes to saving just that node falls back to a default-constructed scope.
void CSnapshotCommands::OnSave()
{
    CKestreluxDoc* doc = frame_->ActiveDocument();
    if (doc == nullptr) return;
    CTreeMemory* tree = frame_->TreePane();
    snapshot::SaveScope scope =
        snapshot::ScopeOfNode(tree->Model(), doc->CurrentSource(), TreeItemModel::NodeOf(tree->currentIndex()));
    if (!scope.wholeProcess && ShowMessage(frame_, kMsgSnapshotAskNode, scope.nodeLine) != QMessageBox::Yes) {
        scope = {};
    }
    QFileDialog dialog(frame_, ToQString(CommandPrompt(cmd::kSnapshotSave)));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(ToQString(StringOrEmpty(sid::kSnapshotFilter)));
    dialog.setDefaultSuffix(snapshot::kFileSuffix);
    dialog.setDirectory(QDir::homePath());
    if (RunModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // Encodes the chosen path with Qt's local file name encoding.
    const std::string path = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
    std::unique_ptr<snapshot::SaveJob> job =
        snapshot::PrepareSave(*doc, scope, static_cast<std::int64_t>(std::time(nullptr)));
    if (!job) {
        ShowMessage(frame_, kMsgNoProcess);
        return;
    }
    snapshot::SnapshotWriteResult result;
    // RunWithProgress returns only after the write has ended, so job and result, captured by
    // reference, stay valid.
    RunWithProgress(frame_, ToQString(StringOrEmpty(sid::kSnapshotSaving)), [&](JobControl& control) {
        result = snapshot::WriteSnapshot(path, job->plan, *job->reader, control);
    });
    // A cancelled save ends silently.
    if (result.cancelled) return;
    if (!result.ok) {
        ShowMessage(frame_, kMsgSnapshotSaveFailed, result.error);
        return;
    }
    frame_->SetStatusInfo(snapshot::Filled(sid::kSnapshotSaved, {std::to_string(result.regionsSaved),
                                                                  std::to_string(result.bytesSaved),
                                                                  std::to_string(result.unreadable.size())}),
                          0, 0);
}

// Several files may be chosen at once. The caption is saved only when the document switches to
// showing a snapshot, so a second compare keeps the live process's caption.
void CSnapshotCommands::OnCompare()
{
    CKestreluxDoc* doc = frame_->ActiveDocument();
    if (doc == nullptr) return;
    QFileDialog dialog(frame_, ToQString(CommandPrompt(cmd::kSnapshotCompare)));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(ToQString(StringOrEmpty(sid::kSnapshotFilter)));
    dialog.setDirectory(QDir::homePath());
    if (RunModal(dialog) != QDialog::Accepted) return;
    std::vector<std::string> paths;
    for (const QString& file : dialog.selectedFiles()) paths.push_back(QFile::encodeName(file).toStdString());
    const bool showedBefore = doc->IsOtherSource();
    const snapshot::SnapshotDesk::Outcome outcome = desk_.Open(*doc, paths);
    if (!outcome.ok) {
        ShowMessage(frame_, kMsgSnapshotOpenFailed, outcome.error);
        return;
    }
    const bool showsNow = doc->IsOtherSource();
    if (showsNow && !showedBefore) captionBefore_ = frame_->TreePane()->Caption();
    if (!outcome.caption.empty()) frame_->TreePane()->SetProcessCaption(outcome.caption);
    showing_ = showsNow;
    ShowState(showsNow);
    // Marks the current dump window right away rather than waiting for the next read.
    AfterDumpRead();
}

// The saved caption is restored only if a snapshot was being shown.
void CSnapshotCommands::OnCompareEnd()
{
    CKestreluxDoc* doc = frame_->ActiveDocument();
    if (doc == nullptr) return;
    const bool wasShowing = showing_;
    desk_.End(*doc);
    showing_ = false;
    if (wasShowing) frame_->TreePane()->SetProcessCaption(captionBefore_);
    ShowState(wasShowing);
}

// Gives the tree the desk's base modules and regions as its mark base while comparing, and clears
// it otherwise, then refills the tree. When the shown window was forgotten, it also clears the
// status info and updates the view's layout. The label shows the desk's status text and hides when
// that is empty.
void CSnapshotCommands::ShowState(bool windowForgotten)
{
    CTreeMemory* tree = frame_->TreePane();
    if (desk_.Comparing()) {
        tree->SetMarkBase(std::make_pair(desk_.BaseModules(), desk_.BaseRegions()));
    } else {
        tree->SetMarkBase(std::nullopt);
    }
    tree->FillTree();
    if (windowForgotten) {
        frame_->SetStatusInfo(std::string_view{}, 0, 0);
        frame_->ViewPane()->UpdateLayout(1);
    }
    frame_->ViewPane()->RepaintView();
    const std::string status = desk_.StatusText();
    label_->setText(ToQString(status));
    label_->setVisible(!status.empty());
    frame_->UpdateCommandStates();
}

// The dock is created on first use and kept afterwards; later calls only show, raise and focus it.
void CSnapshotCommands::OnValueScan()
{
    if (dock_ == nullptr) {
        dock_ = new CScanDock(frame_);
        frame_->addDockWidget(Qt::RightDockWidgetArea, dock_);
    }
    dock_->show();
    dock_->raise();
    dock_->FocusFirstInput();
}

}  // namespace kx
