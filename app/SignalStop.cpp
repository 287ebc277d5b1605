#include "app/SignalStop.h"

#include <QCoreApplication>
#include <QTimer>

#include "app/Interruption.h"
#include "app/Pictures2VideoFrm.h"

namespace app {
namespace {

// How often the event loop looks for a caught signal: quick enough for a
// person, rare enough to cost nothing.
constexpr int kWatchMs = 100;

}  // namespace

void StopOnTerminatingSignals(TfrmPictures2Video& window) {
  CatchTerminatingSignals("fotoreel");
  auto* watch = new QTimer(&window);
  QObject::connect(watch, &QTimer::timeout, &window, [watch, &window] {
    const int signal = StopSignal();
    if (!signal) return;
    watch->stop();
    window.StopForSignal();
    // Leaves every loop, a message box's too.
    QCoreApplication::exit(128 + signal);
  });
  watch->start(kWatchMs);
}

}  // namespace app
