#pragma once

#include <ctime>
#include <optional>
#include <string_view>

#include "memory/Records.h"

class QPoint;

namespace kx {

// What a pane asks of the window that holds it. The main frame implements it; the panes know only
// this, so they never reach up into the frame, and a pane or dock added later asks through the
// same few calls.
class FrameServices {
public:
    // The popup menus a pane shows; their items are the frame's commands.
    enum class Popup : std::uint8_t { Tree, Dump };

    // The status panes: the text when present, each time when not 0.
    virtual void SetStatusInfo(std::optional<std::string_view> text, std::time_t moduleTime,
                               std::time_t memoryTime) = 0;
    // Opens the dump at an address (nothing when it is already shown) / reads it again.
    virtual void ShowDumpAt(Address address) = 0;
    virtual void ReloadDumpAt(Address address) = 0;
    // Shows a popup at a screen position, its items enabled by the current command state.
    virtual void TrackPopup(Popup popup, const QPoint& globalPos) = 0;
    // Something a command's enabling rule reads has changed.
    virtual void UpdateCommandStates() = 0;

protected:
    FrameServices() = default;
    FrameServices(const FrameServices&) = default;
    FrameServices& operator=(const FrameServices&) = default;
    ~FrameServices() = default;
};

}  // namespace kx
