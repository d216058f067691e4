#pragma once

#include <QObject>
#include <functional>

class QMainWindow;

namespace kx {

class CInspectorDock;
class CKestreluxDoc;
class CKestreluxView;
class CLiveController;
class FrameServices;
struct CommandState;

// The data inspector and the live view of a main window: the dock (hidden until asked for), the
// live view's controller, and the handlers of their commands.
class InspectFeatures : public QObject {
    Q_OBJECT
public:
    InspectFeatures(QMainWindow* window, FrameServices* frame, CKestreluxDoc* document, CKestreluxView* view,
                    std::function<bool()> userWaits);

    using SetHandler = std::function<void(int id, std::function<void()> handler)>;
    // Gives the inspector, live update and interval commands their handlers.
    void Wire(const SetHandler& setHandler);
    // The check marks of the inspector and live update commands.
    void FillState(CommandState& state) const;

    [[nodiscard]] CInspectorDock* Dock() const { return dock_; }
    [[nodiscard]] CLiveController* Live() const { return live_; }
    // Command 32802: the interval dialog.
    void OnIntervalCommand();

private:
    QMainWindow* window_;
    CInspectorDock* dock_ = nullptr;
    CLiveController* live_ = nullptr;
};

}  // namespace kx
