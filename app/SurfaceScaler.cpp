/*
 * Scales and converts a QImage onto a platform bitmap with swscale in a single sws_scale call.
 * Draw maps the surface's pixel format to a swscale layout, then gets a context for this picture
 * size and surface size, reusing the one kept in FScaler when nothing changed; the destructor
 * frees it.
 */
#include "app/SurfaceScaler.h"

#include <stdexcept>

#include "app/PictureScale.h"
#include "ffbind/SwScaleStubs.h"

namespace app {
namespace {

AVPixelFormat SurfaceLayout(const platform::TBitmap& surface) {
  switch (surface.PixelFormat()) {
    case platform::pf24bit: return AV_PIX_FMT_BGR24;
    case platform::pf32bit: return AV_PIX_FMT_BGRA;
    case platform::pf15bit: return AV_PIX_FMT_RGB555LE;
    case platform::pf16bit: return AV_PIX_FMT_RGB565LE;
    // pf8bit leaves the switch and reaches this throw before any context is made or changed.
    case platform::pf8bit: break;
  }
  throw std::runtime_error("Pictures cannot be painted on an 8-bit drawing surface");
}

}  // namespace

TSurfaceScaler::~TSurfaceScaler() {
  if (FScaler) ff::sws_freeContext(FScaler);
}

void TSurfaceScaler::Draw(const QImage& picture, platform::TBitmap& surface) {
  const AVPixelFormat to = SurfaceLayout(surface);
  const QImage source = WithSwsLayout(picture);
  FScaler = ff::sws_getCachedContext(FScaler, source.width(), source.height(), SwsLayoutOf(source.format()),
                                     surface.Width(), surface.Height(), to, SWS_BILINEAR, nullptr, nullptr, nullptr);
  // A null result is stored as well, so the next Draw builds a context from scratch and the
  // destructor skips it.
  if (!FScaler) throw std::runtime_error("The picture cannot be scaled to the frame");
  const std::uint8_t* const from[4] = {source.constBits()};
  const int fromStride[4] = {static_cast<int>(source.bytesPerLine())};
  std::uint8_t* const into[4] = {surface.Bits()};
  const int intoStride[4] = {surface.BytesPerLine()};
  ff::sws_scale(FScaler, from, fromStride, 0, source.height(), into, intoStride);
}

}  // namespace app
