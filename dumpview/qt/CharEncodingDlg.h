#pragma once

#include <QDialog>

#include "dumpview/CharEncodingDlg.h"
#include "ui/qt/DialogBuilder.h"

class QRadioButton;

namespace kx {

// 文字コード選択: one radio button per encoding, the one in force ticked; OK hands back the one
// ticked.
class CCharEncodingDlg : public QDialog {
    Q_OBJECT
public:
    CCharEncodingDlg(TextEncoding current, QWidget* parent = nullptr);

    [[nodiscard]] TextEncoding Chosen() const { return chosen_; }
    [[nodiscard]] QRadioButton* Radio(TextEncoding encoding) const;

    void accept() override;

private:
    TextEncoding chosen_;
    DialogControls controls_;
};

}  // namespace kx
