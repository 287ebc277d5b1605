/*
 * Resamples and repacks decoded pictures with swscale on the calling thread. SwsLayoutOf maps the
 * toolkit's layouts to swscale pixel formats. WithSwsLayout unpacks any other layout to 32-bit
 * words so that it gets one. ScalePicture sends the result through a single bicubic swscale pass
 * into a newly allocated image, and the scaler is freed on every path.
 */
#include "app/PictureScale.h"

#include <memory>
#include <new>
#include <stdexcept>

#include "ffbind/FFLoad.h"
#include "ffbind/SwScaleStubs.h"

namespace app {
namespace {

// Deleter that frees the scaler context whether ScalePicture returns or throws.
struct TSwsContextFree {
  void operator()(SwsContext* s) const { ff::sws_freeContext(s); }
};

}  // namespace

AVPixelFormat SwsLayoutOf(QImage::Format format) {
  switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    // On a little-endian machine each of these 32-bit words lies in memory as B, G, R, A, which is
    // swscale's BGRA.
    case QImage::Format_ARGB32_Premultiplied: return AV_PIX_FMT_BGRA;
    case QImage::Format_RGB888: return AV_PIX_FMT_RGB24;
    case QImage::Format_BGR888: return AV_PIX_FMT_BGR24;
    case QImage::Format_Grayscale8: return AV_PIX_FMT_GRAY8;
    case QImage::Format_RGB16: return AV_PIX_FMT_RGB565LE;
    case QImage::Format_RGB555: return AV_PIX_FMT_RGB555LE;
    default: return AV_PIX_FMT_NONE;
  }
}

QImage WithSwsLayout(const QImage& picture) {
  return SwsLayoutOf(picture.format()) == AV_PIX_FMT_NONE ? picture.convertToFormat(QImage::Format_RGB32) : picture;
}

QImage ScalePicture(const QImage& picture, QSize size, QImage::Format to) {
  ffbind::FFLoader.CheckLibAV({ffbind::avUtil, ffbind::swScale});
  const QImage source = WithSwsLayout(picture);
  QImage scaled(size, to);
  // A null image means the pixel buffer could not be allocated, so this is reported as bad_alloc
  // and not as a scaler failure.
  if (scaled.isNull()) throw std::bad_alloc();
  const std::unique_ptr<SwsContext, TSwsContextFree> scaler(
      ff::sws_getContext(source.width(), source.height(), SwsLayoutOf(source.format()), size.width(), size.height(),
                         SwsLayoutOf(to), SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) throw std::runtime_error("The picture cannot be scaled");
  // Packed layouts use only plane 0. The other pointers and strides are zero-initialised.
  const std::uint8_t* const from[4] = {source.constBits()};
  const int fromStride[4] = {static_cast<int>(source.bytesPerLine())};
  std::uint8_t* const into[4] = {scaled.bits()};
  const int intoStride[4] = {static_cast<int>(scaled.bytesPerLine())};
  if (ff::sws_scale(scaler.get(), from, fromStride, 0, source.height(), into, intoStride) <= 0)
    throw std::runtime_error("The picture cannot be scaled");
  return scaled;
}

}  // namespace app
