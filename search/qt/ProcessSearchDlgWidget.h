#pragma once

#include <QDialog>

#include "search/ProcessSearchDlg.h"
#include "ui/qt/DialogBuilder.h"

class QLineEdit;

namespace kx::search {

// The process search dialog: binds its template's controls to CProcessSearchDlg, greys what the
// chosen kind does not use, and on OK hands the request back or says what is wrong.
class CProcessSearchDlgWidget : public QDialog {
    Q_OBJECT
public:
    CProcessSearchDlgWidget(CProcessSearchDlg logic, QWidget* parent = nullptr);

    [[nodiscard]] const CProcessSearchDlg& Logic() const { return logic_; }
    [[nodiscard]] const DialogControls& Controls() const { return controls_; }
    [[nodiscard]] QLineEdit* PatternEdit() const;

    void accept() override;

private:
    // The controls into the logic.
    void Read();
    // Enables the controls the kind uses.
    void UpdateEnabled();

    CProcessSearchDlg logic_;
    DialogControls controls_;
};

}  // namespace kx::search
