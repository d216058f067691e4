/*
 * Builds Qt widgets on a QDialog from a DialogTemplate's control table. BuildDialog first applies
 * the template's font, title and size, then takes the controls in table order. MakeControl creates
 * each widget, which is placed at its dialog-unit rectangle and entered into the id map, a radio
 * group run and the tab chain. Once every control exists, FitToTexts measures each text's
 * shortfall with TextShortfall and widens controls and the dialog only when some text is cut.
 * Up-down arrows are seated on their buddies after that fitting. UpDownControl keeps no value and
 * only emits Stepped.
 */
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
#include <QStyleOptionButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QValidator>
#include <algorithm>

#include "ui/DialogFit.h"
#include "ui/qt/Icons.h"

namespace kx {

namespace {

// Side of the square icon pixmap, in pixels.
constexpr int kIconPixels = 32;
// A combo box's closed height in dialog units: the classic selection field of a 9-point font.
constexpr int kComboFieldDlu = 12;
// An edit's own horizontal text margin on each side, in pixels.
constexpr int kEditTextMargin = 2;

bool Has(const DialogControl& control, std::uint32_t bit)
{
    // True when any bit of the given mask is set in the control's style.
    return (control.style & bit) != 0;
}

// An edit without horizontal scrolling takes only the characters that fit its width.
class FitsWidthValidator : public QValidator {
public:
    // The edit is the validator's QObject parent, so the validator is deleted together with the
    // edit.
    explicit FitsWidthValidator(QLineEdit* edit) : QValidator(edit), edit_(edit) {}

