#include "frame/qt/PropertiesDlg.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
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

    // The value of the current row can be copied: Ctrl+C or the list's menu. The key is taken
    // before the list's own copy, which would copy the name column.
    copy_ = new QAction(ToQString(StringOrEmpty(sid::kCopyText)) + QLatin1Char('\t') +
                            QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText),
                        list_);
    connect(copy_, &QAction::triggered, this, &CPropertiesDlg::CopyCurrentValue);
    list_->addAction(copy_);
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    list_->installEventFilter(this);
}

bool CPropertiesDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool copy = key->matches(QKeySequence::Copy) ||
                          (modifiers == Qt::ControlModifier && (key->key() == Qt::Key_C || key->key() == Qt::Key_Insert));
        if (copy) {
            CopyCurrentValue();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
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
