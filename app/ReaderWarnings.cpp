#include "app/ReaderWarnings.h"

#include <QString>
#include <QtGlobal>
#include <cstring>

namespace app {
namespace {

thread_local TReaderWarnings* tCollector = nullptr;
QtMessageHandler gPrevious = nullptr;

constexpr char kReaderCategory[] = "qt.gui.imageio";

}  // namespace

// A friend of the collector, so that the handler can add to its text.
struct TReaderWarningsHandler {
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool fromReader =
        context.category && std::strncmp(context.category, kReaderCategory, sizeof kReaderCategory - 1) == 0;
    if (!fromReader || !tCollector) return gPrevious(type, context, message);
    std::string& text = tCollector->FText;
    if (!text.empty()) text += "; ";
    text += message.trimmed().toStdString();
  }
};

TReaderWarnings::TReaderWarnings() : FOuter(tCollector) {
  static const bool installed = [] {
    // Back to the default first, so that the previous handler is known
    // before a message from another thread can reach ours.
    gPrevious = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(TReaderWarningsHandler::Handle);
    return true;
  }();
  (void)installed;
  tCollector = this;
}

TReaderWarnings::~TReaderWarnings() { tCollector = FOuter; }

}  // namespace app
