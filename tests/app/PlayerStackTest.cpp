// Videos as the companion writes them (the job builder's option strings,
// the picture frame source, the engine), read back by the libraries and by
// GStreamer, the player stack of most Linux desktops, run as a child
// process: every container must show each picture at the same moment in
// both.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "app/JobBuilder.h"
#include "app/PictureFrameSource.h"
#include "app/SlideshowTimeline.h"
#include "engine/FFmpeg.h"
#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "ffbind/FFLoad.h"
#include "ffbind/Owned.h"
#include "frameinput/FrameInput.h"
#include "tests/engine/WavFile.h"

namespace {

namespace fs = std::filesystem;

const char* const kGstPackages =
    "gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly "
    "gstreamer1.0-libav (scripts/install-deps.sh installs them)";

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (std::size_t from = 0; from <= folders.size();) {
    std::size_t to = folders.find(':', from);
    if (to == std::string::npos) to = folders.size();
    const std::string folder = folders.substr(from, to - from);
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

// GStreamer decoding a file's video to nothing, each frame's buffer shown
// on the way; started at once so that several files are read together.
class TGstReading {
 public:
  explicit TGstReading(const fs::path& file)
      : FPipe(::popen(("timeout 120 gst-launch-1.0 -v filesrc location=\"" + file.string() +
                       "\" ! decodebin ! video/x-raw ! identity silent=false ! fakesink 2>&1")
                          .c_str(),
                      "r")) {}
  TGstReading(const TGstReading&) = delete;
  ~TGstReading() {
    if (FPipe) ::pclose(FPipe);
  }

  // Presentation times (seconds) of the decoded frames in the order they
  // came out; `output` gets all GStreamer said.
  std::vector<double> Times(std::string* output) {
    std::string text;
    if (FPipe) {
      char buffer[4096];
      std::size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, FPipe)) > 0) text.append(buffer, got);
      ::pclose(FPipe);
      FPipe = nullptr;
    }
    std::vector<double> times;
    // identity's lines carry "pts: H:MM:SS.NNNNNNNNN" for each frame.
    static constexpr std::string_view kPts = "pts: ";
    for (std::size_t at = text.find(kPts); at != std::string::npos; at = text.find(kPts, at + 1)) {
      unsigned hours = 0, minutes = 0;
      double seconds = 0;
      if (std::sscanf(text.c_str() + at + kPts.size(), "%u:%u:%lf", &hours, &minutes, &seconds) == 3)
        times.push_back(hours * 3600.0 + minutes * 60.0 + seconds);
    }
    *output = std::move(text);
    return times;
  }

 private:
  std::FILE* FPipe;
};

// What the libraries read: the video packets' presentation times in order
// and the file's duration, seconds.
struct TLibraryReading {
  std::vector<double> Times;
  double Duration = 0;
};

TLibraryReading ReadWithLibraries(const fs::path& file) {
  TLibraryReading reading;
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return reading;
  ffbind::TInputContext ic(raw);
  if (ff::avformat_find_stream_info(ic.get(), nullptr) < 0) return reading;
  reading.Duration = static_cast<double>(ic->duration) / AV_TIME_BASE;
  ffbind::TPacket pkt(ff::av_packet_alloc());
  while (ff::av_read_frame(ic.get(), pkt.get()) >= 0) {
    const AVStream* st = ic->streams[pkt->stream_index];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && pkt->pts != AV_NOPTS_VALUE)
      reading.Times.push_back(static_cast<double>(pkt->pts) * av_q2d(st->time_base));
    ff::av_packet_unref(pkt.get());
  }
  std::sort(reading.Times.begin(), reading.Times.end());
  return reading;
}

// Both stacks see the same frames at the same times: four pictures and the
// closing frame at the display times, an ASF file's first picture repeated
// a millisecond after it. A sound encoder's priming may move the whole
// video a few hundredths of a second on, in both alike.
void CheckReadings(const TLibraryReading& lib, const std::vector<double>& gst, const std::string& said, bool asf,
                   const char* rateText, double delay) {
  ASSERT_FALSE(gst.empty()) << "GStreamer read no video frames (are " << kGstPackages << " installed?):\n" << said;
  ASSERT_EQ(gst.size(), lib.Times.size()) << said;
  for (std::size_t k = 0; k < gst.size(); ++k) EXPECT_NEAR(gst[k], lib.Times[k], 0.0005) << "frame " << k;

  const std::size_t repeats = asf ? 1 : 0;
  ASSERT_EQ(lib.Times.size(), 5 + repeats);
  const double start = lib.Times[0];
  EXPECT_LT(start, 0.05);
  for (std::size_t k = 0; k < lib.Times.size(); ++k) {
    const double expected = k <= repeats ? start + 0.001 * static_cast<double>(k)
                                         : start + delay * static_cast<double>(k - repeats);
    EXPECT_NEAR(lib.Times[k], expected, 0.0005) << "frame " << k;
  }
  // The repeat leaves the length alone: the closing frame lasts a frame.
  const app::TFrameRate rate = app::ParseFrameRate(rateText);
  EXPECT_NEAR(lib.Duration, start + 4 * delay + static_cast<double>(rate.Den) / static_cast<double>(rate.Num), 0.03);
}

class PlayerStackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) << ffbind::FFLoader.LastErrMsg();
    frameinput::RegisterFrameInputFormat();
  }
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("fr-players-" + std::to_string(::getpid()));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (int i = 0; i < 4; ++i) {
      QImage image(64, 48, QImage::Format_RGB32);
      image.fill(colours[i]);
      Pictures.push_back((Folder / ("picture" + std::to_string(i) + ".jpg")).string());
      ASSERT_TRUE(image.save(QString::fromStdString(Pictures.back()), "JPEG"));
    }
    Sound = (Folder / "sound.wav").string();
    enginetest::WriteWav(Sound, 22050, 1.0);
  }
  void TearDown() override { fs::remove_all(Folder); }

  // The companion's conversion, run on this thread; the engine's error
  // text, or "" when the video was written.
  std::string Convert(const app::TJobSettings& settings, const std::string& sound, fs::path* video) {
    const app::TJob job = app::BuildJob(settings);
    *video = job.OutputFileName;
    frameinput::TFrameInputAdapter adapter;
    app::TPictureFrameSource source;
    source.Pictures = Pictures;
    source.FrameDelay = job.FrameDelay;
    source.FrameRate = app::ParseFrameRate(settings.FrameRateText);
    source.PixelAspect = job.PixelAspect;
    source.BreakWhenNoPictures = false;  // the end of the input ends this run
    adapter.OnReadFrameCanvas = source.Handler();
    engine::TCustomFFmpeg e;
    try {
      e.ParseOptions(job.InputOptions);
      if (e.OpenInput(nullptr, adapter.FileName()) < 0) return e.LastErrMsg();
      if (!sound.empty() && e.OpenInput(nullptr, sound) < 0) return e.LastErrMsg();
      e.ParseOptions(job.OutputOptions);
      if (e.OpenOutput(job.OutputFileName) < 0) return e.LastErrMsg();
      e.transcode_loop();
    } catch (const engine::FFmpegException& ex) {
      return ex.what();
    }
    return "";
  }

  fs::path Folder;
  std::vector<std::string> Pictures;
  std::string Sound;
};

TEST_F(PlayerStackTest, EveryContainerShowsEachPictureAtTheSameTimeInGStreamer) {
  ASSERT_TRUE(OnPath("gst-launch-1.0")) << "gst-launch-1.0 is not installed; the videos cannot be checked with "
                                           "GStreamer. Install "
                                        << kGstPackages;
  constexpr int kWmv = 4;
  struct TCase {
    const char* name;
    int container;  // the window's item: 0 FLV, 1 MP4, 2 MOV, 3 MKV, 4 WMV, 5 AVI
    bool sound;
    const char* rate;
    double delay;  // seconds per picture
  };
  std::vector<TCase> cases;
  const char* const names[] = {"flv", "mp4", "mov", "mkv", "wmv", "avi"};
  for (int container = 0; container < 6; ++container)
    for (bool sound : {false, true}) cases.push_back({names[container], container, sound, "30/1", 2});
  // Frames two seconds apart: the first picture's repeat cannot come from
  // the encoder's clock.
  cases.push_back({"wmv-slow", kWmv, false, "1/2", 4});

  struct TRun {
    fs::path video;
    TLibraryReading libraries;
    std::unique_ptr<TGstReading> gst;
  };
  std::vector<TRun> runs(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    app::TJobSettings settings;
    settings.ContainerIndex = c.container;
    settings.FrameSizeText = "64x48";
    settings.FrameRateText = c.rate;
    settings.FrameDelayText = std::to_string(c.delay);
    settings.RealTimePacing = false;
    settings.OutputBaseName = (Folder / (std::string(c.name) + (c.sound ? "-sound" : ""))).string();
    ASSERT_EQ(Convert(settings, c.sound ? Sound : "", &runs[i].video), "") << c.name;
    runs[i].libraries = ReadWithLibraries(runs[i].video);
    runs[i].gst = std::make_unique<TGstReading>(runs[i].video);
  }

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(runs[i].video.filename().string());
    std::string said;
    const std::vector<double> gst = runs[i].gst->Times(&said);
    CheckReadings(runs[i].libraries, gst, said, cases[i].container == kWmv, cases[i].rate, cases[i].delay);
  }
}

}  // namespace
