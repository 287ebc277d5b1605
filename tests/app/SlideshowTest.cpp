// The slideshow component: frame times, transitions and camera moves
// painted into small frames from real pictures, compared with the pixels
// they must give.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/SlideshowAhead.h"
#include "app/SlideshowRenderer.h"
#include "app/SlideshowSettings.h"
#include "app/SlideshowTimeline.h"
#include "ffbind/FFLoad.h"
#include "platform/ThreadStart.h"

namespace {

using namespace app;

// Pictures from memory, scaled as the rule asks; counts the decodes.
struct TMemoryPictures {
  std::vector<QImage> Pictures;
  int Decodes = 0;
  TPictureDecoder Decoder() {
    return [this](std::size_t index, const TDecodeSizeRule& sizeFor) {
      ++Decodes;
      const QImage& picture = Pictures.at(index);
      const QSize size = sizeFor(picture.size());
      return size == picture.size() ? picture
                                    : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
  }
};

QImage Solid(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// A picture whose every pixel differs from its neighbours.
QImage Gradient(int w, int h, int seed) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb((x * 29 + seed) % 256, (y * 41 + 3 * seed) % 256, (x * y + seed) % 256));
  return image;
}

QImage Frame(QSize size) {
  QImage frame(size, QImage::Format_ARGB32_Premultiplied);
  frame.fill(Qt::magenta);
  return frame;
}

bool Near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Blur backdrops are scaled with the libraries' scaler.
void LoadScaler() {
  ASSERT_TRUE(ffbind::FFLoader.Load({ffbind::avUtil, ffbind::swScale})) << ffbind::FFLoader.LastErrMsg();
}

TEST(SlideshowTimelineTest, FramesAtTheRateAndOneClosingFrameAtTheEnd) {
  struct TCase {
    std::size_t pictures;
    std::int64_t display;
    TFrameRate rate;
    std::int64_t frames;  // the closing frame included
    std::int64_t secondStamp;
  };
  const TCase kCases[] = {
      {3, 2000000, {30, 1}, 181, 33333},
      {1, 500000, {25, 1}, 14, 40000},
      {2, 1000000, {30000, 1001}, 61, 33366},  // 59.94 frames fit in 2 s
      {4, 100000, {15, 1}, 7, 66666},
  };
  TSlideshowSettings settings;
  settings.Transition = trCrossfade;
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.frames);
    TSlideshowTimeline timeline(c.pictures, c.display, c.rate, settings);
    ASSERT_EQ(timeline.FrameCount(), c.frames);
    EXPECT_EQ(timeline.Plan(1).TimeStamp, c.secondStamp);
    std::int64_t last = -1;
    for (std::int64_t f = 0; f < c.frames; ++f) {
      const TFramePlan plan = timeline.Plan(f);
      EXPECT_GT(plan.TimeStamp, last) << f;
      last = plan.TimeStamp;
    }
    // The show lasts c x d and ends on the last picture, its move complete.
    const TFramePlan closing = timeline.Plan(c.frames - 1);
    EXPECT_EQ(closing.TimeStamp, static_cast<std::int64_t>(c.pictures) * c.display);
    EXPECT_EQ(closing.From.Index, c.pictures - 1);
    EXPECT_FALSE(closing.Mixing);
    EXPECT_DOUBLE_EQ(closing.From.Motion, 1.0);
  }
}

TEST(SlideshowTimelineTest, TransitionsAreCentredOnTheCutAndCapped) {
  TSlideshowSettings settings;
  settings.Transition = trWipe;
  settings.TransitionTime = 1500000;  // capped to half of 2 s
  TSlideshowTimeline timeline(3, 2000000, {10, 1}, settings);
  EXPECT_EQ(timeline.TransitionTime(), 1000000);
  struct TExpect {
    std::int64_t frame;
    std::size_t from;
    bool mixing;
    std::size_t to;
    double mix;
  };
  const TExpect kExpect[] = {
      {0, 0, false, 0, 0},   {14, 0, false, 0, 0}, {15, 0, true, 1, 0},    {20, 0, true, 1, 0.5},
      {24, 0, true, 1, 0.9}, {25, 1, false, 0, 0}, {40, 1, true, 2, 0.5},  {59, 2, false, 0, 0},
  };
  for (const TExpect& e : kExpect) {
    SCOPED_TRACE(e.frame);
    const TFramePlan plan = timeline.Plan(e.frame);
    EXPECT_EQ(plan.From.Index, e.from);
    ASSERT_EQ(plan.Mixing, e.mixing);
    if (e.mixing) {
      EXPECT_EQ(plan.To.Index, e.to);
      EXPECT_NEAR(plan.Mix, e.mix, 1e-9);
    }
  }
  // Without a transition the pictures cut where the plain road cuts.
  TSlideshowTimeline cut(3, 2000000, {10, 1}, TSlideshowSettings{});
  EXPECT_EQ(cut.TransitionTime(), 0);
  EXPECT_EQ(cut.Plan(19).From.Index, 0u);
  EXPECT_EQ(cut.Plan(20).From.Index, 1u);
}

