// The dump view's dialogs: each template's controls bound to its logic, OK refusing bad input.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <string>
#include <vector>

#include "dumpview/qt/DumpViewDlgs.h"
#include "tests/qt/QtTestSupport.h"
#include "ui/qt/Fonts.h"

namespace kx {
namespace {

// The window used by the address tests; kHigh is excluded, so 0x12000 itself is refused.
constexpr Address kLow = 0x10000;
constexpr Address kHigh = 0x12000;

// Presses OK as the user would and tells whether the dialog closed, counting the refusals shown.
class OkPresser {
public:
    // Every message box is recorded and answered OK, so a refusal returns control to the test.
    OkPresser()
    {
        script_.OnMessage([this](const MessageBoxText& message) {
            messages_.push_back(message);
            return int(QMessageBox::Ok);
        });
    }
    bool Press(QDialog& dialog, const DialogControls& controls)
    {
        // The result is reset first, so Accepted can only come from this click.
        dialog.setResult(QDialog::Rejected);
        // The default button is OK, as the title test checks.
        controls.DefaultButton()->click();
        return dialog.result() == QDialog::Accepted;
    }
    [[nodiscard]] const std::vector<MessageBoxText>& Messages() const { return messages_; }

private:
    test::ModalScript script_;
    std::vector<MessageBoxText> messages_;
};

TEST(DumpDialogsTest, EachDialogHasItsTitleFontAndSize)
{
    struct Case {
        // Held by reference; the templates come from the dialog functions, which return
        // references.
        const DialogTemplate& dialogTemplate;
        const char* title;
        int width;
        int height;
        std::vector<int> tabOrder;
    };
    const Case cases[] = {
        {AddressDialog(), "表示アドレス指定", 115, 47, {kAddressEditId, kIdOk, kIdCancel}},
        {SearchDialog(), "検索", 178, 57, {kSearchStringRadioId, kSearchHexRadioId, kSearchEditId, kIdOk, kIdCancel}},
        {LineBytesDialog(), "一行のバイト数", 115, 45, {kLineBytesComboId, kIdOk, kIdCancel}},
        {ShiftBytesDialog(), "ずれバイト数", 115, 43, {kShiftBytesComboId, kIdOk, kIdCancel}},
        {ColumnsDialog(),
         "表示列選択",
         121,
         95,
         {kShowHexCheckId, kShowCharCheckId, kShowDwordCheckId, kShowDecimalCheckId, kIdOk, kIdCancel}},
    };
    for (const Case& c : cases) {
        QDialog dialog;
        const DialogControls controls = BuildDialog(dialog, c.dialogTemplate);
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(dialog.font(), MakePGothicFont(9)) << c.title;
        // The expected size is given in dialog units and converted with the dialog's own units, so
        // it depends on the font.
        EXPECT_EQ(dialog.size(), DluRect(controls.Units(), 0, 0, c.width, c.height).size()) << c.title;
        EXPECT_EQ(controls.DefaultButton()->text(), QStringLiteral("OK")) << c.title;
        EXPECT_EQ(controls.Get<QPushButton>(kIdCancel)->text(), QString::fromUtf8("ｷｬﾝｾﾙ")) << c.title;
        std::vector<int> tabOrder;
        for (const QWidget* widget : controls.TabOrder()) {
            // Object names are "Control" followed by the control id; the id is what is compared.
            tabOrder.push_back(widget->objectName().mid(QStringLiteral("Control").size()).toInt());
        }
        EXPECT_EQ(tabOrder, c.tabOrder) << c.title;
    }
}

TEST(AddressDialogTest, OpensOnTheTopAddressAndTheArrowsStepOnlyInsideTheWindow)
{
    // The dialog opens on the current address, padded to 8 digits.
    CAddressDlgWidget dialog(CAddressDlg(kLow, kHigh, kLow + 0x20, 8));
    EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("00010020"));
    EXPECT_EQ(dialog.focusWidget(), dialog.Edit());
    EXPECT_EQ(dialog.Edit()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    auto* upDown = dialog.Controls().Get<UpDownControl>(kAddressUpDownId);
    // The up arrow adds one (0x20 to 0x21), and each Down key subtracts one, so two presses reach
    // 0x1F.
    upDown->UpButton()->click();
    EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("00010021"));
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(dialog.Edit(), &down);
    QApplication::sendEvent(dialog.Edit(), &down);
    EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("0001001F"));

    // At the bottom of the window a step down leaves the text alone.
    CAddressDlgWidget atLow(CAddressDlg(kLow, kHigh, kLow, 8));
    atLow.Controls().Get<UpDownControl>(kAddressUpDownId)->DownButton()->click();
    EXPECT_EQ(atLow.Edit()->text(), QStringLiteral("00010000"));
}

