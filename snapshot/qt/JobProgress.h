#pragma once

#include <QString>
#include <functional>

#include "memory/JobControl.h"

class QWidget;

namespace kx {

// Runs work on a thread of its own while a progress window (after a moment) shows its bytes done
// of bytes to do and offers to cancel it; returns once the work has ended. The window keeps the
// user's input from the owner meanwhile; paints and timers go on.
void RunWithProgress(QWidget* owner, const QString& text, const std::function<void(JobControl&)>& work);

}  // namespace kx