TEST(SlideshowPainterTest, FitModesPlaceThePicture) {
  LoadScaler();
  const QRgb red = qRgb(255, 0, 0), bars = qRgb(0, 128, 255);
  struct TCase {
    const char* name;
    TFitMode fit;
    QSize frame, picture;
    // Probes: x, y and whether the picture (true) or the backdrop/bar is there.
    std::vector<std::tuple<int, int, bool>> probes;
  };
  const TCase kCases[] = {
      // A wide picture in a landscape frame: bars above and below.
      {"fit wide", fmFit, {16, 12}, {40, 10}, {{8, 0, false}, {8, 11, false}, {0, 6, true}, {15, 6, true}}},
      // A square picture in a tall (9:16) frame.
      {"fit tall", fmFit, {9, 16}, {30, 30}, {{4, 0, false}, {4, 15, false}, {0, 8, true}, {8, 8, true}}},
      // A tall picture in a wide frame: bars left and right.
      {"fit sides", fmFit, {16, 8}, {10, 20}, {{0, 4, false}, {15, 4, false}, {8, 0, true}, {8, 7, true}}},
      {"fill", fmFill, {16, 12}, {40, 10}, {{0, 0, true}, {15, 11, true}, {8, 6, true}}},
      {"blur", fmBlur, {16, 12}, {40, 10}, {{8, 0, false}, {8, 11, false}, {8, 6, true}}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TSlideshowSettings settings;
    settings.Fit = c.fit;
    settings.BarColour = bars;
    TMemoryPictures pictures{{Solid(c.picture.width(), c.picture.height(), red)}};
    QImage frame = Frame(c.frame);
    TSlideshowPainter(c.frame, settings)
        .PaintStill(frame, PreparePicture(pictures.Decoder(), 0, c.frame, settings), {});
    for (const auto& [x, y, picture] : c.probes) {
      const QRgb pixel = frame.pixel(x, y);
      if (picture) EXPECT_TRUE(Near(pixel, red, 2)) << x << "," << y << " " << QColor(pixel).name().toStdString();
      else if (c.fit == fmFit) EXPECT_EQ(pixel, bars) << x << "," << y;
      // The backdrop is the picture, blurred and darkened.
      else EXPECT_TRUE(qRed(pixel) > 60 && qRed(pixel) < 200 && qBlue(pixel) < 10) << QColor(pixel).name().toStdString();
    }
  }
}

TEST(SlideshowPainterTest, FitKeepsThePictureShapeAsShownOnWideOrNarrowPixels) {
  // A 16x12 frame shown 16:9 has pixels a third wider than high; shown 9:16,
  // pixels less than half as wide as high. Fit keeps the picture's shape as
  // the viewer sees it, so the bars fall where the shown shapes differ.
  const QRgb red = qRgb(255, 0, 0), bars = qRgb(0, 0, 0);
  struct TCase {
    const char* name;
    double pixelAspect;
    QSize picture;
    std::vector<std::tuple<int, int, bool>> probes;  // x, y, picture (true) or bar
  };
  const TCase kCases[] = {
      // A 16:9 photo on a frame shown 16:9 fills it, although 16x12 is 4:3.
      {"16:9 on 16:9", 4.0 / 3, {32, 18}, {{0, 0, true}, {15, 0, true}, {0, 11, true}, {15, 11, true}}},
      // A square photo there is 9 pixels wide: bars where a 12-pixel-wide
      // square would already be.
      {"square on 16:9", 4.0 / 3, {20, 20}, {{3, 6, false}, {12, 6, true}, {13, 6, false}, {8, 0, true}}},
      // The same square on the frame shown 9:16 is full width, 7 rows high.
      {"square on 9:16", 9.0 / 16 / (4.0 / 3), {20, 20}, {{8, 2, false}, {8, 10, false}, {0, 6, true}, {15, 6, true}}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TSlideshowSettings settings;
    settings.Fit = fmFit;
    const TFrameShape shape({16, 12}, c.pixelAspect);
    TMemoryPictures pictures{{Solid(c.picture.width(), c.picture.height(), red)}};
    QImage frame = Frame(shape.Size);
    TSlideshowPainter(shape, settings).PaintStill(frame, PreparePicture(pictures.Decoder(), 0, shape, settings), {});
    for (const auto& [x, y, picture] : c.probes) {
      if (picture) EXPECT_TRUE(Near(frame.pixel(x, y), red, 2)) << x << "," << y;
      else EXPECT_EQ(frame.pixel(x, y), bars) << x << "," << y;
    }
  }
}

TEST(SlideshowPainterTest, FillCropsTheMiddleOfTheWidePicture) {
  // Blue outer quarters, red middle half: filling a frame of half the
  // picture's shape shows only the red middle.
  QImage picture(40, 10, QImage::Format_RGB32);
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 10; ++y) picture.setPixel(x, y, x >= 10 && x < 30 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  TSlideshowSettings settings;
  settings.Fit = fmFill;
  const QSize size(20, 10);
  TMemoryPictures pictures{{picture}};
  QImage frame = Frame(size);
  TSlideshowPainter(size, settings).PaintStill(frame, PreparePicture(pictures.Decoder(), 0, size, settings), {});
  for (int x : {0, 10, 19}) EXPECT_TRUE(Near(frame.pixel(x, 5), qRgb(255, 0, 0), 2)) << x;
}

TEST(SlideshowRendererTest, CrossfadeMidPointIsTheMeanOfBothPictures) {
  const QSize size(24, 16);
  TMemoryPictures pictures{{Gradient(24, 16, 0), Gradient(24, 16, 101)}};
  TSlideshowSettings settings;
  settings.Transition = trCrossfade;
  // At 10 frames per second and 1 s per picture, frame 10 is the cut, the
  // middle of the crossfade.
  TSlideshowRenderer renderer(2, 1000000, {10, 1}, size, settings, pictures.Decoder());
  QImage first = Frame(size), middle = Frame(size), last = Frame(size);
  renderer.Render(0, first);
  EXPECT_EQ(renderer.Render(10, middle), 1000000);
  renderer.Render(renderer.FrameCount() - 1, last);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      const QRgb a = pictures.Pictures[0].pixel(x, y), b = pictures.Pictures[1].pixel(x, y);
      ASSERT_EQ(first.pixel(x, y), a);
      ASSERT_EQ(last.pixel(x, y), b);
      const QRgb mean = qRgb((qRed(a) + qRed(b)) / 2, (qGreen(a) + qGreen(b)) / 2, (qBlue(a) + qBlue(b)) / 2);
      ASSERT_TRUE(Near(middle.pixel(x, y), mean, 2)) << x << "," << y;
    }
}

TEST(SlideshowRendererTest, OtherTransitionsAtTheirMiddle) {
  const QSize size(20, 10);
  const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255);
  TMemoryPictures pictures{{Solid(20, 10, red), Solid(20, 10, blue)}};
  struct TCase {
    TTransition transition;
    QRgb left, right;
  };
  // Mid-way: black for the fade; the new picture covering the right half
  // for the wipe and the slide.
  const TCase kCases[] = {{trFadeThroughBlack, qRgb(0, 0, 0), qRgb(0, 0, 0)}, {trWipe, red, blue}, {trSlide, red, blue}};
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.transition);
    TSlideshowSettings settings;
    settings.Transition = c.transition;
    TSlideshowRenderer renderer(2, 1000000, {10, 1}, size, settings, pictures.Decoder());
    QImage frame = Frame(size);
    renderer.Render(10, frame);
    for (int y : {0, 9}) {
      EXPECT_EQ(frame.pixel(0, y), c.left);
      EXPECT_EQ(frame.pixel(9, y), c.left);
      EXPECT_EQ(frame.pixel(10, y), c.right);
      EXPECT_EQ(frame.pixel(19, y), c.right);
    }
  }
}

