/*
 * Shows the memory tree in a classic-styled tree view over a TreeItemModel, while TreeMemoryLogic
 * holds the caption, the built node list and the clicked address. InitialUpdate must run first: it
 * stores the frame and document that FillTree and the click actions need, and shows the logic's
 * starting model. FillTree rebuilds the list and, for another walk of the same process, carries
 * the open nodes, current node and scroll position across the model reset. Clicks and keys count
 * only on a node's icon or label, and all go through Act, which asks the logic for an action and
 * hands it to the frame.
 */
#include "tree/qt/TreeMemory.h"

#include <tuple>

#include <QApplication>
#include <QHeaderView>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionFocusRect>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

#include "document/KestreluxDoc.h"
#include "tree/qt/TreeIcons.h"
#include "tree/qt/TreeItemModel.h"
#include "ui/qt/Fonts.h"
#include "ui/qt/FrameServices.h"

namespace kx {

namespace {

// The label's box: the text with the style's margin on either side. Clicks count only on the
// icon and this box, and the selection is drawn only here.
QRect LabelRect(const QStyle& style, const QStyleOptionViewItem& option, const QWidget* widget)
{
    // Example: with a focus margin metric of 1 and a text 60 pixels wide, the margin is 2 and the
    // box is 64 pixels wide, starting where the style puts the text and spanning the row's full
    // height.
    const QRect text = style.subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
    const int margin = style.pixelMetric(QStyle::PM_FocusFrameHMargin, &option, widget) + 1;
    const int width = option.fontMetrics.horizontalAdvance(option.text) + 2 * margin;
    return {text.left(), option.rect.top(), width, option.rect.height()};
}

// The classic tree highlights the selected node's label, not its icon or the rest of the row.
class LabelSelectionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // initStyleOption adds the model's text, icon and font to the copy. The label box is
        // measured from this text, so it is taken before the text is cleared below.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const bool selected = (opt.state & QStyle::State_Selected) != 0;
        const bool focused = (opt.state & QStyle::State_HasFocus) != 0;
        if (!selected && !focused) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QWidget* widget = opt.widget;
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        const QRect label = LabelRect(*style, opt, widget);
        const QString text = opt.text;
        // Icon without the selection panel.
        opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        opt.text.clear();
        opt.features &= ~QStyleOptionViewItem::HasDisplay;
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        // The inactive colours are used when the window is not active, so the highlight dims as
        // the style's own would.
        const QPalette::ColorGroup group =
            (option.state & QStyle::State_Active) != 0 ? QPalette::Active : QPalette::Inactive;
        painter->save();
        if (selected) painter->fillRect(label, opt.palette.brush(group, QPalette::Highlight));
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, widget) + 1;
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(label.adjusted(margin, 0, -margin, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          text);
        painter->restore();
        if (focused) {
            QStyleOptionFocusRect focus;
            // Copies the original option's common fields, such as palette, state and font, before
            // the rectangle is narrowed to the label.
            focus.QStyleOption::operator=(option);
            focus.rect = label;
            focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
            focus.backgroundColor = opt.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
    }
};
}  // namespace

CTreeMemory::CTreeMemory(QWidget* parent) : QTreeView(parent), model_(new TreeItemModel(this))
{
    setObjectName(QStringLiteral("TreeMemory"));
    // The classic look: dotted connecting lines and expand boxes.
    if (QStyle* classic = QStyleFactory::create(QStringLiteral("Windows")); classic != nullptr) {
        classic->setParent(this);
        setStyle(classic);
    }
    setFrameShape(QFrame::StyledPanel);
    setModel(model_);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setItemsExpandable(true);
    setExpandsOnDoubleClick(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(16, 16));
    // The one column grows to the widest shown label instead of stretching, so long labels bring
    // up the horizontal scroll bar.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new LabelSelectionDelegate(this));
}

