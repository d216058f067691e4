#pragma once

#include <QPointer>
#include <QDockWidget>

#include "inspect/InspectorPane.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace kx {

class CKestreluxDoc;
class CKestreluxView;
class FrameServices;

// The data inspector pane: every type's value of the bytes at the dump's cursor, with the byte
// order to read them in. It follows the cursor through whatever moves it (a click, a key, a read,
// the live view) by looking again after the view's own events. A double click or F2 on a value
// opens an editor whose Enter writes the value; Enter on the pointer row goes where it points.
class CInspectorDock : public QDockWidget {
    Q_OBJECT
public:
    CInspectorDock(FrameServices* frame, CKestreluxDoc* document, CKestreluxView* view, QWidget* parent = nullptr);

    // Shows the rows for the cursor now (only what changed is set again).
    void Refresh();
    // Enter in the editor of a row: true when the editor closes (written, unchanged, or the
    // write failed and said so), false when the text was refused and stays to be corrected.
    bool CommitEdit(int row, const QString& text);
    // Enter on a row outside an editor.
    void FollowRow(int row);

    [[nodiscard]] QTableWidget* Table() const { return table_; }
    [[nodiscard]] QComboBox* OrderBox() const { return order_; }
    [[nodiscard]] QLabel* AddressLabel() const { return address_; }
    [[nodiscard]] const InspectorPane& Pane() const { return pane_; }
    // The row of a type's name; -1 when it has none.
    [[nodiscard]] int RowOf(std::string_view type) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // After the event being handled now: the view has moved or read by then.
    void ScheduleRefresh();

    FrameServices* frame_;
    CKestreluxDoc* document_;
    QPointer<CKestreluxView> view_;
    InspectorPane pane_;
    QComboBox* order_ = nullptr;
    QLabel* address_ = nullptr;
    QTableWidget* table_ = nullptr;
    bool refreshQueued_ = false;
};

}  // namespace kx
