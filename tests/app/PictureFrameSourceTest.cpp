// The picture frame source over pictures written here, alone and behind
// the real frameinput format.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/PictureFrameSource.h"
#include "ffbind/Owned.h"
#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "ffbind/FFLoad.h"
#include "frameinput/FrameInput.h"
#include "platform/ThreadStart.h"

namespace {

namespace fs = std::filesystem;
using frameinput::TInputFrameInfo;

using TInput = ffbind::TInputContext;
using ffbind::TPacket;

// The canvas size in every test; Open asks frameinput for the same 8x6, so the packets Filled
// reads cover exactly these pixels.
constexpr int kWidth = 8, kHeight = 6;

class PictureFrameSourceTest : public ::testing::Test {
 protected:
  // Loading the libraries and registering frameinput once lets Open find FrameInputFormat; the
  // suite stops if loading fails.
  static void SetUpTestSuite() {
    ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) << ffbind::FFLoader.LastErrMsg();
    frameinput::RegisterFrameInputFormat();
  }
  // One folder per process id, removed after each test; each test also gets a fresh fixture, so a
  // new adapter and source.
  void SetUp() override {
    folder = fs::temp_directory_path() / ("fr-pictures-" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  // Saves in the given format whatever the name's extension, so a test can give a file an
  // extension that does not match its content.
  std::string Write(const std::string& name, const QImage& image, const char* format) {
    const std::string path = (folder / name).string();
    EXPECT_TRUE(image.save(QString::fromStdString(path), format)) << path;
    return path;
  }
  std::string Solid(const std::string& name, QColor colour, const char* format) {
    QImage image(5, 3, QImage::Format_RGB32);
    image.fill(colour);
    return Write(name, image, format);
  }

  // Opens the adapter with the window's canvas options at a tiny size.
  TInput Open() {
    // Canvas input in bgr24 at 30/1 and 8x6. avformat_open_input takes out the entries it uses and
    // av_dict_free frees what is left; when opening fails the context stays null, which the tests
    // check through the returned TInput.
    AVDictionary* dict = nullptr;
    ff::av_dict_set(&dict, "input_type", "canvas", 0);
    ff::av_dict_set(&dict, "pixel_format", "bgr24", 0);
    ff::av_dict_set(&dict, "framerate", "30/1", 0);
    ff::av_dict_set(&dict, "video_size", "8x6", 0);
    AVFormatContext* ic = nullptr;
    const int ret = ff::avformat_open_input(&ic, adapter.FileName().c_str(), frameinput::FrameInputFormat(), &dict);
    ff::av_dict_free(&dict);
    EXPECT_EQ(ret, 0);
    return TInput(ic);
  }

  fs::path folder;
  frameinput::TFrameInputAdapter adapter;
  app::TPictureFrameSource source;
};

// Every pixel of a bgr24 frame (top-down, 4-byte rows) is near the colour.
bool Filled(const std::uint8_t* frame, int bytesPerLine, QColor colour, int tolerance) {
  // Compares each channel in the frame's blue, green, red byte order within the tolerance; rows
  // start at multiples of bytesPerLine, not 3 * kWidth, so any row padding is skipped.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = frame + y * bytesPerLine + 3 * x;
      if (std::abs(p[0] - colour.blue()) > tolerance || std::abs(p[1] - colour.green()) > tolerance ||
          std::abs(p[2] - colour.red()) > tolerance)
        return false;
    }
  return true;
}

TEST_F(PictureFrameSourceTest, ThreePicturesTimedOrAtTheFrameRate) {
  const std::vector<QColor> colours = {Qt::red, Qt::green, Qt::blue};
  source.Pictures = {Solid("one.bmp", colours[0], "BMP"), Solid("two.BMP", colours[1], "BMP"),
                     Solid("three.jpg", colours[2], "JPEG")};
  struct TCase {
    std::int64_t delay;
    bool breakAtEnd;
    std::vector<std::int64_t> pts;
    std::vector<int> pictures;
  };
  // With 2 s per picture each picture gets one frame at its own time and the last is repeated as a
  // closing frame at 6 s. With no display time frames come at 30/1, 1/30 s ≈ 33333 µs apart (2/30
  // s rounded to 66667), with no closing frame. BreakWhenNoPictures changes only whether
  // OnStopRequest is called once at the end.
  const TCase kCases[] = {
      {2'000'000, true, {0, 2'000'000, 4'000'000, 6'000'000}, {0, 1, 2, 2}},
      {2'000'000, false, {0, 2'000'000, 4'000'000, 6'000'000}, {0, 1, 2, 2}},
      {0, true, {0, 33333, 66667}, {0, 1, 2}},
      {0, false, {0, 33333, 66667}, {0, 1, 2}},
  };
  // The handler is set once; each case opens a new input over the same source, which starts again
  // from the first picture.
  adapter.OnReadFrameCanvas = source.Handler();
  for (const TCase& c : kCases) {
    SCOPED_TRACE(std::to_string(c.delay) + (c.breakAtEnd ? " break" : " no break"));
    source.FrameDelay = c.delay;
    source.BreakWhenNoPictures = c.breakAtEnd;
    int stops = 0;
    source.OnStopRequest = [&] { ++stops; };
    TInput input = Open();
    ASSERT_NE(input, nullptr);
    const int bytesPerLine = adapter.FrameInfo()->BytesPerLine;
    TPacket pkt(ff::av_packet_alloc());
    std::vector<std::int64_t> pts;
    int ret;
    while ((ret = ff::av_read_frame(input.get(), pkt.get())) >= 0) {
      // Guards the index into c.pictures, failing instead of reading past the expected frames.
      ASSERT_LT(pts.size(), c.pictures.size());
      // JPEG shifts colours a little, hence a tolerance of 8 levels.
      EXPECT_TRUE(Filled(pkt->data, bytesPerLine, colours[c.pictures[pts.size()]], 8)) << "frame " << pts.size() + 1;
      pts.push_back(pkt->pts);
      ff::av_packet_unref(pkt.get());
    }
    // Reading ends with -1 once the source has no frame left, with or without a stop request.
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(pts, c.pts);
    EXPECT_EQ(stops, c.breakAtEnd ? 1 : 0);
  }
}

// The colour at x, y of a painted bgr24 canvas.
QColor Pixel(platform::TBitmap& canvas, int x, int y) {
  // bgr24 stores blue first, so the bytes are reversed into QColor's red, green, blue.
  const std::uint8_t* p = canvas.ScanLine(y) + 3 * x;
  return QColor(p[2], p[1], p[0]);
}

bool Near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST_F(PictureFrameSourceTest, StretchesOverTheWholeSurface) {
  // Red left half, blue right half, in a picture of another shape: the
  // halves cover the surface's halves edge to edge.
  QImage halves(4, 1, QImage::Format_RGB32);
  // Columns 0 and 1 red, 2 and 3 blue; stretched to 8 wide each becomes two columns, and the
  // single row fills all 6 rows.
  for (int x = 0; x < 4; ++x) halves.setPixelColor(x, 0, x < 2 ? Qt::red : Qt::blue);
  source.Pictures = {Write("halves.bmp", halves, "BMP")};
  platform::TBitmap canvas(kWidth, kHeight, platform::pf24bit);
  TInputFrameInfo info{};
  // ReadFrameCanvas is called directly, without an input; FrameNumber 1 selects the first picture.
  info.FrameNumber = 1;
  ASSERT_EQ(source.ReadFrameCanvas(&adapter, canvas, &info), 0);
  // Only columns 0, 1, 6 and 7 are checked, away from the seam at 3 and 4 where smooth scaling may
  // blend the halves.
  for (int y = 0; y < kHeight; ++y)
    for (int x : {0, 1, kWidth - 2, kWidth - 1})
      EXPECT_EQ(Pixel(canvas, x, y), QColor(x < kWidth / 2 ? Qt::red : Qt::blue)) << x << "," << y;
}

TEST_F(PictureFrameSourceTest, ShrinksSmoothly) {
  // One-pixel black and white stripes at half size average to grey;
  // dropping pixels instead would leave black or white.
  QImage stripes(2 * kWidth, 2 * kHeight, QImage::Format_RGB32);
  // 16x12 stripes halve exactly to 8x6, so each canvas pixel covers one black and one white pixel
  // and averages to about 128.
  for (int y = 0; y < stripes.height(); ++y)
    for (int x = 0; x < stripes.width(); ++x) stripes.setPixelColor(x, y, x % 2 ? Qt::white : Qt::black);
  for (const char* format : {"BMP", "JPEG"}) {
    SCOPED_TRACE(format);
    const std::string path = (folder / (std::string("stripes.") + format)).string();
    QImageWriter writer(QString::fromStdString(path), format);
    // Highest JPEG quality keeps the one-pixel stripes from blurring before scaling; the tolerance
    // of 48 still allows for what JPEG changes.
    writer.setQuality(100);
    ASSERT_TRUE(writer.write(stripes));
    source.Pictures = {path};
    platform::TBitmap canvas(kWidth, kHeight, platform::pf24bit);
    TInputFrameInfo info{};
    info.FrameNumber = 1;
    ASSERT_EQ(source.ReadFrameCanvas(&adapter, canvas, &info), 0);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        EXPECT_TRUE(Near(Pixel(canvas, x, y), QColor(128, 128, 128), 48)) << x << "," << y;
  }
}

TEST_F(PictureFrameSourceTest, CameraOrientationMarkIsApplied) {
  // Stored red left, blue right, marked "turn a quarter clockwise": it is
  // shown red on top, blue below.
  QImage stored(64, 32, QImage::Format_RGB32);
  for (int y = 0; y < stored.height(); ++y)
    for (int x = 0; x < stored.width(); ++x) stored.setPixelColor(x, y, x < 32 ? Qt::red : Qt::blue);
  const std::string path = (folder / "turned.jpg").string();
  QImageWriter writer(QString::fromStdString(path), "JPEG");
  // Only the mark turns it, so red on top proves the mark is applied: a clockwise quarter turn
  // makes the left column the top row, and the upright 32x64 picture is then stretched to 8x6.
  writer.setTransformation(QImageIOHandler::TransformationRotate90);
  ASSERT_TRUE(writer.write(stored)) << writer.errorString().toStdString();
  source.Pictures = {path};
  platform::TBitmap canvas(kWidth, kHeight, platform::pf24bit);
  TInputFrameInfo info{};
  info.FrameNumber = 1;
  ASSERT_EQ(source.ReadFrameCanvas(&adapter, canvas, &info), 0);
  // Only the top and bottom rows are checked; rows between may mix at the colour change.
  for (int x = 0; x < kWidth; ++x) {
    EXPECT_TRUE(Near(Pixel(canvas, x, 0), Qt::red, 40)) << x;
    EXPECT_TRUE(Near(Pixel(canvas, x, kHeight - 1), Qt::blue, 40)) << x;
  }
}

TEST_F(PictureFrameSourceTest, ExtensionChoosesTheReader) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::green);
  // The extension picks the reader, case ignored: .bmp gets the BMP reader, .jpg and .jpeg the
  // JPEG one, and the cases show any other name, with or without extension, read as JPEG, so a
  // real PNG named .png fails. A mismatched reader, a missing file and damaged content all fail.
  const struct {
    const char* name;
    const char* content;  // nullptr: no file; "junk": damaged
    bool loads;
  } kCases[] = {
      {"a.BmP", "BMP", true},   {"b.jpg", "JPEG", true},  {"c.JPEG", "JPEG", true}, {"d.png", "JPEG", true},
      {"noext", "JPEG", true},  {"e.bmp", "JPEG", false}, {"f.jpg", "BMP", false},  {"g.png", "PNG", false},
      {"h.jpg", nullptr, false}, {"i.bmp", "junk", false}, {"j.jpg", "junk", false},
  };
  platform::TBitmap canvas(kWidth, kHeight, platform::pf24bit);
  for (const auto& c : kCases) {
    const std::string path = (folder / c.name).string();
    // Damaged content is plain text written under a picture name.
    if (c.content && std::string(c.content) == "junk") {
      std::ofstream(path) << "BM this is not a picture";
    } else if (c.content) {
      Write(c.name, image, c.content);
    }
    source.Pictures = {path};
    TInputFrameInfo info{};
    info.FrameNumber = 1;
    // The canvas is reused across cases; a loading case checks only the return code.
    if (c.loads) {
      EXPECT_EQ(source.ReadFrameCanvas(&adapter, canvas, &info), 0) << c.name;
      continue;
    }
    try {
      source.ReadFrameCanvas(&adapter, canvas, &info);
      ADD_FAILURE() << c.name << " loaded";
    } catch (const std::runtime_error& e) {
      // Each failure is a std::runtime_error whose text holds the file's path.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST_F(PictureFrameSourceTest, DamagedPictureFailsTheReadWithItsText) {
  const std::string damaged = (folder / "damaged.jpg").string();
  std::ofstream(damaged) << "\xFF\xD8 broken";
  source.Pictures = {Solid("fine.jpg", Qt::red, "JPEG"), damaged};
  // At 2 s per picture the second frame is the damaged picture's own, after the good first frame.
  source.FrameDelay = 2'000'000;
  adapter.OnReadFrameCanvas = source.Handler();
  TInput input = Open();
  ASSERT_NE(input, nullptr);
  TPacket pkt(ff::av_packet_alloc());
  ASSERT_GE(ff::av_read_frame(input.get(), pkt.get()), 0);
  ff::av_packet_unref(pkt.get());
  // The load failure inside the read callback comes back from av_read_frame as AVERROR_EXTERNAL;
  // the exception is kept with the input, and RethrowPendingError raises it with the damaged
  // file's path.
  EXPECT_EQ(ff::av_read_frame(input.get(), pkt.get()), AVERROR_EXTERNAL);
  try {
    frameinput::RethrowPendingError(input.get());
    ADD_FAILURE() << "no error kept";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(damaged), std::string::npos) << e.what();
  }
}

