// The main frame's commands that act on the dump view: display address, search, change
// navigation and the display settings. Each reads the document's current source through the view.
#include <QDialog>

#include "document/KestreluxDoc.h"
#include "dumpview/AddressDlg.h"
#include "dumpview/CharEncodingDlg.h"
#include "dumpview/DisplaySettings.h"
#include "dumpview/DumpSearch.h"
#include "dumpview/SearchDlg.h"
#include "dumpview/qt/CharEncodingDlg.h"
#include "dumpview/qt/DumpViewDlgs.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/qt/MainFrame.h"
#include "ui/qt/Modal.h"

namespace kx {

namespace {

// The bars follow the engine; a repaint when the operation asks for one.
void Apply(CKestreluxView& view, const ViewResult& result)
{
    // Synced on every result, with or without a repaint, so the bars always match the position and
    // extent the operation left in the view's state.
    view.SyncScrollBars();
    if (result.repaint) view.RepaintView();
}

}  // namespace

// Called from the constructor; each registration also reruns UpdateCommandStates, and having a
// handler is what lets a command whose table entry expects one be enabled at all.
void CMainFrame::WireDumpCommands()
{
    SetCommandHandler(cmd::kDisplayAddress, [this] { OnDisplayAddress(); });
    SetCommandHandler(cmd::kSearch, [this] { OnSearch(); });
    SetCommandHandler(cmd::kSearchUp, [this] { OnSearchUp(); });
    SetCommandHandler(cmd::kSearchDown, [this] { OnSearchDown(); });
    SetCommandHandler(cmd::kChangeUp, [this] { OnChangeUp(); });
    SetCommandHandler(cmd::kChangeDown, [this] { OnChangeDown(); });
    SetCommandHandler(cmd::kBytesPerLine, [this] { OnBytesPerLine(); });
    SetCommandHandler(cmd::kShiftBytes, [this] { OnShiftBytes(); });
    SetCommandHandler(cmd::kColumns, [this] { OnColumns(); });
    SetCommandHandler(cmd::kCharEncoding, [this] { OnCharEncoding(); });
}

void CMainFrame::OnDisplayAddress()
{
    // When BeginDisplayAddress returns no value, no dialog opens and the command ends quietly;
    // otherwise its logic is moved into the dialog.
    std::optional<CAddressDlg> logic = BeginDisplayAddress(document_, view_->State());
    if (!logic) return;
    CAddressDlgWidget dialog(std::move(*logic), this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    // Only OK moves the view; Cancel leaves its state and scroll bars as they were.
    Apply(*view_, FinishDisplayAddress(view_->State(), view_->Context(), dialog.Logic()));
}

void CMainFrame::OnSearch()
{
    // The dialog opens from search_, the last accepted request, and ApplySearchDialog is what
    // stores the new one, so a cancelled dialog keeps the previous search for the up and down
    // commands.
    CSearchDlgWidget dialog(OpenSearchDialog(search_), this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    Apply(*view_, ApplySearchDialog(search_, dialog.Logic(), view_->State(), view_->Context()));
}

void CMainFrame::OnSearchUp()
{
    // Repeats search_ from the view's current state, with no dialog; it uses whatever the last
    // accepted search dialog left there.
    Apply(*view_, SearchUpCommand(search_, view_->State(), view_->Context()));
}

void CMainFrame::OnSearchDown()
{
    Apply(*view_, SearchDownCommand(search_, view_->State(), view_->Context()));
}

void CMainFrame::OnChangeUp()
{
    // Only the View() part of FindChangeUp's result is applied here; the rest of it is not used by
    // this command.
    Apply(*view_, FindChangeUp(view_->State(), view_->Context()).View());
}

void CMainFrame::OnChangeDown()
{
    Apply(*view_, FindChangeDown(view_->State(), view_->Context()).View());
}

void CMainFrame::OnBytesPerLine()
{
    // The dialog starts from the current bytes per line, and the list it returns on OK is what
    // ApplyLineBytesDialog applies.
    CLineBytesDlg dialog(GetBytesPerLine(view_->State()), this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    Apply(*view_, ApplyLineBytesDialog(view_->State(), view_->Context(), dialog.List()));
}

void CMainFrame::OnShiftBytes()
{
    // Takes both the current bytes per line and the current shift, so the dialog opens with both
    // values.
    CShiftBytesDlg dialog(GetBytesPerLine(view_->State()), GetShiftBytes(view_->State()), this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    Apply(*view_, ApplyShiftBytesDialog(view_->State(), view_->Context(), dialog.List()));
}

void CMainFrame::OnCharEncoding()
{
    // Whether a document exists is passed in; no value back means the dialog is not offered and
    // nothing changes.
    const std::optional<TextEncoding> current = OpenCharEncodingDialog(document_ != nullptr, view_->State());
    if (!current) return;
    CCharEncodingDlg dialog(*current, this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    Apply(*view_, SetCharEncoding(view_->State(), dialog.Chosen()));
}

void CMainFrame::OnColumns()
{
    // The same gate as the encoding command: no flags back means no dialog, and only OK applies
    // the chosen columns.
    const std::optional<ColumnFlags> flags = OpenColumnsDialog(document_ != nullptr, view_->State());
    if (!flags) return;
    CColumnsDlg dialog(*flags, this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    Apply(*view_, SetColumns(view_->State(), view_->Context(), dialog.Flags()));
}

}  // namespace kx
