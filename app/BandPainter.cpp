#include "app/BandPainter.h"

#include <algorithm>

namespace app {
namespace {

// Short enough that a band's spans (a few per row at most) stay within one
// of the painter's work segments.
constexpr int kBandRows = 32;

}  // namespace

void PaintInBands(QImage& target, const std::function<void(QPainter&)>& paint) {
  const int width = target.width(), height = target.height();
  for (int top = 0; top < height; top += kBandRows) {
    const int rows = std::min(kBandRows, height - top);
    QImage band(target.scanLine(top), width, rows, target.bytesPerLine(), target.format());
    QPainter painter(&band);
    painter.setWindow(0, top, width, rows);
    painter.setViewport(0, 0, width, rows);
    paint(painter);
  }
}

}  // namespace app
