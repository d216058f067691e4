/*
 * A Qt scroll area that hosts the hex dump. The shared ViewState and the window-free engine
 * functions decide everything; this widget translates Qt events into engine calls and engine
 * results back into Qt. After each call that can move the bars, SyncScrollBars copies the engine's
 * bar models onto the Qt bars, and a result asking for a repaint is painted at once. Painting goes
 * through PaintDump into paint_ and then the DumpRenderer. The cursor blink is the exception: it
 * invalidates just its cell and draws only that output when the paint event covers nothing else.
 */
#include "dumpview/qt/KestreluxView.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "document/KestreluxDoc.h"
#include "dumpview/CharEncoding.h"
#include "ui/Language.h"
#include "ui/qt/Fonts.h"
#include "ui/qt/FrameServices.h"

namespace kx {

namespace {
constexpr int kDumpFontPoints = 10;
// This is each bar's page step in its own units; the engine, not Qt, decides where a page action
// finally lands.
constexpr int kPageUnits = 10;

// Other actions give nullopt, and OnBarAction then only puts the slider back where the engine has
// it.
std::optional<ScrollRequest> RequestFor(int action)
{
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            return ScrollRequest::LineUp;
        case QAbstractSlider::SliderSingleStepAdd:
            return ScrollRequest::LineDown;
        case QAbstractSlider::SliderPageStepSub:
            return ScrollRequest::PageUp;
        case QAbstractSlider::SliderPageStepAdd:
            return ScrollRequest::PageDown;
        case QAbstractSlider::SliderMove:
            return ScrollRequest::ThumbTrack;
        case QAbstractSlider::SliderToMinimum:
            return ScrollRequest::Top;
        case QAbstractSlider::SliderToMaximum:
            return ScrollRequest::Bottom;
        default:
            return std::nullopt;
    }
}
}  // namespace

CKestreluxView::CKestreluxView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("KestreluxView"));
    // The classic column in Japanese; English readers' programs hold UTF-8.
    state_.charEncoding = DefaultTextEncoding(CurrentLanguage());
    setFocusPolicy(Qt::StrongFocus);
    // Both bars start hidden; SyncScrollBars turns each one on when the engine's model says shown.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The paint fills the client area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    for (const bool vertical : {true, false}) {
        QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
        bar->setSingleStep(1);
        bar->setPageStep(kPageUnits);
        // actionTriggered arrives with sliderPosition already moved by Qt but before the value is
        // set. That lets OnBarAction pass the proposed position to the engine and then override
        // it.
        connect(bar, &QAbstractSlider::actionTriggered, this,
                [this, vertical](int action) { OnBarAction(vertical, action); });
    }
    // A font and renderer exist from construction, so paintEvent and BlinkCursor can use renderer_
    // before InitialUpdate. InitialUpdate builds them again and makes the font the widget's own.
    dumpFont_ = MakeGothicFont(kDumpFontPoints);
    renderer_ = std::make_unique<DumpRenderer>(dumpFont_);
}

CKestreluxView::~CKestreluxView() = default;

void CKestreluxView::InitialUpdate(FrameServices* frame, CKestreluxDoc* document)
{
    frame_ = frame;
    document_ = document;
    dumpFont_ = MakeGothicFont(kDumpFontPoints);
    renderer_ = std::make_unique<DumpRenderer>(dumpFont_);
    setFont(dumpFont_);
    viewport()->update();
}

DumpContext CKestreluxView::Context() const
{
    // The context is rebuilt on every call from the document and the current viewport size, so it
    // follows resizes.
    return MakeDumpContext(document_, viewport()->width(), viewport()->height());
}

PaintInputs CKestreluxView::Inputs() const
{
    PaintInputs in;
    // Without a document, the dump fields keep PaintInputs' defaults.
    if (document_ != nullptr) {
        in.dump = &document_->CurrentSource().dump;
        in.dumpAddress = document_->DumpAddress();
        in.addressDigits = document_->CurrentSource().AddressDigits();
    }
    in.v = state_.scrollLine;
    in.h = state_.scrollX;
    in.visibleLines = state_.visibleLines;
    // A client lower than one row has visibleLines -1 (no row limit): clip to what can be seen.
    in.clipHeight = std::max(1, viewport()->height());
    // Change ages are supplied only when a provider has been set.
    if (changeAges_) in.ages = changeAges_();
    return in;
}

