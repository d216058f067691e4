#pragma once

#include <QDialog>

#include "inspect/LiveIntervalDlg.h"
#include "ui/qt/DialogBuilder.h"

class QLineEdit;

namespace kx {

// The live view's interval dialog built from its template; OK checks the value.
class CLiveIntervalDlgWidget : public QDialog {
    Q_OBJECT
public:
    explicit CLiveIntervalDlgWidget(CLiveIntervalDlg logic, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* Edit() const;
    [[nodiscard]] const CLiveIntervalDlg& Logic() const { return logic_; }

    void accept() override;

private:
    CLiveIntervalDlg logic_;
    DialogControls controls_;
};

}  // namespace kx
