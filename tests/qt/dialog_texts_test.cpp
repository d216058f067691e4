// Every dialog in both languages shows its texts whole; the Japanese dialogs keep their classic
// layout.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "support/AllDialogs.h"
#include "tests/qt/QtTestSupport.h"
#include "ui/qt/DialogBuilder.h"

namespace kx {
namespace {

using test::AllDialogs;
using test::DialogEntry;
using test::ScopedLanguage;

// A label, check box or radio button like this one, alone, at a width.
std::unique_ptr<QWidget> CopyAt(const QWidget& widget, int width)
{
    std::unique_ptr<QWidget> copy;
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        auto same = std::make_unique<QLabel>(label->text());
        same->setTextFormat(label->textFormat());
        same->setAlignment(label->alignment());
        same->setMargin(label->margin());
        same->setIndent(label->indent());
        copy = std::move(same);
    } else if (const auto* check = qobject_cast<const QCheckBox*>(&widget)) {
        auto same = std::make_unique<QCheckBox>(check->text());
        same->setChecked(check->isChecked());
        copy = std::move(same);
    } else if (const auto* radio = qobject_cast<const QRadioButton*>(&widget)) {
        auto same = std::make_unique<QRadioButton>(radio->text());
        same->setChecked(radio->isChecked());
        copy = std::move(same);
    }
    if (copy == nullptr) return copy;
    copy->setFont(widget.font());
    copy->resize(width, widget.height());
    return copy;
}

// Whether a label's, check box's or radio button's text is drawn whole at the widget's width, by
// the pixels themselves: drawn far wider, a whole text puts the same pixels where both draw and
// nothing further right.
bool DrawnWhole(const QWidget& widget)
{
    const QImage narrow = CopyAt(widget, widget.width())->grab().toImage();
    const QImage wide = CopyAt(widget, widget.width() + 300)->grab().toImage();
    for (int y = 0; y < narrow.height() && y < wide.height(); ++y) {
        for (int x = 0; x < narrow.width(); ++x) {
            if (narrow.pixel(x, y) != wide.pixel(x, y)) return false;
        }
        const QRgb background = wide.pixel(wide.width() - 1, y);
        for (int x = narrow.width(); x < wide.width(); ++x) {
            if (wide.pixel(x, y) != background) return false;
        }
    }
    return true;
}

// Whether a control's own text is cut: labels, check boxes and radio buttons by their pixels;
// push buttons by their text and the margins the style keeps round it (a push button's size hint
// has a minimum width of its own); group boxes by the width their title asks for.
bool Cut(const QWidget& widget)
{
    const auto* label = qobject_cast<const QLabel*>(&widget);
    if (label != nullptr && label->text().isEmpty()) return false;
    if (label != nullptr || qobject_cast<const QCheckBox*>(&widget) != nullptr ||
        qobject_cast<const QRadioButton*>(&widget) != nullptr) {
        return !DrawnWhole(widget);
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(&widget)) {
        return !group->title().isEmpty() && group->minimumSizeHint().width() > group->width();
    }
    if (const auto* button = qobject_cast<const QPushButton*>(&widget)) {
        QString text = button->text();
        text.remove(QLatin1Char('&'));
        const QStyle* style = button->style();
        const int margins = 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                                 style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
        return button->fontMetrics().horizontalAdvance(text) + margins > button->width();
    }
    return false;
}

// The controls of a built dialog whose text is cut, by object name and text.
std::vector<std::string> CutControls(const DialogControls& controls)
{
    std::vector<std::string> cut;
    for (const QWidget* widget : controls.InOrder()) {
        if (!Cut(*widget)) continue;
        QString text = widget->property("text").toString();
        if (const auto* group = qobject_cast<const QGroupBox*>(widget)) text = group->title();
        cut.push_back(text.toStdString() + " in " + std::to_string(widget->width()) + " px");
    }
    return cut;
}

// The check sees a text made too long on purpose: without the fitting, each kind of control is cut.
TEST(DialogTextsTest, TheCheckSeesACutText)
{
    QDialog dialog;
    QLabel label(QStringLiteral("A label far too long for its place"), &dialog);
    QCheckBox check(QStringLiteral("A check box far too long for its place"), &dialog);
    QRadioButton radio(QStringLiteral("A radio button far too long for its place"), &dialog);
    QPushButton button(QStringLiteral("A button far too long"), &dialog);
    QGroupBox group(QStringLiteral("A group box title far too long"), &dialog);
    for (QWidget* widget : std::initializer_list<QWidget*>{&label, &check, &radio, &button, &group}) {
        widget->setGeometry(0, 0, 60, 24);
        EXPECT_TRUE(Cut(*widget)) << widget->metaObject()->className();
        widget->resize(600, 24);
        EXPECT_FALSE(Cut(*widget)) << widget->metaObject()->className();
    }
    // One pixel column is enough: a text one pixel wider than its label is cut.
    QLabel hex(QStringLiteral("HEX"), &dialog);
    hex.resize(hex.sizeHint().width(), 16);
    EXPECT_FALSE(Cut(hex));
    hex.resize(hex.sizeHint().width() - 1, 16);
    EXPECT_TRUE(Cut(hex));
}

constexpr std::array kLongTexts{
    DialogControl{-1, ControlKind::Static, "A label that is far too long for eighty units", 7, 7, 80, 8},
    DialogControl{10, ControlKind::Edit, "", 90, 5, 40, 12},
    DialogControl{11, ControlKind::CheckBox, "A check box that is far too long", 7, 20, 60, 10},
    DialogControl{-1, ControlKind::GroupBox, "A frame titled much too long for it", 7, 34, 60, 30},
    DialogControl{12, ControlKind::RadioButton, "A radio button too long", 12, 44, 50, 10},
    DialogControl{kIdOk, ControlKind::DefaultButton, "OK", 7, 70, 50, 14},
    DialogControl{kIdCancel, ControlKind::Button, "Cancel with a long text", 80, 70, 50, 14},
};
constexpr DialogTemplate kLongDialog{"Long", kPGothicFace, 9, 137, 90, kLongTexts};

// Texts too long for their table make their controls and the dialog wider; nothing then overlaps
// that did not, and everything stays inside the dialog.
TEST(DialogTextsTest, ABuiltDialogWidensWhereATextWouldBeCut)
{
    QDialog dialog;
    const DialogControls controls = BuildDialog(dialog, kLongDialog);
    EXPECT_EQ(CutControls(controls), std::vector<std::string>{});
    EXPECT_GT(dialog.width(), DluRect(controls.Units(), 0, 0, kLongDialog.width, 0).width());
    EXPECT_EQ(dialog.height(), DluRect(controls.Units(), 0, 0, 0, kLongDialog.height).height());
    for (const QWidget* widget : controls.InOrder()) {
        EXPECT_LE(widget->geometry().right(), dialog.width()) << widget->objectName().toStdString();
    }
    // The edit stays to the right of its label, the radio button inside its frame.
    EXPECT_GT(controls.Widget(10)->x(), controls.InOrder()[0]->geometry().right());
    EXPECT_TRUE(controls.InOrder()[3]->geometry().contains(controls.Widget(12)->geometry()));
    EXPECT_GT(controls.Widget(kIdCancel)->x(), controls.Widget(kIdOk)->geometry().right());
}

bool Overlap(const QRect& a, const QRect& b)
{
    return a.intersects(b) && !a.contains(b) && !b.contains(a);
}

class EveryDialogTest : public ::testing::TestWithParam<Language> {};

// Every dialog of the program in the language: no text cut, everything inside the dialog, no
// controls overlapping that the table keeps apart.
TEST_P(EveryDialogTest, ShowsEveryTextWhole)
{
    const ScopedLanguage language(GetParam());
    for (const DialogEntry& entry : AllDialogs()) {
        SCOPED_TRACE(std::string(entry.name));
        const DialogTemplate& table = entry.get();
        QDialog dialog;
        const DialogControls controls = BuildDialog(dialog, table);
        EXPECT_EQ(CutControls(controls), std::vector<std::string>{});
        const std::vector<QWidget*>& widgets = controls.InOrder();
        ASSERT_EQ(widgets.size(), table.controls.size());
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            EXPECT_LE(widgets[i]->geometry().right(), dialog.width()) << i;
            for (std::size_t j = i + 1; j < widgets.size(); ++j) {
                const DialogControl& a = table.controls[i];
                const DialogControl& b = table.controls[j];
                const bool apart = !Overlap(DluRect(controls.Units(), a.x, a.y, a.width, a.height),
                                            DluRect(controls.Units(), b.x, b.y, b.width, b.height));
                if (apart && qobject_cast<QComboBox*>(widgets[i]) == nullptr &&
                    qobject_cast<QComboBox*>(widgets[j]) == nullptr) {
                    EXPECT_FALSE(Overlap(widgets[i]->geometry(), widgets[j]->geometry())) << i << " and " << j;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, EveryDialogTest, ::testing::Values(Language::Japanese, Language::English),
                         [](const auto& language) {
                             return language.param == Language::English ? "English" : "Japanese";
                         });

// The classic texts fit their classic places: in Japanese every dialog keeps its size and every
// control its dialog-unit rectangle.
TEST(DialogTextsTest, JapaneseDialogsKeepTheirClassicLayout)
{
    const ScopedLanguage language(Language::Japanese);
    for (const DialogEntry& entry : AllDialogs()) {
        SCOPED_TRACE(std::string(entry.name));
        const DialogTemplate& table = entry.get();
        QDialog dialog;
        const DialogControls controls = BuildDialog(dialog, table);
        EXPECT_EQ(dialog.size(), DluRect(controls.Units(), 0, 0, table.width, table.height).size());
        for (std::size_t i = 0; i < table.controls.size(); ++i) {
            const DialogControl& control = table.controls[i];
            const QWidget* widget = controls.InOrder()[i];
            const QRect classic = DluRect(controls.Units(), control.x, control.y, control.width, control.height);
            // An up-down sits on its buddy, which gives up its right end; a combo box is as high
            // as its field.
            if (control.kind == ControlKind::UpDown) continue;
            const bool buddy = i + 1 < table.controls.size() && table.controls[i + 1].kind == ControlKind::UpDown;
            if (control.kind == ControlKind::ComboBox || buddy) {
                EXPECT_EQ(widget->pos(), classic.topLeft()) << i;
                EXPECT_EQ(widget->width(), classic.width() - (buddy ? controls.InOrder()[i + 1]->width() : 0)) << i;
                continue;
            }
            EXPECT_EQ(widget->geometry(), classic) << i;
        }
    }
}

}  // namespace
}  // namespace kx