TEST(AddressDialogTest, OkTakesAnAddressInTheWindowAndRefusesOthersStayingOpen)
{
    // libdemo starts at kLow, inside the window; demo starts at 0x40000, outside it.
    std::vector<ModuleEntry> modules(2);
    modules[0].start = 0x10000;
    modules[0].path = NameField("/usr/lib/libdemo.so.1");
    modules[1].start = 0x40000;
    modules[1].path = NameField("/usr/bin/demo");
    struct Case {
        const char* text;
        bool closes;
        Address value;
    };
    for (const Case& c : {
             // Accepted forms include plain hex, a 0x prefix, and module+offset with spaces around
             // the parts.
             Case{"11FFF", true, 0x11FFF},
             Case{"0x10100", true, 0x10100},
             Case{"libdemo.so.1+1F0", true, 0x101F0},
             Case{"  libdemo.so.1 + 0x10 ", true, 0x10010},
             Case{"zz", true, kLow + 0x20},  // no number: the address shown stays
             Case{"FFFF", false, 0},         // one below the window
             Case{"12000", false, 0},        // just past it
             Case{"demo+10", false, 0},      // a module elsewhere: outside the window
             Case{"libnone.so+10", false, 0},
             Case{"libdemo.so.1+", false, 0},
             Case{"libdemo.so.1+1G", false, 0},
             Case{"-5", false, 0},
         }) {
        SCOPED_TRACE(c.text);
        OkPresser ok;
        CAddressDlg logic(kLow, kHigh, kLow + 0x20, 8);
        logic.SetModules(modules);
        CAddressDlgWidget dialog(logic);
        dialog.Edit()->setText(QString::fromUtf8(c.text));
        // Pressing OK closes the dialog only for accepted text; a refused text shows one message
        // and leaves it open.
        EXPECT_EQ(ok.Press(dialog, dialog.Controls()), c.closes);
        if (c.closes) {
            EXPECT_TRUE(ok.Messages().empty());
            EXPECT_EQ(dialog.Logic().Value(), c.value);
            continue;
        }
        ASSERT_EQ(ok.Messages().size(), 1U);
        EXPECT_EQ(ok.Messages()[0].Text(), "不正な入力値です");
        EXPECT_EQ(ok.Messages()[0].Caption(), "確認");
        EXPECT_EQ(ok.Messages()[0].icon, MessageIcon::Exclamation);
        // Still open: a good address then closes it.
        dialog.Edit()->setText(QStringLiteral("10010"));
        EXPECT_TRUE(ok.Press(dialog, dialog.Controls()));
        EXPECT_EQ(dialog.Logic().Value(), 0x10010U);
    }
}

TEST(SearchDialogTest, TheHexChoiceSaysWithAnExampleThatTheTextIsOneNumber)
{
    CSearchDlgWidget dialog(CSearchDlg(kSearchModeHex, {}));
    const QString help = dialog.HexRadio()->toolTip();
    EXPECT_EQ(dialog.Edit()->toolTip(), help);
    // The example it gives is the rule the search follows: "90C3" finds C3 90.
    const std::optional<std::vector<std::uint8_t>> bytes = HexTextBytes("90C3");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0xC3, 0x90}));
    EXPECT_TRUE(help.contains(QStringLiteral("90C3"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("C3 90"))) << help.toStdString();
}

TEST(SearchDialogTest, OpensWithTheLastSearchInItsMode)
{
    const std::uint8_t bytes[] = {0x2B, 0x1A};
    CSearchDlgWidget hex(CSearchDlg(kSearchModeHex, bytes));
    EXPECT_TRUE(hex.HexRadio()->isChecked());
    EXPECT_FALSE(hex.StringRadio()->isChecked());
    // The stored bytes 2B 1A are shown as the number 1A2B.
    EXPECT_EQ(hex.Edit()->text(), QStringLiteral("1A2B"));
    EXPECT_EQ(hex.focusWidget(), hex.Edit());

    const std::string sjis = "\x83\x65\x83\x58\x83\x67";  // テスト in code page 932
    CSearchDlgWidget text(
        CSearchDlg(kSearchModeString, std::span(reinterpret_cast<const std::uint8_t*>(sjis.data()), sjis.size())));
    EXPECT_TRUE(text.StringRadio()->isChecked());
    EXPECT_EQ(text.Edit()->text(), QString::fromUtf8("テスト"));
    // The string radio comes first in the tab order even when the hex mode is checked.
    EXPECT_EQ(hex.Controls().TabOrder().front(), hex.StringRadio());
}

