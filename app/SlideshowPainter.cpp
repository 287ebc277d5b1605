#include "app/SlideshowPainter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/BandPainter.h"
#include "app/PictureScale.h"

namespace app {
namespace {

// The motion of a picture, `auto` resolved by its index: in, pan one way,
// out, pan the other way, so neighbours never move alike.
enum TMove { mvNone, mvZoomIn, mvZoomOut, mvPanRight, mvPanLeft };

TMove MoveOf(TMotion motion, std::size_t index) {
  switch (motion) {
    case moNone: return mvNone;
    case moZoomIn: return mvZoomIn;
    case moZoomOut: return mvZoomOut;
    case moPan: return index % 2 ? mvPanLeft : mvPanRight;
    case moAuto: {
      static const TMove cycle[] = {mvZoomIn, mvPanRight, mvZoomOut, mvPanLeft};
      return cycle[index % 4];
    }
  }
  return mvNone;
}

// The picture's size counted in frame pixels across and down when shown
// at its own shape: wider frame pixels take fewer of them across.
QSizeF ShownSize(QSize picture, double pixelAspect) {
  return QSizeF(picture.width() / pixelAspect, picture.height());
}

// The picture (at its shown size) scaled to lie inside (fit) or to cover
// (fill) the frame.
double FitScale(QSizeF picture, QSizeF frame, bool cover) {
  const double sx = frame.width() / picture.width(), sy = frame.height() / picture.height();
  return cover ? std::max(sx, sy) : std::min(sx, sy);
}

// Centred, in whole pixels so a still picture's edges stay sharp.
QRectF FitRect(QSize picture, const TFrameShape& frame) {
  const QSizeF shown = ShownSize(picture, frame.PixelAspect);
  const double scale = FitScale(shown, QSizeF(frame.Size), false);
  const double w = std::max(1.0, std::round(shown.width() * scale));
  const double h = std::max(1.0, std::round(shown.height() * scale));
  return QRectF(std::round((frame.Size.width() - w) / 2), std::round((frame.Size.height() - h) / 2), w, h);
}

// The centred part of `picture` that has the frame's shown shape.
QRectF FillSource(QSize picture, const TFrameShape& frame) {
  const double scale = FitScale(ShownSize(picture, frame.PixelAspect), QSizeF(frame.Size), true);
  const double w = frame.Size.width() * frame.PixelAspect / scale, h = frame.Size.height() / scale;
  return QRectF((picture.width() - w) / 2, (picture.height() - h) / 2, w, h);
}

// Two passes of a 3-tap box filter each way: on a picture a few dozen
// pixels wide, this is what turns the shrunken copy into a soft blur.
void SoftenSmall(QImage& image) {
  const int w = image.width(), h = image.height();
  std::vector<QRgb> line(static_cast<std::size_t>(std::max(w, h)));
  const auto blur = [&](auto pixel, int n) {
    for (int i = 0; i < n; ++i) line[static_cast<std::size_t>(i)] = *pixel(i);
    for (int i = 0; i < n; ++i) {
      const QRgb a = line[static_cast<std::size_t>(std::max(i - 1, 0))];
      const QRgb b = line[static_cast<std::size_t>(i)];
      const QRgb c = line[static_cast<std::size_t>(std::min(i + 1, n - 1))];
      *pixel(i) = qRgb((qRed(a) + 2 * qRed(b) + qRed(c)) / 4, (qGreen(a) + 2 * qGreen(b) + qGreen(c)) / 4,
                       (qBlue(a) + 2 * qBlue(b) + qBlue(c)) / 4);
    }
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < h; ++y) blur([&](int x) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; }, w);
    for (int x = 0; x < w; ++x) blur([&](int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; }, h);
  }
}

}  // namespace

QSize DecodeSize(QSize full, const TFrameShape& frame, const TSlideshowSettings& s) {
  const double zoom = s.Motion == moNone ? 1.0 : 1.0 + s.MotionStrength;
  const QSize size = frame.Size;
  if (s.Fit == fmStretch) {
    if (s.Motion == moNone) return size;
    return QSize(std::min(static_cast<int>(std::ceil(size.width() * zoom)), std::max(full.width(), size.width())),
                 std::min(static_cast<int>(std::ceil(size.height() * zoom)), std::max(full.height(), size.height())));
  }
  // Frame pixels per picture pixel down; across, wide frame pixels need
  // fewer picture pixels, narrow ones more. The sharper axis decides.
  const double down = FitScale(ShownSize(full, frame.PixelAspect), QSizeF(size), s.Fit == fmFill);
  const double scale = down * std::max(1.0, 1.0 / frame.PixelAspect) * zoom;
  if (scale >= 1) return full;
  return QSize(std::max(1, static_cast<int>(std::ceil(full.width() * scale))),
               std::max(1, static_cast<int>(std::ceil(full.height() * scale))));
}

