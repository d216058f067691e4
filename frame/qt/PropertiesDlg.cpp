#include "frame/qt/PropertiesDlg.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include "ui/qt/DialogUnits.h"

namespace kx {

CPropertiesDlg::CPropertiesDlg(QWidget* parent, const PropertyRows& rows) : QDialog(parent)
{
    const DialogTemplate& dialogTemplate = PropertiesDialog();
    const DialogBaseUnits units = ApplyTemplate(*this, dialogTemplate);
    QPushButton* ok = nullptr;
    for (const DialogControl& control : dialogTemplate.controls) {
        if (control.kind == ControlKind::ListView) {
            list_ = new QTreeWidget(this);
            list_->setObjectName(QStringLiteral("PropertiesList"));
            list_->setRootIsDecorated(false);
            list_->setItemsExpandable(false);
            list_->setUniformRowHeights(true);
            list_->setAllColumnsShowFocus(true);
            list_->setSelectionMode(QAbstractItemView::SingleSelection);
            list_->setSelectionBehavior(QAbstractItemView::SelectRows);
            list_->setSortingEnabled(false);
            list_->header()->setStretchLastSection(false);
            list_->header()->setSectionsClickable(false);
            PlaceAt(*list_, units, control);
        } else if (control.kind == ControlKind::DefaultButton) {
            ok = new QPushButton(ToQString(control.text), this);
            ok->setDefault(true);
            ok->setAutoDefault(true);
            connect(ok, &QPushButton::clicked, this, &QDialog::accept);
            PlaceAt(*ok, units, control);
        }
    }
    QStringList headings;
    for (const PropertyColumn& column : kPropertyColumns) headings << ToQString(column.heading);
    list_->setColumnCount(static_cast<int>(headings.size()));
    list_->setHeaderLabels(headings);
    int index = 0;
    for (const PropertyColumn& column : kPropertyColumns) list_->header()->resizeSection(index++, column.widthPixels);
    QList<QTreeWidgetItem*> items;
    // Names and values are the bytes the source holds; file names on this system are UTF-8.
    for (const PropertyRow& row : rows.Rows()) {
        items.append(new QTreeWidgetItem({QString::fromStdString(row.name), QString::fromStdString(row.value)}));
    }
    list_->addTopLevelItems(items);
    if (ok != nullptr) ok->setFocus();
}

}  // namespace kx
