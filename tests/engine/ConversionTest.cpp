// Whole conversions as the window builds them: the frameinput adapter
// with a handler painting generated pictures, the job builder's option
// strings, the engine run synchronously, and the written file read back
// through libavformat.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/FFmpeg.h"
#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "ffbind/FFLoad.h"
#include "frameinput/FrameInput.h"
#include "tests/engine/WavFile.h"

namespace {

namespace fs = std::filesystem;

// The job builder's strings for the window's defaults, without "-re"
// (pacing would only slow the tests down).
std::string InputOptions(const std::string& size) {
  // Input options are parsed before OpenInput and the size is passed through as typed, so
  // "320x240" ends the string with "-s 320x240".
  return "-f frameinput -input_type canvas -pix_fmt bgr24 -r 30/1 -s " + size;
}
// No separator is added before extra, so every extra string starts with a space. The vsync option
// always comes last: delay true gives "-vsync 0" (passthrough) and false gives "-vsync -1" (auto).
// SyncMethodsLimitsAndWindows depends on that order when it cuts the string at its last " -vsync".
std::string OutputOptions(const std::string& size, const std::string& quality = "10", const std::string& extra = "",
                          bool delay = true) {
  return "-c:v mpeg4 -c:a mp2 -r 30/1 -s " + size + " -c:v mpeg4 -qscale:v " + quality + " -qcomp 7 -s " + size +
         " -b:v 800k -c:v mpeg4  -aspect 16:9 -s " + size + " -b:v 8328k" + extra + (delay ? " -vsync 0" : " -vsync -1");
}
// Appended as the extra part of OutputOptions for FLV targets, after the window's mpeg4/mp2
// choices.
const char* const kFlvCodecs = " -c:v flv -c:a libmp3lame -ar 44100";

// The picture source of the window: c pictures; with a display time d each
// frame n carries (n - 1) d and one extra frame repeats the last picture.
struct TPictureSource {
  // Frames are numbered from 1, so frames 1..count each show their own picture.
  int count = 3;
  // In microseconds: 400000 gives frames 0.4 s apart, as EveryContainerOfTheWindowPlays expects.
  // Zero leaves the time stamps unset, and the input rate decides the times.
  std::int64_t delay = 0;
  int noiseSeed = 0;  // > 0: noisy pictures (for size comparisons)

  // The callback captures this and reads count, delay and noiseSeed on every call. A test can
  // change them after Attach, but the source must outlive the adapter.
  void Attach(frameinput::TFrameInputAdapter& adapter) {
    adapter.OnReadFrameCanvas = [this](frameinput::TFrameInputAdapter*, platform::TBitmap& canvas,
                                       frameinput::TInputFrameInfo* info) -> std::int32_t {
      const int n = info->FrameNumber;
      // Returning -1 ends the input. For count 3 with a display time, frames 1..4 are delivered
      // and frame 5 ends it. Without a display time, frame 4 already ends it.
      if (n > count && !(n == count + 1 && delay > 0)) return -1;
      // The extra frame (n == count + 1) reuses the last picture index, count - 1.
      const int picture = n > count ? count - 1 : n - 1;
      // The seed depends only on the picture, so the extra frame gets the same noise and is pixel
      // for pixel the previous picture.
      std::uint32_t rnd = static_cast<std::uint32_t>(noiseSeed + picture * 7919);
      for (int y = 0; y < canvas.Height(); ++y) {
        std::uint8_t* row = canvas.ScanLine(y);
        for (int x = 0; x < canvas.Width(); ++x) {
          // One linear congruential step per pixel; its top byte is the noise.
          rnd = rnd * 1103515245u + 12345u;
          const std::uint8_t noise = noiseSeed ? static_cast<std::uint8_t>(rnd >> 24) : 0;
          // Bytes go in bgr24 order: blue, green, red. The cast wraps the sums modulo 256, e.g.
          // blue at x = 300 of picture 0 is 300 - 256 = 44.
          row[3 * x] = static_cast<std::uint8_t>(40 * picture + x + noise);
          row[3 * x + 1] = static_cast<std::uint8_t>(y * 2 + noise);
          // Red falls by 30 per picture (200, 170, 140), so consecutive pictures differ even
          // without noise.
          row[3 * x + 2] = static_cast<std::uint8_t>(200 - 30 * picture);
        }
      }
      // With d = 400000, frame 4 gets 1200000, i.e. 1.2 s. Frame 1 always starts at 0.
      if (delay > 0) info->TimeStamp = delay * (n - 1);
      // Zero tells the adapter that the canvas holds a frame.
      return 0;
    };
  }
};

// What the written file holds, read back with libavformat.
struct TWritten {
  // The demuxer's name, which can be a comma list such as "mov,mp4,m4a,3gp,3g2,mj2".
  std::string format;
  // Taken from the last video stream the loop in ReadBack finds. It stays AV_CODEC_ID_NONE when
  // the file has no video.
  AVCodecID codec = AV_CODEC_ID_NONE;
  int width = 0, height = 0;
  // Compared by cross-multiplication in SizeAndAspectComeFromTheOptions, so equal fractions with
  // different terms pass.
  AVRational sar{0, 1};
  std::vector<double> times;  // presentation time of each video packet, seconds, in order
  int keys = 0;               // key-frame packets
  double duration = 0;        // end of the last packet, seconds
};

// Opens the file, probes it, picks the last video stream and walks every packet of the file. On
// open failure it records a non-fatal test failure and returns the defaults, so size and count
// checks fail after it.
TWritten ReadBack(const std::string& file) {
  TWritten w;
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, file.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << file;
    return w;
  }
  // Probing fills codec parameters such as width and height before they are read below. Its result
  // is not checked.
  ff::avformat_find_stream_info(ic, nullptr);
  w.format = ic->iformat->name;
  int video = -1;
  // If several video streams exist, the highest index wins.
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = static_cast<int>(i);
  if (video >= 0) {
    AVStream* st = ic->streams[video];
    w.codec = st->codecpar->codec_id;
    w.width = st->codecpar->width;
    w.height = st->codecpar->height;
    // The stream's aspect ratio is used when it has a numerator; otherwise the codec parameters'
    // ratio is used.
    w.sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
    AVPacket* pkt = ff::av_packet_alloc();
    while (ff::av_read_frame(ic, pkt) >= 0) {
      // Empty packets carry no picture and are not counted as frames.
      if (pkt->stream_index == video && pkt->size > 0) {
        // Packets without a presentation time fall back to their decoding time.
        const std::int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        w.times.push_back(t * av_q2d(st->time_base));
        if (pkt->flags & AV_PKT_FLAG_KEY) ++w.keys;
        // Overwritten by each video packet, so it ends as the end of the last packet in file
        // order.
        w.duration = (t + pkt->duration) * av_q2d(st->time_base);
      }
      ff::av_packet_unref(pkt);
    }
    ff::av_packet_free(&pkt);
    // Packets can arrive in decoding order; sorting gives presentation order, so times[i] can be
    // compared with the i-th expected time.
    std::sort(w.times.begin(), w.times.end());
  }
  ff::avformat_close_input(&ic);
  return w;
}

class ConversionTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The libraries must be loaded and the frameinput format registered
  // before any test opens "frameinput" input.
  static void SetUpTestSuite() {
    ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) << ffbind::FFLoader.LastErrMsg();
    frameinput::RegisterFrameInputFormat();
  }
  // The process id and the test name keep the folders of parallel runs and of different tests
  // apart.
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("fr_conv_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  // Removes everything a test wrote, including the folders it made inside dir.
  void TearDown() override { fs::remove_all(dir); }

  // Builds the task as the window does and runs it on this thread; the
  // engine's error text, or "" on success. The engine is gone (and the
  // file closed) when this returns.
  std::string Convert(const std::string& in, const std::string& out, const std::string& file,
                      const std::function<void(engine::TCustomFFmpeg&)>& prepare = nullptr) {
    // A fresh adapter per call, with the source's handler attached. Its FileName is what OpenInput
    // receives.
    frameinput::TFrameInputAdapter adapter;
    source.Attach(adapter);
    engine::TCustomFFmpeg e;
    // Runs before any option is parsed, so hooks and properties set here are in place when the
    // files open.
    if (prepare) prepare(e);
    try {
      // Options parsed before OpenInput belong to the input. Those parsed between OpenInput and
      // OpenOutput belong to the output, so this order must be kept.
      e.ParseOptions(in);
      // Open failures come back as a negative code with the text in LastErrMsg. Other failures are
      // thrown as FFmpegException and are returned as text in the catch below.
      if (e.OpenInput(nullptr, adapter.FileName()) < 0) return e.LastErrMsg();
      e.ParseOptions(out);
      if (e.OpenOutput(file) < 0) return e.LastErrMsg();
      e.transcode_loop();
    } catch (const engine::FFmpegException& ex) {
      return ex.what();
    }
    return "";
  }

  // Set anew by SetUp for each test and removed by TearDown.
  fs::path dir;
  // Shared by the test body, which sets its fields, and by Convert, which attaches it to each new
  // adapter.
  TPictureSource source;
};

TEST_F(ConversionTest, EveryContainerOfTheWindowPlays) {
  struct TCase {
    const char* ext;
    const char* format;
    AVCodecID codec;
    bool flv;
  } cases[] = {
      {".FLV", "flv", AV_CODEC_ID_FLV1, true},       {".MP4", "mov,mp4,m4a,3gp,3g2,mj2", AV_CODEC_ID_MPEG4, false},
      {".MOV", "mov,mp4,m4a,3gp,3g2,mj2", AV_CODEC_ID_MPEG4, false}, {".MKV", "matroska,webm", AV_CODEC_ID_MPEG4, false},
      {".WMV", "asf", AV_CODEC_ID_MPEG4, false},     {".AVI", "avi", AV_CODEC_ID_MPEG4, false},
  };
  // With d = 0.4 s, 3 pictures give 4 frames at 0, 0.4, 0.8 and 1.2 s.
  source.count = 3;
  source.delay = 400000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ext);
    // The same base name with different extensions lets the engine pick each container from the
    // extension alone.
    const std::string file = (dir / (std::string("20220305140709") + c.ext)).string();
    ASSERT_EQ(Convert(InputOptions("320x240"), OutputOptions("320x240", "10", c.flv ? kFlvCodecs : ""), file), "");
    const TWritten w = ReadBack(file);
    EXPECT_EQ(w.format, c.format);
    EXPECT_EQ(w.codec, c.codec);
    EXPECT_EQ(w.width, 320);
    EXPECT_EQ(w.height, 240);
    // c + 1 frames at 0, d, 2d, ..., cd.
    ASSERT_EQ(w.times.size(), 4u);
    // The tolerance, 0.035 s, is about one frame at 30 fps (1/30 ≈ 0.033).
    for (std::size_t i = 0; i < w.times.size(); ++i) EXPECT_NEAR(w.times[i], 0.4 * i, 0.035) << i;
    // The end lies near the time of the last frame, 3 × 0.4 = 1.2 s.
    EXPECT_NEAR(w.duration, 1.2, 0.1);
  }
}