void CTreeMemory::InitialUpdate(FrameServices* frame, CKestreluxDoc* document)
{
    frame_ = frame;
    document_ = document;
    font_ = MakeGothicFont(kTreeFontPoints);
    setFont(font_);
    // The images are set before ApplyModel, so the first rows are drawn with their icons.
    model_->SetIcons(MemoryTreeIcons());
    ApplyModel();
}

void CTreeMemory::SetProcessCaption(std::string_view text)
{
    logic_.SetProcessCaption(text);
}

void CTreeMemory::FillTree()
{
    // Before InitialUpdate there is no document to read, so nothing is rebuilt.
    if (document_ == nullptr) return;
    // The state is carried only within one process: its caption is the same.
    const bool sameProcess = Model().nodes.size() > 1 && lastFilledCaption_ == logic_.Caption();
    // A tree holding only the root has nothing to carry. The old list is copied because FillTree
    // replaces the list that Model() refers to, and CarryTreeState needs both lists.
    const TreeModel before = sameProcess ? Model() : TreeModel{};
    std::vector<int> expanded;
    int current = -1;
    if (sameProcess) {
        // Only nodes with children open: the root, the group and the modules, not the regions.
        for (std::size_t i = 0; i < before.nodes.size(); ++i) {
            if (before.nodes[i].childCount == 0) continue;
            if (isExpanded(model_->IndexOfNode(static_cast<int>(i)))) expanded.push_back(static_cast<int>(i));
        }
        // -1 when no node is current.
        current = TreeItemModel::NodeOf(currentIndex());
    }
    const int scrolled = verticalScrollBar()->value();
    TreeInput input = TreeInput::From(document_->CurrentSource());
    // A mark base replaces the source's previous lists, so the change marks compare against it
    // instead.
    if (markBase_) std::tie(input.previousModules, input.previousRegions) = *markBase_;
    logic_.FillTree(input);
    // Remembered so that the next call can tell whether it shows the same process.
    lastFilledCaption_ = logic_.Caption();
    ApplyModel();
    if (!sameProcess) return;
    const TreeCarry carry = CarryTreeState(before, expanded, current, Model());
    for (const int node : carry.expand) expand(model_->IndexOfNode(node));
    if (carry.current >= 0) {
        selectionModel()->setCurrentIndex(model_->IndexOfNode(carry.current), QItemSelectionModel::ClearAndSelect);
    }
    verticalScrollBar()->setValue(scrolled);
}

void CTreeMemory::MarkProcessEnded()
{
    logic_.MarkProcessEnded();
    const QModelIndex root = RootIndex();
    // Only the root's text changes, so only its row is told to repaint; the node list is not
    // rebuilt.
    emit model_->dataChanged(root, root, {Qt::DisplayRole});
}

void CTreeMemory::ApplyModel()
{
    const TreeModel& model = logic_.Model();
    // The reset collapses every row in the view, so the nodes the model marks open are expanded
    // again afterwards.
    model_->SetNodes(&model);
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
        if (model.nodes[i].expanded) expand(model_->IndexOfNode(static_cast<int>(i)));
    }
}

QModelIndex CTreeMemory::RootIndex() const
{
    // The root is the one top-level row: row 0 under the invalid parent.
    return model_->index(0, 0);
}

QModelIndex CTreeMemory::IndexOfNode(int node) const
{
    return model_->IndexOfNode(node);
}

int CTreeMemory::ItemImage(const QModelIndex& index)
{
    // An invalid index gives an empty variant, which reads as 0, the root's image.
    return index.data(TreeItemModel::kImageRole).toInt();
}

Address CTreeMemory::ItemAddress(const QModelIndex& index)
{
    return static_cast<Address>(index.data(TreeItemModel::kAddressRole).toULongLong());
}