TEST_F(PictureFrameSourceTest, PicturesLoadedAheadKeepTheirOrderAndTheirOwnFailures) {
  // The next picture is loaded on a helper thread, or on the caller when
  // the system refuses that thread: either way the frames show the pictures
  // in order and the damaged one fails its own frame with its own text.
  const std::string damaged = (folder / "damaged.jpg").string();
  std::ofstream(damaged) << "\xFF\xD8 broken";
  const std::vector<std::string> good = {Solid("red.jpg", Qt::red, "JPEG"), Solid("green.bmp", Qt::green, "BMP")};
  source.FrameDelay = 2'000'000;
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "helper refused" : "helper running");
    // Only starts of the PictureLoad role are refused; the fault is cleared at the end of the pass
    // so later tests start helpers normally.
    if (refused) platform::SetThreadStartFault([](platform::TThreadRole role) {
      return role == platform::TThreadRole::PictureLoad;
    });
    // Set again each pass so the source starts from the first picture; a good picture follows the
    // damaged one, so the failure is not simply the end of the list.
    source.Pictures = {good[0], good[1], damaged, good[0]};
    platform::TBitmap canvas(kWidth, kHeight, platform::pf24bit);
    for (int n = 1; n <= 2; ++n) {
      TInputFrameInfo info{};
      info.FrameNumber = n;
      ASSERT_EQ(source.ReadFrameCanvas(&adapter, canvas, &info), 0);
      // At 2 s per picture, frames 1 and 2 show the first two pictures; only the centre pixel is
      // checked.
      EXPECT_TRUE(Near(Pixel(canvas, kWidth / 2, kHeight / 2), n == 1 ? Qt::red : Qt::green, 8)) << n;
    }
    TInputFrameInfo info{};
    info.FrameNumber = 3;
    try {
      source.ReadFrameCanvas(&adapter, canvas, &info);
      ADD_FAILURE() << "the damaged picture was painted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(damaged), std::string::npos) << e.what();
    }
    platform::SetThreadStartFault(nullptr);
  }
}

