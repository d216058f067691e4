/*
 * Keeps sixteen label and edit rows built from a dialog description, shows only the first
 * logic_.Rows() of them, and lets the rewrite logic decide what each key and each entry means. The
 * dialog is the event filter of each control the builder lists, so a key press is classified with
 * the focused edit's row, or -1, before that control sees it. Keys that reach the dialog itself go
 * through keyPressEvent with -1. Enter in a row hands the row's text to the logic. When the logic
 * accepts it, the row's label is refreshed, the edit is cleared and OK is enabled as the logic
 * says.
 */
#include "frame/qt/MemoryRewriteDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dumpview/AddressDlg.h"
#include "ui/qt/DialogBuilder.h"
#include "ui/qt/Modal.h"

namespace kx {

CMemoryRewriteDlg::CMemoryRewriteDlg(QWidget* parent, MemoryRewriteLogic logic, int addressDigits)
    : QDialog(parent), logic_(std::move(logic))
{
    const DialogControls controls = BuildDialog(*this, MemoryRewriteDialog(addressDigits));
    ok_ = controls.Get<QPushButton>(kIdOk);
    cancel_ = controls.Get<QPushButton>(kIdCancel);
    for (int row = 0; row < kRewriteRows; ++row) {
        const auto i = static_cast<std::size_t>(row);
        labels_.at(i) = controls.Get<QLabel>(RewriteLabelId(row));
        edits_.at(i) = controls.Get<QLineEdit>(RewriteEditId(row));
        // Hidden rows still get their label text, but RowOfEdit never reports them.
        const bool shown = row < logic_.Rows();
        labels_[i]->setText(QString::fromStdString(logic_.LabelText(row)));
        labels_[i]->setVisible(shown);
        edits_[i]->setVisible(shown);
    }
    // Enter belongs to the rows: no button is pressed by it.
    for (QPushButton* button : {ok_, cancel_}) button->setAutoDefault(false);
    // Without this filter a control would act on Enter or Escape before the rewrite logic could
    // classify the key.
    for (QWidget* widget : controls.InOrder()) widget->installEventFilter(this);
    // Typing can start at once in the first row.
    if (logic_.Rows() > 0) edits_[0]->setFocus(Qt::OtherFocusReason);
}

int CMemoryRewriteDlg::RowOfEdit(const QObject* widget) const
{
    // Only visible rows are searched, so a hidden edit or a button yields -1.
    for (int row = 0; row < logic_.Rows(); ++row) {
        if (Edit(row) == widget) return row;
    }
    return -1;
}

bool CMemoryRewriteDlg::HandleKey(const QKeyEvent& key, int focusedRow)
{
    RewriteKey kind = RewriteKey::Other;
    if (key.key() == Qt::Key_Escape) kind = RewriteKey::Escape;
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) kind = RewriteKey::Enter;
    switch (ClassifyRewriteKey(kind, focusedRow)) {
        case RewriteKeyAction::Pass:
            return false;
        case RewriteKeyAction::Swallow:
            return true;
        case RewriteKeyAction::EnterRow:
            EnterRow(focusedRow);
            return true;
    }
    // Reached only for an action the switch does not list; false lets the key through.
    return false;
}

void CMemoryRewriteDlg::EnterRow(int row)
{
    // The logic gets the edit's text as a UTF-8 std::string and answers with one of three
    // outcomes.
    switch (logic_.Enter(row, Edit(row)->text().toStdString())) {
        case RewriteEntry::Accepted:
            break;
        case RewriteEntry::Empty:
            ShowMessage(this, kMsgNotEntered);
            return;
        case RewriteEntry::Invalid:
            ShowMessage(this, kMsgInvalidInput);
            // The rejected text stays in the edit, selected, so the next keystroke replaces it; an
            // empty entry leaves the edit untouched.
            Edit(row)->selectAll();
            return;
    }
    // Reached only on Accepted: the label shows what the logic now holds for the row.
    Label(row)->setText(QString::fromStdString(logic_.LabelText(row)));
    Edit(row)->clear();
    ok_->setEnabled(logic_.OkEnabled());
}

bool CMemoryRewriteDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A key goes first to the control that has the focus.
    if (event->type() == QEvent::KeyPress && HandleKey(static_cast<const QKeyEvent&>(*event), RowOfEdit(watched))) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CMemoryRewriteDlg::keyPressEvent(QKeyEvent* event)
{
    // A key that reaches the dialog itself was in no row's edit, so it is classified with -1.
    if (HandleKey(*event, -1)) return;
    QDialog::keyPressEvent(event);
}

}  // namespace kx
