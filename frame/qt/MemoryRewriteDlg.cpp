#include "frame/qt/MemoryRewriteDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/qt/DialogUnits.h"

namespace kx {

namespace {
// Enough for FFFF, the value that leaves a row alone.
constexpr int kEditMaxLength = 4;

int RowOfId(int id, bool edit)
{
    for (int row = 0; row < kRewriteRows; ++row) {
        if ((edit ? RewriteEditId(row) : RewriteLabelId(row)) == id) return row;
    }
    return -1;
}
}  // namespace

CMemoryRewriteDlg::CMemoryRewriteDlg(QWidget* parent, MemoryRewriteLogic logic, int addressDigits)
    : QDialog(parent), logic_(std::move(logic))
{
    const DialogTemplate& dialogTemplate = MemoryRewriteDialog(addressDigits);
    const DialogBaseUnits units = ApplyTemplate(*this, dialogTemplate);
    for (const DialogControl& control : dialogTemplate.controls) {
        QWidget* widget = nullptr;
        switch (control.kind) {
            case ControlKind::DefaultButton:
            case ControlKind::Button: {
                auto* button = new QPushButton(ToQString(control.text), this);
                const bool isOk = control.kind == ControlKind::DefaultButton;
                button->setDefault(isOk);
                button->setAutoDefault(false);
                if (isOk) {
                    ok_ = button;
                    connect(button, &QPushButton::clicked, this, &QDialog::accept);
                } else {
                    cancel_ = button;
                    connect(button, &QPushButton::clicked, this, &QDialog::reject);
                }
                widget = button;
                break;
            }
            case ControlKind::Static: {
                const int row = RowOfId(control.id, false);
                auto* label = new QLabel(ToQString(control.text), this);
                label->setTextFormat(Qt::PlainText);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                if (row >= 0) labels_.at(static_cast<std::size_t>(row)) = label;
                widget = label;
                break;
            }
            case ControlKind::Edit: {
                const int row = RowOfId(control.id, true);
                auto* edit = new QLineEdit(this);
                edit->setObjectName(QStringLiteral("Edit%1").arg(row));
                edit->setMaxLength(kEditMaxLength);
                edit->setFrame(true);
                edit->setTextMargins(0, 0, 0, 0);
                if (row >= 0) edits_.at(static_cast<std::size_t>(row)) = edit;
                widget = edit;
                break;
            }
            default:
                break;
        }
        if (widget == nullptr) continue;
        PlaceAt(*widget, units, control);
        widget->installEventFilter(this);
    }
    ok_->setEnabled(false);
    for (int row = 0; row < kRewriteRows; ++row) {
        const bool shown = row < logic_.Rows();
        Label(row)->setText(QString::fromStdString(logic_.LabelText(row)));
        Label(row)->setVisible(shown);
        Edit(row)->setVisible(shown);
    }
    // Tab order as the template stands: OK, Cancel, then the edits of the rows.
    QWidget* previous = cancel_;
    setTabOrder(ok_, cancel_);
    for (int row = 0; row < logic_.Rows(); ++row) {
        setTabOrder(previous, Edit(row));
        previous = Edit(row);
    }
    if (logic_.Rows() > 0) Edit(0)->setFocus();
}

int CMemoryRewriteDlg::RowOfEdit(const QObject* widget) const
{
    for (int row = 0; row < logic_.Rows(); ++row) {
        if (Edit(row) == widget) return row;
    }
    return -1;
}

bool CMemoryRewriteDlg::HandleKey(const QKeyEvent& key, int focusedRow)
{
    RewriteKey kind = RewriteKey::Other;
    if (key.key() == Qt::Key_Escape) kind = RewriteKey::Escape;
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) kind = RewriteKey::Enter;
    switch (ClassifyRewriteKey(kind, focusedRow)) {
        case RewriteKeyAction::Pass:
            return false;
        case RewriteKeyAction::Swallow:
            return true;
        case RewriteKeyAction::EnterRow:
            EnterRow(focusedRow);
            return true;
    }
    return false;
}

void CMemoryRewriteDlg::EnterRow(int row)
{
    logic_.Enter(row, Edit(row)->text().toStdString());
    Label(row)->setText(QString::fromStdString(logic_.LabelText(row)));
    Edit(row)->clear();
    ok_->setEnabled(logic_.OkEnabled());
}

bool CMemoryRewriteDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A key goes first to the control that has the focus.
    if (event->type() == QEvent::KeyPress && HandleKey(static_cast<const QKeyEvent&>(*event), RowOfEdit(watched))) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CMemoryRewriteDlg::keyPressEvent(QKeyEvent* event)
{
    if (HandleKey(*event, -1)) return;
    QDialog::keyPressEvent(event);
}

}  // namespace kx
