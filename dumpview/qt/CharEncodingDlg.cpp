/*
 * Shows one radio button per text encoding, built from its dialog template, with the encoding in
 * force ticked and focused. accept copies whichever button is ticked into chosen_, so Chosen still
 * returns the constructor's encoding after a cancel.
 */
#include "dumpview/qt/CharEncodingDlg.h"

#include <QRadioButton>

namespace kx {

CCharEncodingDlg::CCharEncodingDlg(TextEncoding current, QWidget* parent)
    : QDialog(parent), chosen_(current), controls_(BuildDialog(*this, CharEncodingDialog()))
{
    for (const TextEncoding encoding : kTextEncodings) {
        QRadioButton* radio = Radio(encoding);
        radio->setChecked(encoding == current);
        if (encoding == current) radio->setFocus();
    }
}

QRadioButton* CCharEncodingDlg::Radio(TextEncoding encoding) const
{
    // Radio ids run in enum order, upward from kCharEncodingRadioFirst.
    return controls_.Get<QRadioButton>(kCharEncodingRadioFirst + static_cast<int>(encoding));
}

void CCharEncodingDlg::accept()
{
    for (const TextEncoding encoding : kTextEncodings) {
        if (Radio(encoding)->isChecked()) chosen_ = encoding;
    }
    QDialog::accept();
}

}  // namespace kx
