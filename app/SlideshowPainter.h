#pragma once
// Paints slideshow frames with QtGui's raster painter, band by band so that
// none of it waits on the toolkit's thread pool: a picture placed by
// the fit mode, seen through the camera of its zoom or pan, and two such
// pictures mixed by a transition. Pictures are sampled (bilinear, sub-pixel
// positions) from the decoded picture, never from a frame-sized copy, so a
// slow move neither jitters nor blurs. No window classes: any thread, one
// painter per thread.
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include "app/SlideshowSettings.h"
#include "app/SlideshowTimeline.h"

namespace app {

// The frame painted on: its size in pixels and how wide one of its pixels
// is shown against its height (above 1 when the screen shape is wider than
// the frame size's, as a 320x240 frame shown at 16:9). Fit, fill and blur
// keep a picture's shape as it is shown, not as the pixels count.
struct TFrameShape {
  TFrameShape(QSize size, double pixelAspect = 1) : Size(size), PixelAspect(pixelAspect) {}
  QSize Size;
  double PixelAspect;
};

// A picture ready to be painted: upright, decoded at the size it is needed.
struct TShownPicture {
  QImage Picture;
  QImage Backdrop;  // blur mode: a small blurred, darkened copy with the frame's shape
};

// The size to decode a picture of upright size `full` at: the size it
// takes in the frame, enlarged by the strongest zoom of its camera move,
// but never above its own size (except stretch without a move, which is
// decoded at exactly the frame size as the plain road always was).
QSize DecodeSize(QSize full, const TFrameShape& frame, const TSlideshowSettings& settings);

// The backdrop of the blur mode, made from the decoded picture (scaled
// with swscale: needs swscale and avutil loaded).
QImage MakeBackdrop(const QImage& picture, const TFrameShape& frame);

class TSlideshowPainter {
 public:
  TSlideshowPainter(const TFrameShape& frame, const TSlideshowSettings& settings);

  // One picture alone, its camera at view.Motion (0: no move).
  void PaintStill(QImage& target, const TShownPicture& picture, TPictureView view) const;
  // A planned frame; `to` is needed only while plan.Mixing.
  void PaintFrame(QImage& target, const TFramePlan& plan, const TShownPicture& from,
                  const TShownPicture* to) const;

  // Frame coordinates of the picture seen at `view` (a zoom or a pan as a
  // scale and offset), exposed for tests.
  QTransform Camera(TPictureView view) const;

 private:
  // The picture as the fit mode places it, through `camera`.
  void PaintPicture(QPainter& painter, const TShownPicture& picture, const QTransform& camera) const;

  TFrameShape FShape;
  TSlideshowSettings FSettings;
};

}  // namespace app