TEST(SearchDialogTest, OkTurnsTheTextIntoPatternBytesOrRefusesIt)
{
    struct Case {
        bool hexMode;
        QString text;
        bool closes;
        std::vector<std::uint8_t> bytes;
    };
    // 261 characters, longer than the pattern the string mode accepts.
    const QString tooLong(261, QChar('a'));
    for (const Case& c : {
             Case{false, QStringLiteral("abc"), true, {'a', 'b', 'c'}},
             Case{false, QString::fromUtf8("テ"), true, {0x83, 0x65}},
             Case{true, QStringLiteral("1A2B"), true, {0x2B, 0x1A}},
             Case{true, QStringLiteral("ABC"), true, {0xBC, 0x0A}}, Case{true, QStringLiteral("1"), true, {0x01}},
             Case{true, QString(), true, {}},   // empty: clears the pattern
             Case{false, QString(), true, {}},  // the same in string mode
             Case{true, QStringLiteral("12 34"), false, {}}, Case{true, QStringLiteral("xyz"), false, {}},
             Case{false, tooLong, false, {}},
             Case{false, QString::fromUtf8("\xF0\x9F\x98\x80"), false, {}},  // no code page 932 form
         }) {
        SCOPED_TRACE(c.text.toStdString());
        OkPresser ok;
        // Each case starts in string mode; the click on the radio chooses the mode under test.
        CSearchDlgWidget dialog(CSearchDlg(kSearchModeString, {}));
        (c.hexMode ? dialog.HexRadio() : dialog.StringRadio())->click();
        dialog.Edit()->setText(c.text);
        EXPECT_EQ(ok.Press(dialog, dialog.Controls()), c.closes);
        if (!c.closes) {
            ASSERT_EQ(ok.Messages().size(), 1U);
            EXPECT_EQ(ok.Messages()[0], kMsgInvalidInput);
            continue;
        }
        EXPECT_EQ(dialog.Logic().ResultMode(), c.hexMode ? kSearchModeHex : kSearchModeString);
        const auto result = dialog.Logic().ResultBytes();
        EXPECT_EQ(std::vector<std::uint8_t>(result.begin(), result.end()), c.bytes);
    }
}

TEST(SettingsDialogsTest, CombosListTheirValuesWithTheCurrentOneSelected)
{
    CLineBytesDlg lines(16);
    // 121 entries, from 8 to 128 in steps of one; entry 8 holds the value 16.
    ASSERT_EQ(lines.Combo()->count(), 121);
    EXPECT_EQ(lines.Combo()->itemText(0), QStringLiteral("8"));
    EXPECT_EQ(lines.Combo()->itemText(120), QStringLiteral("128"));
    EXPECT_EQ(lines.Combo()->currentText(), QStringLiteral("16"));
    EXPECT_EQ(lines.Combo()->itemData(8).toUInt(), 16U);

    CShiftBytesDlg shift(16, 0);
    // The shift choices run from 0 to one less than the bytes per line.
    ASSERT_EQ(shift.Combo()->count(), 16);
    EXPECT_EQ(shift.Combo()->currentText(), QStringLiteral("0"));
    EXPECT_EQ(shift.Combo()->itemText(15), QStringLiteral("15"));

    // A current value not offered selects the first item.
    CShiftBytesDlg stale(8, 12);
    EXPECT_EQ(stale.Combo()->count(), 8);
    EXPECT_EQ(stale.Combo()->currentIndex(), 0);

    OkPresser ok;
    lines.Combo()->setCurrentIndex(lines.Combo()->findText(QStringLiteral("32")));
    // The chosen value is read from the list only once OK is accepted.
    EXPECT_TRUE(ok.Press(lines, lines.Controls()));
    EXPECT_EQ(lines.List().Chosen(), 32U);
}

TEST(SettingsDialogsTest, ColumnsDialogTicksEachShownColumnAndReadsTheBoxesBackOnOk)
{
    const ColumnFlags flags{.hex = true, .character = false, .dword = true, .decimal = false};
    CColumnsDlg dialog(flags);
    EXPECT_TRUE(dialog.Check(kShowHexCheckId)->isChecked());
    EXPECT_FALSE(dialog.Check(kShowCharCheckId)->isChecked());
    EXPECT_EQ(dialog.Check(kShowDwordCheckId)->text(), QString::fromUtf8("DWORD(HEX) 表示"));
    EXPECT_EQ(dialog.Check(kShowDecimalCheckId)->text(), QString::fromUtf8("BYTE(DEG) 表示"));
    dialog.Check(kShowHexCheckId)->click();
    dialog.Check(kShowDecimalCheckId)->click();
    // Cancel keeps the flags it was given.
    dialog.Controls().Get<QPushButton>(kIdCancel)->click();
    EXPECT_EQ(dialog.Flags(), flags);
    OkPresser ok;
    EXPECT_TRUE(ok.Press(dialog, dialog.Controls()));
    // OK reads every box back: hex is now off and decimal on.
    EXPECT_EQ(dialog.Flags(), (ColumnFlags{.hex = false, .character = false, .dword = true, .decimal = true}));
}

}  // namespace
}  // namespace kx
