#pragma once

#include <QDockWidget>
#include <QTableView>
#include <memory>
#include <vector>

#include "search/ProcessSearch.h"
#include "search/SearchJob.h"
#include "search/SearchResults.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kx {
class CMainFrame;
class MemorySource;
}  // namespace kx

namespace kx::search {

class SearchResultModel;

// The hit list: keys move through it, Enter or a double click shows a hit, Ctrl+C copies the
// rows selected (every row when none is).
class SearchResultView : public QTableView {
    Q_OBJECT
public:
    explicit SearchResultView(QWidget* parent = nullptr);

signals:
    void RowActivated(int row);
    void CopyAsked();

protected:
    // The window binds Ctrl+C to the classic copy command, which does nothing: in the list the
    // key copies.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The pane of search results below the tree and the dump: the list fills as hits come, with the
// bytes searched of the bytes to search, a stop button, and the list copied or saved as text.
// The search runs on a thread of its own; a timer takes its results over.
class SearchResultDock : public QDockWidget {
    Q_OBJECT
public:
    explicit SearchResultDock(QWidget* parent = nullptr);
    ~SearchResultDock() override;

    // Runs a prepared search of source's selected process (any running one stops first).
    void Start(PreparedSearch prepared, MemorySource& source);
    // Stops the running search; its end still shows.
    void Stop();
    // Takes what the search found since the last poll (the timer does this every 100 ms).
    void Poll();
    [[nodiscard]] bool Running() const { return job_ != nullptr; }

    [[nodiscard]] const SearchResults& Results() const { return results_; }
    [[nodiscard]] const ProcessSearchRequest& LastRequest() const { return last_; }
    // The source and process the rows belong to.
    [[nodiscard]] const MemorySource* SearchedSource() const { return source_; }
    [[nodiscard]] ProcessId SearchedProcess() const { return pid_; }

    [[nodiscard]] SearchResultView* View() const { return view_; }
    [[nodiscard]] QProgressBar* ProgressBar() const { return progress_; }
    [[nodiscard]] QLabel* StatusLabel() const { return status_; }
    [[nodiscard]] QPushButton* StopButton() const { return stop_; }
    [[nodiscard]] QPushButton* CopyButton() const { return copy_; }
    [[nodiscard]] QPushButton* SaveButton() const { return save_; }

    // The selected rows as text on the clipboard (every row when none is selected).
    void CopyRows();
    // Every row with the notes into a file the user picks.
    void SaveRows();

signals:
    void HitActivated(int row);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowState();

    SearchResults results_;
    ProcessSearchRequest last_;
    SearchResultModel* model_ = nullptr;
    SearchResultView* view_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* save_ = nullptr;
    QTimer* timer_ = nullptr;
    MemorySource* source_ = nullptr;
    ProcessId pid_ = 0;
    std::unique_ptr<SearchJob> job_;
};

// Adds the process search to the main window: its command (検索 menu, Ctrl+Shift+F) opens the
// dialog with the tree's selected node offered as the scope, the results go to the dock, and a
// hit shows in the dump.
SearchResultDock* InstallProcessSearch(CMainFrame& frame);

// The dump shows a hit of the dock's list: its region read, the hit coloured and at the top.
void ShowHit(CMainFrame& frame, const SearchResultDock& dock, int row);

}  // namespace kx::search
