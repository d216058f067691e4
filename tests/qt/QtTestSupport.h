#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <ostream>

#include "ui/qt/Modal.h"

// Readable failure messages for QString comparisons.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kx::test {

// Installs dialog, message box and popup hooks for one test and restores the real ones after.
class ModalScript {
public:
    ModalScript() = default;
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;
    ~ModalScript()
    {
        SetDialogHook({});
        SetMessageBoxHook({});
        SetPopupHook({});
    }
    void OnDialog(DialogHook hook) { SetDialogHook(std::move(hook)); }
    void OnMessage(MessageBoxHook hook) { SetMessageBoxHook(std::move(hook)); }
    void OnPopup(PopupHook hook) { SetPopupHook(std::move(hook)); }
};

// A mouse press and release (or a double click) delivered to a widget as the window system would.
inline void SendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, const QPoint& pos)
{
    const QPointF local(pos);
    const QPointF global(target->mapToGlobal(pos));
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

inline void Click(QWidget* target, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton)
{
    SendMouse(target, QEvent::MouseButtonPress, button, pos);
    SendMouse(target, QEvent::MouseButtonRelease, button, pos);
}

// The sequence a double click produces: press, release, double-click, release.
inline void DoubleClick(QWidget* target, const QPoint& pos)
{
    Click(target, pos);
    SendMouse(target, QEvent::MouseButtonDblClick, Qt::LeftButton, pos);
    SendMouse(target, QEvent::MouseButtonRelease, Qt::LeftButton, pos);
}

}  // namespace kx::test
