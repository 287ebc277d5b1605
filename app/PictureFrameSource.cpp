#include "app/PictureFrameSource.h"

#include <QImage>
#include <QSize>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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
  if (n == 1 || !FLoadAhead) StartLoading();
  if (Slideshow.Fit == fmStretch) {
    FScaler.Draw(FLoadAhead->Take(index, [frame](QSize) { return frame; }), ACanvas);
  } else {
    QImage target = SurfaceImage(ACanvas);
    const TFrameShape shape(frame, PixelAspect);
    TSlideshowPainter(shape, Slideshow).PaintStill(target, PreparePicture(Decoder(), index, shape, Slideshow), {});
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
  const TFrameShape shape(QSize(ACanvas.Width(), ACanvas.Height()), PixelAspect);
  if (n == 1 || !FFrames) {
    FFrames.reset();  // its painter uses the loader
    StartLoading();
    FFrames = std::make_unique<TSlideshowAhead>(
        std::make_unique<TSlideshowRenderer>(Pictures.size(), FrameDelay, FrameRate, shape, Slideshow, Decoder()),
        QtFormatOf(ACanvas));
  }
  if (n < 1 || n > FFrames->FrameCount()) {
    FFrames.reset();
    return EndOfPictures();
  }
  try {
    AFrameInfo->TimeStamp = FFrames->Take(n - 1, ACanvas.Bits(), ACanvas.BytesPerLine());
  } catch (...) {
    FFrames.reset();  // the run ends with this failure: its painter is let go at once
    throw;
  }
  return 0;
}

std::int32_t TPictureFrameSource::EndOfPictures() {
  FLoadAhead.reset();
  if (BreakWhenNoPictures && OnStopRequest) OnStopRequest();
  return -1;
}

void TPictureFrameSource::StartLoading() {
  // The helpers read their own copy of the list: the window may change the
  // list once a run has stopped, while a helper still loads.
  FLoadAhead.reset();
  const auto pictures = std::make_shared<const std::vector<std::string>>(Pictures);
  FLoadAhead = std::make_unique<TPictureLoadAhead>(
      [pictures](std::size_t index, const TDecodeSizeRule& sizeFor) { return LoadPicture((*pictures)[index], sizeFor); },
      Pictures.size(), [pictures](std::size_t index) { return WholePhotoBytes((*pictures)[index]); });
}

TPictureDecoder TPictureFrameSource::Decoder() {
  return [this](std::size_t index, const TDecodeSizeRule& sizeFor) { return FLoadAhead->Take(index, sizeFor); };
}

frameinput::TReadFrameCanvasEvent TPictureFrameSource::Handler() {
  return [this](frameinput::TFrameInputAdapter* sender, platform::TBitmap& canvas,
                frameinput::TInputFrameInfo* info) { return ReadFrameCanvas(sender, canvas, info); };
}

}  // namespace app
