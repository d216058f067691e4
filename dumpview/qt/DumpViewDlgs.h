#pragma once

#include <QDialog>

#include "dumpview/AddressDlg.h"
#include "dumpview/DisplaySettings.h"
#include "dumpview/SearchDlg.h"
#include "ui/qt/DialogBuilder.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace kx {

// The dump view's dialogs. Each binds its template's controls to the Qt-free logic it is given and
// hands that logic back after OK; the rules live in the logic.

// Display address: the edit and its up-down control; OK refuses an address outside the window.
class CAddressDlgWidget : public QDialog {
    Q_OBJECT
public:
    CAddressDlgWidget(CAddressDlg logic, QWidget* parent = nullptr);

    [[nodiscard]] const CAddressDlg& Logic() const { return logic_; }
    [[nodiscard]] const DialogControls& Controls() const { return controls_; }
    [[nodiscard]] QLineEdit* Edit() const;

    void accept() override;

private:
    void OnStep(int delta);

    CAddressDlg logic_;
    DialogControls controls_;
};

// Search: string or HEX, and the pattern; OK refuses a pattern it cannot take.
class CSearchDlgWidget : public QDialog {
    Q_OBJECT
public:
    CSearchDlgWidget(CSearchDlg logic, QWidget* parent = nullptr);

    [[nodiscard]] const CSearchDlg& Logic() const { return logic_; }
    [[nodiscard]] const DialogControls& Controls() const { return controls_; }
    [[nodiscard]] QLineEdit* Edit() const;
    [[nodiscard]] QRadioButton* StringRadio() const;
    [[nodiscard]] QRadioButton* HexRadio() const;

    void accept() override;

private:
    CSearchDlg logic_;
    DialogControls controls_;
};

// The two number lists (bytes per line, shift bytes): a drop-down list of values.
class CComboValueDlg : public QDialog {
    Q_OBJECT
public:
    [[nodiscard]] const ComboList& List() const { return list_; }
    [[nodiscard]] const DialogControls& Controls() const { return controls_; }
    [[nodiscard]] QComboBox* Combo() const;

    void accept() override;

protected:
    CComboValueDlg(const DialogTemplate& dialogTemplate, int comboId, ComboList list, QWidget* parent);

private:
    ComboList list_;
    DialogControls controls_;
    int comboId_;
};

class CLineBytesDlg : public CComboValueDlg {
    Q_OBJECT
public:
    explicit CLineBytesDlg(std::uint32_t current, QWidget* parent = nullptr);
};

class CShiftBytesDlg : public CComboValueDlg {
    Q_OBJECT
public:
    CShiftBytesDlg(std::uint32_t bytesPerLine, std::uint32_t current, QWidget* parent = nullptr);
};

// The four column check boxes.
class CColumnsDlg : public QDialog {
    Q_OBJECT
public:
    CColumnsDlg(const ColumnFlags& flags, QWidget* parent = nullptr);

    [[nodiscard]] const ColumnFlags& Flags() const { return flags_; }
    [[nodiscard]] const DialogControls& Controls() const { return controls_; }
    [[nodiscard]] QCheckBox* Check(int id) const;

    void accept() override;

private:
    ColumnFlags flags_;
    DialogControls controls_;
};

}  // namespace kx
