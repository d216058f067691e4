/*
 * Runs the process search dialog on top of CProcessSearchDlg, which holds the values and the
 * rules, while the widget copies values between the logic and the controls built from the dialog
 * template. The constructor loads the logic's values into the controls. A change of kind radio or
 * type combo copies every control back through Read before the logic is asked which controls to
 * enable. OK does the same copy and lets the logic judge the request; when the logic finds a
 * fault, the dialog stays open and shows a message, focus and caret.
 */
#include "search/qt/ProcessSearchDlgWidget.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <array>

#include "ui/qt/Modal.h"

namespace kx::search {

namespace {

// Pairs a kind radio's control id with the pattern kind it stands for; the constructor checks the
// radio whose kind the logic holds, and Read takes the kind from whichever radio is checked.
struct KindRadio {
    int id;
    PatternKind kind;
};
constexpr std::array kKindRadios{
    KindRadio{kPsHexRadioId, PatternKind::kBytes},
    KindRadio{kPsTextRadioId, PatternKind::kText},
    KindRadio{kPsValueRadioId, PatternKind::kValue},
    KindRadio{kPsExpressionRadioId, PatternKind::kExpression},
};

// The controls whose enabling follows the kind and the type.
constexpr std::array kFollowers{kPsEncodingComboId, kPsTypeComboId,       kPsBigEndianCheckId,
                                kPsToleranceEditId, kPsIgnoreCaseCheckId, kPsNodeRadioId};

// Qt text is UTF-16 while the logic takes UTF-8 std::string, so every text goes through here.
std::string Utf8Of(const QString& text)
{
    return text.toUtf8().toStdString();
}

}  // namespace

CProcessSearchDlgWidget::CProcessSearchDlgWidget(CProcessSearchDlg logic, QWidget* parent)
    : QDialog(parent), logic_(std::move(logic)), controls_(BuildDialog(*this, ProcessSearchDialog()))
{
    for (const KindRadio& radio : kKindRadios) {
        auto* button = controls_.Get<QRadioButton>(radio.id);
        button->setChecked(logic_.Kind() == radio.kind);
        // Each toggle re-reads the controls, so the greyed controls follow the kind as soon as it
        // changes.
        connect(button, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
    }
    PatternEdit()->setText(QString::fromUtf8(logic_.Text()));
    controls_.Get<QComboBox>(kPsEncodingComboId)->setCurrentIndex(logic_.EncodingIndex());
    auto* type = controls_.Get<QComboBox>(kPsTypeComboId);
    type->setCurrentIndex(logic_.TypeIndex());
    connect(type, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
    controls_.Get<QCheckBox>(kPsBigEndianCheckId)->setChecked(logic_.BigEndian());
    controls_.Get<QComboBox>(kPsAlignmentComboId)->setCurrentIndex(logic_.AlignmentIndex());
    controls_.Get<QLineEdit>(kPsToleranceEditId)->setText(QString::fromUtf8(logic_.ToleranceText()));
    controls_.Get<QCheckBox>(kPsIgnoreCaseCheckId)->setChecked(logic_.IgnoreCase());
    (logic_.NodeScope() ? controls_.Get<QRadioButton>(kPsNodeRadioId) : controls_.Get<QRadioButton>(kPsWholeRadioId))
        ->setChecked(true);
    auto* node = controls_.Get<QLabel>(kPsNodeTextId);
    node->setText(QString::fromUtf8(logic_.NodeText()));
    // The tooltip carries the full node text for when the label is too narrow to show all of it.
    node->setToolTip(node->text());
    controls_.Get<QCheckBox>(kPsWritableCheckId)->setChecked(logic_.WritableOnly());
    controls_.Get<QCheckBox>(kPsExecutableCheckId)->setChecked(logic_.ExecutableOnly());
    controls_.Get<QLineEdit>(kPsMaxHitsEditId)->setText(QString::fromUtf8(logic_.MaxHitsText()));
    // Run once after loading, so the controls start greyed to match the loaded kind and type.
    UpdateEnabled();
    // The pattern is what the user comes to type.
    PatternEdit()->setFocus();
    PatternEdit()->selectAll();
}

QLineEdit* CProcessSearchDlgWidget::PatternEdit() const
{
    return controls_.Get<QLineEdit>(kPsPatternEditId);
}

void CProcessSearchDlgWidget::Read()
{
    for (const KindRadio& radio : kKindRadios) {
        if (controls_.Get<QRadioButton>(radio.id)->isChecked()) logic_.SetKind(radio.kind);
    }
    logic_.SetText(Utf8Of(PatternEdit()->text()));
    logic_.SetEncodingIndex(controls_.Get<QComboBox>(kPsEncodingComboId)->currentIndex());
    logic_.SetTypeIndex(controls_.Get<QComboBox>(kPsTypeComboId)->currentIndex());
    logic_.SetBigEndian(controls_.Get<QCheckBox>(kPsBigEndianCheckId)->isChecked());
    logic_.SetAlignmentIndex(controls_.Get<QComboBox>(kPsAlignmentComboId)->currentIndex());
    // Tolerance and hit cap are trimmed, so spaces around them are not passed to the logic.
    logic_.SetToleranceText(Utf8Of(controls_.Get<QLineEdit>(kPsToleranceEditId)->text().trimmed()));
    logic_.SetIgnoreCase(controls_.Get<QCheckBox>(kPsIgnoreCaseCheckId)->isChecked());
    logic_.SetNodeScope(controls_.Get<QRadioButton>(kPsNodeRadioId)->isChecked());
    logic_.SetWritableOnly(controls_.Get<QCheckBox>(kPsWritableCheckId)->isChecked());
    logic_.SetExecutableOnly(controls_.Get<QCheckBox>(kPsExecutableCheckId)->isChecked());
    logic_.SetMaxHitsText(Utf8Of(controls_.Get<QLineEdit>(kPsMaxHitsEditId)->text().trimmed()));
}

void CProcessSearchDlgWidget::UpdateEnabled()
{
    // Read copies every control, not only the kind and type, so Enabled judges the dialog as it is
    // shown.
    Read();
    for (const int id : kFollowers) controls_.Widget(id)->setEnabled(logic_.Enabled(id));
}

void CProcessSearchDlgWidget::accept()
{
    Read();
    // A message in the outcome means the request was refused; without one the dialog closes as
    // accepted.
    const CProcessSearchDlg::Outcome outcome = logic_.OnOk();
    if (outcome.message) {
        if (outcome.detail.empty()) {
            ShowMessage(this, *outcome.message);
        } else {
            ShowMessage(this, *outcome.message, outcome.detail);
        }
        // The focus id may name no control; the null check then leaves the focus where it is.
        QWidget* focus = controls_.Widget(outcome.focus);
        if (focus != nullptr) focus->setFocus();
        if (outcome.focus == kPsPatternEditId) {
            // The caret where the pattern goes wrong (a byte offset of the UTF-8 text).
            const std::string text = logic_.Text();
            // outcome.position counts UTF-8 bytes but the caret counts UTF-16 units, so the bytes
            // before it are converted and measured: for "é1" with position 2 the prefix "é" gives
            // caret 1. The min puts a position past the end at the text's end.
            const int at = static_cast<int>(QString::fromUtf8(text.substr(0, std::min(outcome.position, text.size()))).size());
            PatternEdit()->setCursorPosition(at);
        }
        // Returning without QDialog::accept keeps the dialog open for the user to correct the
        // input.
        return;
    }
    QDialog::accept();
}

}  // namespace kx::search
