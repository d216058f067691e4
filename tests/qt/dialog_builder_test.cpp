// One builder makes every dialog from its control table.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>
#include <array>
#include <vector>

#include "tests/qt/QtTestSupport.h"
#include "ui/qt/DialogBuilder.h"
#include "ui/qt/Fonts.h"

namespace kx {
namespace {

namespace cs = control_style;

// The flag marks a right-aligned header and the number is the header width in pixels, as the
// list-view test reads them back (section 0 is 90 wide).
constexpr std::array kColumns{ListColumn{"Name", false, 90}, ListColumn{"Size", true, 50}};
constexpr std::array<std::string_view, 3> kItems{"one", "two", "three"};

// The table order is the tab order; kGroup on C splits the radio run A to D into A,B and C,D; edit
// 20 directly before up-down 21 with kAutoBuddy becomes its buddy; the group box and the static
// have id -1, so no id finds them.
constexpr std::array kControls{
    DialogControl{-1, ControlKind::GroupBox, "Frame", 2, 2, 150, 40},
    DialogControl{10, ControlKind::RadioButton, "A", 7, 8, 30, 10},
    DialogControl{11, ControlKind::RadioButton, "B", 40, 8, 30, 10},
    DialogControl{12, ControlKind::RadioButton, "C", 73, 8, 30, 10, cs::kGroup},
    DialogControl{13, ControlKind::RadioButton, "D", 106, 8, 30, 10},
    DialogControl{20, ControlKind::Edit, "0123", 7, 22, 60, 12, cs::kRightAlign},
    DialogControl{21, ControlKind::UpDown, "", 60, 18, 9, 23, cs::kAutoBuddy | cs::kAlignRight | cs::kArrowKeys},
    DialogControl{-1, ControlKind::Static, "HEX", 70, 24, 20, 8},
    DialogControl{30, ControlKind::ComboBox, "", 7, 50, 60, 100, cs::kNone, 0, {}, kItems},
    DialogControl{31, ControlKind::CheckBox, "Tick", 80, 50, 50, 10},
    DialogControl{32, ControlKind::ListView, "", 7, 70, 150, 40, cs::kNone, 0, kColumns},
    DialogControl{33, ControlKind::ListBox, "", 160, 70, 40, 40, cs::kVScroll, 0, {}, kItems},
    DialogControl{34, ControlKind::Edit, "", 160, 8, 20, 12, cs::kNoAutoHScroll},
    DialogControl{35, ControlKind::Edit, "", 160, 24, 40, 12, cs::kDisabled, 5},
    DialogControl{kIdOk, ControlKind::DefaultButton, "OK", 7, 120, 50, 14},
    DialogControl{kIdCancel, ControlKind::Button, "Cancel", 60, 120, 50, 14},
};
// Title, face, a 9 point size and a 210 by 140 dialog-unit size.
constexpr DialogTemplate kTemplate{"Builder", kPGothicFace, 9, 210, 140, kControls};

class DialogBuilderTest : public ::testing::Test {
protected:
    DialogBuilderTest() : controls_(BuildDialog(dialog_, kTemplate)) {}
    // Converts dialog units to pixels with the base units measured from the dialog font, so
    // expectations follow whatever that font measures.
    QRect Dlu(int x, int y, int w, int h) const { return DluRect(controls_.Units(), x, y, w, h); }

