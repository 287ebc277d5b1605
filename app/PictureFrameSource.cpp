#include "app/PictureFrameSource.h"

#include <QImage>
#include <QPainter>
#include <QSize>
#include <stdexcept>

#include "app/PictureLoader.h"

namespace app {
namespace {

QImage::Format QtFormatOf(const platform::TBitmap& surface) {
  switch (surface.PixelFormat()) {
    case platform::pf24bit: return QImage::Format_BGR888;
    case platform::pf32bit: return QImage::Format_ARGB32;
    case platform::pf15bit: return QImage::Format_RGB555;
    case platform::pf16bit: return QImage::Format_RGB16;
    case platform::pf8bit: break;
  }
  // QPainter cannot paint on an indexed image.
  throw std::runtime_error("Pictures cannot be painted on an 8-bit drawing surface");
}

QImage SurfaceImage(platform::TBitmap& surface) {
  return QImage(surface.Bits(), surface.Width(), surface.Height(), surface.BytesPerLine(), QtFormatOf(surface));
}

void PaintStretched(const QImage& picture, platform::TBitmap& surface) {
  QImage target = SurfaceImage(surface);
  QPainter painter(&target);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target.rect(), picture);
}

}  // namespace

std::int32_t TPictureFrameSource::ReadFrameCanvas(frameinput::TFrameInputAdapter*, platform::TBitmap& ACanvas,
                                                  frameinput::TInputFrameInfo* AFrameInfo) {
  const std::int64_t n = AFrameInfo->FrameNumber;
  const std::int64_t c = static_cast<std::int64_t>(Pictures.size());

  // Past the last picture only one frame more is served, and only when
  // pictures are timed: it keeps the last one on screen for its full time.
  if (Slideshow.MovingFrames() && FrameDelay > 0 && c > 0) return ReadMovingFrame(ACanvas, AFrameInfo);
  const bool extraFrame = n == c + 1 && FrameDelay > 0;
  if (c == 0 || n < 1 || (n > c && !extraFrame)) return EndOfPictures();
  const std::size_t index = static_cast<std::size_t>(extraFrame ? c - 1 : n - 1);
  const QSize frame(ACanvas.Width(), ACanvas.Height());
  if (Slideshow.Fit == fmStretch) {
    PaintStretched(LoadPicture(Pictures[index], [frame](QSize) { return frame; }), ACanvas);
  } else {
    QImage target = SurfaceImage(ACanvas);
    TSlideshowPainter(frame, Slideshow).PaintStill(target, PreparePicture(Decoder(), index, frame, Slideshow), {});
  }

  if (FrameDelay > 0) {
    std::int64_t stamp = 0;
    if (__builtin_mul_overflow(FrameDelay, n - 1, &stamp))
      throw std::runtime_error("The display time per picture is too long");
    AFrameInfo->TimeStamp = stamp;
  }
  return 0;
}

std::int32_t TPictureFrameSource::ReadMovingFrame(platform::TBitmap& ACanvas, frameinput::TInputFrameInfo* AFrameInfo) {
  const std::int64_t n = AFrameInfo->FrameNumber;
  const QSize frame(ACanvas.Width(), ACanvas.Height());
  if (n == 1 || !FRenderer)
    FRenderer = std::make_unique<TSlideshowRenderer>(Pictures.size(), FrameDelay, FrameRate, frame, Slideshow,
                                                     Decoder());
  if (n < 1 || n > FRenderer->FrameCount()) {
    FRenderer.reset();
    return EndOfPictures();
  }
  // Painted off the surface in the painter's fastest format, then copied.
  if (FFrame.size() != frame) FFrame = QImage(frame, QImage::Format_ARGB32_Premultiplied);
  AFrameInfo->TimeStamp = FRenderer->Render(n - 1, FFrame);
  QImage target = SurfaceImage(ACanvas);
  QPainter painter(&target);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, FFrame);
  return 0;
}

std::int32_t TPictureFrameSource::EndOfPictures() {
  if (BreakWhenNoPictures && OnStopRequest) OnStopRequest();
  return -1;
}

TPictureDecoder TPictureFrameSource::Decoder() const {
  // The list is fixed while a conversion runs, so the paths are read at
  // decode time.
  return [this](std::size_t index, const TDecodeSizeRule& sizeFor) { return LoadPicture(Pictures[index], sizeFor); };
}

frameinput::TReadFrameCanvasEvent TPictureFrameSource::Handler() {
  return [this](frameinput::TFrameInputAdapter* sender, platform::TBitmap& canvas,
                frameinput::TInputFrameInfo* info) { return ReadFrameCanvas(sender, canvas, info); };
}

}  // namespace app
