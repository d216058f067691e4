/*
 * Runs the live view on a single-shot timer. Each tick looks at the window, the source, open
 * dialogs, minimising and the peer, then reads, pauses or idles. A local process is read at once.
 * A peer's range goes to the worker, whose result comes back to this object's thread through
 * TakeRemoteRead. A result counts only while the ticket and the document's window-read count still
 * match those of the tick that started it. Apply feeds the bytes into the LiveView ages and
 * arranges the next tick, or stops with a message.
 */
#include "inspect/qt/LiveController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>

#include "document/KestreluxDoc.h"
#include "dumpview/qt/KestreluxView.h"
#include "inspect/InspectStrings.h"
#include "net/Wire.h"
#include "ui/qt/FrameServices.h"
#include "ui/qt/Modal.h"

namespace kx {

CLiveController::CLiveController(FrameServices* frame, CKestreluxDoc* document, CKestreluxView* view,
                                 std::function<bool()> userWaits, QObject* parent)
    : QObject(parent), frame_(frame), document_(document), view_(view), userWaits_(std::move(userWaits))
{
    timer_.setSingleShot(true);
    // The timer is single-shot, so each tick must arrange its own successor through Schedule; a
    // tick that returns without doing so ends the loop until SetOn starts it again.
    connect(&timer_, &QTimer::timeout, this, [this] { static_cast<void>(Tick()); });
    worker_ = std::make_unique<LiveReadWorker>([this] {
        // On the worker's thread: the result is taken on the window's.
        QMetaObject::invokeMethod(this, [this] { TakeRemoteRead(); }, Qt::QueuedConnection);
    });
    // The view pulls the ages at paint time through this callback; the destructor installs an
    // empty one so the view cannot call into a destroyed controller.
    if (view_ != nullptr) view_->SetChangeAges([this] { return PaintAges(); });
}

CLiveController::~CLiveController()
{
    if (view_ != nullptr) view_->SetChangeAges({});
    // A read still running ends within its own time-out.
    worker_.reset();
}

const ChangeAges* CLiveController::PaintAges() const
{
    // A null pointer sends the view back to its classic colours. Ages show only while on and while
    // the document's window-read count is still the one they were gathered for.
    return on_ && document_ != nullptr && document_->WindowReads() == seenReads_ ? &live_.Ages() : nullptr;
}

void CLiveController::SetOn(bool on)
{
    if (on == on_) return;
    on_ = on;
    ++ticket_;  // a read on its way is no longer wanted
    live_.Reset();
    // A value the read count is not expected to hold, so the next Tick takes the current window as
    // new and PaintAges shows nothing until then.
    seenReads_ = ~std::uint64_t{0};
    reader_.reset();
    if (on_) {
        // A zero delay gives the first tick as soon as the event loop runs.
        Schedule(std::chrono::milliseconds{0});
    } else {
        timer_.stop();
        // The classic colours come back.
        if (view_ != nullptr) view_->RepaintView();
    }
    // Lets the frame bring its commands in line with the new on/off state.
    if (frame_ != nullptr) frame_->UpdateCommandStates();
}

void CLiveController::SetInterval(std::chrono::milliseconds interval)
{
    interval_ = std::clamp(interval, kLiveMinInterval, kLiveMaxInterval);
    // Only a pending tick is restarted; while a peer's read is in flight the timer is idle and the
    // new interval applies from Apply's next Schedule.
    if (on_ && timer_.isActive()) Schedule(interval_);
}

std::chrono::milliseconds CLiveController::PendingDelay() const
{
    return timer_.isActive() ? std::chrono::milliseconds{timer_.remainingTime()} : std::chrono::milliseconds{0};
}

void CLiveController::Schedule(std::chrono::milliseconds delay)
{
    if (!on_) return;
    // Starting an active QTimer replaces its pending timeout, so at most one tick is ever due.
    timer_.start(static_cast<int>(delay.count()));
}

bool CLiveController::WholeRegionReads() const
{
    // True for a peer without the ranged-read flag; Tick then opens a fresh reader each time, and
    // NextTickDelay is told so.
    return !document_->IsLocalSource() && !document_->RemoteSource().PeerHas(peer_flag::kRangedRead);
}

TickAction CLiveController::Tick()
{
    // view_ is a QPointer and becomes null once the view is destroyed; returning without Schedule
    // lets the loop end.
    if (document_ == nullptr || view_ == nullptr) return TickAction::Idle;
    // A window read since the last tick (a new one, or the user's refresh) starts the ages anew.
    if (document_->WindowReads() != seenReads_) {
        live_.Reset();
        seenReads_ = document_->WindowReads();
        reader_.reset();
    }
    const MemorySource& source = document_->CurrentSource();
    const DumpImage& image = source.dump.current;
    LiveConditions conditions;
    conditions.on = on_;
    // The window counts as held only when the image owns bytes, has some, and a dump address is
    // set.
    conditions.windowHeld = image.Owns() && image.length() > 0 && document_->DumpAddress() != kNoAddress;
    conditions.sourceUsable = document_->IsSourceUsable();
    conditions.dialogOpen = QApplication::activeModalWidget() != nullptr;
    conditions.minimised = view_->window()->isMinimized();
    conditions.remoteWait = userWaits_ && userWaits_();
    conditions.readRunning = worker_->Busy();
    const TickAction action = DecideTick(conditions);
    if (action != TickAction::Read) {
        // While off, Idle schedules nothing, so the loop ends; a pause keeps polling at the
        // interval until the conditions clear.
        if (action == TickAction::Pause || conditions.on) Schedule(interval_);
        return action;
    }
    const LiveRange range = PlanLiveRead(view_->State(), image.length());
    // An empty planned range is not an error: nothing to read now, try again after the interval.
    if (range.length == 0) {
        Schedule(interval_);
        return TickAction::Idle;
    }
    // The planned start is an offset into the window; the read goes to the dump address plus that
    // offset.
    const Address address = document_->DumpAddress() + range.start;
    const ProcessId pid = document_->CurrentSource().GetSelectedProcess();
    const bool whole = WholeRegionReads();
    // A reader that keeps whole regions would hand back the same bytes: a new one each time.
    if (!reader_ || whole) reader_ = document_->CurrentSource().OpenRangeReader();
    if (document_->IsLocalSource()) {
        // A few kilobytes of this machine: read at once.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(range.length));
        const auto start = std::chrono::steady_clock::now();
        // A reader that could not be opened counts as a failed read.
        const bool ok = reader_ != nullptr && reader_->Read(address, bytes);
        const auto took = std::chrono::steady_clock::now() - start;
        std::string name;
        // A good read implies the process lives; after a failure it is alive only if its name can
        // still be looked up.
        const bool alive = ok || document_->LocalSource().GetProcessNameOf(pid, name) == 1;
        Apply(range.start, bytes, ok, alive, took);
        return TickAction::Read;
    }
    LiveReadWorker::Read read;
    // A new ticket makes any earlier result stale. The reader moves into the read, so reader_
    // stays empty until TakeRemoteRead hands it back.
    read.ticket = ++ticket_;
    read.reader = std::move(reader_);
    read.address = address;
    read.windowOffset = range.start;
    read.length = static_cast<std::size_t>(range.length);
    RemoteMemorySource* remote = &document_->RemoteSource();
    // Runs on the worker thread, so it captures the source and pid by value rather than this.
    read.processAnswers = [remote, pid] {
        std::string name;
        return remote->GetProcessName(pid, name) == 1;
    };
    if (!worker_->Start(std::move(read))) Schedule(interval_);
    return TickAction::Read;
}

bool CLiveController::FinishRemoteRead(std::chrono::milliseconds most)
{
    QElapsedTimer timer;
    timer.start();
    // Pumps events in slices of at most 5 ms so the queued TakeRemoteRead can run. It gives up
    // with false once more than `most` milliseconds have passed, even if the read is still
    // running.
    while (worker_->Busy()) {
        if (timer.elapsed() > most.count()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void CLiveController::TakeRemoteRead()
{
    std::optional<LiveReadWorker::Result> result = worker_->Take();
    // Nothing to take: return without scheduling.
    if (!result) return;
    // The reader comes back even when the bytes are dropped, so the next tick can reuse it.
    reader_ = std::move(result->reader);
    // Off meanwhile, or another window: the bytes belong to nothing shown.
    if (!on_ || result->ticket != ticket_ || document_->WindowReads() != seenReads_) {
        Schedule(interval_);
        return;
    }
    Apply(result->windowOffset, result->bytes, result->ok, result->processAlive, result->took);
}

void CLiveController::Apply(Address windowOffset, const std::vector<std::uint8_t>& bytes, bool ok, bool processAlive,
                            std::chrono::steady_clock::duration took)
{
    if (const LiveStop stop = StopAfterRead(ok, processAlive); stop != LiveStop::None) {
        Stop(stop);
        return;
    }
    // live_.Apply reports whether the ages changed; only then is the view repainted.
    if (live_.Apply(document_->CurrentSource().dump, windowOffset, bytes)) view_->RepaintView();
    Schedule(NextTickDelay(interval_, took, WholeRegionReads()));
}

void CLiveController::Stop(LiveStop why)
{
    // Switching off first stops the timer and bumps the ticket, so no tick runs and no stale
    // result is applied while the message is open.
    SetOn(false);
    const int text = why == LiveStop::ProcessEnded ? inspect_sid::kLiveProcessEnded : inspect_sid::kLiveRegionGone;
    ShowMessage(view_->window(), MessageBoxText{text, MessageIcon::Stop, MessageButtons::Ok});
}

}  // namespace kx
