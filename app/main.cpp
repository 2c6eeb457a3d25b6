// The window's program: no command-line arguments, no settings kept.
#include <QApplication>

#include "logo.h"
#include "main_window.h"
#include "qt_glue.h"
#include "runtime/app_path.h"
#include "runtime/notifier.h"
#include "translation.h"

int main(int argc, char** argv) {
  steadify::AppPath();  // read before anything can change what /proc/self/exe resolves to
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("steadify"));
  QApplication::setDesktopFileName(QStringLiteral("steadify"));
  QApplication::setWindowIcon(steadify::LogoIcon());
  steadify::ApplyLightLook(app);
  const auto translation = steadify::InstallWindowTranslation();  // before any text is made

  steadify::QtMainThreadBinding binding;
  steadify::InstallMessageBoxNotifier();
  int result = 0;
  {
    steadify::TForm1 form;
    form.show();
    result = QApplication::exec();
  }
  steadify::SetMessageNotifier({});  // no dialogs once the loop is gone
  return result;
}
