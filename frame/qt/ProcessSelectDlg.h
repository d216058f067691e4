#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include "frame/ProcessSelect.h"

class QCheckBox;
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

    // The row the user double-clicked is chosen as OK would choose it.
    void OnRowDoubleClicked(int row);

    // 開けないプロセスも表示: the processes that cannot be opened are listed greyed, with their
    // reason (this machine's only).
    [[nodiscard]] QCheckBox* ShowUnopenableCheck() const { return showUnopenable_; }
    void OnShowUnopenable(bool show);

    // A process that cannot be opened is not chosen: the user is told why and what would allow it.
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillRows();
    // Letters typed into the list move to the next name that starts with them.
    bool TypeIntoList(const QString& text);
    bool ShowRowToolTip(const QPoint& viewportPos, const QPoint& globalPos);
    void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

    ProcessSelectLogic logic_;
    QTreeWidget* list_ = nullptr;
    QCheckBox* showUnopenable_ = nullptr;
    bool filling_ = false;
    // Command lines are this machine's: shown only while the source is local.
    bool localSource_ = false;
    TypeAhead typeAhead_;
    QElapsedTimer clock_;
};

}  // namespace kx
