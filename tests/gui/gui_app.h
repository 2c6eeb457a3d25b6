// The QApplication of a gui test suite: Qt's offscreen platform, the
// window's look, and the main-thread queue bound to Qt's event loop.
#pragma once

#include <QApplication>
#include <QByteArray>

#include "qt_glue.h"

namespace steadify {

class GuiTestApp {
 public:
  // From SetUpTestSuite.
  static void Start() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    ApplyLightLook(*app_);
    binding_ = new QtMainThreadBinding;
  }
  // From TearDownTestSuite.
  static void Stop() {
    delete binding_;
    delete app_;
    binding_ = nullptr;
    app_ = nullptr;
  }

 private:
  static inline QApplication* app_ = nullptr;
  static inline QtMainThreadBinding* binding_ = nullptr;
};

}  // namespace steadify