// "unicode:" names: every container written through the system's own byte
// sink into a folder whose name has CJK letters, a space and a colon, read
// back by plain name; then one of them read as an input through the own
// byte source.
TEST_F(ConversionTest, UnicodeNamesWriteAndReadEveryContainer) {
  // The folder is created here with the plain path. Only the output name given to Convert carries
  // the "unicode:" prefix.
  const fs::path folder = dir / "照片 1:2";
  fs::create_directories(folder);
  source.count = 3;
  source.delay = 400000;
  for (const char* ext : {".FLV", ".MP4", ".MOV", ".MKV", ".WMV", ".AVI"}) {
    SCOPED_TRACE(ext);
    const fs::path file = folder / (std::string("20220305140709") + ext);
    const bool flv = std::string(ext) == ".FLV";
    ASSERT_EQ(Convert(InputOptions("320x240"), OutputOptions("320x240", "10", flv ? kFlvCodecs : ""),
                      "unicode:" + file.string()),
              "");
    // Reading back without the prefix shows the prefix is not part of the written name.
    const TWritten w = ReadBack(file.string());
    EXPECT_EQ(w.codec, flv ? AV_CODEC_ID_FLV1 : AV_CODEC_ID_MPEG4);
    EXPECT_EQ(w.times.size(), 4u);
    EXPECT_NEAR(w.duration, 1.2, 0.1);
  }

  // A second engine with no input options, so the format of the MP4 is found by probing.
  engine::TCustomFFmpeg e;
  ASSERT_EQ(e.OpenInput(nullptr, "unicode:" + (folder / "20220305140709.MP4").string()), 0) << e.LastErrMsg();
  const std::string copy = (dir / "copy.MKV").string();
  // Parsed after OpenInput, so these options apply to the copy.
  e.ParseOptions("-c:v mpeg4 -qscale:v 10");
  ASSERT_EQ(e.OpenOutput(copy), 0) << e.LastErrMsg();
  e.transcode_loop();
  const TWritten w = ReadBack(copy);
  EXPECT_EQ(w.format, "matroska,webm");
  // The 4 frames of the source MP4 survive the copy.
  EXPECT_EQ(w.times.size(), 4u);
}

TEST_F(ConversionTest, FramesFollowTheInputRateWithoutDisplayTime) {
  source.count = 5;
  // Without a display time no extra frame is made, so 5 pictures give 5 frames, spaced by the
  // input's 30/1 rate.
  source.delay = 0;
  const std::string file = (dir / "rate.MP4").string();
  // delay false gives "-vsync -1" instead of passthrough.
  ASSERT_EQ(Convert(InputOptions("320x240"), OutputOptions("320x240", "10", "", false), file), "");
  const TWritten w = ReadBack(file);
  ASSERT_EQ(w.times.size(), 5u);
  for (std::size_t i = 0; i < w.times.size(); ++i) EXPECT_NEAR(w.times[i], i / 30.0, 0.002) << i;
}

TEST_F(ConversionTest, SyncMethodsLimitsAndWindows) {
  struct TCase {
    const char* name;
    int pictures;
    std::int64_t delay;
    std::string out;  // replaces the window's vsync option
    std::size_t frames;
    double first, step;  // expected times: first + i * step (step 0: not checked)
    int keys;            // -1: not checked
    std::string in = "";  // added to the input options
  } cases[] = {
      {"display time, constant rate: the gaps are filled", 3, 200000, " -vsync 1", 19, 0, 1 / 30.0, -1},
      {"display time, variable rate: one frame per picture", 3, 200000, " -vsync 2", 4, 0, 0.2, -1},
      {"frame limit", 10, 0, " -vsync -1 -frames:v 4", 4, 0, 1 / 30.0, -1},
      {"recording time", 10, 0, " -vsync -1 -t 0.2", 6, 0, 1 / 30.0, -1},
      {"start time", 10, 0, " -vsync -1 -ss 0.1", 7, 0, 1 / 30.0, -1},
      {"forced key frames", 10, 0, " -vsync -1 -g 300 -force_key_frames 0.2", 10, 0, 1 / 30.0, 2},
      {"a filter that adds frames at the end", 5, 0, " -vsync -1 -vf tpad=stop=2", 7, 0, 1 / 30.0, -1},
      {"deinterlacing keeps every frame", 5, 0, " -vsync -1 -deinterlace", 5, 0, 1 / 30.0, -1},
      {"input time scale", 3, 200000, " -vsync 0", 4, 0, 0.4, -1, " -itsscale 2"},
      {"input time offset", 3, 200000, " -vsync 0", 4, 1.0, 0.2, -1, " -itsoffset 1"},
  };
  // Expected counts follow from the inputs. Constant rate: 4 frames at 0.2 s spacing end at 0.6 s,
  // so 0.6 × 30 + 1 = 19 frames. "-t 0.2" gives 0.2 × 30 = 6 frames. "-ss 0.1" drops the 3 frames
  // before 0.1 s and starts the rest at 0. With "-g 300" only the first frame and the one at 0.2 s
  // are key. tpad adds 2 frames to 5. itsscale 2 stretches 0.2 to 0.4. itsoffset 1 moves the start
  // to 1.0.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    source.count = c.pictures;
    source.delay = c.delay;
    // Every case overwrites the same file.
    const std::string file = (dir / "limits.MKV").string();
    std::string out = OutputOptions("160x120");
    // The default OutputOptions ends with " -vsync 0". Cutting at its last occurrence removes only
    // that option before the case's own text is appended.
    out.resize(out.rfind(" -vsync"));
    out += c.out;
    // c.in extends the input options, so "-itsscale" and "-itsoffset" act on the input file.
    ASSERT_EQ(Convert(InputOptions("160x120") + c.in, out, file), "");
    const TWritten w = ReadBack(file);
    ASSERT_EQ(w.times.size(), c.frames);
    // A step of 0 skips the time check and leaves only the count check.
    for (std::size_t i = 0; c.step > 0 && i < w.times.size(); ++i)
      EXPECT_NEAR(w.times[i], c.first + c.step * i, 0.002) << i;
    if (c.keys >= 0) {
      EXPECT_EQ(w.keys, c.keys);
    }
  }
}

