/*
 * Sends modal dialogs, message boxes and popup menus through replaceable hooks kept in
 * function-local statics, and uses the real Qt display whenever a hook is empty. The ShowMessage
 * overload that takes a detail puts it in a shared slot while the box is up. Both the real box and
 * a hook read it back through CurrentMessageDetail.
 */
#include "ui/qt/Modal.h"

#include <QDialog>
#include <QMenu>
#include <utility>

#include "ui/qt/DialogUnits.h"

namespace kx {

namespace {
// Each slot is a function-local static, built on first use, so no hook depends on the order in
// which globals are initialised.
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
std::string_view& DetailSlot()
{
    static std::string_view detail;
    return detail;
}
PopupHook& PopupHookSlot()
{
    static PopupHook hook;
    return hook;
}
}  // namespace

DialogHook SetDialogHook(DialogHook hook)
{
    // std::exchange stores the new hook and returns the old one, which the caller can pass back
    // later to restore it.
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
    // A non-empty hook replaces menu.exec entirely; the menu is never shown.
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

std::string_view CurrentMessageDetail()
{
    return DetailSlot();
}

int ShowMessage(QWidget* owner, const MessageBoxText& message, std::string_view detail)
{
    // The outer detail is saved and put back afterwards, so a box raised from inside another box's
    // hook leaves the first box's detail in place. Only the view is stored, so detail must stay
    // alive until the call returns.
    const std::string_view outer = std::exchange(DetailSlot(), detail);
    const int button = ShowMessage(owner, message);
    DetailSlot() = outer;
    return button;
}

int ShowMessage(QWidget* owner, const MessageBoxText& message)
{
    if (const MessageBoxHook& hook = MessageBoxHookSlot()) return hook(message);
    QMessageBox box(owner);
    box.setText(ToQString(message.Text()));
    box.setWindowTitle(ToQString(message.Caption()));
    // With an empty detail, no informative text is set.
    if (!CurrentMessageDetail().empty()) box.setInformativeText(ToQString(CurrentMessageDetail()));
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
    // Any buttons value other than YesNo gets a single OK button.
    if (message.buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    return box.exec();
}

}  // namespace kx
