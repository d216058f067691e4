/*
 * Builds the host dialog from a shared description. On OK, ConnectDialogOk judges the typed text:
 * a message keeps the dialog open with focus back in the edit, and otherwise the host is kept.
 */
#include "net/qt/ConnectDlg.h"

#include <QLineEdit>

#include "net/ConnectDlg.h"
#include "ui/qt/DialogBuilder.h"
#include "ui/qt/Modal.h"

namespace kx {

CConnectDlg::CConnectDlg(QWidget* parent) : QDialog(parent)
{
    const DialogControls controls = BuildDialog(*this, ConnectDialog());
    edit_ = controls.Get<QLineEdit>(kHostEditId);
    setObjectName(QStringLiteral("Dialog%1").arg(kConnectDialogId));
}

void CConnectDlg::accept()
{
    const ConnectOkOutcome outcome = ConnectDialogOk(edit_->text().toStdString());
    if (outcome.message) {
        ShowMessage(this, *outcome.message);
        edit_->setFocus();
        return;
    }
    host_ = *outcome.host;
    QDialog::accept();
}

}  // namespace kx
