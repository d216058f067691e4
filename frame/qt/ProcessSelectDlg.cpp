/*
 * Puts a ProcessSelectLogic behind a QTreeWidget. Prepare loads the logic from the document, and
 * FillRows rebuilds every item from logic_.Rows() in the logic's order, so a list row index is
 * also an index into the logic's rows. Heading clicks sort inside the logic and then refill the
 * list. Selection changes and double-clicks report row indexes back to the logic, and accept
 * refuses a choice the logic marks as refused. An event filter on the list turns plain printable
 * keys into type-ahead, and one on its viewport builds each row's tip. The constructor fills no
 * rows, so Prepare has to run before the dialog is shown.
 */
#include "frame/qt/ProcessSelectDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelection>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolTip>
#include <QTreeWidget>
#include <optional>
#include <set>

#include "detail/RefusalText.h"
#include "document/KestreluxDoc.h"
#include "platform/ProcessAccess.h"
#include "ui/qt/DialogBuilder.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Modal.h"

namespace kx {

namespace {
// Width given to the reason column each time that column is added.
constexpr int kReasonColumnPixels = 240;
}  // namespace

CProcessSelectDlg::CProcessSelectDlg(QWidget* parent) : QDialog(parent)
{
    const DialogControls controls = BuildDialog(*this, ProcessSelectDialog());
    list_ = controls.Get<QTreeWidget>(kProcessListId);
    list_->setObjectName(QStringLiteral("ProcessList"));
    connect(list_->header(), &QHeaderView::sectionClicked, this, &CProcessSelectDlg::OnColumnClick);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CProcessSelectDlg::OnSelectionChanged);
    // indexOfTopLevelItem gives -1 for an item that is not top-level, and OnRowDoubleClicked
    // ignores it.
    connect(list_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { OnRowDoubleClicked(list_->indexOfTopLevelItem(item)); });
    showUnopenable_ = controls.Get<QCheckBox>(kShowUnopenableCheckId);
    connect(showUnopenable_, &QCheckBox::toggled, this, &CProcessSelectDlg::OnShowUnopenable);
    list_->installEventFilter(this);
    // Started once: each keystroke passes the milliseconds since construction to typeAhead_, which
    // compares the times between keys.
    clock_.start();
    // Tooltip events go to the viewport, not to the tree widget, so the viewport needs its own
    // filter.
    list_->viewport()->installEventFilter(this);
    list_->setFocus();
}

void CProcessSelectDlg::OnRowDoubleClicked(int row)
{
    if (row < 0) return;
    // The row is reported before accept so that accept's refusal check judges the row that was
    // double-clicked.
    logic_.OnRowChanged(static_cast<std::size_t>(row));
    accept();
}

bool CProcessSelectDlg::TypeIntoList(const QString& text)
{
    QTreeWidgetItem* current = list_->currentItem();
    std::optional<std::size_t> currentRow;
    // currentRow stays empty when no item is current.
    if (current != nullptr) currentRow = static_cast<std::size_t>(list_->indexOfTopLevelItem(current));
    const auto row = typeAhead_.Type(logic_, text.toStdString(), clock_.elapsed(), currentRow);
    // When nothing matches, the key is still consumed, so the list's own keyboard search does not
    // move the current row either.
    if (!row) return true;
    QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(*row));
    list_->setCurrentItem(item);
    list_->scrollToItem(item);
    return true;
}

bool CProcessSelectDlg::ShowRowToolTip(const QPoint& viewportPos, const QPoint& globalPos)
{
    QTreeWidgetItem* item = list_->itemAt(viewportPos);
    // Column 0 carries the process id in Qt::UserRole, as FillRows stores it; a remote source gets
    // no command line.
    std::string line =
        item != nullptr && localSource_ ? ReadProcessCommandLine(item->data(0, Qt::UserRole).toUInt()) : std::string();
    // A greyed row says first why it cannot be opened.
    const int row = item != nullptr ? list_->indexOfTopLevelItem(item) : -1;
    // The bounds check guards against a viewport position that maps to no row of the logic.
    if (row >= 0 && static_cast<std::size_t>(row) < logic_.Rows().size()) {
        const ProcessRow& r = logic_.Rows()[static_cast<std::size_t>(row)];
        // A refused row's tip is its reason alone, or its reason and the command line on the next
        // line.
        if (r.refused) line = r.reason + (line.empty() ? std::string() : "\n" + line);
    }
    // An empty tip hides any earlier one and still returns true, so Qt shows no tip of its own.
    if (line.empty()) {
        QToolTip::hideText();
        return true;
    }
    // Rich text with the line's markup escaped: a name like "<b>" shows as written, and long
    // lines wrap.
    QToolTip::showText(globalPos,
                       QStringLiteral("<qt>") + QString::fromStdString(line).toHtmlEscaped() + QStringLiteral("</qt>"),
                       list_->viewport(), list_->visualItemRect(item));
    return true;
}

bool CProcessSelectDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_->viewport() && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        return ShowRowToolTip(help->pos(), help->globalPos());
    }
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Shift is allowed, so capitals and shifted symbols type ahead; Ctrl, Alt or Meta leave
        // the key to the list.
        const bool plain = (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
        // Spaces, controls and keys without text fall through to the default handling.
        if (plain && !text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace()) return TypeIntoList(text);
    }
    return QDialog::eventFilter(watched, event);
}

