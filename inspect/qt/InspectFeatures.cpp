/*
 * Builds the inspector dock and the live controller for one main window and routes the inspector,
 * live-update and interval commands to them. FillState reports the dock's visibility and the live
 * state for the commands' check marks.
 */
#include "inspect/qt/InspectFeatures.h"

#include <QMainWindow>

#include "frame/CommandTable.h"
#include "inspect/qt/InspectorDock.h"
#include "inspect/qt/LiveController.h"
#include "inspect/qt/LiveIntervalDlg.h"
#include "ui/qt/Modal.h"

namespace kx {

InspectFeatures::InspectFeatures(QMainWindow* window, FrameServices* frame, CKestreluxDoc* document,
                                 CKestreluxView* view, std::function<bool()> userWaits)
    : QObject(window), window_(window)
{
    // The dock is parented to the main window and the controller to this object, so Qt deletes
    // both with their owners.
    dock_ = new CInspectorDock(frame, document, view, window);
    dock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    window->addDockWidget(Qt::RightDockWidgetArea, dock_);
    // The classic window until the user asks for the pane.
    dock_->hide();
    // The dock's own entry would bypass the command; the View menu carries it.
    dock_->toggleViewAction()->setVisible(false);
    live_ = new CLiveController(frame, document, view, std::move(userWaits), this);
}

void InspectFeatures::Wire(const SetHandler& setHandler)
{
    // Toggles the dock: a hidden dock shows, and a shown one hides.
    setHandler(cmd::kInspector, [this] { dock_->setVisible(dock_->isHidden()); });
    setHandler(cmd::kLiveUpdate, [this] { live_->SetOn(!live_->On()); });
    setHandler(cmd::kLiveInterval, [this] { OnIntervalCommand(); });
}

void InspectFeatures::FillState(CommandState& state) const
{
    state.inspectorShown = !dock_->isHidden();
    state.liveUpdateOn = live_->On();
}

void InspectFeatures::OnIntervalCommand()
{
    CLiveIntervalDlgWidget dialog(CLiveIntervalDlg(live_->Interval()), window_);
    // Any result but Accepted leaves the interval as it was. The dialog's OK has already refused
    // any out-of-range text.
    if (RunModal(dialog) != QDialog::Accepted) return;
    live_->SetInterval(dialog.Logic().Interval());
}

}  // namespace kx