TEST_F(PictureFrameSourceTest, ClosingFrameReusesTheLastPicture) {
  // The closing frame holds the last picture without reading it again:
  // it is still shown when its file has gone in the meantime.
  const std::string last = Solid("blue.jpg", Qt::blue, "JPEG");
  // Two pictures of 2 s give frames at 0 and 2 s and a closing frame 3 at 4 s.
  source.Pictures = {Solid("red.jpg", Qt::red, "JPEG"), last};
  source.FrameDelay = 2'000'000;
  platform::TBitmap canvas(kWidth, kHeight, platform::pf24bit);
  for (int n = 1; n <= 3; ++n) {
    if (n == 3) fs::remove(last);
    TInputFrameInfo info{};
    info.FrameNumber = n;
    ASSERT_EQ(source.ReadFrameCanvas(&adapter, canvas, &info), 0) << n;
    EXPECT_TRUE(Near(Pixel(canvas, kWidth / 2, kHeight / 2), n == 1 ? Qt::red : Qt::blue, 8)) << n;
    // TimeStamp is (FrameNumber - 1) × FrameDelay: 0, 2,000,000 and 4,000,000 µs, the closing
    // frame included.
    EXPECT_EQ(info.TimeStamp, (n - 1) * 2'000'000) << n;
  }
}