TEST(SlideshowRendererTest, ZoomStartsOnTheWholePictureAndEndsOnItsMiddle) {
  // A 100 % zoom: the picture is decoded at twice the frame size, the first
  // frame shows all of it and the last exactly its middle half, pixel for
  // pixel. Zooming out runs the other way.
  const QSize size(16, 12);
  const QImage picture = Gradient(32, 24, 7);
  const QImage whole = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage middle = picture.copy(8, 6, 16, 12);
  for (TMotion motion : {moZoomIn, moZoomOut}) {
    SCOPED_TRACE(motion);
    TMemoryPictures pictures{{picture}};
    TSlideshowSettings settings;
    settings.Motion = motion;
    settings.MotionStrength = 1.0;
    TSlideshowRenderer renderer(1, 1000000, {10, 1}, size, settings, pictures.Decoder());
    QImage first = Frame(size), last = Frame(size);
    renderer.Render(0, first);
    renderer.Render(renderer.FrameCount() - 1, last);
    const QImage& wide = motion == moZoomIn ? first : last;
    const QImage& close = motion == moZoomIn ? last : first;
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) {
        EXPECT_EQ(close.pixel(x, y), middle.pixel(x, y)) << x << "," << y;
        EXPECT_TRUE(Near(wide.pixel(x, y), whole.pixel(x, y), 24)) << x << "," << y;
      }
    EXPECT_EQ(pictures.Decodes, 1);
  }
}

