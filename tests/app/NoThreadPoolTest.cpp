// Large photos loaded and painted on every road (the plain one, each fit
// mode, each transition, camera moves, frames handed over ahead) must never
// hand work to the toolkit's global thread pool: when the system refuses
// that pool a thread, the work never runs and the caller waits for ever.
// The pool's threads carry the name "Thread (pooled)" and are told never
// to expire here, so any thread it ever started is still there to count.
// A program of its own: in a process that already used the pool, an idle
// thread would be reused and nothing new would show.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QThreadPool>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/PictureLoader.h"
#include "app/SlideshowAhead.h"
#include "app/SlideshowRenderer.h"
#include "app/SurfaceScaler.h"
#include "ffbind/FFLoad.h"
#include "platform/Bitmap.h"

namespace {

namespace fs = std::filesystem;

int PooledThreads() {
  int pooled = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("Thread (pooled", 0) == 0) ++pooled;
  }
  return pooled;
}

// A photo-like picture (smooth gradients and fine detail, so every scaling
// path has real work) written as a JPEG of `size`.
void WriteJpeg(const std::string& path, QSize size, bool grey) {
  QImage picture(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < size.width(); ++x) line[x] = qRgb(x * 255 / size.width(), y * 255 / size.height(), (x ^ y) & 255);
  }
  QImageWriter writer(QString::fromStdString(path), "JPEG");
  ASSERT_TRUE(writer.write(grey ? picture.convertToFormat(QImage::Format_Grayscale8) : picture))
      << writer.errorString().toStdString();
}

class NoThreadPoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) << ffbind::FFLoader.LastErrMsg();
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
  }
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("fr-nopool-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }

  fs::path Folder;
};

TEST_F(NoThreadPoolTest, LargePhotosAreLoadedAndPaintedOnTheCallingThreadOnly) {
  // Camera sizes the decoder reduces exactly, and one it cannot reduce
  // (decoded whole, then resampled); a grey photo keeps its own layout.
  const struct {
    const char* name;
    QSize size;
    bool grey;
  } kPhotos[] = {{"camera.jpg", {4000, 3000}, false}, {"odd.jpg", {3001, 2251}, false}, {"grey.jpg", {4000, 3000}, true}};
  std::vector<std::string> photos;
  for (const auto& p : kPhotos) {
    photos.push_back((Folder / p.name).string());
    WriteJpeg(photos.back(), p.size, p.grey);
  }
  ASSERT_EQ(PooledThreads(), 0) << "the pool was used before the test";
  const app::TPictureDecoder decoder = [&photos](std::size_t index, const app::TDecodeSizeRule& sizeFor) {
    return app::LoadPicture(photos[index % photos.size()], sizeFor);
  };

  // The plain road: each photo stretched onto the drawing surface.
  for (const QSize frame : {QSize(320, 240), QSize(1280, 720)}) {
    app::TSurfaceScaler scaler;
    platform::TBitmap surface(frame.width(), frame.height(), platform::pf24bit);
    for (std::size_t i = 0; i < photos.size(); ++i) {
      SCOPED_TRACE(photos[i]);
      scaler.Draw(decoder(i, [frame](QSize) { return frame; }), surface);
      EXPECT_EQ(PooledThreads(), 0) << frame.width() << "x" << frame.height();
    }
  }

  // The slideshow road: every fit mode and transition, camera moves, each
  // frame painted at the start, in the middle of a move and in a mix.
  const struct {
    app::TFitMode fit;
    app::TTransition transition;
    app::TMotion motion;
  } kShows[] = {
      {app::fmStretch, app::trCrossfade, app::moZoomIn}, {app::fmFit, app::trWipe, app::moPan},
      {app::fmFill, app::trSlide, app::moZoomOut},       {app::fmBlur, app::trFadeThroughBlack, app::moAuto},
      {app::fmBlur, app::trNone, app::moNone},
  };
  for (const QSize frame : {QSize(320, 240), QSize(1280, 720)}) {
    for (const auto& show : kShows) {
      SCOPED_TRACE(::testing::Message() << frame.width() << "x" << frame.height() << " fit " << show.fit
                                        << " transition " << show.transition << " motion " << show.motion);
      app::TSlideshowSettings settings;
      settings.Fit = show.fit;
      settings.Transition = show.transition;
      settings.Motion = show.motion;
      // Three pictures a second each at 4 frames a second: the mixes take
      // the last two frames of each picture.
      const auto renderer = [&] {
        return std::make_unique<app::TSlideshowRenderer>(photos.size(), 1000000, app::TFrameRate{4, 1},
                                                         app::TFrameShape(frame), settings, decoder);
      };
      QImage target(frame, QImage::Format_ARGB32_Premultiplied);
      const auto painter = renderer();
      for (std::int64_t n = 0; n < painter->FrameCount(); ++n) painter->Render(n, target);
      EXPECT_EQ(PooledThreads(), 0);

      // Frames handed over ahead, in the drawing surface's layout.
      if (show.transition == app::trNone) continue;
      app::TSlideshowAhead ahead(renderer(), QImage::Format_BGR888);
      platform::TBitmap surface(frame.width(), frame.height(), platform::pf24bit);
      for (std::int64_t n = 0; n < 6; ++n) ahead.Take(n, surface.Bits(), surface.BytesPerLine());
      EXPECT_EQ(PooledThreads(), 0);
    }
  }

  // The count would see the pool at work: the toolkit's own smooth scaling
  // of a large picture hands it work.
  QImage large(4000, 3000, QImage::Format_RGB32);
  large.fill(Qt::gray);
  (void)large.scaled(400, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  EXPECT_GT(PooledThreads(), 0) << "the pool's threads cannot be seen: the test proves nothing";
}

}  // namespace
