#pragma once

#include <QMessageBox>
#include <functional>
#include <string_view>

#include "ui/StringTable.h"

class QDialog;
class QMenu;
class QPoint;
class QWidget;

namespace kx {

// Every modal dialog and message box goes through these two calls, so a test can answer them
// without a nested event loop.
using DialogHook = std::function<int(QDialog& dialog)>;
using MessageBoxHook = std::function<int(const MessageBoxText& message)>;
using PopupHook = std::function<void(QMenu& menu, const QPoint& globalPos)>;

// Returns the previous hook; an empty hook restores the real modal display.
DialogHook SetDialogHook(DialogHook hook);
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);
PopupHook SetPopupHook(PopupHook hook);

// QDialog::Accepted or QDialog::Rejected.
int RunModal(QDialog& dialog);
// The string-table box: text id N, caption id N + 1, its icon and buttons. Returns the
// QMessageBox::StandardButton pressed.
int ShowMessage(QWidget* owner, const MessageBoxText& message);
// The same box with a second line that names the value and the reason.
int ShowMessage(QWidget* owner, const MessageBoxText& message, std::string_view detail);
// While a box is up (or its hook runs): its second line; empty for a box without one.
[[nodiscard]] std::string_view CurrentMessageDetail();
// Shows a popup menu at a screen position until it closes.
void RunPopup(QMenu& menu, const QPoint& globalPos);

}  // namespace kx