TEST_F(ConversionTest, TwoPassStatistics) {
  source.count = 3;
  source.delay = 0;
  const std::string prefix = (dir / "stats").string();
  const std::string file = (dir / "pass.AVI").string();
  // Pass 1 writes its statistics to the prefix plus "-0.log"; the checks below require that file
  // to be present and non-empty.
  ASSERT_EQ(Convert(InputOptions("160x120"), OutputOptions("160x120", "10", " -pass 1 -passlogfile " + prefix, false),
                    file),
            "");
  ASSERT_TRUE(fs::exists(prefix + "-0.log"));
  EXPECT_GT(fs::file_size(prefix + "-0.log"), 0u);
  // Pass 2 reads the same prefix and writes the file again.
  ASSERT_EQ(Convert(InputOptions("160x120"), OutputOptions("160x120", "10", " -pass 2 -passlogfile " + prefix, false),
                    file),
            "");
  // 3 pictures without display time give 3 frames.
  EXPECT_EQ(ReadBack(file).times.size(), 3u);
  // Pass 2 without the first pass's file.
  EXPECT_EQ(Convert(InputOptions("160x120"),
                    OutputOptions("160x120", "10", " -pass 2 -passlogfile " + prefix + "none", false), file),
            "Error reading log file \"" + prefix + "none-0.log\" for pass-2 encoding");
}

