/*
 * The Qt form of the live-interval dialog. Its controls are built from the dialog template and the
 * edit is seeded with the logic's text. OK hands the edited text back to the logic, which may
 * refuse it.
 */
#include "inspect/qt/LiveIntervalDlg.h"

#include <QLineEdit>
#include <utility>

#include "ui/qt/DialogUnits.h"
#include "ui/qt/Modal.h"

namespace kx {

CLiveIntervalDlgWidget::CLiveIntervalDlgWidget(CLiveIntervalDlg logic, QWidget* parent)
    : QDialog(parent), logic_(std::move(logic)), controls_(BuildDialog(*this, LiveIntervalDialog()))
{
    Edit()->setText(ToQString(logic_.Text()));
    Edit()->setFocus();
    Edit()->selectAll();
}

QLineEdit* CLiveIntervalDlgWidget::Edit() const
{
    return controls_.Get<QLineEdit>(kLiveIntervalEditId);
}

void CLiveIntervalDlgWidget::accept()
{
    logic_.SetText(Edit()->text().toStdString());
    // A refused value keeps the dialog open with the text selected for correction; only an
    // accepted one closes it.
    if (logic_.OnOk() == DialogOk::Refuse) {
        ShowMessage(this, kMsgInvalidInput);
        Edit()->setFocus();
        Edit()->selectAll();
        return;
    }
    QDialog::accept();
}

}  // namespace kx
