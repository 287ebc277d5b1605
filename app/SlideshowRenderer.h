#pragma once
// Turns (picture list, settings, frame number) into painted frames and
// their time stamps, for the window's frame source and the companion alike.
// Pictures come from the caller's decoder, each decoded once, at the size it
// is needed, and kept only while it is on screen (at most the two a
// transition mixes), so memory does not grow with the number of pictures.
//
// Threads: one renderer is used by one thread at a time. Failures: the
// decoder's exception (a picture that cannot be loaded) passes through.
#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "app/SlideshowPainter.h"
#include "app/SlideshowSettings.h"
#include "app/SlideshowTimeline.h"

namespace app {

// Gets a picture's upright full size and returns the size to decode it at.
using TDecodeSizeRule = std::function<QSize(QSize full)>;
// Decodes picture `index` of the list upright, at the size the rule asks
// for. Throws when the picture cannot be loaded.
using TPictureDecoder = std::function<QImage(std::size_t index, const TDecodeSizeRule& sizeFor)>;

// Picture `index` decoded and prepared for the frame and settings.
TShownPicture PreparePicture(const TPictureDecoder& decoder, std::size_t index, const TFrameShape& frame,
                             const TSlideshowSettings& settings);

class TSlideshowRenderer {
 public:
  // pictures > 0, displayTime > 0 (microseconds), frame not empty.
  TSlideshowRenderer(std::size_t pictures, std::int64_t displayTime, TFrameRate rate, const TFrameShape& frame,
                     const TSlideshowSettings& settings, TPictureDecoder decoder);

  // Frames of the whole show, the closing frame included.
  std::int64_t FrameCount() const { return FTimeline.FrameCount(); }
  const TSlideshowTimeline& Timeline() const { return FTimeline; }
  QSize Frame() const { return FFrame.Size; }

  // Paints frame `frame` (0 = first) on `target` (frame size, a format
  // QPainter paints on) and returns its time stamp in microseconds.
  std::int64_t Render(std::int64_t frame, QImage& target);

 private:
  const TShownPicture& Shown(std::size_t index);

  TSlideshowTimeline FTimeline;
  TSlideshowPainter FPainter;
  TFrameShape FFrame;
  TSlideshowSettings FSettings;
  TPictureDecoder FDecoder;
  std::map<std::size_t, TShownPicture> FShown;
};

}  // namespace app