TEST_F(ConversionTest, PictureHooksSeeEveryFrame) {
  source.count = 3;
  source.delay = 0;
  std::vector<std::int64_t> inputTimes, outputTimes;
  std::vector<int> outputNumbers;
  const std::string file = (dir / "hooks.MP4").string();
  ASSERT_EQ(Convert(InputOptions("160x120"), OutputOptions("320x240", "10", "", false), file,
                    [&](engine::TCustomFFmpeg& e) {
                      e.FOnInputFrameHook = [&](engine::TCustomFFmpeg*, AVFrame* pic, AVPixelFormat fmt, int, int w,
                                                int h, std::int64_t pts) {
                        EXPECT_EQ(fmt, AV_PIX_FMT_BGR24);
                        // Width and height are packed into one number so a single comparison
                        // checks both.
                        EXPECT_EQ(w * 100 + h, 160 * 100 + 120);
                        EXPECT_NE(pic->data[0], nullptr);
                        // Times are in microseconds at 30 fps: 0, 33333 and 66667 (66666.67
                        // rounded).
                        inputTimes.push_back(pts);
                      };
                      e.FOnOutputFrameHook = [&](engine::TCustomFFmpeg*, AVFrame* pic, AVPixelFormat fmt, int n,
                                                 int w, int h, std::int64_t pts) {
                        // The output hook sees the picture after conversion to yuv420p and scaling
                        // to the output size, 320x240, while the input hook saw 160x120.
                        EXPECT_EQ(fmt, AV_PIX_FMT_YUV420P);
                        EXPECT_EQ(w * 1000 + h, 320 * 1000 + 240);
                        // What the hook paints is what gets encoded.
                        for (int y = 0; y < h; ++y) std::memset(pic->data[0] + y * pic->linesize[0], 16, w);
                        outputNumbers.push_back(n);
                        outputTimes.push_back(pts);
                      };
                    }),
            "");
  EXPECT_EQ(inputTimes, (std::vector<std::int64_t>{0, 33333, 66667}));
  // Output frames are numbered from 1.
  EXPECT_EQ(outputNumbers, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(outputTimes, (std::vector<std::int64_t>{0, 33333, 66667}));
}

TEST_F(ConversionTest, BitmapHooksAndPreviewBitmaps) {
  // The input hook paints every decoded picture white on a 24-bit surface;
  // the output hook looks at the encoder's pictures on a 32-bit one twice
  // and then stops; the preview bitmaps show what is encoded: white.
  source.count = 3;
  // The counters and vectors are filled by the hooks and checked once Convert returns.
  int inputCalls = 0, outputCalls = 0;
  std::vector<int> previewFrames;
  std::vector<std::uint8_t> previewLevels;
  const std::string file = (dir / "bitmaps.MP4").string();
  // "-VideoHookBitsPixel 32" is passed with the output options.
  ASSERT_EQ(Convert(InputOptions("160x120"), OutputOptions("320x240", "10", " -VideoHookBitsPixel 32", false), file,
                    [&](engine::TCustomFFmpeg& e) {
                      e.FOnInputVideoHook = [&](engine::TCustomFFmpeg*, platform::TBitmap& b, int n, std::int64_t,
                                                bool& update, bool&) {
                        ++inputCalls;
                        EXPECT_EQ(n, inputCalls);
                        EXPECT_EQ(b.BitsPerPixel(), 32);
                        // Every byte of each row is set to 255, over width × 4 bytes.
                        for (int y = 0; y < b.Height(); ++y) std::memset(b.ScanLine(y), 255, b.Width() * 4);
                        // The input hook is entered with update set.
                        EXPECT_TRUE(update);
                      };
                      e.FOnOutputVideoHook = [&](engine::TCustomFFmpeg*, platform::TBitmap& b, int n, std::int64_t pts,
                                                 bool& update, bool& stop) {
                        ++outputCalls;
                        EXPECT_EQ(b.Width() * 1000 + b.Height(), 320 * 1000 + 240);
                        // The expected times are 0, 33333 and 66667: the third frame rounds up,
                        // which the + (n == 3) term adds.
                        EXPECT_EQ(pts, (n - 1) * 33333 + (n == 3));
                        b.ScanLine(0)[0] = 0;  // not handed back: update is cleared
                        update = false;
                        // Stop is set at frame 2, so outputCalls ends at 2. The conversion still
                        // runs on: previews are reported for all 3 frames.
                        stop = n == 2;
                      };
                      e.FOnPreviewBitmap = [&](engine::TCustomFFmpeg*, platform::TBitmap& b, int n, std::int64_t) {
                        previewFrames.push_back(n);
                        // Reads the first byte of the middle pixel; 4 × (Width / 2) steps over 4
                        // bytes per pixel.
                        previewLevels.push_back(b.ScanLine(b.Height() / 2)[4 * (b.Width() / 2)]);
                      };
                      // An interval of 0 asks for a preview of every frame.
                      e.PreviewInterval = 0;
                      e.SetPostHooks(engine::TCustomFFmpeg::phBitmap);
                    }),
            "");
  EXPECT_EQ(inputCalls, 3);
  EXPECT_EQ(outputCalls, 2);
  EXPECT_EQ(previewFrames, (std::vector<int>{1, 2, 3}));
  // The white painted by the input hook reaches the encoder. Encoding may lower it slightly, so
  // 245 is the bound.
  for (std::uint8_t level : previewLevels) EXPECT_GE(level, 245);
}

TEST_F(ConversionTest, VideoHookModulesSeeEveryDecodedPicture) {
  // The module paints each decoded picture light grey; the encoder gets
  // the grey.
  source.count = 3;
  std::vector<int> luma;
  const std::string file = (dir / "vhook.MP4").string();
  // The module path is followed by "|" and its argument, 250.
  ASSERT_EQ(Convert(InputOptions("160x120"),
                    OutputOptions("160x120", "10", std::string(" -vhook ") + FOTOREEL_FILL_HOOK + "|250", false), file,
                    [&](engine::TCustomFFmpeg& e) {
                      e.FOnOutputFrameHook = [&](engine::TCustomFFmpeg*, AVFrame* pic, AVPixelFormat, int, int w,
                                                 int h, std::int64_t) {
                        // Samples the luma at the picture's centre, using linesize to reach the
                        // middle row.
                        luma.push_back(pic->data[0][h / 2 * pic->linesize[0] + w / 2]);
                      };
                    }),
            "");
  ASSERT_EQ(luma.size(), 3u);
  // 16 + 250 × 219 / 255 ≈ 230.7, so about 231.
  for (int y : luma) EXPECT_NEAR(y, 231, 3);  // 250 of 0..255 in 16..235

  // The error text repeats the whole -vhook argument, module path and "|1".
  EXPECT_EQ(Convert(InputOptions("160x120"), OutputOptions("160x120", "10", " -vhook /nonexistent/hook.so|1"),
                    (dir / "missing.MP4").string()),
            "Failed to add video hook function: /nonexistent/hook.so|1");
}

TEST_F(ConversionTest, VideoStatisticsLines) {
  source.count = 3;
  // 3 pictures with a display time give 4 frames, hence 4 statistics lines.
  source.delay = 300000;
  const std::string stats = (dir / "vstats.log").string();
  ASSERT_EQ(Convert(InputOptions("160x120"), OutputOptions("160x120", "10", " -vstats_file " + stats),
                    (dir / "stats.MP4").string()),
            "");
  std::ifstream in(stats);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  // The first line starts with frame 1 and the quantiser 10.0 set by "-qscale:v 10".
  EXPECT_EQ(lines[0].rfind("frame=     1 q= 10.0 f_size= ", 0), 0u) << lines[0];
  // The fourth frame is reported as a P frame.
  EXPECT_NE(lines[3].find("type= P"), std::string::npos) << lines[3];
}

TEST_F(ConversionTest, SizeAndAspectComeFromTheOptions) {
  struct TCase {
    const char* size;
    const char* extra;
    int width, height;
    AVRational sar;
  } cases[] = {
      {"320x240", "", 320, 240, {4, 3}},                     // 16:9 on 320x240
      {"320x240", "  -vf transpose=1 ", 240, 320, {64, 27}}, // the chain turns the picture; still 16:9
      {"160x120", "", 160, 120, {4, 3}},
      {"761x1111", "", 761, 1111, {0, 0}},                   // a size typed by the user, on both sides
  };
  // 2 pictures at 0.5 s give 3 frames per case.
  source.count = 2;
  source.delay = 500000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.size) + c.extra);
    const std::string file = (dir / "size.MKV").string();
    // A case with sar {0, 0} marks a typed size. Only then does the input use the same size; the
    // others convert from 320x240.
    const bool typed = c.sar.num == 0;
    // For 320x240 with -aspect 16:9, the SAR is (16/9) / (320/240) = 4/3. Turned to 240x320 it is
    // (16/9) / (240/320) = 64/27.
    ASSERT_EQ(Convert(InputOptions(typed ? c.size : "320x240"), OutputOptions(c.size, "10", c.extra), file), "");
    const TWritten w = ReadBack(file);
    EXPECT_EQ(w.width, c.width);
    EXPECT_EQ(w.height, c.height);
    if (c.sar.num) {
      EXPECT_EQ(w.sar.num * c.sar.den, w.sar.den * c.sar.num) << w.sar.num << "/" << w.sar.den;
    } else {  // 16:9 as closest fraction with terms up to 255
      // For 761x1111 the exact ratio, (16/9) × 1111 / 761, has large terms. The written one only
      // has to give 16:9 within 0.01 with both terms up to 255.
      EXPECT_NEAR(av_q2d(w.sar) * c.width / c.height, 16.0 / 9.0, 0.01);
      EXPECT_LE(w.sar.num, 255);
      EXPECT_LE(w.sar.den, 255);
    }
  }
}

