// The window's program as a test drives it: the real window and event loop
// with the program's own signal handling, started on a run long enough to
// be interrupted (two pictures shown five seconds each, paced in real time).
// Writes its pictures into the folder given as the only argument, prints
// the run's output file once the run has started, then serves events until
// the window's process ends.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <cstdio>

#include "app/Pictures2VideoFrm.h"
#include "app/SignalStop.h"
#include "platform/MainThread.h"
#include "tests/app/WindowFixture.h"

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  platform::SetMainThread();
  platform::SetMainThreadWakeHook([&application] {
    QMetaObject::invokeMethod(&application, [] { platform::ServeMainThreadQueue(); }, Qt::QueuedConnection);
  });

  const QString folder = QString::fromLocal8Bit(argv[1]);
  QStringList pictures;
  for (const QColor colour : {QColor(Qt::red), QColor(Qt::blue)}) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(colour);
    pictures << folder + QStringLiteral("/%1.jpg").arg(pictures.size());
    if (!picture.save(pictures.back(), "JPEG")) return 3;
  }

  TScriptedDesktop desktop;
  app::TfrmPictures2Video window(desktop);
  window.show();
  desktop.Answers.push_back(pictures);
  window.btnPictures->click();
  window.edtFrameDelay->setText(QStringLiteral("5"));
  app::StopOnTerminatingSignals(window);
  window.btnStart->click();
  std::printf("%s\n", window.txtOutput->text().toLocal8Bit().constData());
  std::fflush(stdout);
  const int status = QApplication::exec();
  platform::SetMainThreadWakeHook(nullptr);
  return status;
}
