#pragma once
// Paints picture N of the list into the frame the frame input asks for:
// stretched over the whole surface (or placed as the fit mode says), timed
// by the display time per picture. With a transition or a camera move the
// frames come at the output rate instead, painted ahead by the slideshow
// renderer on a thread of its own. Bound as the adapter's
// OnReadFrameCanvas; runs on the main thread.
#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/PictureLoadAhead.h"
#include "app/SlideshowAhead.h"
#include "app/SlideshowRenderer.h"
#include "app/SlideshowSettings.h"
#include "app/SurfaceScaler.h"
#include "app/SlideshowTimeline.h"
#include "frameinput/FrameInput.h"
#include "platform/Bitmap.h"

namespace app {

class TPictureFrameSource {
 public:
  // Picture paths (UTF-8) in list order; fixed while a conversion runs.
  std::vector<std::string> Pictures;
  // Microseconds per picture; 0 or less: frames keep the adapter's times.
  std::int64_t FrameDelay = 0;
  // "Break when no pictures": ask for a stop when the pictures run out.
  bool BreakWhenNoPictures = true;
  // Non-waiting stop of the conversion (the handler runs while the worker
  // waits for it, so it must not wait for the worker).
  std::function<void()> OnStopRequest;
  // Fit mode, transition and camera move; the defaults are the plain road.
  TSlideshowSettings Slideshow;
  // The output rate, for frames between pictures.
  TFrameRate FrameRate;
  // How wide a pixel of the surface is shown against its height (the job's).
  double PixelAspect = 1;

  // 0 when frame AFrameInfo->FrameNumber was painted, -1 when there is no
  // further picture. A picture that cannot be loaded (missing, damaged, or
  // not of the format its extension names) throws std::runtime_error
  // naming the file.
  std::int32_t ReadFrameCanvas(frameinput::TFrameInputAdapter* Sender, platform::TBitmap& ACanvas,
                               frameinput::TInputFrameInfo* AFrameInfo);

  // The adapter's handler bound to this source.
  frameinput::TReadFrameCanvasEvent Handler();

 private:
  std::int32_t ReadMovingFrame(platform::TBitmap& ACanvas, frameinput::TInputFrameInfo* AFrameInfo);
  std::int32_t EndOfPictures();
  // A fresh loader for a run of the current list.
  void StartLoading();
  // Pictures through the loader, in the order asked for.
  TPictureDecoder Decoder();

  TSurfaceScaler FScaler;  // pictures onto the surface
  // The run's pictures, the next one loaded ahead; declared after all it
  // uses so that its helper ends before them.
  std::unique_ptr<TPictureLoadAhead> FLoadAhead;
  // The show being served, painted ahead through the loader; made anew at
  // frame 1 of every run, declared last so that its painter ends first.
  std::unique_ptr<TSlideshowAhead> FFrames;
};

}  // namespace app