    State validate(QString& input, int& /*pos*/) const override
    {
        const int frame = edit_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit_);
        const QMargins margins = edit_->textMargins();
        // Example: width 100, frame 2, no extra text margins gives 100 - 4 - 4 = 92 pixels for the
        // text.
        const int room = edit_->width() - 2 * frame - 2 * kEditTextMargin - margins.left() - margins.right();
        // Invalid refuses the change, so typing stops once the text fills the field. The room is
        // measured at the edit's present width, so a later resize changes the limit.
        return QFontMetrics(edit_->font()).horizontalAdvance(input) <= room ? Acceptable : Invalid;
    }

private:
    QLineEdit* edit_;
};

QWidget* MakeListView(QWidget* parent, const DialogControl& control)
{
    // A QTreeWidget without root decoration or expanding serves as a flat, multi-column list with
    // single whole-row selection.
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
    // Without template columns the header keeps its defaults.
    if (control.columns.empty()) return list;
    list->setColumnCount(static_cast<int>(control.columns.size()));
    QStringList headings;
    for (const ListColumn& column : control.columns) headings << ToQString(column.heading.Get());
    list->setHeaderLabels(headings);
    for (int i = 0; i < static_cast<int>(control.columns.size()); ++i) {
        const ListColumn& column = control.columns[static_cast<std::size_t>(i)];
        // Column widths come from the template in pixels, not dialog units. With the last-section
        // stretch turned off, each column keeps exactly this width.
        list->header()->resizeSection(i, column.widthPixels);
        list->headerItem()->setTextAlignment(i,
                                             (column.alignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    return list;
}

QWidget* MakeControl(QDialog& dialog, const DialogControl& control)
{
    // Every widget is created with the dialog as its parent, so the dialog owns it.
    switch (control.kind) {
        case ControlKind::Icon: {
            auto* icon = new QLabel(&dialog);
            icon->setPixmap(ApplicationIcon().pixmap(kIconPixels, kIconPixels));
            icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return icon;
        }
        case ControlKind::Static: {
            auto* label = new QLabel(ToQString(control.text.Get()), &dialog);
            // PlainText makes sure template text is never read as rich text.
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
            auto* button = new QPushButton(ToQString(control.text.Get()), &dialog);
            // As in the classic dialogs, a push button with the focus is the one Enter presses.
            button->setAutoDefault(true);
            // Every push button is auto-default, but only the DefaultButton kind starts as the
            // dialog's default button.
            button->setDefault(control.kind == ControlKind::DefaultButton);
            // Buttons with any other id get no connection here; the dialog's own code wires them
            // up.
            if (control.id == kIdOk) QObject::connect(button, &QPushButton::clicked, &dialog, &QDialog::accept);
            if (control.id == kIdCancel) QObject::connect(button, &QPushButton::clicked, &dialog, &QDialog::reject);
            return button;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(ToQString(control.text.Get()), &dialog);
            if (Has(control, control_style::kRightAlign)) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // A maxLength of zero or less leaves Qt's own length limit in place.
            if (control.maxLength > 0) edit->setMaxLength(control.maxLength);
            if (Has(control, control_style::kReadOnly)) edit->setReadOnly(true);
            if (Has(control, control_style::kPassword)) edit->setEchoMode(QLineEdit::Password);
            if (Has(control, control_style::kNoAutoHScroll)) edit->setValidator(new FitsWidthValidator(edit));
            return edit;
        }
        case ControlKind::RadioButton:
            return new QRadioButton(ToQString(control.text.Get()), &dialog);
        case ControlKind::CheckBox:
            return new QCheckBox(ToQString(control.text.Get()), &dialog);
        case ControlKind::UpDown:
            return new UpDownControl(&dialog);
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(&dialog);
            combo->setEditable(false);
            combo->setInsertPolicy(QComboBox::InsertAtBottom);
            // The list drops below the field as tall as the template says, not as a menu over it.
            combo->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
            for (const std::string_view item : control.items) combo->addItem(ToQString(item));
            return combo;
        }
        case ControlKind::GroupBox: {
            auto* group = new QGroupBox(ToQString(control.text.Get()), &dialog);
            // With NoFocus, the frame never enters the tab chain built in BuildDialog.
            group->setFocusPolicy(Qt::NoFocus);
            return group;
        }
    }
    // Reached only for a kind the switch does not list; BuildDialog skips such entries.
    return nullptr;
}

// As in the classic dialogs, Tab enters a radio group at its ticked button; the arrow keys move
// within the group.
void TabStopOnChecked(QAbstractButton* checked, bool on)
{
    // buttonToggled fires both for the button being unchecked and for the one being checked.
    // Acting only on the checked one handles each change exactly once.
    if (!on) return;
    for (QAbstractButton* button : checked->group()->buttons()) {
        const Qt::FocusPolicy policy = button->focusPolicy();
        // Only the TabFocus bit moves between buttons; the rest of each policy, such as click
        // focus, is kept.
        button->setFocusPolicy(button == checked ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                                 : Qt::FocusPolicy(policy & ~Qt::TabFocus));
    }
}

// The closed combo is as high as its selection field; the template's height is the open list's,
// which sets how many items show at once.
void PlaceCombo(QComboBox& combo, const DialogBaseUnits& units, const DialogControl& control)
{
    const QRect open = DluRect(units, control.x, control.y, control.width, control.height);
    // The closed field is never shorter than the style's own size hint, so the combo is never cut.
    const int field = std::max(DluRect(units, 0, 0, 0, kComboFieldDlu).height(), combo.sizeHint().height());
    combo.setGeometry(open.x(), open.y(), open.width(), field);
    const int itemHeight = std::max(1, QFontMetrics(combo.font()).height());
    // Example: open height 100, field 24 and item height 16 give (100 - 24) / 16 = 4 visible
    // items. The outer max keeps at least one item when the template height is below the field's.
    combo.setMaxVisibleItems(std::max(1, (open.height() - field) / itemHeight));
}

// The buddy gives up its right end to the arrows, which take its height; without kAlignRight the
// arrows keep the place they have.
void PlaceUpDown(UpDownControl& upDown, QWidget& buddy, const DialogControl& control)
{
    if (!Has(control, control_style::kAlignRight)) return;
    const QRect own = upDown.geometry();
    QRect box = buddy.geometry();
    // QRect::right() is x + width - 1. Example: a buddy at x 10 and 100 wide has right 109, so
    // 16-pixel arrows start at 94, flush with its right edge.
    upDown.setGeometry(box.right() + 1 - own.width(), box.y(), own.width(), box.height());
    // The buddy shrinks by the arrows' width, never below zero.
    box.setWidth(std::max(0, box.width() - own.width()));
    buddy.setGeometry(box);
}

int MnemonicTextWidth(const QWidget& widget, const QString& text)
{
    // TextShowMnemonic measures "&OK" as its shown text "OK", not counting the ampersand.
    return widget.fontMetrics().size(Qt::TextShowMnemonic, text).width();
}

FitRole RoleOf(const DialogControl& control)
{
    // Fixed controls are never measured or widened by FitToTexts.
    switch (control.kind) {
        case ControlKind::Static:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            return FitRole::Label;
        case ControlKind::Button:
        case ControlKind::DefaultButton:
            return FitRole::Button;
        case ControlKind::Edit:
        case ControlKind::ListBox:
        case ControlKind::ListView:
        case ControlKind::ComboBox:
        case ControlKind::GroupBox:
            return FitRole::Field;
        case ControlKind::Icon:
        case ControlKind::UpDown:
            return FitRole::Fixed;
    }
    // Fallback for a kind the switch does not list.
    return FitRole::Fixed;
}

// Widens the controls whose text would be cut, and the dialog with them (nothing moves when
// every text fits, as the classic texts do).
void FitToTexts(QDialog& dialog, const std::vector<QWidget*>& widgets, const std::vector<FitRole>& roles)
{
    std::vector<FitControl> controls;
    controls.reserve(widgets.size());
    bool lacking = false;
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const QRect r = widgets[i]->geometry();
        // Fixed controls get a shortfall of 0 without being measured.
        const int shortfall = roles[i] == FitRole::Fixed ? 0 : TextShortfall(*widgets[i]);
        lacking = lacking || shortfall > 0;
        // Entries keep the same index as widgets, so fitted.rects[i] maps back to widgets[i].
        controls.push_back({{r.x(), r.y(), r.width(), r.height()}, roles[i], shortfall});
    }
    // When every text fits, all geometries and the dialog's size stay exactly as the template
    // placed them.
    if (!lacking) return;
    const FittedDialog fitted = FitDialogToLabels(controls, dialog.width());
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const PixelRect& r = fitted.rects[i];
        widgets[i]->setGeometry(r.x, r.y, r.width, r.height);
    }
    // Only the width changes. setFixedSize keeps the dialog non-resizable.
    dialog.setFixedSize(fitted.width, dialog.height());
}

}  // namespace

