#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;

namespace kx {

// The help document in a window of its own, with a find field: what the classic help viewer
// offered as contents and search. The main window owns it.
class CHelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit CHelpWindow(QWidget* owner);

    // Loads the document and shows its contents; false when it cannot be read.
    [[nodiscard]] bool Open(const QString& path);
    void ShowContents();
    // The next (or previous) place that holds the find field's text, wrapping at the ends;
    // false when the document holds none.
    bool FindNext(bool backward = false);

    [[nodiscard]] QTextBrowser* Browser() const { return browser_; }
    [[nodiscard]] QLineEdit* FindField() const { return find_; }
    [[nodiscard]] QLabel* FindStatus() const { return status_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTextBrowser* browser_ = nullptr;
    QLineEdit* find_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace kx
