#include "frame/qt/ProcessSelectDlg.h"

#include <QHeaderView>
#include <QItemSelection>
#include <QTreeWidget>
#include <optional>
#include <set>

#include "ui/qt/DialogBuilder.h"

namespace kx {

CProcessSelectDlg::CProcessSelectDlg(QWidget* parent) : QDialog(parent)
{
    const DialogControls controls = BuildDialog(*this, ProcessSelectDialog());
    list_ = controls.Get<QTreeWidget>(kProcessListId);
    list_->setObjectName(QStringLiteral("ProcessList"));
    connect(list_->header(), &QHeaderView::sectionClicked, this, &CProcessSelectDlg::OnColumnClick);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CProcessSelectDlg::OnSelectionChanged);
    list_->setFocus();
}

bool CProcessSelectDlg::Prepare(CKestreluxDoc* document)
{
    if (!PrepareProcessSelect(document, logic_)) return false;
    FillRows();
    return true;
}

void CProcessSelectDlg::FillRows()
{
    filling_ = true;
    const QSignalBlocker blocker(list_->selectionModel());
    std::optional<ProcessId> selectedId;
    if (const QTreeWidgetItem* current = list_->currentItem(); current != nullptr && current->isSelected()) {
        selectedId = current->data(0, Qt::UserRole).toUInt();
    }
    list_->clear();
    const auto columns = ProcessListColumns();
    QList<QTreeWidgetItem*> items;
    QTreeWidgetItem* reselect = nullptr;
    for (const ProcessRow& row : logic_.Rows()) {
        auto* item = new QTreeWidgetItem({QString::fromStdString(row.idText), QString::fromStdString(row.name)});
        item->setData(0, Qt::UserRole, row.id);
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
            item->setTextAlignment(
                i,
                (columns[static_cast<std::size_t>(i)].alignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        }
        if (selectedId && row.id == *selectedId && reselect == nullptr) reselect = item;
        items.append(item);
    }
    list_->addTopLevelItems(items);
    // Sorting moves the rows; the selected row stays selected and reports no change.
    if (reselect != nullptr) {
        list_->setCurrentItem(reselect);
        reselect->setSelected(true);
    }
    filling_ = false;
}

void CProcessSelectDlg::OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (filling_) return;
    // The row that loses the selection reports first, the row that gains it last.
    for (const QItemSelection* selection : {&deselected, &selected}) {
        std::set<int> rows;
        for (const QModelIndex& index : selection->indexes()) rows.insert(index.row());
        for (const int row : rows) logic_.OnRowChanged(static_cast<std::size_t>(row));
    }
}

void CProcessSelectDlg::OnColumnClick(int column)
{
    logic_.SortByColumn(column);
    FillRows();
}

}  // namespace kx