UpDownControl::UpDownControl(QWidget* parent) : QWidget(parent)
{
    // Neither the container nor its arrows take focus, so focus stays on the buddy while the
    // arrows are clicked.
    setFocusPolicy(Qt::NoFocus);
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {up_, down_}) {
        button->setFocusPolicy(Qt::NoFocus);
        // Auto-repeat keeps firing clicked while a button is held, so Stepped repeats too.
        button->setAutoRepeat(true);
        button->setAutoRaise(false);
    }
    // The connections use this as their context, so they end when the control is destroyed.
    connect(up_, &QToolButton::clicked, this, [this] { emit Stepped(1); });
    connect(down_, &QToolButton::clicked, this, [this] { emit Stepped(-1); });
}

void UpDownControl::SetBuddy(QWidget* buddy, bool arrowKeys)
{
    // The old buddy's filter is removed first, so at most one buddy feeds keys; passing nullptr
    // simply detaches.
    if (buddy_ != nullptr) buddy_->removeEventFilter(this);
    buddy_ = buddy;
    arrowKeys_ = arrowKeys;
    if (buddy_ != nullptr && arrowKeys_) buddy_->installEventFilter(this);
}

void UpDownControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Example: height 21 gives the up arrow 10 pixels and the down arrow 11; the odd pixel goes to
    // the lower arrow.
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}

