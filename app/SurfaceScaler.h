#pragma once
// Puts a decoded picture on a drawing surface, scaled to the surface's
// size and converted to its pixel layout in one pass, on the calling
// thread. Qt's painter hands large draws to its global thread pool and
// waits for ever when the system refuses that pool a thread; this never
// starts one.
//
// Threads: one scaler per thread. Needs swscale and avutil loaded.
#include <QImage>

#include "platform/Bitmap.h"

struct SwsContext;

namespace app {

class TSurfaceScaler {
 public:
  TSurfaceScaler() = default;
  ~TSurfaceScaler();
  TSurfaceScaler(const TSurfaceScaler&) = delete;
  TSurfaceScaler& operator=(const TSurfaceScaler&) = delete;

  // The whole picture over the whole surface. Throws std::runtime_error on
  // an 8-bit surface (indexed colours cannot be painted on).
  void Draw(const QImage& picture, platform::TBitmap& surface);

 private:
  SwsContext* FScaler = nullptr;  // kept: the same sizes come again for every picture
};

}  // namespace app