bool CProcessSelectDlg::Prepare(CKestreluxDoc* document)
{
    // On failure localSource_, the check box and the rows are left as they were.
    if (!PrepareProcessSelect(document, logic_)) return false;
    localSource_ = document->IsLocalSource();
    // Why a process cannot be opened is known only where it runs.
    showUnopenable_->setEnabled(localSource_);
    if (!localSource_) {
        showUnopenable_->setToolTip(ToQString(StringOrEmpty(detail_sid::kReasonsLocalOnly)));
    }
    FillRows();
    return true;
}

void CProcessSelectDlg::OnShowUnopenable(bool show)
{
    // Unchecking the box, or any toggle while the source is remote, hides the processes that
    // cannot be opened.
    if (show && localSource_) {
        std::vector<ProcessStatus> statuses;
        // The wait cursor is restored before the logic runs, whether or not listing succeeded.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool listed = ListProcessStatuses(statuses);
        QApplication::restoreOverrideCursor();
        // If listing fails, the logic is unchanged while the box stays checked, and FillRows
        // redraws the same rows.
        if (listed) logic_.ShowUnopenable(statuses, CurrentLanguage());
    } else {
        logic_.HideUnopenable();
    }
    FillRows();
}

void CProcessSelectDlg::accept()
{
    // With a refused choice the dialog stays open after the message; only a process that can be
    // opened closes it.
    if (const ProcessStatus* refused = logic_.ChosenRefusal()) {
        const std::string text = RefusalMessage(*refused, CurrentLanguage());
        const MessageBoxText message{detail_sid::kCannotOpen, MessageIcon::Exclamation, MessageButtons::Ok, text,
                                     StringOrEmpty(detail_sid::kCannotOpen + 1)};
        ShowMessage(this, message, RefusalAdvice(*refused, CurrentLanguage()));
        return;
    }
    QDialog::accept();
}

void CProcessSelectDlg::FillRows()
{
    filling_ = true;
    // The blocker stays in place until FillRows returns, so clearing and reselecting send no
    // selectionChanged.
    const QSignalBlocker blocker(list_->selectionModel());
    // The row OK would choose is the one selected, focused and in view: at first the last row
    // (the classic result without a click), after a click or a sort the row chosen.
    std::optional<ProcessId> selectedId;
    // Without a result there is no id to keep, and the refilled list has nothing selected.
    if (logic_.HasResult()) selectedId = logic_.SelectedProcessId();
    list_->clear();
    const auto columns = ProcessListColumns();
    // The reason column is there while the processes that cannot be opened are.
    const int columnCount = static_cast<int>(columns.size()) + (logic_.ShowsUnopenable() ? 1 : 0);
    // The column count changes only when the unopenable view is switched on or off, so widths are
    // reset only then and survive a sort.
    if (list_->columnCount() != columnCount) {
        list_->setColumnCount(columnCount);
        if (logic_.ShowsUnopenable()) {
            list_->headerItem()->setText(columnCount - 1, ToQString(StringOrEmpty(detail_sid::kReasonColumn)));
            list_->setColumnWidth(columnCount - 1, kReasonColumnPixels);
        }
        // The name gives room to the reason so that both are seen without scrolling.
        const int nameWidth = columns[1].widthPixels;
        // For example, a name width of 200 becomes 200 * 3 / 5 = 120 while the reason column is
        // shown.
        list_->setColumnWidth(1, logic_.ShowsUnopenable() ? nameWidth * 3 / 5 : nameWidth);
    }
    const QBrush greyed = palette().brush(QPalette::Disabled, QPalette::Text);
    QList<QTreeWidgetItem*> items;
    QTreeWidgetItem* reselect = nullptr;
    for (const ProcessRow& row : logic_.Rows()) {
        // Every item carries the reason text; it is seen only while the column count includes that
        // column.
        auto* item = new QTreeWidgetItem(
            {QString::fromStdString(row.idText), QString::fromStdString(row.name), QString::fromStdString(row.reason)});
        item->setData(0, Qt::UserRole, row.id);
        // Only the base columns get their configured alignment; the reason column keeps Qt's
        // default.
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
            item->setTextAlignment(
                i,
                (columns[static_cast<std::size_t>(i)].alignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        }
        if (row.refused) {
            // The loop runs to columnCount, so a refused row's reason is greyed too.
            for (int i = 0; i < columnCount; ++i) item->setForeground(i, greyed);
        }
        // The reselect check stops at the first item with the selected id, so a repeated id
        // selects only its first row.
        if (selectedId && row.id == *selectedId && reselect == nullptr) reselect = item;
        items.append(item);
    }
    list_->addTopLevelItems(items);
    // Sorting moves the rows; the selected row stays selected and reports no change.
    if (reselect != nullptr) {
        list_->setCurrentItem(reselect);
        reselect->setSelected(true);
        list_->scrollToItem(reselect);
    }
    // Cleared before the blocker goes out of scope.
    filling_ = false;
}

void CProcessSelectDlg::OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    // Guards any selection signal that gets past the blocker while rows are being rebuilt.
    if (filling_) return;
    // The row that loses the selection reports first, the row that gains it last.
    for (const QItemSelection* selection : {&deselected, &selected}) {
        std::set<int> rows;
        // A selection holds one index per column of each row; the set reports each row once, in
        // ascending order. Selecting row 4 of a three-column list gives three indexes but one
        // report.
        for (const QModelIndex& index : selection->indexes()) rows.insert(index.row());
        for (const int row : rows) logic_.OnRowChanged(static_cast<std::size_t>(row));
    }
}

void CProcessSelectDlg::OnColumnClick(int column)
{
    // The logic does the sorting; the list is rebuilt from its new order.
    logic_.SortByColumn(column);
    FillRows();
}

}  // namespace kx
