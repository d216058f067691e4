#pragma once

#include <QPointer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "inspect/LiveReadWorker.h"
#include "inspect/LiveView.h"

namespace kx {

class CKestreluxDoc;
class CKestreluxView;
class FrameServices;

// The live view of the dump: on a timer, the rows on screen are read again and the changed bytes
// drawn with their fading ages. A local process is read at once (a few kilobytes); a peer's reads
// run on a worker so the window never waits for the link. It pauses while a dialog is open, the
// window is minimised or a request of the user's waits for the peer, and turns itself off, once
// and with a message, when the process ends or the window's region goes.
class CLiveController : public QObject {
    Q_OBJECT
public:
    // userWaits: whether a request of the user's waits for the peer right now.
    CLiveController(FrameServices* frame, CKestreluxDoc* document, CKestreluxView* view,
                    std::function<bool()> userWaits, QObject* parent = nullptr);
    ~CLiveController() override;

    [[nodiscard]] bool On() const { return on_; }
    void SetOn(bool on);
    [[nodiscard]] std::chrono::milliseconds Interval() const { return interval_; }
    void SetInterval(std::chrono::milliseconds interval);

    // One tick now, as the timer gives it (tests call it to step the view read by read).
    TickAction Tick();
    // Waits (bounded) for a peer's read that Tick started and applies it; true when one came.
    bool FinishRemoteRead(std::chrono::milliseconds most);

    [[nodiscard]] const LiveView& Engine() const { return live_; }
    // The ages the paint uses: the live view's, while on and of the window shown.
    [[nodiscard]] const ChangeAges* PaintAges() const;
    // When the timer gives the next tick (0 while none is due).
    [[nodiscard]] std::chrono::milliseconds PendingDelay() const;

private:
    void Schedule(std::chrono::milliseconds delay);
    // A read came back: into the window and on screen, or the reason to stop.
    void Apply(Address windowOffset, const std::vector<std::uint8_t>& bytes, bool ok, bool processAlive,
               std::chrono::steady_clock::duration took);
    void TakeRemoteRead();
    void Stop(LiveStop why);
    [[nodiscard]] bool WholeRegionReads() const;

    FrameServices* frame_;
    CKestreluxDoc* document_;
    QPointer<CKestreluxView> view_;
    std::function<bool()> userWaits_;
    LiveView live_;
    QTimer timer_;
    bool on_ = false;
    std::chrono::milliseconds interval_ = kLiveDefaultInterval;
    std::uint64_t seenReads_ = ~std::uint64_t{0};  // the document's window reads the ages belong to
    std::uint64_t ticket_ = 0;                       // the read that is still wanted
    std::unique_ptr<RangeReader> reader_;
    std::unique_ptr<LiveReadWorker> worker_;  // last: joined before the rest goes
};

}  // namespace kx