TEST_F(PictureFrameSourceTest, EmptyListEndsTheInput) {
  int stops = 0;
  source.FrameDelay = 2'000'000;
  source.OnStopRequest = [&] { ++stops; };
  platform::TBitmap canvas(kWidth, kHeight, platform::pf24bit);
  TInputFrameInfo info{};
  info.FrameNumber = 1;
  // With no pictures the first read returns -1 and asks once for a stop under the default
  // settings.
  EXPECT_EQ(source.ReadFrameCanvas(&adapter, canvas, &info), -1);
  EXPECT_EQ(stops, 1);
}

}  // namespace

TEST_F(PictureFrameSourceTest, MovingFramesComeAtTheOutputRateUntilTheEnd) {
  // Two pictures of 0.2 s crossfading at 30 frames per second: 12 frames
  // before 0.4 s and the closing one at 0.4 s, then the stop.
  source.Pictures = {Solid("one.bmp", Qt::red, "BMP"), Solid("two.jpg", Qt::blue, "JPEG")};
  // 0.2 s per picture, in microseconds.
  source.FrameDelay = 200000;
  source.FrameRate = {30, 1};
  // A crossfade makes the frames move, so they come at FrameRate instead of one per picture.
  source.Slideshow.Transition = app::trCrossfade;
  int stops = 0;
  source.OnStopRequest = [&] { ++stops; };
  adapter.OnReadFrameCanvas = source.Handler();
  // Two runs over one source: it starts again after a stop, and stops keeps counting across runs,
  // reaching run + 1.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    TInput input = Open();
    ASSERT_NE(input, nullptr);
    const int bytesPerLine = adapter.FrameInfo()->BytesPerLine;
    TPacket pkt(ff::av_packet_alloc());
    std::vector<std::int64_t> pts;
    std::vector<bool> red, blue;
    while (ff::av_read_frame(input.get(), pkt.get()) >= 0) {
      pts.push_back(pkt->pts);
      red.push_back(Filled(pkt->data, bytesPerLine, Qt::red, 8));
      blue.push_back(Filled(pkt->data, bytesPerLine, Qt::blue, 8));
      ff::av_packet_unref(pkt.get());
    }
    std::vector<std::int64_t> expected;
    // Frames at k/30 s while before 0.4 s: 11/30 ≈ 0.367 s is the last, since 12/30 is 0.4 s.
    // Integer division truncates, so k = 2 gives 66666 µs; the closing frame follows at exactly
    // 400000.
    for (std::int64_t k = 0; k < 12; ++k) expected.push_back(k * 1000000 / 30);
    expected.push_back(400000);
    EXPECT_EQ(pts, expected);
    ASSERT_EQ(red.size(), 13u);
    // Red alone until the crossfade, blue alone after it, mixed at the cut.
    EXPECT_TRUE(red[0] && red[2] && !red[6] && !blue[6] && blue[9] && blue[12]);
    EXPECT_EQ(stops, run + 1);
  }
}

