#include "ui/qt/Modal.h"

#include <QDialog>
#include <QMenu>
#include <utility>

#include "ui/qt/DialogUnits.h"

namespace kx {

namespace {
DialogHook& DialogHookSlot()
{
    static DialogHook hook;
    return hook;
}
MessageBoxHook& MessageBoxHookSlot()
{
    static MessageBoxHook hook;
    return hook;
}
PopupHook& PopupHookSlot()
{
    static PopupHook hook;
    return hook;
}
}  // namespace

DialogHook SetDialogHook(DialogHook hook)
{
    return std::exchange(DialogHookSlot(), std::move(hook));
}
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook)
{
    return std::exchange(MessageBoxHookSlot(), std::move(hook));
}

PopupHook SetPopupHook(PopupHook hook)
{
    return std::exchange(PopupHookSlot(), std::move(hook));
}

void RunPopup(QMenu& menu, const QPoint& globalPos)
{
    if (const PopupHook& hook = PopupHookSlot()) {
        hook(menu, globalPos);
        return;
    }
    menu.exec(globalPos);
}

int RunModal(QDialog& dialog)
{
    if (const DialogHook& hook = DialogHookSlot()) return hook(dialog);
    return dialog.exec();
}

int ShowMessage(QWidget* owner, const MessageBoxText& message)
{
    if (const MessageBoxHook& hook = MessageBoxHookSlot()) return hook(message);
    QMessageBox box(owner);
    box.setText(ToQString(message.Text()));
    box.setWindowTitle(ToQString(message.Caption()));
    switch (message.icon) {
        case MessageIcon::Stop:
            box.setIcon(QMessageBox::Critical);
            break;
        case MessageIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    if (message.buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    return box.exec();
}

}  // namespace kx