TEST(SlideshowRendererTest, PanMovesBySubPixelStepsAcrossThePicture) {
  // Panning over 10 % room: the camera starts at the left edge and ends at
  // the right one, and the middle frames lie between whole-pixel steps.
  const QSize size(100, 10);
  TSlideshowSettings settings;
  settings.Motion = moPan;
  TSlideshowPainter painter(size, settings);
  const QTransform start = painter.Camera({0, 0.0}), end = painter.Camera({0, 1.0});
  EXPECT_NEAR(start.map(QPointF(0, 5)).x(), 0.0, 1e-9);
  EXPECT_NEAR(end.map(QPointF(100, 5)).x(), 100.0, 1e-9);
  const double step = painter.Camera({0, 0.01}).map(QPointF(50, 5)).x() - start.map(QPointF(50, 5)).x();
  EXPECT_LT(std::fabs(step), 0.5);
  EXPECT_GT(std::fabs(step), 0.0);
  // The next picture pans back; auto alternates per index, the same every run.
  EXPECT_NE(painter.Camera({1, 0.0}), start);
  settings.Motion = moAuto;
  TSlideshowPainter autoPainter(size, settings);
  EXPECT_EQ(autoPainter.Camera({5, 0.3}), TSlideshowPainter(size, settings).Camera({5, 0.3}));
  EXPECT_NE(autoPainter.Camera({0, 0.3}), autoPainter.Camera({1, 0.3}));
}

TEST(SlideshowRendererTest, EachPictureIsDecodedOnceAndLetGo) {
  LoadScaler();
  TMemoryPictures pictures;
  for (int i = 0; i < 6; ++i) pictures.Pictures.push_back(Gradient(40, 30, i));
  TSlideshowSettings settings;
  settings.Transition = trCrossfade;
  settings.Motion = moAuto;
  settings.Fit = fmBlur;
  TSlideshowRenderer renderer(6, 500000, {30, 1}, QSize(16, 12), settings, pictures.Decoder());
  QImage frame = Frame({16, 12});
  for (std::int64_t f = 0; f < renderer.FrameCount(); ++f) renderer.Render(f, frame);
  EXPECT_EQ(pictures.Decodes, 6);
}