TEST_F(PictureFrameSourceTest, FitModeKeepsTheShapeOfATurnedPhoto) {
  // Stored wide, marked "turn a quarter", so upright it is tall: fitted into
  // the wide frame it gets bars of the chosen colour left and right.
  QImage stored(64, 32, QImage::Format_RGB32);
  stored.fill(Qt::red);
  const std::string path = (folder / "turned.jpg").string();
  QImageWriter writer(QString::fromStdString(path), "JPEG");
  writer.setTransformation(QImageIOHandler::TransformationRotate90);
  ASSERT_TRUE(writer.write(stored)) << writer.errorString().toStdString();
  source.Pictures = {path};
  // Reads the fit mode and the bar colour from the text into source.Slideshow.
  app::ParseFitSetting("fit:#00ff00", &source.Slideshow);
  platform::TBitmap canvas(kWidth, kHeight, platform::pf24bit);
  TInputFrameInfo info{};
  info.FrameNumber = 1;
  ASSERT_EQ(source.ReadFrameCanvas(&adapter, canvas, &info), 0);
  // Upright the picture is 32x64; fitted to height 6 it is 3 wide, centred from x 2.5 to 5.5.
  // Columns 0 and 7 are painted bars and compared exactly, while the centre column comes from the
  // JPEG and is compared with a tolerance.
  for (int y = 0; y < kHeight; ++y) {
    EXPECT_EQ(Pixel(canvas, 0, y), QColor(Qt::green)) << y;
    EXPECT_EQ(Pixel(canvas, kWidth - 1, y), QColor(Qt::green)) << y;
    EXPECT_TRUE(Near(Pixel(canvas, kWidth / 2, y), Qt::red, 40)) << y;
  }
}
