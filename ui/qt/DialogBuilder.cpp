#include "ui/qt/DialogBuilder.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QValidator>
#include <algorithm>

#include "ui/qt/Icons.h"

namespace kx {

namespace {

constexpr int kIconPixels = 32;
// A combo box's closed height in dialog units: the classic selection field of a 9-point font.
constexpr int kComboFieldDlu = 12;
// An edit's own horizontal text margin on each side, in pixels.
constexpr int kEditTextMargin = 2;

bool Has(const DialogControl& control, std::uint32_t bit)
{
    return (control.style & bit) != 0;
}

// An edit without horizontal scrolling takes only the characters that fit its width.
class FitsWidthValidator : public QValidator {
public:
    explicit FitsWidthValidator(QLineEdit* edit) : QValidator(edit), edit_(edit) {}

    State validate(QString& input, int& /*pos*/) const override
    {
        const int frame = edit_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit_);
        const QMargins margins = edit_->textMargins();
        const int room = edit_->width() - 2 * frame - 2 * kEditTextMargin - margins.left() - margins.right();
        return QFontMetrics(edit_->font()).horizontalAdvance(input) <= room ? Acceptable : Invalid;
    }

private:
    QLineEdit* edit_;
};

QWidget* MakeListView(QWidget* parent, const DialogControl& control)
{
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSortingEnabled(false);
    list->header()->setSectionsClickable(true);
    list->header()->setStretchLastSection(false);
    list->header()->setSortIndicatorShown(false);
    if (control.columns.empty()) return list;
    list->setColumnCount(static_cast<int>(control.columns.size()));
    QStringList headings;
    for (const ListColumn& column : control.columns) headings << ToQString(column.heading);
    list->setHeaderLabels(headings);
    for (int i = 0; i < static_cast<int>(control.columns.size()); ++i) {
        const ListColumn& column = control.columns[static_cast<std::size_t>(i)];
        list->header()->resizeSection(i, column.widthPixels);
        list->headerItem()->setTextAlignment(i,
                                             (column.alignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    return list;
}

QWidget* MakeControl(QDialog& dialog, const DialogControl& control)
{
    switch (control.kind) {
        case ControlKind::Icon: {
            auto* icon = new QLabel(&dialog);
            icon->setPixmap(ApplicationIcon().pixmap(kIconPixels, kIconPixels));
            icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return icon;
        }
        case ControlKind::Static: {
            auto* label = new QLabel(ToQString(control.text), &dialog);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment((Has(control, control_style::kRightAlign) ? Qt::AlignRight : Qt::AlignLeft) |
                                Qt::AlignTop);
            return label;
        }
        case ControlKind::ListBox: {
            auto* list = new QListWidget(&dialog);
            list->setSortingEnabled(false);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            if (Has(control, control_style::kVScroll)) list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            for (const std::string_view item : control.items) list->addItem(ToQString(item));
            return list;
        }
        case ControlKind::ListView:
            return MakeListView(&dialog, control);
        case ControlKind::Button:
        case ControlKind::DefaultButton: {
            auto* button = new QPushButton(ToQString(control.text), &dialog);
            // As in the classic dialogs, a push button with the focus is the one Enter presses.
            button->setAutoDefault(true);
            button->setDefault(control.kind == ControlKind::DefaultButton);
            if (control.id == kIdOk) QObject::connect(button, &QPushButton::clicked, &dialog, &QDialog::accept);
            if (control.id == kIdCancel) QObject::connect(button, &QPushButton::clicked, &dialog, &QDialog::reject);
            return button;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(ToQString(control.text), &dialog);
            if (Has(control, control_style::kRightAlign)) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (control.maxLength > 0) edit->setMaxLength(control.maxLength);
            if (Has(control, control_style::kReadOnly)) edit->setReadOnly(true);
            if (Has(control, control_style::kPassword)) edit->setEchoMode(QLineEdit::Password);
            if (Has(control, control_style::kNoAutoHScroll)) edit->setValidator(new FitsWidthValidator(edit));
            return edit;
        }
        case ControlKind::RadioButton:
            return new QRadioButton(ToQString(control.text), &dialog);
        case ControlKind::CheckBox:
            return new QCheckBox(ToQString(control.text), &dialog);
        case ControlKind::UpDown:
            return new UpDownControl(&dialog);
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(&dialog);
            combo->setEditable(false);
            combo->setInsertPolicy(QComboBox::InsertAtBottom);
            for (const std::string_view item : control.items) combo->addItem(ToQString(item));
            return combo;
        }
        case ControlKind::GroupBox: {
            auto* group = new QGroupBox(ToQString(control.text), &dialog);
            group->setFocusPolicy(Qt::NoFocus);
            return group;
        }
    }
    return nullptr;
}

// The closed combo is as high as its selection field; the template's height is the open list's,
// which sets how many items show at once.
void PlaceCombo(QComboBox& combo, const DialogBaseUnits& units, const DialogControl& control)
{
    const QRect open = DluRect(units, control.x, control.y, control.width, control.height);
    const int field = std::max(DluRect(units, 0, 0, 0, kComboFieldDlu).height(), combo.sizeHint().height());
    combo.setGeometry(open.x(), open.y(), open.width(), field);
    const int itemHeight = std::max(1, QFontMetrics(combo.font()).height());
    combo.setMaxVisibleItems(std::max(1, (open.height() - field) / itemHeight));
}

// The buddy gives up its right end to the arrows, which take its height.
void PlaceUpDown(UpDownControl& upDown, QWidget& buddy, const DialogBaseUnits& units, const DialogControl& control)
{
    const QRect own = DluRect(units, control.x, control.y, control.width, control.height);
    QRect box = buddy.geometry();
    if (Has(control, control_style::kAlignRight)) {
        upDown.setGeometry(box.right() + 1 - own.width(), box.y(), own.width(), box.height());
        box.setWidth(std::max(0, box.width() - own.width()));
        buddy.setGeometry(box);
    } else {
        upDown.setGeometry(own);
    }
}

}  // namespace

UpDownControl::UpDownControl(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {up_, down_}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
        button->setAutoRaise(false);
    }
    connect(up_, &QToolButton::clicked, this, [this] { emit Stepped(1); });
    connect(down_, &QToolButton::clicked, this, [this] { emit Stepped(-1); });
}

void UpDownControl::SetBuddy(QWidget* buddy, bool arrowKeys)
{
    if (buddy_ != nullptr) buddy_->removeEventFilter(this);
    buddy_ = buddy;
    arrowKeys_ = arrowKeys;
    if (buddy_ != nullptr && arrowKeys_) buddy_->installEventFilter(this);
}

void UpDownControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}

