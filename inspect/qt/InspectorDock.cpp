/*
 * Presents InspectorPane as a dock holding a byte-order combo, the cursor's address and a table
 * with one row per inspect type. Refresh asks the pane to update and touches only cells whose text
 * or flags changed. Paints, clicks, keys and wheel events on the dump view queue one refresh for
 * the next turn of the event loop. Enter in a value editor goes to CommitEdit, which writes
 * through the rewrite path and reloads the dump. Enter on a row goes to FollowRow, which may open
 * another region and moves the view's selection to the target.
 */
#include "inspect/qt/InspectorDock.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "document/KestreluxDoc.h"
#include "dumpview/AddressDlg.h"
#include "dumpview/DumpScroll.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/MemoryRewrite.h"
#include "inspect/InspectStrings.h"
#include "ui/StringTable.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/FrameServices.h"
#include "ui/qt/Fonts.h"
#include "ui/qt/Modal.h"

namespace kx {

namespace {

constexpr int kDockFontPoints = 9;
constexpr int kValueColumn = 1;

bool IsEnter(const QEvent* event)
{
    // Both Return and the keypad's Enter count.
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The value column's editor: it starts with what the row can give back, and only Enter writes;
// leaving the editor another way writes nothing.
class ValueDelegate final : public QStyledItemDelegate {
public:
    explicit ValueDelegate(CInspectorDock* dock) : QStyledItemDelegate(dock), dock_(dock) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                          const QModelIndex& index) const override
    {
        auto* edit = new QLineEdit(parent);
        // Storing the row on the editor lets eventFilter commit the right row without a model
        // index.
        edit->setProperty("row", index.row());
        return edit;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* edit = static_cast<QLineEdit*>(editor);
        const auto& rows = dock_->Pane().Rows();
        const auto row = static_cast<std::size_t>(index.row());
        // The editor starts with the row's editable form, not its shown text; a row beyond the
        // pane's rows leaves it empty.
        if (row < rows.size()) edit->setText(ToQString(rows[row].value.edit));
        edit->selectAll();
    }
    void setModelData(QWidget* /*editor*/, QAbstractItemModel* /*model*/, const QModelIndex& /*index*/) const override
    {
        // The model holds what the process holds: only a write and the read after it change it.
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* edit = qobject_cast<QLineEdit*>(object);
        if (edit == nullptr) return QStyledItemDelegate::eventFilter(object, event);
        if (IsEnter(event)) {
            // CommitEdit may show a message box, which runs events; the QPointer shows whether the
            // editor was destroyed meanwhile.
            const QPointer<QLineEdit> guard(edit);
            const bool close = dock_->CommitEdit(edit->property("row").toInt(), edit->text());
            // The editor closes only when CommitEdit says so, so refused input stays open for the
            // user to correct.
            if (guard && close) emit closeEditor(guard, QAbstractItemDelegate::NoHint);
            // Consuming Enter keeps the base filter from committing through setModelData and
            // closing the editor itself.
            return true;
        }
        // Losing the focus (to a message box, another row) neither writes nor closes.
        if (event->type() == QEvent::FocusOut) return false;
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    CInspectorDock* dock_;
};

}  // namespace

CInspectorDock::CInspectorDock(FrameServices* frame, CKestreluxDoc* document, CKestreluxView* view, QWidget* parent)
    : QDockWidget(ToQString(StringOrEmpty(inspect_sid::kDockTitle)), parent),
      frame_(frame),
      document_(document),
      view_(view)
{
    setObjectName(QStringLiteral("InspectorDock"));
    auto* body = new QWidget(this);
    body->setFont(MakeGothicFont(kDockFontPoints));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 4, 4, 4);
    order_ = new QComboBox(body);
    order_->setObjectName(QStringLiteral("InspectorOrder"));
    order_->addItem(ToQString(StringOrEmpty(inspect_sid::kLittleEndian)));
    order_->addItem(ToQString(StringOrEmpty(inspect_sid::kBigEndian)));
    address_ = new QLabel(body);
    address_->setObjectName(QStringLiteral("InspectorAddress"));
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The table has one row per InspectTypes entry, with a name column and a value column.
    table_ = new QTableWidget(static_cast<int>(InspectTypes().size()), 2, body);
    table_->setObjectName(QStringLiteral("InspectorTable"));
    table_->setHorizontalHeaderLabels(
        {ToQString(StringOrEmpty(inspect_sid::kTypeColumn)), ToQString(StringOrEmpty(inspect_sid::kValueColumn))});
    table_->verticalHeader()->hide();
    // Every row at a glance: rows as high as the text, not as Qt's default.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are the font's height plus 6 pixels of padding.
    table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(body->font()).height() + 6);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(kValueColumn, QHeaderView::Stretch);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing starts only by double-click or the edit key, and only on a row Refresh has marked
    // editable.
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table_->setItemDelegateForColumn(kValueColumn, new ValueDelegate(this));
    table_->setWordWrap(false);
    for (int row = 0; row < table_->rowCount(); ++row) {
        auto* name = new QTableWidgetItem(ToQString(InspectTypes()[static_cast<std::size_t>(row)].name));
        // Neither column is editable at first, and the values start as the dash until Refresh
        // fills them.
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table_->setItem(row, 0, name);
        auto* value = new QTableWidgetItem(ToQString(kInspectDash));
        value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table_->setItem(row, kValueColumn, value);
    }
    // The table's own filter catches Enter when no editor is open.
    table_->installEventFilter(this);
    layout->addWidget(order_);
    layout->addWidget(address_);
    layout->addWidget(table_, 1);
    setWidget(body);
    connect(order_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index 1 is the second item added, the big-endian one; any other index means
        // little-endian.
        pane_.SetOrder(index == 1 ? ByteOrder::Big : ByteOrder::Little);
        Refresh();
    });
    if (view_ != nullptr) {
        // The dump view and its viewport are both watched, because paints and mouse events arrive
        // at the viewport and keys at the view.
        view_->installEventFilter(this);
        view_->viewport()->installEventFilter(this);
    }
    Refresh();
}

