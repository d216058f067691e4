/*
 * Runs the work on a worker thread while this thread spins a local event loop behind a
 * window-modal progress dialog. A timer reads the job's byte counters into the dialog, and Cancel
 * only sets the job's flag. The loop quits once the worker has returned, and the thread is joined
 * before the call ends.
 */
#include "snapshot/qt/JobProgress.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <thread>

#include "ui/StringTable.h"
#include "ui/qt/DialogUnits.h"

namespace kx {

namespace {

// Work shorter than this shows no window at all.
constexpr int kShowAfterMs = 300;
// How often the counters are read and the finished flag is checked.
constexpr int kPollMs = 50;
// The dialog's range is 0..1000, so 300 of 1200 bytes shows as 250.
constexpr int kSteps = 1000;

}  // namespace

void RunWithProgress(QWidget* owner, const QString& text, const std::function<void(JobControl&)>& work)
{
    JobControl job;
    std::atomic<bool> finished{false};
    // The lambda captures job and finished by reference; they outlive the thread because the
    // function joins it before returning.
    std::thread worker([&] {
        work(job);
        finished.store(true);
    });
    QProgressDialog dialog(text, ToQString(StringOrEmpty(sid::kScanCancel)), 0, kSteps, owner);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(kShowAfterMs);
    // Reaching the maximum must not close or reset the dialog while the worker is still ending;
    // only the loop's quit ends the wait.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setValue(0);
    QObject::connect(&dialog, &QProgressDialog::canceled, [&job] { job.Cancel(); });
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (finished.load()) {
            loop.quit();
            return;
        }
        const std::uint64_t total = job.total.load();
        const std::uint64_t done = job.done.load();
        // A total of zero means the work has not set its size yet, so the division is skipped.
        if (total != 0) dialog.setValue(static_cast<int>(done * kSteps / total));
    });
    poll.start();
    loop.exec();
    worker.join();
}

}  // namespace kx
