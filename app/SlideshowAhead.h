#pragma once
// Paints the frames of a slideshow ahead of the engine, on a thread of its
// own: while the engine converts and encodes the frames already handed
// over, the next few are painted (and the next picture decoded), so the two
// halves of the work run side by side on two cores. Frames are handed over
// in the order they are asked for; asking for any other frame than the next
// starts the painting over from it. Should the system refuse the thread,
// each frame is painted when it is asked for.
//
// Threads: Take is called by one thread at a time; the renderer's decoder
// runs on other threads. Failures: the exception a frame's painting threw
// (a picture that cannot be loaded) is re-thrown by the Take of that frame.
#include <QImage>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/SlideshowRenderer.h"

namespace app {

class TSlideshowAhead {
 public:
  // Frames are handed over in `format` (one QPainter paints on).
  TSlideshowAhead(std::unique_ptr<TSlideshowRenderer> renderer, QImage::Format format);
  // Stops the painting thread and waits for it.
  ~TSlideshowAhead();
  TSlideshowAhead(const TSlideshowAhead&) = delete;
  TSlideshowAhead& operator=(const TSlideshowAhead&) = delete;

  // Frames of the whole show, the closing frame included.
  std::int64_t FrameCount() const { return FFrameCount; }

  // Frame `frame` (0 = first, below FrameCount()) copied row by row to
  // `target` (frame size, `format`, bytesPerLine per row); its time stamp
  // in microseconds.
  std::int64_t Take(std::int64_t frame, std::uint8_t* target, int bytesPerLine);

 private:
  struct TPainted {
    std::int64_t Frame = 0;
    std::int64_t TimeStamp = 0;
    QImage Image;
    std::exception_ptr Error;
  };

  void Start(std::int64_t frame);
  void Stop();
  void Run();
  // Paints one frame into a recycled image; its exception is kept.
  TPainted Paint(std::int64_t frame);

  std::unique_ptr<TSlideshowRenderer> FRenderer;
  const QImage::Format FFormat;
  const std::int64_t FFrameCount;
  QImage FCanvas;  // the painter's own, in the format it paints fastest on

  std::mutex FLock;
  std::condition_variable FChanged;
  bool FStopping = false;
  std::int64_t FNext = 0;         // the next frame to paint
  std::deque<TPainted> FReady;    // painted, in order, not yet taken
  std::vector<QImage> FSpare;     // taken images, kept for reuse
  std::thread FThread;            // not joinable: frames are painted in Take
  std::int64_t FExpected = 0;     // the frame Take is next asked for, in order
};

}  // namespace app
