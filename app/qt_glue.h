// How the window's toolkit meets the core: the main-thread call queue driven
// by Qt's event loop, message boxes as dialogs, and the light look.
#pragma once

class QApplication;

namespace steadify {

// While alive, the process-wide main-thread queue is bound to the running
// QApplication: a call queued by a worker schedules a Drain on Qt's event
// loop, and ProcessMessages lets Qt handle its pending events. The
// constructor makes the calling thread the queue's main thread. Create it on
// the GUI thread after the QApplication and destroy it before (everything
// that may still queue calls, like the encoders, goes first).
class QtMainThreadBinding {
 public:
  QtMainThreadBinding();
  ~QtMainThreadBinding();
  QtMainThreadBinding(const QtMainThreadBinding&) = delete;
  QtMainThreadBinding& operator=(const QtMainThreadBinding&) = delete;
};

// Installs the core's message notifier: a modal QMessageBox on the main
// thread (reached through the main-thread queue from other threads). Lives
// as long as the QApplication; a later SetMessageNotifier replaces it.
void InstallMessageBoxNotifier();

// Fusion with an explicit light palette and the default sans at 8 points
// (Chinese text falls back to the installed CJK font).
void ApplyLightLook(QApplication& app);

}  // namespace steadify
