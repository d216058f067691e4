#pragma once

#include <QDialog>
#include <array>

#include "frame/MemoryRewrite.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kx {

// Sixteen rows of address, old value and edit; a value counts once Enter confirmed it.
class CMemoryRewriteDlg : public QDialog {
    Q_OBJECT
public:
    CMemoryRewriteDlg(QWidget* parent, MemoryRewriteLogic logic, int addressDigits);

    [[nodiscard]] const MemoryRewriteLogic& Logic() const { return logic_; }
    [[nodiscard]] QLabel* Label(int row) const { return labels_.at(static_cast<std::size_t>(row)); }
    [[nodiscard]] QLineEdit* Edit(int row) const { return edits_.at(static_cast<std::size_t>(row)); }
    [[nodiscard]] QPushButton* OkButton() const { return ok_; }
    [[nodiscard]] QPushButton* CancelButton() const { return cancel_; }

protected:
    // Sees every key meant for the dialog or its controls before they do.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // True when the key was swallowed; focusedRow -1 when no row's edit has the focus.
    bool HandleKey(const QKeyEvent& key, int focusedRow);
    [[nodiscard]] int RowOfEdit(const QObject* widget) const;
    void EnterRow(int row);

    MemoryRewriteLogic logic_;
    std::array<QLabel*, kRewriteRows> labels_{};
    std::array<QLineEdit*, kRewriteRows> edits_{};
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace kx
