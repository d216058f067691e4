#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <functional>
#include <memory>
#include <optional>

#include "dumpview/DumpPaint.h"
#include "dumpview/DumpScroll.h"
#include "dumpview/ViewState.h"
#include "dumpview/qt/DumpRenderer.h"

namespace kx {

class CKestreluxDoc;
class FrameServices;

// The lower pane: replays the dump engine's paint list and drives its scroll bars, mouse and
// blink tick.
class CKestreluxView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CKestreluxView(QWidget* parent = nullptr);
    ~CKestreluxView() override;

    // Initial update: takes the frame's services and the document and creates dumpFont.
    void InitialUpdate(FrameServices* frame, CKestreluxDoc* document);

    // After a read (1: back to the first line) or a refresh (0: keep the place).
    void UpdateLayout(int resetTop);
    // One 500 ms tick: the selected byte's cell drawn inverse, then normal.
    void BlinkCursor();

    [[nodiscard]] ViewState& State() { return state_; }
    [[nodiscard]] const ViewState& State() const { return state_; }
    [[nodiscard]] const QFont& DumpFont() const { return dumpFont_; }
    // The list the last paint replayed.
    [[nodiscard]] const PaintList& LastPaint() const { return paint_; }
    // The cell the last blink tick drew.
    [[nodiscard]] const CursorCell& LastCursorCell() const { return lastCell_; }
    [[nodiscard]] DumpContext Context() const;

    // Invalidate, erase and paint at once.
    void RepaintView();
    // Makes the bars show the engine's ranges and positions.
    void SyncScrollBars();
    // Where the paint finds the live view's ages of the window shown (nullptr: none).
    void SetChangeAges(std::function<const ChangeAges*()> ages) { changeAges_ = std::move(ages); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnBarAction(bool vertical, int action);
    void ApplyScrollCommand(const ScrollCommand& command);
    // Shift+F10 or the Menu key: the rewrite popup at the selected byte, when it is on screen.
    void PopupAtSelection();
    [[nodiscard]] PaintInputs Inputs() const;

    FrameServices* frame_ = nullptr;
    CKestreluxDoc* document_ = nullptr;
    QFont dumpFont_;
    std::unique_ptr<DumpRenderer> renderer_;
    ViewState state_;
    PaintList paint_;
    CursorCell lastCell_;
    std::optional<CursorCell> pendingCell_;
    QRect pendingRect_;
    bool syncing_ = false;
    std::int32_t wheelRemainderY_ = 0;
    std::int32_t wheelRemainderX_ = 0;
    std::function<const ChangeAges*()> changeAges_;
};

}  // namespace kx