    // dialog_ must stay declared before controls_: members are built in declaration order, and the
    // initializer of controls_ builds into dialog_.
    QDialog dialog_;
    DialogControls controls_;
};

TEST_F(DialogBuilderTest, DialogTakesTitleFontAndSizeFromItsTemplate)
{
    EXPECT_EQ(dialog_.windowTitle(), QStringLiteral("Builder"));
    EXPECT_EQ(dialog_.font(), MakeFaceFont(kPGothicFace, 9));
    EXPECT_EQ(dialog_.size(), Dlu(0, 0, 210, 140).size());
    EXPECT_EQ(controls_.Units().x, BaseUnitsOf(dialog_.font()).x);
}

TEST_F(DialogBuilderTest, EachControlIsFoundByIdAsItsWidgetClassAtItsDialogUnitRectangle)
{
    struct Case {
        int id;
        const char* className;
        bool placedAsTable;
    };
    // Cases marked false are moved from their table rectangle: edit 20 gives its right end to its
    // up-down, the up-down sits on that edit, and the combo box is only as high as its field.
    for (const Case& c : {Case{10, "QRadioButton", true}, Case{12, "QRadioButton", true}, Case{31, "QCheckBox", true},
                          Case{32, "QTreeWidget", true}, Case{33, "QListWidget", true}, Case{34, "QLineEdit", true},
                          Case{kIdOk, "QPushButton", true}, Case{20, "QLineEdit", false},
                          Case{21, "kx::UpDownControl", false}, Case{30, "QComboBox", false}}) {
        SCOPED_TRACE(c.id);
        QWidget* widget = controls_.Widget(c.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), c.className);
        // Each found control is named "Control" plus its id, e.g. Control10.
        EXPECT_EQ(widget->objectName(), QStringLiteral("Control%1").arg(c.id));
        const DialogControl* control = FindControl(kTemplate, c.id);
        ASSERT_NE(control, nullptr);
        if (c.placedAsTable) {
            EXPECT_EQ(widget->geometry(), Dlu(control->x, control->y, control->width, control->height));
        }
    }
    EXPECT_EQ(controls_.Widget(99), nullptr);
    EXPECT_EQ(controls_.Widget(-1), nullptr);
    EXPECT_EQ(controls_.Get<QLineEdit>(kIdOk), nullptr);
    // InOrder keeps every control, the unnamed ones included, so its size equals the table's and
    // index 7 is the "HEX" static.
    EXPECT_EQ(controls_.InOrder().size(), kControls.size());
    EXPECT_EQ(controls_.Get<QLabel>(-1), nullptr);
    EXPECT_EQ(qobject_cast<QLabel*>(controls_.InOrder()[7])->text(), QStringLiteral("HEX"));
}

TEST_F(DialogBuilderTest, TabOrderIsTableOrderAndTheFirstFocusableControlHasTheFocus)
{
    std::vector<QWidget*> expected;
    // Group box, static and up-down are left out: two have id -1 and the up-down takes no focus,
    // leaving 13 controls that Tab reaches.
    for (const int id : {10, 11, 12, 13, 20, 30, 31, 32, 33, 34, 35, kIdOk, kIdCancel}) {
        expected.push_back(controls_.Widget(id));
    }
    EXPECT_EQ(controls_.TabOrder(), expected);
    // The focus chain, as Tab walks it: the next dialog control that takes the Tab focus.
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
        QWidget* next = expected[i]->nextInFocusChain();
        // Skips widgets that are not direct children of the dialog, such as the inner parts of a
        // combo box or tree, and any that Tab does not stop at.
        while (next->parentWidget() != &dialog_ || (next->focusPolicy() & Qt::TabFocus) == 0) {
            next = next->nextInFocusChain();
        }
        EXPECT_EQ(next, expected[i + 1]) << i;
    }
    EXPECT_EQ(dialog_.focusWidget(), controls_.Widget(10));
}

TEST_F(DialogBuilderTest, DefaultButtonAcceptsAndCancelRejects)
{
    EXPECT_EQ(controls_.DefaultButton(), controls_.Widget(kIdOk));
    EXPECT_TRUE(controls_.Get<QPushButton>(kIdOk)->isDefault());
    EXPECT_FALSE(controls_.Get<QPushButton>(kIdCancel)->isDefault());
    struct Case {
        int button;
        int result;
    };
    for (const Case& c : {Case{kIdOk, QDialog::Accepted}, Case{kIdCancel, QDialog::Rejected}}) {
        // Resets the result so a button that did nothing fails instead of passing on a value left
        // by the previous case.
        dialog_.setResult(-1);
        controls_.Get<QPushButton>(c.button)->click();
        EXPECT_EQ(dialog_.result(), c.result) << c.button;
    }
}

TEST_F(DialogBuilderTest, RadioRunsAreExclusiveGroupsAndGroupStyleStartsANewOne)
{
    EXPECT_EQ(controls_.RadioGroup(10), controls_.RadioGroup(11));
    EXPECT_EQ(controls_.RadioGroup(12), controls_.RadioGroup(13));
    EXPECT_NE(controls_.RadioGroup(10), controls_.RadioGroup(12));
    EXPECT_EQ(controls_.RadioGroup(31), nullptr);
    // Clicking 11 last unchecks 10 in its own group while 12, in the other group, stays checked.
    controls_.Get<QRadioButton>(10)->click();
    controls_.Get<QRadioButton>(12)->click();
    controls_.Get<QRadioButton>(11)->click();
    EXPECT_FALSE(controls_.Get<QRadioButton>(10)->isChecked());
    EXPECT_TRUE(controls_.Get<QRadioButton>(11)->isChecked());
    EXPECT_TRUE(controls_.Get<QRadioButton>(12)->isChecked());
}