QImage MakeBackdrop(const QImage& picture, const TFrameShape& frame) {
  // A copy a sixteenth of the frame wide, softened and darkened, is blurry
  // enough once stretched back over the frame, and costs almost nothing.
  const QSize small(std::max(4, frame.Size.width() / 16), std::max(4, frame.Size.height() / 16));
  QImage backdrop =
      ScalePicture(picture.copy(FillSource(picture.size(), frame).toAlignedRect()), small, QImage::Format_RGB32);
  SoftenSmall(backdrop);
  PaintInBands(backdrop, [&](QPainter& painter) { painter.fillRect(backdrop.rect(), QColor(0, 0, 0, 110)); });
  return backdrop;
}

TSlideshowPainter::TSlideshowPainter(const TFrameShape& frame, const TSlideshowSettings& settings)
    : FShape(frame), FSettings(settings) {}

QTransform TSlideshowPainter::Camera(TPictureView view) const {
  const TMove move = MoveOf(FSettings.Motion, view.Index);
  if (move == mvNone) return QTransform();
  const double k = FSettings.MotionStrength, p = view.Motion;
  const double zoom = move == mvZoomIn ? 1 + k * p : move == mvZoomOut ? 1 + k * (1 - p) : 1 + k;
  // The part of the frame the camera sees, scaled up to fill it.
  const double roomX = FShape.Size.width() - FShape.Size.width() / zoom, roomY = FShape.Size.height() - FShape.Size.height() / zoom;
  const double along = move == mvPanRight ? p : move == mvPanLeft ? 1 - p : 0.5;
  return QTransform::fromTranslate(-roomX * along, -roomY / 2) * QTransform::fromScale(zoom, zoom);
}

void TSlideshowPainter::PaintPicture(QPainter& painter, const TShownPicture& shown, const QTransform& camera) const {
  painter.setTransform(camera);
  const QRectF frame(QPointF(0, 0), QSizeF(FShape.Size));
  const QImage& picture = shown.Picture;
  switch (FSettings.Fit) {
    case fmStretch:
      painter.drawImage(frame, picture, QRectF(picture.rect()));
      break;
    case fmFill:
      painter.drawImage(frame, picture, FillSource(picture.size(), FShape));
      break;
    case fmFit:
      painter.fillRect(frame, QColor::fromRgb(FSettings.BarColour));
      painter.drawImage(FitRect(picture.size(), FShape), picture, QRectF(picture.rect()));
      break;
    case fmBlur:
      painter.drawImage(frame, shown.Backdrop, QRectF(shown.Backdrop.rect()));
      painter.drawImage(FitRect(picture.size(), FShape), picture, QRectF(picture.rect()));
      break;
  }
}

void TSlideshowPainter::PaintStill(QImage& target, const TShownPicture& picture, TPictureView view) const {
  PaintInBands(target, [&](QPainter& painter) {
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    PaintPicture(painter, picture, Camera(view));
  });
}

void TSlideshowPainter::PaintFrame(QImage& target, const TFramePlan& plan, const TShownPicture& from,
                                   const TShownPicture* to) const {
  if (!plan.Mixing || !to) {
    PaintStill(target, from, plan.From);
    return;
  }
  PaintInBands(target, [&](QPainter& painter) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double mix = plan.Mix;
    const int width = FShape.Size.width();
    switch (FSettings.Transition) {
      case trNone:
      case trCrossfade:
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        PaintPicture(painter, from, Camera(plan.From));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(mix);
        PaintPicture(painter, *to, Camera(plan.To));
        break;
      case trFadeThroughBlack:
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(target.rect(), Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(mix < 0.5 ? 1 - 2 * mix : 2 * mix - 1);
        if (mix < 0.5) PaintPicture(painter, from, Camera(plan.From));
        else PaintPicture(painter, *to, Camera(plan.To));
        break;
      case trWipe: {
        // The next picture comes in from the right edge, behind a straight edge.
        const int edge = static_cast<int>(std::lround(width * (1 - mix)));
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setClipRect(QRect(0, 0, edge, FShape.Size.height()));
        PaintPicture(painter, from, Camera(plan.From));
        painter.setTransform(QTransform());
        painter.setClipRect(QRect(edge, 0, width - edge, FShape.Size.height()));
        PaintPicture(painter, *to, Camera(plan.To));
        break;
      }
      case trSlide: {
        // Both move left together, in whole pixels so neither blurs.
        const double shift = std::round(width * mix);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setClipRect(QRect(0, 0, width - static_cast<int>(shift), FShape.Size.height()));
        PaintPicture(painter, from, Camera(plan.From) * QTransform::fromTranslate(-shift, 0));
        painter.setTransform(QTransform());
        painter.setClipRect(QRect(width - static_cast<int>(shift), 0, static_cast<int>(shift), FShape.Size.height()));
        PaintPicture(painter, *to, Camera(plan.To) * QTransform::fromTranslate(width - shift, 0));
        break;
      }
    }
  });
}

}  // namespace app
