// The main frame's commands on the memory map and the help: properties of the clicked region,
// saving the map as text, rewriting bytes from the dump, and the help window.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <ctime>
#include <optional>
#include <span>

#include "document/KestreluxDoc.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/HelpFile.h"
#include "frame/MemoryRewrite.h"
#include "frame/Properties.h"
#include "frame/TextExport.h"
#include "frame/TimeStamp.h"
#include "frame/qt/HelpWindow.h"
#include "frame/qt/MainFrame.h"
#include "frame/qt/MemoryRewriteDlg.h"
#include "frame/qt/PropertiesDlg.h"
#include "tree/qt/TreeMemory.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Modal.h"

namespace kx {

// The constructor calls this after the frame's own handlers, so these four commands become enabled
// from then on.
void CMainFrame::WireMapCommands()
{
    SetCommandHandler(cmd::kProperties, [this] { OnProperties(); });
    SetCommandHandler(cmd::kSaveFile, [this] { OnSaveFile(); });
    SetCommandHandler(cmd::kRewrite, [this] { OnRewrite(); });
    SetCommandHandler(cmd::kHelpIndex, [this] { OnHelpIndex(); });
}

void CMainFrame::OnProperties()
{
    if (document_ == nullptr) return;
    // The rows describe the address the tree recorded as clicked; the dialog's result is not used.
    CPropertiesDlg dialog(this, CollectPropertyRows(*document_, tree_->ClickedAddress()));
    RunModal(dialog);
}

void SaveTextFileAs(QWidget* parent, const QString& title, const std::function<std::string()>& makeText)
{
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(ToQString(kExportFilter));
    dialog.setDefaultSuffix(ToQString(kExportSuffix));
    // The home folder: the classic drive root is no place a user can write on this system.
    dialog.setDirectory(QDir::homePath());
    // On Cancel, makeText is never called, so the possibly large export text is built only once a
    // file has been chosen.
    if (RunModal(dialog) != QDialog::Accepted) return;
    const QStringList files = dialog.selectedFiles();
    // An empty selection or an empty name ends silently, with no message.
    if (files.isEmpty() || files.first().isEmpty()) return;
    // The chosen name passes through QFile::encodeName, giving the file system's byte form before
    // it becomes a std::string.
    const ExportWriteResult result = WriteExportFile(QFile::encodeName(files.first()).toStdString(), makeText());
    if (result.ok) return;
    ShowMessage(parent, kMsgSaveFailed, result.error);
}

void CMainFrame::OnSaveFile()
{
    if (document_ == nullptr) return;
    // The lambda runs only after the dialog, so the export takes the tree, the source and the time
    // stamp as they are at the moment of saving.
    SaveTextFileAs(this, ToQString(CommandPrompt(cmd::kSaveFile)), [this] {
        return BuildExportText(tree_->Model(), tree_->Caption(), document_->CurrentSource(),
                               FormatTimeStamp(std::time(nullptr)));
    });
}

void CMainFrame::OnRewrite()
{
    if (document_ == nullptr) return;
    const MemorySource& source = document_->CurrentSource();
    const DumpImage& image = source.dump.current;
    const ViewState& state = view_->State();
    // The selection must belong to the image shown, or the rows would name other addresses.
    if (state.selectedAddress != document_->DumpAddress() + state.selectedOffset) return;
    const std::optional<RewriteWindow> window =
        PlaceRewriteRows(state.selectedAddress, state.selectedOffset, image.Owns() ? image.length() : 0);
    if (!window) return;
    const int digits = source.AddressDigits();
    CMemoryRewriteDlg dialog(
        this,
        MemoryRewriteLogic(window->address,
                           std::span(image.data() + window->offset, static_cast<std::size_t>(window->rows)), digits),
        digits);
    if (RunModal(dialog) != QDialog::Accepted) return;
    const MemoryRewriteLogic& logic = dialog.Logic();
    // Only the first Rows() values are written, starting at FirstAddress.
    const RewriteResult result = WriteRewrite(
        *document_, logic.FirstAddress(), std::span(logic.NewValues()).first(static_cast<std::size_t>(logic.Rows())));
    // Any result other than 1 goes to the failure message; on 1 the user may reread the dump, so
    // the view then shows the written bytes.
    if (result.result == 1) {
        if (ShowMessage(this, kMsgAskRefreshMemory) == QMessageBox::Yes) OnDumpRefresh();
        return;
    }
    ShowMessage(this, kMsgWriteFailed, RewriteFailureDetail(result, digits));
}

void CMainFrame::OnHelpIndex()
{
    // An empty helpFolder_ falls back to the program's own folder.
    const QString folder = helpFolder_.isEmpty() ? QCoreApplication::applicationDirPath() : helpFolder_;
    const std::string path = FindHelpFile(QFile::encodeName(folder).toStdString());
    // The help window is made on the first call only and kept for later ones.
    if (help_ == nullptr) help_ = new CHelpWindow(this);
    if (path.empty() || !help_->Open(QFile::decodeName(path.c_str()))) {
        std::string searched;
        for (const std::string& candidate : HelpFileCandidates(QFile::encodeName(folder).toStdString())) {
            // Candidates a and b give "a, b": the first is added alone and each later one after a
            // comma and a space.
            searched += searched.empty() ? candidate : ", " + candidate;
        }
        ShowMessage(this, kMsgHelpMissing, std::string(StringOrEmpty(sid::kHelpSearched)) + " " + searched);
        return;
    }
    // Also brings forward a window that is already open but hidden or behind the main window.
    help_->show();
    help_->raise();
    help_->activateWindow();
}

}  // namespace kx
