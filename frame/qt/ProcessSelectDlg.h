#pragma once

#include <QDialog>

#include "frame/ProcessSelect.h"

class QItemSelection;
class QTreeWidget;

namespace kx {

class CKestreluxDoc;

// The process selection dialog: a report list of the source's processes.
class CProcessSelectDlg : public QDialog {
    Q_OBJECT
public:
    explicit CProcessSelectDlg(QWidget* parent = nullptr);

    // Refreshes the source's process list and fills the rows; false without a document.
    [[nodiscard]] bool Prepare(CKestreluxDoc* document);

    [[nodiscard]] const ProcessSelectLogic& Logic() const { return logic_; }
    [[nodiscard]] QTreeWidget* List() const { return list_; }

    // A click on a column heading, as the header reports it.
    void OnColumnClick(int column);

private:
    void FillRows();
    void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

    ProcessSelectLogic logic_;
    QTreeWidget* list_ = nullptr;
    bool filling_ = false;
};

}  // namespace kx
