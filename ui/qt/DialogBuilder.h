#pragma once

#include <QWidget>
#include <map>
#include <vector>

#include "ui/DialogTemplate.h"
#include "ui/qt/DialogUnits.h"

class QButtonGroup;
class QDialog;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kx {

// The up-down control: two stacked arrows that report steps and hold no value of their own, so the
// dialog's logic decides what a step does to its buddy. The up arrow steps +1, the down arrow -1.
class UpDownControl : public QWidget {
    Q_OBJECT
public:
    explicit UpDownControl(QWidget* parent = nullptr);

    [[nodiscard]] QToolButton* UpButton() const { return up_; }
    [[nodiscard]] QToolButton* DownButton() const { return down_; }
    [[nodiscard]] QWidget* Buddy() const { return buddy_; }
    // With arrowKeys, the buddy's Up and Down keys step as the arrows do.
    void SetBuddy(QWidget* buddy, bool arrowKeys);

signals:
    void Stepped(int delta);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    QWidget* buddy_ = nullptr;
    bool arrowKeys_ = false;
};

// The controls a template made, looked up by id.
class DialogControls {
public:
    // nullptr when no control has the id (or the id is -1).
    [[nodiscard]] QWidget* Widget(int id) const;
    // The control as its widget class (QLabel, QLineEdit, QPushButton, QRadioButton, QCheckBox,
    // QComboBox, QListWidget, QTreeWidget, QGroupBox, UpDownControl); nullptr for another class.
    template <class T>
    [[nodiscard]] T* Get(int id) const
    {
        return qobject_cast<T*>(Widget(id));
    }
    // The exclusive group a radio button belongs to; nullptr for any other control.
    [[nodiscard]] QButtonGroup* RadioGroup(int id) const;
    // Every control in table order, those without an id included.
    [[nodiscard]] const std::vector<QWidget*>& InOrder() const { return inOrder_; }
    // The focusable controls in tab order (the table's order).
    [[nodiscard]] const std::vector<QWidget*>& TabOrder() const { return tabOrder_; }
    [[nodiscard]] QPushButton* DefaultButton() const { return defaultButton_; }
    [[nodiscard]] const DialogBaseUnits& Units() const { return units_; }

private:
    friend DialogControls BuildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate);

    DialogBaseUnits units_;
    std::map<int, QWidget*> byId_;
    std::map<int, QButtonGroup*> groups_;
    std::vector<QWidget*> inOrder_;
    std::vector<QWidget*> tabOrder_;
    QPushButton* defaultButton_ = nullptr;
};

// Pixels a control's own text (label, button, check box, radio button, group box title) lacks
// in its present size; 0 or less when it shows whole.
[[nodiscard]] int TextShortfall(const QWidget& control);

// Gives the dialog its template's title, font and fixed size and makes every control of the table
// in its dialog-unit rectangle, in table order, which is also the tab order. Where the current
// language's text of a control would be cut, the control and the dialog widen (FitDialogToLabels). OK (kIdOk) calls the
// dialog's accept() and Cancel (kIdCancel) its reject(), so a dialog that checks its input
// overrides accept(). The first control that takes the focus has it (an edit with its text
// selected). Each control's object name is "Control<id>".
[[nodiscard]] DialogControls BuildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate);

}  // namespace kx