TEST(SlideshowAheadTest, HandsOverTheRenderersFramesInOrderWithOrWithoutItsThread) {
  // Frames painted ahead are the renderer's frames, byte for byte, in the
  // surface's format; asking for an earlier frame starts over from it; a
  // picture that cannot be loaded fails the first frame that shows it.
  const QSize size(16, 12);
  TSlideshowSettings settings;
  settings.Transition = trCrossfade;
  settings.Motion = moAuto;
  TMemoryPictures pictures;
  for (int i = 0; i < 4; ++i) pictures.Pictures.push_back(Gradient(40, 30, i));
  const auto renderer = [&](TPictureDecoder decoder) {
    return std::make_unique<TSlideshowRenderer>(4, 200000, TFrameRate{30, 1}, size, settings, std::move(decoder));
  };
  auto reference = renderer(pictures.Decoder());
  std::vector<QImage> expected;
  for (std::int64_t f = 0; f < reference->FrameCount(); ++f) {
    QImage frame = Frame(size);
    reference->Render(f, frame);
    expected.push_back(frame.convertToFormat(QImage::Format_BGR888));
  }
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "no thread" : "thread");
    if (refused) platform::SetThreadStartFault([](platform::TThreadRole role) { return role == platform::TThreadRole::Painter; });
    {
      TSlideshowAhead ahead(renderer(pictures.Decoder()), QImage::Format_BGR888);
      ASSERT_EQ(ahead.FrameCount(), static_cast<std::int64_t>(expected.size()));
      QImage surface(size, QImage::Format_BGR888);
      const auto take = [&](std::int64_t f) {
        surface.fill(Qt::magenta);
        ahead.Take(f, surface.bits(), static_cast<int>(surface.bytesPerLine()));
        return surface == expected[static_cast<std::size_t>(f)];
      };
      for (std::int64_t f = 0; f < ahead.FrameCount(); ++f) ASSERT_TRUE(take(f)) << f;
      EXPECT_TRUE(take(3));
      EXPECT_TRUE(take(4));

      // Not a copy of `pictures`: the painter thread above may be counting a decode.
      TMemoryPictures broken{pictures.Pictures};
      const TPictureDecoder good = broken.Decoder();
      TSlideshowAhead failing(renderer([&](std::size_t index, const TDecodeSizeRule& sizeFor) {
                                if (index == 2) throw std::runtime_error("Cannot load picture \"two\"");
                                return good(index, sizeFor);
                              }),
                              QImage::Format_BGR888);
      // Picture 2 comes in with the second crossfade, 0.05 s before 0.4 s.
      std::int64_t f = 0;
      for (; f < failing.FrameCount(); ++f) {
        try {
          failing.Take(f, surface.bits(), static_cast<int>(surface.bytesPerLine()));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Cannot load picture \"two\"");
          break;
        }
        ASSERT_EQ(surface, expected[static_cast<std::size_t>(f)]) << f;
      }
      const TFramePlan failed = reference->Timeline().Plan(f), before = reference->Timeline().Plan(f - 1);
      EXPECT_TRUE(failed.Mixing && failed.To.Index == 2u) << f;
      EXPECT_FALSE(before.Mixing && before.To.Index == 2u) << f;
    }
    platform::SetThreadStartFault({});
  }
}

TEST(SlideshowSettingsTest, NamesAndValues) {
  TSlideshowSettings s;
  ParseFitSetting("fit:#00ff00", &s);
  EXPECT_EQ(s.Fit, fmFit);
  EXPECT_EQ(s.BarColour, qRgb(0, 255, 0));
  ParseFitSetting("BLUR", &s);
  EXPECT_EQ(s.Fit, fmBlur);
  ParseTransitionSetting("slide:1.25", &s);
  EXPECT_EQ(s.Transition, trSlide);
  EXPECT_EQ(s.TransitionTime, 1250000);
  ParseMotionSetting("zoom-out:25", &s);
  EXPECT_EQ(s.Motion, moZoomOut);
  EXPECT_DOUBLE_EQ(s.MotionStrength, 0.25);
  EXPECT_TRUE(s.MovingFrames());

  const std::vector<std::pair<void (*)(const std::string&, TSlideshowSettings*), std::string>> kBad = {
      {ParseFitSetting, "squash"},         {ParseFitSetting, "fill:#000000"}, {ParseFitSetting, "fit:nocolour"},
      {ParseTransitionSetting, "dissolve"}, {ParseTransitionSetting, "wipe:0"}, {ParseTransitionSetting, "wipe:-1"},
      {ParseTransitionSetting, "wipe:1s"},  {ParseMotionSetting, "pan:0"},      {ParseMotionSetting, "pan:101"},
      {ParseMotionSetting, "spin"}};
  for (const auto& [parse, text] : kBad) {
    TSlideshowSettings untouched;
    EXPECT_THROW(parse(text, &untouched), TSlideshowSettingError) << text;
    EXPECT_EQ(untouched, TSlideshowSettings{}) << text;
  }
}

}  // namespace