QRect CTreeMemory::ItemHitRect(const QModelIndex& index) const
{
    // The option is filled the way the delegate sees it, so the hit box matches the painted icon
    // and label.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
    option.icon = index.data(Qt::DecorationRole).value<QIcon>();
    option.text = index.data(Qt::DisplayRole).toString();
    option.decorationSize = iconSize();
    const QRect icon = style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
    const QRect label = LabelRect(*style(), option, this);
    // The box runs from the icon's left edge to the label's right edge across the row's full
    // height, so the gap between icon and label also counts as a hit.
    return QRect(QPoint(icon.left(), option.rect.top()), QPoint(label.right(), option.rect.bottom()));
}

QModelIndex CTreeMemory::HitItem(const QPoint& viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    if (!index.isValid()) return {};
    // A point on the row but outside this box, such as right of the label or in the indent, gives
    // no item.
    return ItemHitRect(index).contains(viewportPos) ? index : QModelIndex();
}

void CTreeMemory::HandleClick(const QPoint& viewportPos, const QPoint& globalPos, TreeClick click)
{
    const QModelIndex index = HitItem(viewportPos);
    if (!index.isValid()) return;
    // The hit node becomes current before the action, so a later popup or Enter refers to it.
    setCurrentIndex(index);
    Act(index, globalPos, click);
}

void CTreeMemory::Act(const QModelIndex& index, const QPoint& globalPos, TreeClick click)
{
    const int node = TreeItemModel::NodeOf(index);
    // The click reaches the logic even without a frame, so ClickedAddress is still recorded.
    const TreeClickResult result = logic_.Click(node, click);
    if (frame_ == nullptr) return;
    switch (result.action) {
        case TreeAction::ShowDump:
            frame_->ShowDumpAt(result.address);
            // A gone region has no bytes to show: the description pane says why the dump is empty.
            if (const std::optional<std::string> text = GoneRegionStatus(Model(), node)) frame_->SetStatusInfo(*text, 0, 0);
            break;
        case TreeAction::ReloadDump:
            frame_->ReloadDumpAt(result.address);
            break;
        case TreeAction::ShowPopup:
            frame_->TrackPopup(FrameServices::Popup::Tree, globalPos);
            break;
        case TreeAction::None:
            break;
    }
}

void CTreeMemory::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag is dropped so that the keypad's Enter counts as a plain key.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = modifiers == Qt::NoModifier;
    // Enter does what a single click on the current node does, without the hit test.
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        Act(currentIndex(), {}, TreeClick::Single);
        event->accept();
        return;
    }
    if ((plain && event->key() == Qt::Key_Menu) || (modifiers == Qt::ShiftModifier && event->key() == Qt::Key_F10)) {
        PopupAtCurrent();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void CTreeMemory::contextMenuEvent(QContextMenuEvent* event)
{
    // The mouse's right click is handled on press; a menu asked for by a key opens at the
    // current node.
    if (event->reason() != QContextMenuEvent::Mouse) PopupAtCurrent();
    // The event is accepted in every case so that it does not travel on to the parent widget.
    event->accept();
}

void CTreeMemory::PopupAtCurrent()
{
    const QModelIndex index = currentIndex();
    if (!index.isValid()) return;
    // The node is scrolled into view first, so the popup position lies on a visible row.
    scrollTo(index);
    const QRect label = ItemHitRect(index);
    // The menu opens 8 pixels right of the icon's left edge, at the row's bottom, in screen
    // coordinates.
    Act(index, viewport()->mapToGlobal(QPoint(label.left() + 8, label.bottom())), TreeClick::Right);
}

void CTreeMemory::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QPoint global = event->globalPosition().toPoint();
    // The base handler runs first to select and expand as usual. HandleClick then makes the hit
    // node current and acts, for the left and right buttons only.
    QTreeView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) HandleClick(pos, global, TreeClick::Single);
    if (event->button() == Qt::RightButton) HandleClick(pos, global, TreeClick::Right);
}

void CTreeMemory::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // The action runs before the base handler, whose double click then expands or collapses the
    // node.
    if (event->button() == Qt::LeftButton) HandleClick(pos, event->globalPosition().toPoint(), TreeClick::Double);
    QTreeView::mouseDoubleClickEvent(event);
}

}  // namespace kx
