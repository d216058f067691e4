#include "app/qt/VersionInfoDlg.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "app/VersionInfo.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Icons.h"

namespace kx {

CVersionInfoDlg::CVersionInfoDlg(QWidget* parent) : QDialog(parent)
{
    const DialogTemplate& dialogTemplate = VersionInfoDialog();
    const DialogBaseUnits units = ApplyTemplate(*this, dialogTemplate);
    QWidget* firstFocus = nullptr;
    for (const DialogControl& control : dialogTemplate.controls) {
        QWidget* widget = nullptr;
        switch (control.kind) {
            case ControlKind::Icon: {
                auto* icon = new QLabel(this);
                const QRect box = DluRect(units, control.x, control.y, control.width, control.height);
                icon->setPixmap(ApplicationIcon().pixmap(32, 32));
                icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                icon->setMinimumSize(box.size());
                widget = icon;
                break;
            }
            case ControlKind::Static: {
                auto* label = new QLabel(ToQString(control.text), this);
                label->setTextFormat(Qt::PlainText);  // no mnemonic processing
                widget = label;
                break;
            }
            case ControlKind::ListBox: {
                list_ = new QListWidget(this);
                list_->setObjectName(QStringLiteral("VersionList"));
                list_->setSortingEnabled(false);
                list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                for (const std::string& line : VersionListLines()) list_->addItem(QString::fromStdString(line));
                widget = list_;
                break;
            }
            case ControlKind::Button:
            case ControlKind::DefaultButton: {
                auto* button = new QPushButton(ToQString(control.text), this);
                if (control.kind == ControlKind::DefaultButton) button->setDefault(true);
                if (control.id == 1) connect(button, &QPushButton::clicked, this, &QDialog::accept);
                widget = button;
                break;
            }
            default:
                break;
        }
        if (widget == nullptr) continue;
        PlaceAt(*widget, units, control);
        if (firstFocus == nullptr && widget->focusPolicy() != Qt::NoFocus) firstFocus = widget;
    }
    if (firstFocus != nullptr) firstFocus->setFocus();
}

}  // namespace kx
