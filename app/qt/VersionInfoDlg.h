#pragma once

#include <QDialog>

class QListWidget;

namespace kx {

// The version information dialog: the program's name and version over its history list.
class CVersionInfoDlg : public QDialog {
    Q_OBJECT
public:
    explicit CVersionInfoDlg(QWidget* parent = nullptr);

    [[nodiscard]] QListWidget* HistoryList() const { return list_; }

private:
    QListWidget* list_ = nullptr;
};

}  // namespace kx
