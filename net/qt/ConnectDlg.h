#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace kx {

// Dialog 146: asks for the host to link to. OK with an empty edit says so and stays open.
class CConnectDlg : public QDialog {
    Q_OBJECT
public:
    explicit CConnectDlg(QWidget* parent = nullptr);

    // The host text as typed (UTF-8); valid after the dialog was accepted.
    [[nodiscard]] const std::string& Host() const { return host_; }
    [[nodiscard]] QLineEdit* HostEdit() const { return edit_; }

    void accept() override;

private:
    QLineEdit* edit_ = nullptr;
    std::string host_;
};

}  // namespace kx
