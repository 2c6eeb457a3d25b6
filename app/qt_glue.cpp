/*
 * Connects the process-wide main-thread queue and message notifier to Qt and sets the
 * application's look. The binding gives the queue two hooks: one posts a Drain to Qt's event loop,
 * the other processes pending events. The notifier shows its dialogs through SyncCall, so messages
 * from worker threads depend on that binding being alive.
 */
#include "qt_glue.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "runtime/main_thread.h"
#include "runtime/notifier.h"

namespace steadify {

QtMainThreadBinding::QtMainThreadBinding() {
  MainThreadQueue& queue = MainThread();
  queue.RegisterMainThread();
  // Without an application nothing is posted, and queued calls wait for the next Drain, such as
  // the one in the destructor.
  queue.SetWakeUp([] {
    // Any thread: a queued invocation is Qt's thread-safe way into the loop.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(app, [] { MainThread().Drain(); }, Qt::QueuedConnection);
    }
  });
  // Handles what is pending and returns without waiting for more. User input is included, so a
  // click handler can run inside the code that pumps.
  queue.SetMessagePump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

QtMainThreadBinding::~QtMainThreadBinding() {
  MainThreadQueue& queue = MainThread();
  // Both hooks go before the last Drain, so calls run by it cannot post to the loop or pump it.
  // Whatever those calls refer to must still be alive here.
  queue.SetWakeUp({});
  queue.SetMessagePump({});
  queue.Drain();  // nothing queued may be left waiting for a loop that is gone
}

void InstallMessageBoxNotifier() {
  SetMessageNotifier([](const std::string& caption, const std::string& text) {
    // Capturing by reference relies on SyncCall returning only after the lambda has run, that is,
    // once the box is closed.
    SyncCall([&caption, &text] {
      // Null when no window of the program is active; the box then has no parent and an empty
      // caption stays empty.
      QWidget* parent = QApplication::activeWindow();
      QString title = QString::fromStdString(caption);
      if (title.isEmpty() && parent) title = parent->windowTitle();
      QMessageBox box(QMessageBox::NoIcon, title, QString::fromStdString(text), QMessageBox::Ok, parent);
      box.exec();
    });
  });
}

void ApplyLightLook(QApplication& app) {
  // create() returns null if the style is missing, and the current one then stays. setStyle takes
  // ownership. It comes before the palette because switching styles can reset the palette.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);

  // Set role by role, so a dark desktop theme cannot leak into the window.
  QPalette palette;
  const QColor face(240, 240, 240);
  const QColor text(0, 0, 0);
  const QColor highlight(0, 120, 215);
  palette.setColor(QPalette::Window, face);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
  palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, QColor(120, 120, 120));
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, face);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::red);
  palette.setColor(QPalette::Light, Qt::white);
  palette.setColor(QPalette::Midlight, QColor(227, 227, 227));
  palette.setColor(QPalette::Mid, QColor(160, 160, 160));
  palette.setColor(QPalette::Dark, QColor(160, 160, 160));
  palette.setColor(QPalette::Shadow, QColor(105, 105, 105));
  palette.setColor(QPalette::Highlight, highlight);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, highlight);
  // setColor without a group writes all the groups, so the disabled colours must come after the
  // general ones or they would be overwritten.
  const QColor grey(120, 120, 120);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, grey);
  }
  palette.setColor(QPalette::Disabled, QPalette::Base, face);
  palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(190, 190, 190));
  app.setPalette(palette);

  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  app.setFont(font);
}

}  // namespace steadify