bool UpDownControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == buddy_ && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            emit Stepped(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* DialogControls::Widget(int id) const
{
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : found->second;
}

QButtonGroup* DialogControls::RadioGroup(int id) const
{
    const auto found = groups_.find(id);
    return found == groups_.end() ? nullptr : found->second;
}

DialogControls BuildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate)
{
    DialogControls built;
    built.units_ = ApplyTemplate(dialog, dialogTemplate);
    QButtonGroup* radioGroup = nullptr;
    QWidget* previous = nullptr;
    for (const DialogControl& control : dialogTemplate.controls) {
        QWidget* widget = MakeControl(dialog, control);
        if (widget == nullptr) continue;
        if (control.id != -1) {
            widget->setObjectName(QStringLiteral("Control%1").arg(control.id));
            built.byId_[control.id] = widget;
        }
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            PlaceCombo(*combo, built.units_, control);
        } else if (auto* upDown = qobject_cast<UpDownControl*>(widget);
                   upDown != nullptr && Has(control, control_style::kAutoBuddy) && previous != nullptr) {
            upDown->SetBuddy(previous, Has(control, control_style::kArrowKeys));
            PlaceUpDown(*upDown, *previous, built.units_, control);
        } else {
            PlaceAt(*widget, built.units_, control);
        }
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            if (radioGroup == nullptr || Has(control, control_style::kGroup)) {
                radioGroup = new QButtonGroup(&dialog);
                radioGroup->setExclusive(true);
            }
            radioGroup->addButton(radio, control.id);
            if (control.id != -1) built.groups_[control.id] = radioGroup;
        } else {
            radioGroup = nullptr;
        }
        if (auto* button = qobject_cast<QPushButton*>(widget); button != nullptr && button->isDefault()) {
            built.defaultButton_ = button;
        }
        if (qobject_cast<QGroupBox*>(widget) != nullptr) widget->lower();
        if (Has(control, control_style::kDisabled)) widget->setEnabled(false);
        if (Has(control, control_style::kNoTabStop) && (widget->focusPolicy() & Qt::TabFocus) != 0) {
            widget->setFocusPolicy(Qt::ClickFocus);
        }
        if ((widget->focusPolicy() & Qt::TabFocus) != 0) {
            if (!built.tabOrder_.empty()) QWidget::setTabOrder(built.tabOrder_.back(), widget);
            built.tabOrder_.push_back(widget);
        }
        built.inOrder_.push_back(widget);
        previous = widget;
    }
    for (QWidget* widget : built.tabOrder_) {
        if (!widget->isEnabled()) continue;
        widget->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
        break;
    }
    return built;
}

}  // namespace kx
