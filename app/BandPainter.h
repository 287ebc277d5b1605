#pragma once
// Paints on a picture with QtGui's raster painter, a few rows at a time.
// The painter hands any fill or draw of more than about 95 rows to the
// toolkit's global thread pool and waits for it, for ever when the system
// refuses that pool a thread; bands this short keep every bit of the work
// on the calling thread. Each band sees the whole picture's coordinates
// (the band's offset is the painter's view; world transforms and clips set
// by `paint` combine with it), so `paint` runs once per band unchanged.
//
// Threads: any thread; one call paints one picture.
#include <QImage>
#include <QPainter>
#include <functional>

namespace app {

void PaintInBands(QImage& target, const std::function<void(QPainter&)>& paint);

}  // namespace app
