#include "frame/qt/PropertiesDlg.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include "ui/StringTable.h"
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
        auto* item = new QTreeWidgetItem({QString::fromStdString(row.name), QString::fromStdString(row.value)});
        // A value wider than its column (a long file name) is cut in the list: the tip shows it whole.
        item->setToolTip(1, item->text(1));
        items.append(item);
    }
    list_->addTopLevelItems(items);
    if (!items.isEmpty()) list_->setCurrentItem(items.front());

    // The value of the current row can be copied: Ctrl+C or the list's menu.
    copy_ = new QAction(ToQString(StringOrEmpty(sid::kCopyText)), list_);
    copy_->setShortcut(QKeySequence::Copy);
    copy_->setShortcutContext(Qt::WidgetShortcut);
    connect(copy_, &QAction::triggered, this, &CPropertiesDlg::CopyCurrentValue);
    list_->addAction(copy_);
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
}

QString CPropertiesDlg::CurrentValue() const
{
    const QTreeWidgetItem* item = list_->currentItem();
    return item != nullptr ? item->text(1) : QString();
}

void CPropertiesDlg::CopyCurrentValue()
{
    if (list_->currentItem() == nullptr) return;
    QApplication::clipboard()->setText(CurrentValue());
}

}  // namespace kx