int CInspectorDock::RowOf(std::string_view type) const
{
    const std::span<const InspectType> types = InspectTypes();
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (types[i].name == type) return static_cast<int>(i);
    }
    return -1;
}

void CInspectorDock::Refresh()
{
    if (document_ == nullptr || view_ == nullptr) return;
    // Update returns false when nothing shown changed, and then no widget is touched.
    if (!pane_.Update(*document_, view_->State(), CurrentLanguage())) return;
    address_->setText(pane_.Cursor().held ? ToQString(pane_.AddressText())
                                          : ToQString(StringOrEmpty(inspect_sid::kNoCursor)));
    const auto& rows = pane_.Rows();
    // Both bounds are checked, so a pane with fewer rows than the table leaves the extra cells as
    // they were.
    for (int row = 0; row < table_->rowCount() && static_cast<std::size_t>(row) < rows.size(); ++row) {
        QTableWidgetItem* item = table_->item(row, kValueColumn);
        const QString text = ToQString(RowText(rows[static_cast<std::size_t>(row)]));
        // Comparing first avoids resetting the text and tooltip on every refresh.
        if (item->text() != text) {
            item->setText(text);
            // A pointer's target or a long number may not fit the column.
            item->setToolTip(text);
        }
        const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                                    (pane_.Editable(static_cast<std::size_t>(row)) ? Qt::ItemIsEditable : Qt::NoItemFlags);
        // A row becomes editable only while the pane has its bytes; otherwise the flag is removed
        // again.
        if (item->flags() != flags) item->setFlags(flags);
    }
}

void CInspectorDock::ScheduleRefresh()
{
    // Many events in one turn produce a single refresh. A hidden dock does nothing here, and
    // showEvent refreshes it when it appears.
    if (refreshQueued_ || isHidden()) return;
    refreshQueued_ = true;
    // Event filters run before the view handles the event, so a zero-delay refresh sees the view's
    // state after that event.
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        Refresh();
    });
}