// A chain naming rotate turns by whole degrees into the bounding box of the
// turned picture (black where no source pixel falls), in order with the
// library's filters around it.
TEST_F(ConversionTest, RotateInTheChainTurnsByDegrees) {
  struct TCase {
    const char* size;
    const char* chain;
    int width, height;
  } cases[] = {
      {"100x100", "rotate", 141, 141},  // 45 degrees
      {"320x240", "rotate=90", 240, 320},
      {"320x240", "scale=320:240,rotate=30,transpose=1", 367, 397},
      {"320x240", "scale=160:120,rotate=-30,transpose=2", 183, 198},
      {"160x120", "rotate=90,rotate=-90", 160, 120},
  };
  // Each case gives 3 frames: 2 pictures plus the extra one.
  source.count = 2;
  source.delay = 500000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.chain);
    const std::string file = (dir / "turned.MKV").string();
    std::vector<std::uint8_t> corners, centres;
    // The bounding box of a w×h picture turned by a is w·cos a + h·sin a wide and w·sin a + h·cos
    // a high. 100x100 at 45° gives 141.4, so 141. 320x240 at 30° gives 397x367, which transpose
    // swaps to 367x397.
    ASSERT_EQ(Convert(InputOptions(c.size), OutputOptions(c.size, "10", std::string(" -vf ") + c.chain), file,
                      [&](engine::TCustomFFmpeg& e) {
                        e.FOnOutputFrameHook = [&](engine::TCustomFFmpeg*, AVFrame* pic, AVPixelFormat, int, int w,
                                                   int h, std::int64_t) {
                          // The packed comparison checks that the encoder receives the turned
                          // size, not only that the file reports it.
                          EXPECT_EQ(w * 1000 + h, c.width * 1000 + c.height);
                          corners.push_back(pic->data[0][0]);
                          centres.push_back(pic->data[0][h / 2 * pic->linesize[0] + w / 2]);
                        };
                      }),
              "");
    const TWritten w = ReadBack(file);
    EXPECT_EQ(w.width, c.width);
    EXPECT_EQ(w.height, c.height);
    EXPECT_EQ(w.times.size(), 3u);
    ASSERT_EQ(corners.size(), 3u);
    if (std::string(c.chain) == "rotate") {
      // With "rotate" alone (45°), the top-left corner gets no source pixel and has luma 16, black
      // in the 16..235 range. The centre keeps picture content.
      EXPECT_EQ(corners[0], 16);  // black
      EXPECT_GT(centres[0], 30);
    }
  }
}

TEST_F(ConversionTest, QualityScaleIsHonoured) {
  source.count = 3;
  source.delay = 0;
  // Noise makes the pictures costly to code, so the quantiser visibly changes the file size.
  source.noiseSeed = 17;
  const std::string fine = (dir / "q2.AVI").string(), coarse = (dir / "q31.AVI").string();
  ASSERT_EQ(Convert(InputOptions("320x240"), OutputOptions("320x240", "2", "", false), fine), "");
  ASSERT_EQ(Convert(InputOptions("320x240"), OutputOptions("320x240", "31", "", false), coarse), "");
  // Quantiser 2 is the finest and 31 the coarsest; the fine file must be more than three times
  // larger.
  EXPECT_GT(fs::file_size(fine), 3 * fs::file_size(coarse));
}

