#pragma once

#include <QDockWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "memory/JobControl.h"
#include "snapshot/ScanPanel.h"
#include "snapshot/ScanSession.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace kx {

class CMainFrame;

// The value scan dock: type and scope, a first scan, next scans over the candidates, the first
// rows of the candidates with their values now and before, and a value written to the selected
// ones. Scans run on a thread of their own with progress and cancel; the dock stays usable.
class CScanDock : public QDockWidget {
    Q_OBJECT
public:
    explicit CScanDock(CMainFrame* frame);
    ~CScanDock() override;

    void FocusFirstInput();
    [[nodiscard]] bool Running() const { return worker_.joinable(); }
    // Waits (processing events) until the running scan has ended; false after `ms`.
    bool WaitIdle(int ms);

    // The controls, for tests.
    [[nodiscard]] QComboBox* TypeBox() const { return type_; }
    [[nodiscard]] QComboBox* FirstKindBox() const { return firstKind_; }
    [[nodiscard]] QComboBox* NextKindBox() const { return nextKind_; }
    [[nodiscard]] QLineEdit* ValueEdit() const { return value_; }
    [[nodiscard]] QLineEdit* HighEdit() const { return high_; }
    [[nodiscard]] QLineEdit* NextValueEdit() const { return nextValue_; }
    [[nodiscard]] QLineEdit* WriteEdit() const { return writeValue_; }
    [[nodiscard]] QPushButton* FirstButton() const { return first_; }
    [[nodiscard]] QPushButton* NextButton() const { return next_; }
    [[nodiscard]] QPushButton* CancelButton() const { return cancel_; }
    [[nodiscard]] QPushButton* EndButton() const { return end_; }
    [[nodiscard]] QPushButton* WriteButton() const { return write_; }
    [[nodiscard]] QTreeWidget* List() const { return list_; }
    [[nodiscard]] QLabel* Status() const { return status_; }

public slots:
    void OnFirst();
    void OnNext();
    void OnCancel();
    void OnEnd();
    void OnWrite();

private:
    [[nodiscard]] snapshot::ScanInputs Inputs() const;
    void UpdateEnabled();
    // Runs a scan (and the rows after it) on the worker; the result is shown when it ends.
    void Start(std::function<snapshot::ScanReport(snapshot::ScanSession&, JobControl&)> scan);
    void Poll();
    void ShowResult();
    void ShowInDump(QTreeWidgetItem* item);
    void Join();

    CMainFrame* frame_;
    QComboBox* type_ = nullptr;
    QCheckBox* writableOnly_ = nullptr;
    QCheckBox* aligned_ = nullptr;
    QLineEdit* tolerance_ = nullptr;
    QComboBox* firstKind_ = nullptr;
    QLineEdit* value_ = nullptr;
    QLineEdit* high_ = nullptr;
    QPushButton* first_ = nullptr;
    QComboBox* nextKind_ = nullptr;
    QLineEdit* nextValue_ = nullptr;
    QPushButton* next_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* status_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLineEdit* writeValue_ = nullptr;
    QPushButton* write_ = nullptr;
    QPushButton* end_ = nullptr;
    QTimer* poll_ = nullptr;

    std::unique_ptr<snapshot::ScanSession> session_;
    ProcessId sessionPid_ = 0;
    snapshot::ValueType scannedType_ = snapshot::ValueType::kI32;
    bool scanned_ = false;
    // The running scan's state: written by the worker, read here once `finished_` is set.
    std::thread worker_;
    std::unique_ptr<JobControl> job_;
    std::atomic<bool> finished_{false};
    snapshot::ScanReport report_;
    std::optional<std::vector<snapshot::CandidateRow>> rows_;
    std::uint64_t count_ = 0;
};

}  // namespace kx
