/*
 * Qt dialogs for the dump view. Each is built from its template by BuildDialog and fills its
 * controls from the logic object or values it was given. On OK it copies the controls back and
 * lets the logic decide. A refused OK shows the invalid-input message, puts focus back on the edit
 * and leaves the dialog open. An accepted one closes, with the updated logic, list or flags
 * readable through the accessors.
 */
#include "dumpview/qt/DumpViewDlgs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <array>
#include <utility>

#include "dumpview/Cp932.h"
#include "ui/qt/Modal.h"

namespace kx {

namespace {

struct ColumnCheck {
    int id;
    bool ColumnFlags::*flag;
};
// Each column check box's control id is paired with the ColumnFlags member it shows. The
// constructor and accept walk this same table, so they cannot disagree on which box sets which
// flag.
constexpr std::array kColumnChecks{
    ColumnCheck{kShowHexCheckId, &ColumnFlags::hex},
    ColumnCheck{kShowCharCheckId, &ColumnFlags::character},
    ColumnCheck{kShowDwordCheckId, &ColumnFlags::dword},
    ColumnCheck{kShowDecimalCheckId, &ColumnFlags::decimal},
};

// Qt text leaves here as UTF-8 bytes; the search dialog converts string patterns to code page 932
// itself.
std::string Utf8Of(const QString& text)
{
    return text.toUtf8().toStdString();
}

}  // namespace

CAddressDlgWidget::CAddressDlgWidget(CAddressDlg logic, QWidget* parent)
    : QDialog(parent), logic_(std::move(logic)), controls_(BuildDialog(*this, AddressDialog()))
{
    Edit()->setText(ToQString(logic_.Text()));
    Edit()->selectAll();
    // Only the up-down control's steps reach the logic before OK; typed text is read when stepping
    // or accepting.
    connect(controls_.Get<UpDownControl>(kAddressUpDownId), &UpDownControl::Stepped, this, &CAddressDlgWidget::OnStep);
}

QLineEdit* CAddressDlgWidget::Edit() const
{
    return controls_.Get<QLineEdit>(kAddressEditId);
}

void CAddressDlgWidget::OnStep(int delta)
{
    // The typed text is pushed first, so a step starts from what is in the edit, not from the last
    // stepped value.
    logic_.SetText(Utf8Of(Edit()->text()));
    logic_.OnDeltaPos(delta);
    // The edit is rewritten only when the logic changed the text, so a step that changes nothing
    // keeps the user's cursor and selection.
    if (ToQString(logic_.Text()) != Edit()->text()) Edit()->setText(ToQString(logic_.Text()));
}

void CAddressDlgWidget::accept()
{
    logic_.SetText(Utf8Of(Edit()->text()));
    // A refused address keeps the dialog open for correction.
    if (logic_.OnOk() == DialogOk::Refuse) {
        ShowMessage(this, kMsgInvalidInput);
        Edit()->setFocus();
        return;
    }
    QDialog::accept();
}

CSearchDlgWidget::CSearchDlgWidget(CSearchDlg logic, QWidget* parent)
    : QDialog(parent), logic_(std::move(logic)), controls_(BuildDialog(*this, SearchDialog()))
{
    (logic_.HexTicked() ? HexRadio() : StringRadio())->setChecked(true);
    // The text shown is code page 932 in string mode, digits in hexadecimal mode.
    Edit()->setText(ToQString(logic_.HexTicked() ? logic_.Text() : Cp932ToUtf8(logic_.Text())));
    // The HEX text is one number, so its bytes are found low byte first: the dialog says so.
    const QString hexHelp = ToQString(StringOrEmpty(sid::kSearchHexHelp));
    HexRadio()->setToolTip(hexHelp);
    Edit()->setToolTip(hexHelp);
    // The pattern is what the user comes to type.
    Edit()->setFocus();
    Edit()->selectAll();
}

QLineEdit* CSearchDlgWidget::Edit() const
{
    return controls_.Get<QLineEdit>(kSearchEditId);
}
QRadioButton* CSearchDlgWidget::StringRadio() const
{
    return controls_.Get<QRadioButton>(kSearchStringRadioId);
}
QRadioButton* CSearchDlgWidget::HexRadio() const
{
    return controls_.Get<QRadioButton>(kSearchHexRadioId);
}

void CSearchDlgWidget::accept()
{
    // Anything other than the string radio counts as HEX.
    const bool hex = !StringRadio()->isChecked();
    logic_.SetHexTicked(hex);
    const std::string typed = Utf8Of(Edit()->text());
    // HEX digits go to the logic as typed. String text is converted to code page 932 bytes, giving
    // nullopt when a character has no code there.
    std::optional<std::string> bytes = hex ? std::optional<std::string>(typed) : Utf8ToCp932(typed);
    // On a failed conversion the logic keeps its earlier text, although the HEX flag has already
    // been set from the radio.
    if (bytes) logic_.SetText(std::move(*bytes));
    // A character code page 932 cannot hold would search for something else: refused like a bad digit.
    if (!bytes || logic_.OnOk() == DialogOk::Refuse) {
        ShowMessage(this, kMsgInvalidInput);
        Edit()->setFocus();
        return;
    }
    QDialog::accept();
}

CComboValueDlg::CComboValueDlg(const DialogTemplate& dialogTemplate, int comboId, ComboList list, QWidget* parent)
    : QDialog(parent), list_(std::move(list)), controls_(BuildDialog(*this, dialogTemplate)), comboId_(comboId)
{
    QComboBox* combo = Combo();
    for (const ComboItem& item : list_.items) combo->addItem(ToQString(item.text), item.value);
    // An empty list selects nothing (-1); otherwise list_.selected is the initial index.
    combo->setCurrentIndex(list_.items.empty() ? -1 : list_.selected);
}

QComboBox* CComboValueDlg::Combo() const
{
    return controls_.Get<QComboBox>(comboId_);
}

void CComboValueDlg::accept()
{
    const int index = Combo()->currentIndex();
    // An index outside the list, such as -1 when nothing is chosen, leaves the earlier selection
    // in place.
    if (index >= 0 && index < static_cast<int>(list_.items.size())) list_.selected = index;
    QDialog::accept();
}

CLineBytesDlg::CLineBytesDlg(std::uint32_t current, QWidget* parent)
    : CComboValueDlg(LineBytesDialog(), kLineBytesComboId, LineBytesList(current), parent)
{
}

CShiftBytesDlg::CShiftBytesDlg(std::uint32_t bytesPerLine, std::uint32_t current, QWidget* parent)
    : CComboValueDlg(ShiftBytesDialog(), kShiftBytesComboId, ShiftBytesList(bytesPerLine, current), parent)
{
}

CColumnsDlg::CColumnsDlg(const ColumnFlags& flags, QWidget* parent)
    : QDialog(parent), flags_(flags), controls_(BuildDialog(*this, ColumnsDialog()))
{
    for (const ColumnCheck& check : kColumnChecks) Check(check.id)->setChecked(flags_.*check.flag);
}

QCheckBox* CColumnsDlg::Check(int id) const
{
    return controls_.Get<QCheckBox>(id);
}

void CColumnsDlg::accept()
{
    for (const ColumnCheck& check : kColumnChecks) flags_.*check.flag = Check(check.id)->isChecked();
    QDialog::accept();
}

}  // namespace kx
