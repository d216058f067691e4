#pragma once

#include <QObject>
#include <string>

#include "snapshot/SnapshotDesk.h"

class QLabel;

namespace kx {

class CMainFrame;
class CScanDock;

// The frame's snapshot and value scan commands: saving a snapshot (with progress and cancel),
// comparing with one or two snapshots (tree marks, red bytes, the status bar naming the file),
// ending the comparison, and the value scan dock. The rules live in snapshot::SnapshotDesk and
// snapshot::ScanPanel; this only binds them to the frame's widgets.
class CSnapshotCommands : public QObject {
    Q_OBJECT
public:
    explicit CSnapshotCommands(CMainFrame* frame);
    ~CSnapshotCommands() override;

    // A snapshot is compared or shown (command 32842's rule).
    [[nodiscard]] bool Active() const;
    // After the dump window was read: its bytes marked against the snapshot.
    void AfterDumpRead();

    void OnSave();
    void OnCompare();
    void OnCompareEnd();
    void OnValueScan();

    [[nodiscard]] QLabel* StatusLabel() const { return label_; }
    [[nodiscard]] CScanDock* ScanDock() const { return dock_; }
    [[nodiscard]] const snapshot::SnapshotDesk& Desk() const { return desk_; }

private:
    // The tree with the marks against the snapshot (or none), the view, the label.
    void ShowState(bool windowForgotten);

    CMainFrame* frame_;
    snapshot::SnapshotDesk desk_;
    QLabel* label_ = nullptr;
    CScanDock* dock_ = nullptr;
    std::string captionBefore_;  // the tree's caption before a snapshot was shown
    bool showing_ = false;
};

}  // namespace kx