TEST_F(ConversionTest, FailuresAUserMeets) {
  source.count = 2;
  source.delay = 0;
  // Cases that fail on an option write to this valid path, so only the option can cause the
  // failure.
  const std::string good = (dir / "out.MP4").string();
  struct TCase {
    std::string out, file, text;
  } cases[] = {
      {OutputOptions("320x240"), (dir / "missing" / "out.MP4").string(),
       (dir / "missing" / "out.MP4").string() + ": No such file or directory"},
      {OutputOptions("320x240"), "unicode:" + (dir / "missing" / "out.MP4").string(),
       "unicode:" + (dir / "missing" / "out.MP4").string() + ": No such file or directory"},
      {OutputOptions("320x240") + " -c:v nosuchencoder", good, "Unknown encoder 'nosuchencoder'"},
      {OutputOptions("320x240") + " -vf \"scale=((\"", good, "Error opening filters: "},
      {OutputOptions("320x240") + " -vf nosuchfilter", good, "Error opening filters: "},
      {OutputOptions("320x240") + " -vf hflip,rotate=abc", good,
       "Error opening filters: Invalid argument 'abc' for the rotate filter: a whole number of degrees is expected"},
      {OutputOptions("320x240") + " -vf \"[in]rotate=90[out]\"", good,
       "Error opening filters: The rotate filter can only stand in a plain chain"},
      {OutputOptions("320x240") + " -vn", good, "Output file #0 does not contain any stream"},
  };
  // Each case runs a full Convert and matches only the start of the text. "Error opening filters:
  // " therefore accepts any detail after it.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string text = Convert(InputOptions("320x240"), c.out, c.file);
    EXPECT_EQ(text.substr(0, c.text.size()), c.text);
    // Nothing is left behind: the file that received no data is gone.
    EXPECT_FALSE(fs::exists(c.file));
  }
}

TEST_F(ConversionTest, AudioFileBecomesTheSoundTrack) {
  struct TCase {
    const char* ext;
    const char* extra;
    AVCodecID audio;
    double end;  // of the sound in the file, seconds
    int channels = 2;
  } cases[] = {
      {".MP4", "", AV_CODEC_ID_MP3, 3.0},  // MP4 keeps one id for all MPEG audio layers; it reads back as MP3
      {".FLV", kFlvCodecs, AV_CODEC_ID_MP3, 3.0},
      {".WMV", "", AV_CODEC_ID_MP2, 3.0},
      {".MKV", " -shortest", AV_CODEC_ID_MP2, 1.0},  // the pictures end first (c + 1 frames at 0.5 s)
      {".AVI", "", AV_CODEC_ID_MP2, 3.0, 6},         // film sound into a stereo codec
  };
  // Rewritten for each case with that case's channel count.
  const std::string wav = (dir / "sound.wav").string();
  source.count = 2;
  // 2 pictures at 0.5 s give frames at 0, 0.5 and 1.0, which is why -shortest cuts the 3 s sound
  // to about 1.0 s.
  source.delay = 500000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ext);
    enginetest::WriteWav(wav, 22050, 3.0, c.channels);
    const std::string file = (dir / (std::string("sound") + c.ext)).string();
    frameinput::TFrameInputAdapter adapter;
    source.Attach(adapter);
    engine::TCustomFFmpeg e;
    e.ParseOptions(InputOptions("160x120"));
    // OpenInput returns the index of the opened input: 0 for the pictures, 1 for the WAV.
    ASSERT_EQ(e.OpenInput(nullptr, adapter.FileName()), 0) << e.LastErrMsg();
    ASSERT_EQ(e.OpenInput(nullptr, wav), 1) << e.LastErrMsg();
    // Output options are parsed after both inputs are open, so they apply to the output.
    e.ParseOptions(OutputOptions("160x120", "10", c.extra));
    ASSERT_EQ(e.OpenOutput(file), 0) << e.LastErrMsg();
    ASSERT_NO_THROW(e.transcode_loop());
    // Both streams end up in the file; the sound lasts as long as the input.
    AVFormatContext* ic = nullptr;
    ASSERT_GE(ff::avformat_open_input(&ic, file.c_str(), nullptr, nullptr), 0);
    ff::avformat_find_stream_info(ic, nullptr);
    int audio = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio = static_cast<int>(i);
    ASSERT_GE(audio, 0);
    EXPECT_EQ(ic->streams[audio]->codecpar->codec_id, c.audio);
    double end = 0;
    AVPacket* pkt = ff::av_packet_alloc();
    while (ff::av_read_frame(ic, pkt) >= 0) {
      if (pkt->stream_index == audio)
        end = std::max(end, (pkt->pts + pkt->duration) * av_q2d(ic->streams[audio]->time_base));
      ff::av_packet_unref(pkt);
    }
    ff::av_packet_free(&pkt);
    ff::avformat_close_input(&ic);
    EXPECT_NEAR(end, c.end, 0.2);
  }
}