bool UpDownControl::eventFilter(QObject* watched, QEvent* event)
{
    // A disabled up-down does nothing with keys and lets them reach the buddy unchanged.
    if (watched == buddy_ && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            emit Stepped(key == Qt::Key_Up ? 1 : -1);
            // Returning true consumes the key, so the buddy does not handle it as well.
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

int TextShortfall(const QWidget& control)
{
    // A label's text runs its advance from the left of its contents (the size hint rounds the
    // text's box up by a pixel the glyphs do not reach).
    if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        if (label->text().isEmpty()) return 0;
        // A positive result is the number of pixels the text lacks; zero or less means it fits.
        const int room = label->contentsRect().width() - 2 * label->margin();
        return label->fontMetrics().horizontalAdvance(label->text()) - room;
    }
    // Check boxes, radio buttons and group boxes ask for the room their text needs.
    if (const auto* group = qobject_cast<const QGroupBox*>(&control)) {
        return group->title().isEmpty() ? 0 : group->minimumSizeHint().width() - group->width();
    }
    const auto* button = qobject_cast<const QAbstractButton*>(&control);
    if (button == nullptr || button->text().isEmpty()) return 0;
    // For check boxes and radio buttons, the size hint already includes the indicator plus the
    // text.
    if (qobject_cast<const QPushButton*>(button) == nullptr) return button->sizeHint().width() - button->width();
    // A push button's size hint keeps a minimum width of the style's, which the classic 50-unit
    // buttons are narrower than: the text needs its width inside the button's contents, with the
    // style's margin on either side.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // This cast always succeeds, because the line above returned for every non-push button. The
    // default flag is set because the style may reserve room for a default frame.
    if (const auto* push = qobject_cast<const QPushButton*>(button); push->isDefault()) {
        option.features |= QStyleOptionButton::DefaultButton;
    }
    const QStyle* style = button->style();
    const QRect contents = style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
    // Example: a 40-pixel text with a margin of 6 inside a 48-pixel contents rect gives 40 + 12 -
    // 48 = 4 pixels short.
    return MnemonicTextWidth(*button, button->text()) + 2 * margin - contents.width();
}

DialogControls BuildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate)
{
    DialogControls built;
    // This runs first so every control is created, placed and measured with the template's font
    // and its base units.
    built.units_ = ApplyTemplate(dialog, dialogTemplate);
    QButtonGroup* radioGroup = nullptr;
    QWidget* previous = nullptr;
    std::vector<FitRole> roles;
    std::vector<std::pair<UpDownControl*, const DialogControl*>> upDowns;
    for (const DialogControl& control : dialogTemplate.controls) {
        QWidget* widget = MakeControl(dialog, control);
        // A skipped control leaves no entry anywhere, which keeps roles and inOrder_ index-aligned
        // for FitToTexts.
        if (widget == nullptr) continue;
        // Controls with id -1 are still built but cannot be looked up. A repeated id overwrites
        // the earlier entry in the map.
        if (control.id != -1) {
            widget->setObjectName(QStringLiteral("Control%1").arg(control.id));
            built.byId_[control.id] = widget;
        }
        // Combos are placed by PlaceCombo because the template height describes the open list, not
        // the closed field.
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            PlaceCombo(*combo, built.units_, control);
        } else {
            PlaceAt(*widget, built.units_, control);
        }
        // An auto-buddy always binds to the widget made just before it in table order. An up-down
        // that comes first has no buddy and stays where it was placed.
        if (auto* upDown = qobject_cast<UpDownControl*>(widget);
            upDown != nullptr && Has(control, control_style::kAutoBuddy) && previous != nullptr) {
            upDown->SetBuddy(previous, Has(control, control_style::kArrowKeys));
            upDowns.emplace_back(upDown, &control);
        }
        roles.push_back(RoleOf(control));
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            // A new group starts at the first radio button after any other control, or at a button
            // marked kGroup; consecutive radio buttons otherwise share one group. An id of -1 lets
            // Qt assign the button's id.
            if (radioGroup == nullptr || Has(control, control_style::kGroup)) {
                radioGroup = new QButtonGroup(&dialog);
                radioGroup->setExclusive(true);
                QObject::connect(radioGroup, &QButtonGroup::buttonToggled, radioGroup, &TabStopOnChecked);
            }
            radioGroup->addButton(radio, control.id);
            if (control.id != -1) built.groups_[control.id] = radioGroup;
        } else {
            // Any control that is not a radio button ends the current run of radio buttons.
            radioGroup = nullptr;
        }
        if (auto* button = qobject_cast<QPushButton*>(widget); button != nullptr && button->isDefault()) {
            // If several buttons are marked default, the last one in table order is recorded.
            built.defaultButton_ = button;
        }
        // Lowering the group box puts it at the bottom of the stacking order, so it never covers
        // the controls inside its frame.
        if (qobject_cast<QGroupBox*>(widget) != nullptr) widget->lower();
        if (Has(control, control_style::kDisabled)) widget->setEnabled(false);
        // Only widgets that take tab focus are demoted. They can still be clicked but leave the
        // tab chain.
        if (Has(control, control_style::kNoTabStop) && (widget->focusPolicy() & Qt::TabFocus) != 0) {
            widget->setFocusPolicy(Qt::ClickFocus);
        }
        if ((widget->focusPolicy() & Qt::TabFocus) != 0) {
            // Each focusable widget is chained after the previous focusable one, so the tab order
            // follows the table.
            if (!built.tabOrder_.empty()) QWidget::setTabOrder(built.tabOrder_.back(), widget);
            built.tabOrder_.push_back(widget);
        }
        built.inOrder_.push_back(widget);
        previous = widget;
    }
    // Fitting comes after every control is placed, because it needs all the rectangles at once.
    FitToTexts(dialog, built.inOrder_, roles);
    // The arrows sit on their buddy where the fitting left it.
    for (const auto& [upDown, control] : upDowns) PlaceUpDown(*upDown, *upDown->Buddy(), *control);
    // Focus goes to the first enabled widget in tab order; an edit also gets its text selected, so
    // typing replaces it.
    for (QWidget* widget : built.tabOrder_) {
        if (!widget->isEnabled()) continue;
        widget->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
        break;
    }
    return built;
}

}  // namespace kx