bool CInspectorDock::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == table_) {
        // An open editor has the keys itself: Enter here is Enter on a row.
        if (IsEnter(event)) {
            // With no current row, currentRow gives -1 and FollowRow returns at once.
            FollowRow(table_->currentRow());
            return true;
        }
        return QDockWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::Paint:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            ScheduleRefresh();
            break;
        default:
            break;
    }
    return QDockWidget::eventFilter(watched, event);
}

void CInspectorDock::showEvent(QShowEvent* event)
{
    QDockWidget::showEvent(event);
    Refresh();
}

bool CInspectorDock::CommitEdit(int row, const QString& text)
{
    // Returning true closes the editor, so without a document an edit is simply dropped.
    if (document_ == nullptr || row < 0) return true;
    const auto index = static_cast<std::size_t>(row);
    const EditDecision decision = pane_.Edit(index, text.toStdString());
    switch (decision.outcome) {
        case EditOutcome::Unchanged:
            return true;
        case EditOutcome::Refused:
            // A refusal without a message id closes the editor silently.
            if (decision.messageId == 0) return true;
            ShowMessage(this, MessageBoxText{decision.messageId, MessageIcon::Exclamation, MessageButtons::Ok});
            // Returning false keeps the editor open with what was typed.
            return false;
        case EditOutcome::Write:
            break;
    }
    // The window's address is taken before the write, so the reload returns to the same window.
    const Address window = document_->DumpAddress();
    const std::vector<std::uint16_t> values = WriteValuesOf(decision.bytes);
    // The rewrite's own path: the source's checks, every byte's result counted.
    const RewriteResult result = WriteRewrite(*document_, pane_.Cursor().address, values);
    // Only a result of 1 counts as success; any other value shows the failure detail.
    if (result.result == 1) {
        // Read again: the bytes written show as changed.
        if (frame_ != nullptr) frame_->ReloadDumpAt(window);
        Refresh();
        return true;
    }
    ShowMessage(this, kMsgWriteFailed, RewriteFailureDetail(result, document_->CurrentSource().AddressDigits()));
    // What was written after all shows; a write refused whole changes nothing shown.
    if (static_cast<std::size_t>(result.failedRows) < values.size() && frame_ != nullptr) frame_->ReloadDumpAt(window);
    Refresh();
    return true;
}

void CInspectorDock::FollowRow(int row)
{
    if (document_ == nullptr || view_ == nullptr || row < 0) return;
    const std::optional<FollowDecision> follow = pane_.Follow(static_cast<std::size_t>(row), *document_);
    if (!follow) return;
    switch (follow->action) {
        case FollowAction::Refuse:
            ShowMessage(this, kMsgInvalidInput);
            return;
        case FollowAction::OpenRegion:
            // OpenRegion first switches the dump to the region's base; ScrollInWindow stays in the
            // current window.
            if (frame_ != nullptr) frame_->ShowDumpAt(follow->regionBase);
            break;
        case FollowAction::ScrollInWindow:
            break;
    }
    const MemorySource& source = document_->CurrentSource();
    const Address base = document_->DumpAddress();
    const Address length = source.dump.current.length();
    // The region could not be read after all: the read said so already.
    if (follow->target < base || follow->target - base >= length) return;
    ViewState& state = view_->State();
    // Offset and address are set together, so the selection names one byte in this window.
    state.selectedOffset = follow->target - base;
    state.selectedAddress = follow->target;
    // The selection is set before scrolling, so ScrollToOffset brings the target into view; the
    // scroll bars and the view then follow.
    ScrollToOffset(state, state.selectedOffset);
    view_->SyncScrollBars();
    view_->RepaintView();
    // The cursor has moved, so the rows are recomputed for the new byte.
    Refresh();
}

}  // namespace kx