void CKestreluxView::SyncScrollBars()
{
    // syncing_ is true while the bars are written, and QSignalBlocker also keeps setRange and
    // setValue from emitting signals back into the view.
    syncing_ = true;
    const struct {
        QScrollBar* bar;
        const ScrollBarModel& model;
        bool vertical;
    } bars[] = {{verticalScrollBar(), state_.vScroll, true}, {horizontalScrollBar(), state_.hScroll, false}};
    for (const auto& entry : bars) {
        const QSignalBlocker blocker(entry.bar);
        entry.bar->setRange(entry.model.min, entry.model.max);
        entry.bar->setValue(entry.model.position);
        // A policy is set only when it differs, because setting it makes the scroll area lay out
        // its viewport again.
        const Qt::ScrollBarPolicy policy = entry.model.shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        if (entry.vertical) {
            if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
        } else if (horizontalScrollBarPolicy() != policy) {
            setHorizontalScrollBarPolicy(policy);
        }
    }
    syncing_ = false;
}

void CKestreluxView::RepaintView()
{
    // A full repaint is about to run, so a queued blink cell is dropped rather than drawn over it.
    pendingCell_.reset();
    viewport()->repaint();
}

void CKestreluxView::UpdateLayout(int resetTop)
{
    // resetTop is an int flag: any nonzero value asks the engine to reset the top line.
    const ViewResult result = kx::UpdateLayout(state_, Context(), resetTop != 0);
    SyncScrollBars();
    if (result.repaint) RepaintView();
}

void CKestreluxView::OnBarAction(bool vertical, int action)
{
    QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
    const std::optional<ScrollRequest> request = RequestFor(action);
    ViewResult result;
    if (request) {
        result = vertical ? OnVScroll(state_, *request, bar->sliderPosition())
                          : OnHScroll(state_, *request, bar->sliderPosition());
    }
    // The bar moves to where the engine put it, not where Qt's own step would have.
    bar->setSliderPosition(vertical ? state_.vScroll.position : state_.hScroll.position);
    if (result.repaint) RepaintView();
}

void CKestreluxView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A bar that hides takes V or h back to 0, so a tick's cell not painted yet may no longer be
    // where it was computed; the resized view is painted whole anyway.
    pendingCell_.reset();
    OnResize(state_, Context());
    SyncScrollBars();
}

void CKestreluxView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    // Qt can merge invalidated regions. Only when the event's rect is exactly the queued cell's
    // does this cheap path run; otherwise the full dump is painted and the cell drawn after it.
    if (pendingCell_ && event->rect() == pendingRect_) {
        // Only the blink cell was invalidated: draw that one output.
        const CursorCell cell = *pendingCell_;
        pendingCell_.reset();
        renderer_->DrawText(painter, cell.x, cell.y, std::string_view(cell.text, cell.count), cell.textColour,
                            cell.background);
        return;
    }
    // PaintDump writes the list into the member paint_. The renderer then replays it over the
    // whole viewport, filling with the palette's base colour when the list asks for that.
    PaintDump(state_, Inputs(), paint_);
    renderer_->Draw(painter, paint_, viewport()->rect(), palette().color(QPalette::Base));
    if (pendingCell_) {
        // The tick came after whatever else asked for this paint.
        const CursorCell cell = *pendingCell_;
        pendingCell_.reset();
        renderer_->DrawText(painter, cell.x, cell.y, std::string_view(cell.text, cell.count), cell.textColour,
                            cell.background);
    }
}

void CKestreluxView::BlinkCursor()
{
    lastCell_ = BlinkTick(state_, Inputs());
    // With no cell to draw this tick, nothing is invalidated.
    if (!lastCell_.draw) return;
    // Qt paints only inside paint events: invalidate just the cell and draw just it there.
    const QRect rect = renderer_->TextRect(lastCell_.x, lastCell_.y, std::string_view(lastCell_.text, lastCell_.count));
    // The new cell replaces any queued one. Invalidating the old rect as well makes the merged
    // event rect differ from the new cell's, so paintEvent takes the full path and the old cell's
    // area is repainted.
    if (pendingCell_ && pendingRect_ != rect) viewport()->update(pendingRect_);
    pendingCell_ = lastCell_;
    pendingRect_ = rect;
    viewport()->update(rect);
}

