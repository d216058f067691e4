#include "frame/qt/ProcessSelectDlg.h"

#include <QHeaderView>
#include <QItemSelection>
#include <QPushButton>
#include <QTreeWidget>
#include <optional>
#include <set>

#include "ui/qt/DialogUnits.h"

namespace kx {

CProcessSelectDlg::CProcessSelectDlg(QWidget* parent) : QDialog(parent)
{
    const DialogTemplate& dialogTemplate = ProcessSelectDialog();
    const DialogBaseUnits units = ApplyTemplate(*this, dialogTemplate);
    for (const DialogControl& control : dialogTemplate.controls) {
        QWidget* widget = nullptr;
        switch (control.kind) {
            case ControlKind::ListView: {
                list_ = new QTreeWidget(this);
                list_->setObjectName(QStringLiteral("ProcessList"));
                list_->setRootIsDecorated(false);
                list_->setItemsExpandable(false);
                list_->setUniformRowHeights(true);
                list_->setAllColumnsShowFocus(true);
                list_->setSelectionMode(QAbstractItemView::SingleSelection);
                list_->setSelectionBehavior(QAbstractItemView::SelectRows);
                list_->setSortingEnabled(false);
                list_->header()->setSectionsClickable(true);
                list_->header()->setStretchLastSection(false);
                list_->header()->setSortIndicatorShown(false);
                widget = list_;
                break;
            }
            case ControlKind::Button:
            case ControlKind::DefaultButton: {
                auto* button = new QPushButton(ToQString(control.text), this);
                button->setDefault(control.kind == ControlKind::DefaultButton);
                button->setAutoDefault(control.kind == ControlKind::DefaultButton);
                if (control.id == 1) connect(button, &QPushButton::clicked, this, &QDialog::accept);
                if (control.id == 2) connect(button, &QPushButton::clicked, this, &QDialog::reject);
                widget = button;
                break;
            }
            default:
                break;
        }
        if (widget != nullptr) PlaceAt(*widget, units, control);
    }
    const auto columns = ProcessListColumns();
    list_->setColumnCount(static_cast<int>(columns.size()));
    QStringList headings;
    for (const ListColumn& column : columns) headings << ToQString(column.heading);
    list_->setHeaderLabels(headings);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        list_->header()->resizeSection(i, columns[static_cast<std::size_t>(i)].widthPixels);
        list_->headerItem()->setTextAlignment(
            i, (columns[static_cast<std::size_t>(i)].alignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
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
