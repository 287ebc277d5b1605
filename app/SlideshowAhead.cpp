/*
 * Runs a producer and a consumer on one mutex and one condition variable. Run paints ahead into
 * FReady, up to kDepth frames starting from FNext. Take pops the front frame, copies it out and
 * returns its image to FSpare; Stop followed by Start restarts the painting from any frame. Images
 * circulate between FReady and FSpare, so new ones are made only while the spare pool is short or
 * the frame size changes.
 */
#include "app/SlideshowAhead.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "app/BandPainter.h"
#include "platform/ThreadStart.h"

namespace app {
namespace {

// Frames painted ahead: enough to ride out the engine's uneven pace, few
// enough that memory stays a handful of frames.
constexpr std::size_t kDepth = 3;

}  // namespace

TSlideshowAhead::TSlideshowAhead(std::unique_ptr<TSlideshowRenderer> renderer, QImage::Format format)
    : FRenderer(std::move(renderer)), FFormat(format), FFrameCount(FRenderer->FrameCount()) {
  // Painting starts at frame 0 as soon as the object is built.
  Start(0);
}

TSlideshowAhead::~TSlideshowAhead() { Stop(); }

void TSlideshowAhead::Start(std::int64_t frame) {
  // These fields are written without the lock, because no painting thread runs here: either none
  // was ever started, or Stop has joined it.
  FStopping = false;
  FNext = frame;
  try {
    // If the thread cannot be started, FThread stays empty and not joinable, and that is the flag
    // by which Take paints inline.
    FThread = platform::StartThread(platform::TThreadRole::Painter, [this] { Run(); });
  } catch (const std::system_error&) {
    // Painted in Take instead.
  }
}

void TSlideshowAhead::Stop() {
  {
    std::lock_guard guard(FLock);
    FStopping = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
  FThread = std::thread();
  // Frames painted but not taken are dropped, and their images go back to the spare pool.
  for (TPainted& painted : FReady) FSpare.push_back(std::move(painted.Image));
  FReady.clear();
}

TSlideshowAhead::TPainted TSlideshowAhead::Paint(std::int64_t frame) {
  TPainted painted;
  painted.Frame = frame;
  {
    std::lock_guard guard(FLock);
    if (!FSpare.empty()) {
      painted.Image = std::move(FSpare.back());
      FSpare.pop_back();
    }
  }
  try {
    const QSize size = FRenderer->Frame();
    // The canvas is reused from frame to frame and is made anew only when the renderer's frame
    // size changes.
    if (FCanvas.size() != size) FCanvas = QImage(size, QImage::Format_ARGB32_Premultiplied);
    if (painted.Image.size() != size) painted.Image = QImage(size, FFormat);
    painted.TimeStamp = FRenderer->Render(frame, FCanvas);
    PaintInBands(painted.Image, [this](QPainter& painter) {
      // Source mode replaces the recycled image's old pixels instead of blending the canvas over
      // them.
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.drawImage(0, 0, FCanvas);
    });
  } catch (...) {
    painted.Error = std::current_exception();
  }
  return painted;
}

void TSlideshowAhead::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    // Waits for a stop, or for room in FReady while frames remain; once FNext reaches FFrameCount
    // the thread idles until it is stopped.
    FChanged.wait(lock, [&] { return FStopping || (FReady.size() < kDepth && FNext < FFrameCount); });
    if (FStopping) return;
    const std::int64_t frame = FNext++;
    // The lock is released while painting, so Take can pop finished frames in the meantime.
    lock.unlock();
    TPainted painted = Paint(frame);
    lock.lock();
    // Nothing after a failed frame: the conversion ends with it.
    if (painted.Error) FNext = FFrameCount;
    FReady.push_back(std::move(painted));
    FChanged.notify_all();
  }
}

std::int64_t TSlideshowAhead::Take(std::int64_t frame, std::uint8_t* target, int bytesPerLine) {
  // An out-of-order request restarts the painting: after frames 0 to 4 have been taken, FExpected
  // is 5, and Take(2) drops the ready frames and starts again at 2. Inline painting needs no
  // restart, because it paints the exact frame asked for.
  if (frame != FExpected && FThread.joinable()) {
    Stop();
    Start(frame);
  }
  FExpected = frame + 1;
  TPainted painted;
  if (!FThread.joinable()) {
    painted = Paint(frame);
  } else {
    std::unique_lock lock(FLock);
    // FReady holds frames in the order asked for, so its front is `frame`; the notify wakes Run,
    // which now has room for one more.
    FChanged.wait(lock, [&] { return !FReady.empty(); });
    painted = std::move(FReady.front());
    FReady.pop_front();
    FChanged.notify_all();
  }
  if (painted.Error) {
    FExpected = -1;  // the painting has stopped; whatever comes next starts it over
    std::rethrow_exception(painted.Error);
  }
  const QImage& image = painted.Image;
  // Equal strides allow a single copy. Otherwise each row is copied at the shorter of the two
  // strides: a 1280 px row of 5120 bytes into a target padded to 5184 bytes copies 5120 bytes per
  // row.
  if (image.bytesPerLine() == bytesPerLine) {
    std::memcpy(target, image.constBits(), static_cast<std::size_t>(image.sizeInBytes()));
  } else {
    const auto row = static_cast<std::size_t>(std::min<qsizetype>(image.bytesPerLine(), bytesPerLine));
    for (int y = 0; y < image.height(); ++y)
      std::memcpy(target + static_cast<std::size_t>(y) * bytesPerLine, image.constScanLine(y), row);
  }
  {
    std::lock_guard guard(FLock);
    // The image returns to the spare pool for a later frame to paint into.
    FSpare.push_back(std::move(painted.Image));
  }
  return painted.TimeStamp;
}

}  // namespace app