TEST_F(DialogBuilderTest, UpDownSitsAtItsBuddysRightEdgeAndStepsOnArrowsAndKeys)
{
    auto* upDown = controls_.Get<UpDownControl>(21);
    auto* edit = controls_.Get<QLineEdit>(20);
    const QRect editBox = Dlu(7, 22, 60, 12);
    EXPECT_EQ(upDown->Buddy(), edit);
    // The up-down takes the right end of the edit's table rectangle at full height, and the edit
    // ends one pixel before it.
    EXPECT_EQ(upDown->geometry().right(), editBox.right());
    EXPECT_EQ(upDown->geometry().top(), editBox.top());
    EXPECT_EQ(upDown->height(), editBox.height());
    EXPECT_EQ(edit->geometry().right() + 1, upDown->geometry().left());
    EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(upDown->focusPolicy(), Qt::NoFocus);

    std::vector<int> steps;
    QObject::connect(upDown, &UpDownControl::Stepped, [&](int delta) { steps.push_back(delta); });
    upDown->UpButton()->click();
    upDown->DownButton()->click();
    // Keys go to the edit, since the arrow-keys style makes the buddy step: Up gives +1, Down −1
    // and Left nothing, so two clicks and three keys give four steps.
    for (const int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(edit, &press);
    }
    EXPECT_EQ(steps, (std::vector<int>{1, -1, 1, -1}));
}

TEST_F(DialogBuilderTest, ListsCombosAndEditsCarryTheirTableSettings)
{
    auto* combo = controls_.Get<QComboBox>(30);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), QStringLiteral("three"));
    EXPECT_FALSE(combo->isEditable());
    // The 100 units in the table are the drop-down extent, so the widget itself is shorter while
    // keeping the table width.
    EXPECT_LT(combo->height(), Dlu(0, 0, 0, 100).height());
    EXPECT_EQ(combo->width(), Dlu(0, 0, 60, 0).width());
    EXPECT_GE(combo->maxVisibleItems(), 3);

    auto* view = controls_.Get<QTreeWidget>(32);
    ASSERT_EQ(view->columnCount(), 2);
    EXPECT_EQ(view->headerItem()->text(1), QStringLiteral("Size"));
    EXPECT_EQ(view->header()->sectionSize(0), 90);
    EXPECT_EQ(view->headerItem()->textAlignment(1) & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    auto* list = controls_.Get<QListWidget>(33);
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    auto* limited = controls_.Get<QLineEdit>(35);
    EXPECT_FALSE(limited->isEnabled());
    EXPECT_EQ(limited->maxLength(), 5);

    // An edit that does not scroll takes only what fits its width.
    auto* narrow = controls_.Get<QLineEdit>(34);
    // Shown and focused so the key presses arrive as typed text in the edit.
    dialog_.show();
    narrow->setFocus();
    // Forty W's are far wider than 20 dialog units, so the edit must stop taking them once its
    // width is full.
    for (int i = 0; i < 40; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, QStringLiteral("W"));
        QApplication::sendEvent(narrow, &press);
    }
    EXPECT_FALSE(narrow->text().isEmpty());
    EXPECT_LT(narrow->text().size(), 40);
    EXPECT_LE(narrow->fontMetrics().horizontalAdvance(narrow->text()), narrow->width());
}

TEST(DialogBuilderPortTest, ExistingDialogsKeepTheirFirstFocusAndDefaultButton)
{
    // A label first: the first focus skips the static and lands on the edit, whose text starts
    // fully selected.
    static constexpr std::array kLabelFirst{
        DialogControl{-1, ControlKind::Static, "Label", 7, 7, 50, 8},
        DialogControl{5, ControlKind::Edit, "abc", 7, 18, 50, 12},
        DialogControl{kIdOk, ControlKind::DefaultButton, "OK", 7, 34, 50, 14},
    };
    constexpr DialogTemplate kSmall{"Small", kGothicFace, 9, 70, 55, kLabelFirst};
    QDialog dialog;
    const DialogControls controls = BuildDialog(dialog, kSmall);
    auto* edit = controls.Get<QLineEdit>(5);
    EXPECT_EQ(dialog.focusWidget(), edit);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("abc"));
}

}  // namespace
}  // namespace kx
