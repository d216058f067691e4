#include "frame/qt/PropertiesDlg.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include "ui/qt/DialogBuilder.h"

namespace kx {

CPropertiesDlg::CPropertiesDlg(QWidget* parent, const PropertyRows& rows) : QDialog(parent)
{
    const DialogControls controls = BuildDialog(*this, PropertiesDialog());
    list_ = controls.Get<QTreeWidget>(kPropertiesListId);
    list_->setObjectName(QStringLiteral("PropertiesList"));
    // The rows keep the order they were added in; a heading click sorts nothing.
    list_->header()->setSectionsClickable(false);
    QList<QTreeWidgetItem*> items;
    // Names and values are the bytes the source holds; file names on this system are UTF-8.
    for (const PropertyRow& row : rows.Rows()) {
        items.append(new QTreeWidgetItem({QString::fromStdString(row.name), QString::fromStdString(row.value)}));
    }
    list_->addTopLevelItems(items);
}

}  // namespace kx
