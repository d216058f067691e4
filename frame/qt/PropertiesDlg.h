#pragma once

#include <QDialog>

#include "frame/Properties.h"

class QAction;
class QTreeWidget;

namespace kx {

// The properties of one region: a two-column list of the rows given before it runs. Each value
// shows whole in its tip and the current row's value can be copied.
class CPropertiesDlg : public QDialog {
    Q_OBJECT
public:
    CPropertiesDlg(QWidget* parent, const PropertyRows& rows);

    [[nodiscard]] QTreeWidget* List() const { return list_; }
    [[nodiscard]] QAction* CopyAction() const { return copy_; }
    [[nodiscard]] QString CurrentValue() const;
    // Puts the current row's value on the clipboard.
    void CopyCurrentValue();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidget* list_ = nullptr;
    QAction* copy_ = nullptr;
};

}  // namespace kx