TEST_F(ConversionTest, AttachmentsTravelBothWays) {
  source.count = 1;
  source.delay = 0;
  const std::string note = (dir / "note.txt").string(), file = (dir / "attached.MKV").string();
  { std::ofstream(note) << "holiday 2022"; }
  ASSERT_EQ(Convert(InputOptions("160x120"),
                    OutputOptions("160x120", "10", " -attach " + note + " -metadata:s:1 mimetype=text/plain"), file),
            "");

  // Opening the file with a dump writes the attachment under its own name.
  const fs::path out = dir / "dumped";
  fs::create_directories(out);
  const fs::path cwd = fs::current_path();
  // Dumped attachments land in the current folder under their own names. The folder is changed
  // only around OpenInput and restored before the assertion, so a failure does not leave the
  // process in the wrong folder.
  fs::current_path(out);
  engine::TCustomFFmpeg e;
  e.ParseOptions("-dump_attachment:t \"\"");
  const int r = e.OpenInput(nullptr, file);
  fs::current_path(cwd);
  ASSERT_EQ(r, 0) << e.LastErrMsg();
  // The dumped file keeps the attached file's name.
  std::ifstream in(out / "note.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "holiday 2022");
}

TEST_F(ConversionTest, CoverPictureOfTheSoundIsNotTheVideo) {
  // A song with a cover picture larger than the video, made by the engine.
  const std::string wav = (dir / "sound.wav").string(), song = (dir / "song.mp3").string();
  enginetest::WriteWav(wav, 22050, 1.0);
  source.count = 1;
  source.delay = 0;
  {
    frameinput::TFrameInputAdapter adapter;
    source.Attach(adapter);
    engine::TCustomFFmpeg e;
    e.ParseOptions(InputOptions("640x480"));
    ASSERT_EQ(e.OpenInput(nullptr, adapter.FileName()), 0) << e.LastErrMsg();
    ASSERT_EQ(e.OpenInput(nullptr, wav), 1) << e.LastErrMsg();
    // The single 640x480 picture becomes an MJPEG stream next to the MP3 sound.
    e.ParseOptions("-c:v mjpeg -pix_fmt yuvj420p -c:a libmp3lame");
    ASSERT_EQ(e.OpenOutput(song), 0) << e.LastErrMsg();
    ASSERT_NO_THROW(e.transcode_loop());
  }

  source.count = 2;
  source.delay = 500000;
  frameinput::TFrameInputAdapter adapter;
  source.Attach(adapter);
  engine::TCustomFFmpeg e;
  e.ParseOptions(InputOptions("160x120"));
  ASSERT_EQ(e.OpenInput(nullptr, adapter.FileName()), 0);
  // The song's picture is a video stream of input 1, besides its sound.
  ASSERT_EQ(e.OpenInput(nullptr, song), 1) << e.LastErrMsg();
  const std::string file = (dir / "covered.MP4").string();
  e.ParseOptions(OutputOptions("160x120"));
  ASSERT_EQ(e.OpenOutput(file), 0) << e.LastErrMsg();
  ASSERT_NO_THROW(e.transcode_loop());
  const TWritten w = ReadBack(file);
  EXPECT_EQ(w.width, 160);
  // 2 pictures at 0.5 s give 3 frames at 160 wide. The cover's single larger picture would fail
  // both checks.
  EXPECT_EQ(w.times.size(), 3u);  // the pictures, not the cover
}

TEST_F(ConversionTest, InputOpeningTexts) {
  frameinput::TFrameInputAdapter adapter;
  source.Attach(adapter);
  engine::TCustomFFmpeg e;
  // An unknown format fails at OpenInput with AVERROR(EINVAL).
  e.ParseOptions("-f nosuchformat");
  EXPECT_EQ(e.OpenInput(nullptr, adapter.FileName()), AVERROR(EINVAL));
  EXPECT_EQ(e.LastErrMsg(), "Unknown input format: \"nosuchformat\"");
  // The options stay for the next file; a valid format opens it.
  e.ParseOptions(InputOptions("320x240"));
  // No file was opened before, so the index is still 0.
  EXPECT_EQ(e.OpenInput(nullptr, adapter.FileName()), 0);
  // A plain missing path gives a negative code with the system's text after the name.
  const int r = e.OpenInput(nullptr, (dir / "none.avi").string());
  EXPECT_LT(r, 0);
  EXPECT_EQ(e.LastErrMsg(), (dir / "none.avi").string() + ": No such file or directory");
  const std::string missing = "unicode:" + (dir / "none.avi").string();
  // The "unicode:" route reports AVERROR(ENOENT) and keeps the prefix in the text.
  EXPECT_EQ(e.OpenInput(nullptr, missing), AVERROR(ENOENT));
  EXPECT_EQ(e.LastErrMsg(), missing + ": No such file or directory");

  // Forced decoders must exist and suit the stream.
  for (const auto& [option, text] : {std::pair<std::string, std::string>{"-c:v nosuchdecoder", "Unknown decoder 'nosuchdecoder'"},
                                     {"-c:v mp2", "Invalid decoder type 'mp2'"}}) {
    // A separate adapter and engine per case. No handler is attached; only its FileName is used.
    frameinput::TFrameInputAdapter other;
    engine::TCustomFFmpeg f;
    f.ParseOptions(InputOptions("320x240") + " " + option);
    // Decoder problems are thrown rather than returned, and LastErrMsg holds the same text.
    try {
      f.OpenInput(nullptr, other.FileName());
      ADD_FAILURE() << option;
    } catch (const engine::FFmpegException& ex) {
      EXPECT_EQ(ex.what(), text);
      EXPECT_EQ(f.LastErrMsg(), text);
    }
  }

  // A demuxer option the file's format does not take.
  const std::string wav = (dir / "sound.wav").string();
  enginetest::WriteWav(wav, 8000, 0.1);
  // "-s" is passed to the WAV demuxer as its video_size option, which it does not have, and the
  // engine throws.
  e.ParseOptions("-s 320x240");
  try {
    e.OpenInput(nullptr, wav);
    ADD_FAILURE() << "no exception";
  } catch (const engine::FFmpegException& ex) {
    EXPECT_STREQ(ex.what(), "Option video_size not found.");
  }
}

}  // namespace
