/*
 * Checks how BuildJob turns the window's settings into a job: the output file name chosen from the
 * container item, the frameinput input options, the encoder option string, the frame delay in
 * microseconds and the pixel aspect the slideshow fit modes use. Each table case starts from
 * Defaults, changes a few fields and compares every result. Further tests parse display times
 * under the C and a German locale, check the rate, container and codec limits that make BuildJob
 * throw TJobError, confirm the FLV codecs exist in the loaded libraries, and stamp output names
 * and create the output folder under a temporary HOME.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/JobBuilder.h"
#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/FFLoad.h"

namespace {

using app::TJobSettings;

// The stamped base name; the stamp test rebuilds it from a local time, and each table case expects
// it with a container's extension or with CurrentOutput's .mp4.
const std::string kBase = "/videos/20220305140709";
const std::string kDefaultInput = "-f frameinput -re -input_type canvas -pix_fmt bgr24 -r 30/1 -s 320x240";
// What the defaults produce: rate and size recur in each part, and it ends in "-vsync 0" because a
// display time is set. The cases that change settings differ from it only in the parts they touch.
const std::string kDefaultOutput =
    "-c:v mpeg4 -c:a mp2 -r 30/1 -s 320x240 -c:v mpeg4 -qscale:v 10 -qcomp 7 -s 320x240 -b:v 800k "
    "-c:v mpeg4  -aspect 16:9 -s 320x240 -b:v 8328k -vsync 0";

// Sets both names as StampOutputNames would; CurrentOutput is the name BuildJob keeps when the
// container item gives no extension of its own.
TJobSettings Defaults() {
  TJobSettings s;
  s.OutputBaseName = kBase;
  s.CurrentOutput = kBase + ".mp4";
  return s;
}

TEST(JobBuilder, BuildsTheOptionStringsAndOutputName) {
  struct TCase {
    const char* name;
    void (*change)(TJobSettings&);
    std::string output, input, options;
    std::int64_t delay;
  };
  // The defaults name the output .WMV and give a FrameDelay of 2,000,000 µs. ScreenShapeIndex 3
  // gives -aspect 21:10 and 7 gives 10:21, RotationIndex 4 adds transpose=0 and 1 adds
  // transpose=1, and a display time of zero or an unchecked one turns -vsync 0 into -vsync -1 with
  // FrameDelay 0.
  const TCase kCases[] = {
      {"defaults", [](TJobSettings&) {}, kBase + ".WMV", kDefaultInput, kDefaultOutput, 2'000'000},
      {"high quality, 21:9, rotation 4, 0.5 s",
       [](TJobSettings& s) {
         s.QualityIndex = 1;
         s.ScreenShapeIndex = 3;
         s.RotationIndex = 4;
         s.FrameDelayText = "0.5";
       },
       kBase + ".WMV", kDefaultInput,
       "-c:v mpeg4 -c:a mp2 -r 30/1 -s 320x240 -c:v mpeg4 -qscale:v 1 -qcomp 0.7 -s 320x240 -b:v 8328k "
       "-c:v mpeg4  -aspect 21:10 -s 320x240 -b:v 8328k  -vf transpose=0  -vsync 0",
       500'000},
      {"9:21 shape, rotation 1, no delay",
       [](TJobSettings& s) {
         s.ScreenShapeIndex = 7;
         s.RotationIndex = 1;
         s.FrameDelayText = "0";
       },
       kBase + ".WMV", kDefaultInput,
       "-c:v mpeg4 -c:a mp2 -r 30/1 -s 320x240 -c:v mpeg4 -qscale:v 10 -qcomp 7 -s 320x240 -b:v 800k "
       "-c:v mpeg4  -aspect 10:21 -s 320x240 -b:v 8328k  -vf transpose=1  -vsync -1",
       0},
      {"delay unchecked ignores its text",
       [](TJobSettings& s) {
         // Unchecked, the text is never parsed, so "abc" raises no TJobError; the expected string
         // drops the final "0" of kDefaultOutput and appends "-1", giving "-vsync -1".
         s.FrameDelayChecked = false;
         s.FrameDelayText = "abc";
       },
       kBase + ".WMV", kDefaultInput, kDefaultOutput.substr(0, kDefaultOutput.size() - 1) + "-1", 0},
      {"typed size and rate",
       [](TJobSettings& s) {
         // The typed size and rate replace 320x240 and 30/1 in both option strings; ContainerIndex
         // 1 names the output .MP4.
         s.FrameSizeText = "1000x500";
         s.FrameRateText = "15/1";
         s.ContainerIndex = 1;
       },
       kBase + ".MP4", "-f frameinput -re -input_type canvas -pix_fmt bgr24 -r 15/1 -s 1000x500",
       "-c:v mpeg4 -c:a mp2 -r 15/1 -s 1000x500 -c:v mpeg4 -qscale:v 10 -qcomp 7 -s 1000x500 -b:v 800k "
       "-c:v mpeg4  -aspect 16:9 -s 1000x500 -b:v 8328k -vsync 0",
       2'000'000},
      {"FLV takes codecs the FLV muxer accepts", [](TJobSettings& s) { s.ContainerIndex = 0; }, kBase + ".FLV",
       kDefaultInput, kDefaultOutput + " -c:v flv -c:a libmp3lame -ar 44100", 2'000'000},
      {"AVI", [](TJobSettings& s) { s.ContainerIndex = 5; }, kBase + ".AVI", kDefaultInput, kDefaultOutput,
       2'000'000},
      {"empty container item keeps the name", [](TJobSettings& s) { s.ContainerIndex = 7; }, kBase + ".mp4",
       kDefaultInput, kDefaultOutput, 2'000'000},
      {"typed container keeps the name", [](TJobSettings& s) { s.ContainerIndex = -1; }, kBase + ".mp4",
       kDefaultInput, kDefaultOutput, 2'000'000},
  };
  // Each case starts from fresh defaults, so no change carries into the next one.
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TJobSettings s = Defaults();
    c.change(s);
    const app::TJob job = app::BuildJob(s);
    EXPECT_EQ(job.OutputFileName, c.output);
    EXPECT_EQ(job.InputOptions, c.input);
    EXPECT_EQ(job.OutputOptions, c.options);
    EXPECT_EQ(job.FrameDelay, c.delay);
  }
}

// The video is shown at the screen shape whatever the frame size, so the
// slideshow's fit modes must know how wide a painted pixel is shown; a
// quarter turn after painting swaps across and down.
TEST(JobBuilder, PixelAspectIsTheScreenShapeOverTheFrameShape) {
  struct TCase {
    const char* size;
    int shape, rotation;
    double aspect;
  };
  // The screen shape's width over height divided by the frame's, after any quarter turn: 320x240
  // shown 16:9 gives (16/9)/(4/3) = 4/3, and 1280x720 turned becomes 720x1280, 9/16, which shown
  // 9:16 gives 1. A size not written WIDTHxHEIGHT gives 1.
  const TCase kCases[] = {
      {"320x240", 1, 0, 4.0 / 3},             // the window's defaults: 4:3 pixels shown 16:9
      {"1280x720", 1, 0, 1},                  // square pixels
      {"720x1280", 5, 0, 1},                  // a tall frame shown 9:16
      {"320x240", 5, 0, (9.0 / 16) / (4.0 / 3)},  // a wide frame shown tall: narrow pixels
      {"1280x720", 5, 1, 1},                  // turned a quarter, shown 9:16: square again
      {"640x480", 0, 2, 9.0 / 16},            // turned to 480x640 yet shown 4:3: pixels squeezed across
      {"hd720", 1, 0, 1},                     // not WIDTHxHEIGHT: nothing to go by
  };
  for (const TCase& c : kCases) {
    TJobSettings s = Defaults();
    s.FrameSizeText = c.size;
    s.ScreenShapeIndex = c.shape;
    s.RotationIndex = c.rotation;
    EXPECT_NEAR(app::BuildJob(s).PixelAspect, c.aspect, 1e-12) << c.size << " " << c.shape << " " << c.rotation;
  }
}

// The FLV choice names codecs of its own because the FLV muxer refuses the
// default ones; those must exist in the loaded libraries and suit FLV.
TEST(JobBuilder, FlvCodecsAreAvailableAndAccepted) {
  // The codec lookups need the loaded encoder libraries; if loading fails the test stops here with
  // the loader's message.
  ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) << ffbind::FFLoader.LastErrMsg();
  // The muxer is found from the file name's extension; avformat_query_codec returns 1 only when
  // that format can store the codec.
  const AVOutputFormat* flv = ff::av_guess_format(nullptr, "x.FLV", nullptr);
  ASSERT_NE(flv, nullptr);
  for (const char* name : {"flv", "libmp3lame"}) {
    const AVCodec* encoder = ff::avcodec_find_encoder_by_name(name);
    ASSERT_NE(encoder, nullptr) << name;
    EXPECT_EQ(ff::avformat_query_codec(flv, encoder->id, FF_COMPLIANCE_NORMAL), 1) << name;
  }
}

TEST(JobBuilder, DisplayTimeFollowsTheLocaleAndRounds) {
  const struct {
    const char* text;
    std::int64_t micro;
  } kGood[] = {{"2.0", 2'000'000}, {" 1.5 ", 1'500'000}, {"1.0000004", 1'000'000}, {"1.0000006", 1'000'001},
               {"-1", -1'000'000}};
  // Seconds become microseconds rounded to the nearest: 1.0000004 s is 1,000,000.4 µs, kept as
  // 1,000,000, while 1.0000006 s gives 1,000,001. Surrounding spaces are ignored and a negative
  // value still parses.
  for (const auto& c : kGood) EXPECT_EQ(app::ParseFrameDelay(c.text), c.micro) << c.text;

  // Empty, non-numeric, suffixed, out-of-range and non-finite texts make BuildJob throw TJobError
  // instead of yielding a number.
  for (const char* bad : {"", "abc", "2s", "1e300", "nan", "inf"}) {
    TJobSettings s = Defaults();
    s.FrameDelayText = bad;
    EXPECT_THROW(app::BuildJob(s), app::TJobError) << bad;
  }

  // A comma locale reads its own decimal comma and still the window's "2.0".
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // Under a German default locale both its decimal comma and the dot form are read; back in the C
  // locale the comma form is refused.
  EXPECT_EQ(app::ParseFrameDelay("0,5"), 500'000);
  EXPECT_EQ(app::ParseFrameDelay("2.0"), 2'000'000);
  // The default locale is process-wide, so it is reset before anything else parses.
  QLocale::setDefault(QLocale::c());
  EXPECT_THROW(app::ParseFrameDelay("0,5"), app::TJobError);
  try {
    app::ParseFrameDelay("zwei");
  } catch (const app::TJobError& e) {
    // The error text quotes the refused text.
    EXPECT_NE(std::string(e.what()).find("\"zwei\""), std::string::npos);
  }
}

TEST(JobBuilder, RefusesWhatTheRateContainerOrCodecCannotCarry) {
  // One frame is the shortest display time: at 30/1 that is 1/30 ≈ 0.03333 s, stated rounded up as
  // 0.0334 s, so 0.0334 passes and 0.02 fails; at 25 it is exactly 0.04 s. The upper limit depends
  // on the container: MP4 allows 3600 s, AVI 2000 s at 30/1, and FLV takes 100000 s. At
  // 30000/1001, 3600 s is about 107892.1 frames, not a whole count, so the stated limit drops to
  // 3599 s.
  const struct {
    int container;  // 0 FLV, 1 MP4, 5 AVI
    const char* rate;
    const char* delay;  // nullptr: no display time
    const char* size;
    const char* refusal;  // nullptr: accepted
  } kCases[] = {
      {1, "30/1", "0.01", "320x240", "the display time 0.01 s is shorter than one frame at 30/1: at least 0.0334 s"},
      {1, "30/1", "0.02", "320x240", "the display time 0.02 s is shorter than one frame at 30/1: at least 0.0334 s"},
      {0, "25", "0.0399", "320x240", "the display time 0.0399 s is shorter than one frame at 25: at least 0.04 s"},
      {1, "30/1", "0.0334", "320x240", nullptr},
      {1, "30/1", "3600", "320x240", nullptr},
      {1, "30/1", "3600.5", "320x240", "the display time 3600.5 s is too long: at most 3600 s per picture in MP4"},
      {1, "30/1", "4000", "320x240", "the display time 4000 s is too long: at most 3600 s per picture in MP4"},
      // Rounded to the rate, 3600 s can come out a frame longer.
      {1, "30000/1001", "3600", "320x240", "at most 3599 s per picture in MP4"},
      {5, "30/1", "2000", "320x240", nullptr},
      {5, "30/1", "2001", "320x240", "the display time 2001 s is too long: at most 2000 s per picture in AVI at 30/1"},
      {0, "30/1", "100000", "320x240", nullptr},
      {1, "30/1", nullptr, "8191x8191", nullptr},
      {1, "30/1", nullptr, "100000x100000", "the frame size 100000x100000 is too large: at most 8191x8191 in MP4"},
      {1, "30/1", nullptr, "64x8192", "the frame size 64x8192 is too large: at most 8191x8191 in MP4"},
      {0, "30/1", nullptr, "65535x64", nullptr},
      {0, "30/1", nullptr, "65536x64", "the frame size 65536x64 is too large: at most 65535x65535 in FLV"},
      {0, "30/1", nullptr, "20000x20000", "(width + 128) x (height + 128) must stay below 268435455"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.rate) + " " + (c.delay ? c.delay : "-") + " " + c.size);
    TJobSettings s = Defaults();
    s.ContainerIndex = c.container;
    s.FrameRateText = c.rate;
    // A null delay unchecks the display time and leaves FrameDelayText at its default.
    s.FrameDelayChecked = c.delay != nullptr;
    if (c.delay) s.FrameDelayText = c.delay;
    // MP4 allows at most 8191 on each side and FLV 65535; FLV also needs (width + 128) × (height +
    // 128) below 268435455, so 20000x20000 gives 20128 × 20128 = 405,136,384 and is refused though
    // each side fits.
    s.FrameSizeText = c.size;
    try {
      app::BuildJob(s);
      // Reached only when BuildJob accepted, so the case must expect no refusal.
      EXPECT_EQ(c.refusal, nullptr) << "accepted";
    } catch (const app::TJobError& e) {
      ASSERT_NE(c.refusal, nullptr) << e.what();
      // Only a part of the message is compared, so a case can name just the limit it checks.
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
}

// tm_year counts from 1900 and tm_mon from zero; tm_isdst -1 lets mktime work out daylight saving,
// so the stamp comes back as the same local digits.
TEST(JobBuilder, StampsOutputNamesInTheOutputFolder) {
  std::tm local{};
  local.tm_year = 2022 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 14;
  local.tm_min = 7;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  const std::time_t time = std::mktime(&local);
  // Year, month, day, hour, minute and second as fourteen digits without separators.
  EXPECT_EQ(app::OutputStamp(time), "20220305140709");
  const app::TOutputNames names = app::StampOutputNames("/videos", time);
  EXPECT_EQ(names.OutputBaseName, kBase);
  // The first output name takes .mp4, like CurrentOutput in Defaults.
  EXPECT_EQ(names.Output, kBase + ".mp4");

  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("fr-jobbuilder-" + std::to_string(::getpid()));
  fs::remove_all(home);
  // DefaultOutputFolder builds its path from HOME, so HOME is saved and pointed into a fresh
  // temporary folder; nothing below it exists yet, so CreateOutputFolder must create the missing
  // parents too.
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", (home / "user").c_str(), 1);
  const std::string folder = app::DefaultOutputFolder();
  EXPECT_EQ(folder, (home / "user" / "qv_pictvideo").string());
  EXPECT_TRUE(app::CreateOutputFolder(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(app::CreateOutputFolder(folder));  // already there
  std::ofstream(home / "file") << "x";
  // A regular file inside the path makes creation return false.
  EXPECT_FALSE(app::CreateOutputFolder((home / "file" / "qv_pictvideo").string()));
  ::setenv("HOME", savedHome.c_str(), 1);
  fs::remove_all(home);
}

}  // namespace