void CKestreluxView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        // Only the left button reaches the engine here; the base class still sees every press.
        OnLeftButtonDown(state_, Context(), pos.x(), pos.y());
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void CKestreluxView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        const QPoint pos = event->position().toPoint();
        // The engine decides whether this release should open the popup; without a frame, none
        // opens.
        if (OnRightButtonUp(state_, Context(), pos.x(), pos.y()) && frame_ != nullptr) {
            frame_->TrackPopup(FrameServices::Popup::Dump, QCursor::pos());
        }
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CKestreluxView::PopupAtSelection()
{
    // When the engine gives no cell point, or there is no frame, nothing opens.
    const std::optional<ClientPoint> cell = SelectedCellPoint(state_, Context());
    if (!cell || frame_ == nullptr) return;
    // The popup opens just below the selected cell's row, mapped to global coordinates.
    frame_->TrackPopup(FrameServices::Popup::Dump,
                       viewport()->mapToGlobal(QPoint(cell->x + 8, cell->y + kRowPitch)));
}

void CKestreluxView::contextMenuEvent(QContextMenuEvent* event)
{
    // The right button's popup comes on release; a key's opens at the selected byte.
    if (event->reason() != QContextMenuEvent::Mouse) PopupAtSelection();
    // The event is accepted in every case, so it does not travel on to the parent.
    event->accept();
}

void CKestreluxView::ApplyScrollCommand(const ScrollCommand& command)
{
    const ViewResult result = ApplyScroll(state_, command);
    SyncScrollBars();
    if (result.repaint) RepaintView();
}

void CKestreluxView::wheelEvent(QWheelEvent* event)
{
    const QPoint angle = event->angleDelta();
    // Shift turns the wheel sideways; a tilting wheel reports x itself.
    const bool sideways = (event->modifiers() & Qt::ShiftModifier) != 0 || (angle.y() == 0 && angle.x() != 0);
    // A vertical delta wins; the horizontal one is used only when there is no vertical one.
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    // Each direction keeps its own remainder, so partial deltas on one axis accumulate apart from
    // the other's until ScrollForWheel returns a command.
    std::int32_t& remainder = sideways ? wheelRemainderX_ : wheelRemainderY_;
    if (const std::optional<ScrollCommand> command = ScrollForWheel(remainder, delta, sideways)) {
        ApplyScrollCommand(*command);
    }
    event->accept();
}

void CKestreluxView::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag is dropped so keypad arrows, Home and End work like the main keys.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Ctrl counts only when it is alone, and only Home and End have Ctrl meanings; Ctrl with the
    // other keys yields no key and goes to the frame.
    const bool ctrl = modifiers == Qt::ControlModifier;
    std::optional<ViewKey> key;
    if (modifiers == Qt::NoModifier || ctrl) {
        switch (event->key()) {
            case Qt::Key_Up:
                if (!ctrl) key = ViewKey::Up;
                break;
            case Qt::Key_Down:
                if (!ctrl) key = ViewKey::Down;
                break;
            case Qt::Key_PageUp:
                if (!ctrl) key = ViewKey::PageUp;
                break;
            case Qt::Key_PageDown:
                if (!ctrl) key = ViewKey::PageDown;
                break;
            case Qt::Key_Home:
                key = ctrl ? ViewKey::FirstLine : ViewKey::Home;
                break;
            case Qt::Key_End:
                key = ctrl ? ViewKey::LastLine : ViewKey::End;
                break;
            default:
                break;
        }
    }
    // The menu key or Shift+F10 opens the popup at the selected byte, whatever the switch found.
    const bool menuKey = (modifiers == Qt::NoModifier && event->key() == Qt::Key_Menu) ||
                         (modifiers == Qt::ShiftModifier && event->key() == Qt::Key_F10);
    if (menuKey) {
        PopupAtSelection();
        event->accept();
        return;
    }
    if (!key) {
        // Every other key reaches the frame's accelerators.
        event->ignore();
        return;
    }
    // The engine receives the visible line count along with the key.
    ApplyScrollCommand(ScrollForKey(*key, state_.visibleLines));
    event->accept();
}

}  // namespace kx
