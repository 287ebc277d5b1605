// Join mode: several inputs written one after another into one output,
// read back stream by stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/FFmpeg.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/FFLoad.h"
#include "tests/probe/MediaWriter.h"

namespace {

// Exposes the protected ReportInterval so that the progress test can set it to 0 on an engine
// before the join runs.
class TJoinEngine : public engine::TCustomFFmpeg {
 public:
  using TCustomFFmpeg::ReportInterval;
};

// What one stream of the written file holds.
struct TStreamRead {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  int width = 0;
  // Each packet's pts, or its dts when pts is missing, times the stream's time base: for example,
  // pts 400 in a 1/1000 time base gives 0.4.
  std::vector<double> times;  // presentation times in file order, seconds
  std::vector<bool> keys;
  // Stays true only while every packet that carries a dts has one strictly larger than the
  // stream's previous dts; packets without a dts are not compared.
  bool dtsRising = true;
};

struct TFileRead {
  std::vector<TStreamRead> streams;
  double duration = 0;  // seconds
  // Returns the first stream of that type, or nullptr when there is none, so callers check the
  // result before they dereference it.
  const TStreamRead* Of(AVMediaType type) const {
    for (const TStreamRead& s : streams)
      if (s.type == type) return &s;
    return nullptr;
  }
};

// Opens and probes the file, then reads every packet in file order into its stream's entry. If the
// file cannot be opened, it records a test failure and returns an empty result, so later size
// checks fail instead of crashing.
TFileRead ReadFile(const std::string& file) {
  TFileRead r;
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, file.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << file;
    return r;
  }
  ff::avformat_find_stream_info(ic, nullptr);
  // The container duration is in microseconds, so 2000000 becomes 2.0 seconds.
  r.duration = ic->duration / 1e6;
  r.streams.resize(ic->nb_streams);
  // Starting at INT64_MIN makes the first dts of each stream count as rising.
  std::vector<std::int64_t> lastDts(ic->nb_streams, INT64_MIN);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    r.streams[i].type = ic->streams[i]->codecpar->codec_type;
    r.streams[i].width = ic->streams[i]->codecpar->width;
  }
  AVPacket* pkt = ff::av_packet_alloc();
  while (ff::av_read_frame(ic, pkt) >= 0) {
    TStreamRead& s = r.streams[pkt->stream_index];
    const AVRational tb = ic->streams[pkt->stream_index]->time_base;
    s.times.push_back((pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts) * av_q2d(tb));
    s.keys.push_back(pkt->flags & AV_PKT_FLAG_KEY);
    if (pkt->dts != AV_NOPTS_VALUE) {
      if (pkt->dts <= lastDts[pkt->stream_index]) s.dtsRising = false;
      lastDts[pkt->stream_index] = pkt->dts;
    }
    // The packet is unreferenced before the next av_read_frame reuses it.
    ff::av_packet_unref(pkt);
  }
  ff::av_packet_free(&pkt);
  ff::avformat_close_input(&ic);
  return r;
}

// Gives the probed duration in seconds, or -1 if the file cannot be opened; the tests add these up
// to get the expected length of a join.
double Duration(const std::string& file) {
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, file.c_str(), nullptr, nullptr) < 0) return -1;
  ff::avformat_find_stream_info(ic, nullptr);
  const double d = ic->duration / 1e6;
  ff::avformat_close_input(&ic);
  return d;
}

class JoinTest : public ::testing::Test {
 protected:
  // Loads the encoder libraries once for the whole suite, before any ff:: call is made.
  static void SetUpTestSuite() {
    ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) << ffbind::FFLoader.LastErrMsg();
  }

  // A matroska input: `frames` pictures of w x h, with 0.4 s of sound when
  // asked.
  std::string Input(const std::string& name, int frames, bool sound, int w = 64, int h = 48) {
    const std::string file = dir.File(name + ".mkv");
    // This branch passes neither frames nor the size to WriteMedia, so the cases with sound keep
    // the width at 64.
    if (sound) {
      probetest::WriteMedia(file, {"matroska", {{AV_CODEC_ID_MPEG4, {}}, {AV_CODEC_ID_MP2, {}}}, {}, {}});
    } else {
      probetest::TClipSpec clip{"matroska", AV_CODEC_ID_MPEG4, frames, 100};
      clip.Width = w;
      clip.Height = h;
      clip.Flat = false;
      probetest::WriteClip(file, clip);
    }
    return file;
  }

  // Joins the inputs into out; the engine's error text or "".
  static std::string Join(TJoinEngine& e, const std::vector<std::string>& inputs, const std::string& out,
                          const std::string& options) {
    // Inputs are opened in the order given, and the options parsed after them are the ones in
    // force when the output is opened. Opening the output with true asks for a join, and
    // PrepareJoin must follow it before transcode_loop. The first failing step returns its error
    // text.
    for (const std::string& in : inputs)
      if (e.OpenInput(nullptr, in) < 0) return e.LastErrMsg();
    e.ParseOptions(options);
    if (e.OpenOutput(out, true) < 0) return e.LastErrMsg();
    if (e.PrepareJoin() < 0) return e.LastErrMsg();
    try {
      e.transcode_loop();
    } catch (const engine::FFmpegException& ex) {
      // An exception thrown while transcoding becomes its text, so callers compare a single string
      // with "".
      return ex.what();
    }
    return "";
  }
  // A fresh engine is used for each join, so no state carries over between cases.
  static std::string Join(const std::vector<std::string>& inputs, const std::string& out, const std::string& options) {
    TJoinEngine e;
    return Join(e, inputs, out, options);
  }

  // All cases of one test share this directory, which is why file names carry a counter.
  probetest::TTempDir dir;
};

const char* const kEncode = "-c:v mpeg4 -c:a mp2";

TEST_F(JoinTest, InputsFollowEachOtherInOneFile) {
  // Every input here has 10 pictures (WriteMedia's tracks have 10 too).
  const struct {
    const char* name;
    std::vector<bool> sound;     // per input
    std::vector<int> widths;     // per input, heights 3/4 of them
    bool audioOut;
  } cases[] = {
      {"two pictures only", {false, false}, {64, 64}, false},
      {"three with sound", {true, true, true}, {64, 64, 64}, true},
      {"second is larger", {false, false}, {64, 128}, false},
      {"second has no sound", {true, false}, {64, 64}, true},
      {"second brings sound the first lacks", {false, true}, {64, 64}, false},
  };
  // Numbers the files of each case so that cases do not overwrite each other's inputs or outputs.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> inputs;
    double sum = 0;
    for (std::size_t i = 0; i < c.sound.size(); ++i) {
      // The height is three quarters of the width: 64 gives 48 and 128 gives 96.
      inputs.push_back(Input("in" + std::to_string(n) + "_" + std::to_string(i), 10, c.sound[i], c.widths[i],
                             c.widths[i] * 3 / 4));
      sum += Duration(inputs.back());
    }
    const std::string out = dir.File("joined" + std::to_string(n++) + ".mkv");
    ASSERT_EQ(Join(inputs, out, kEncode), "");

    const TFileRead r = ReadFile(out);
    // The output's streams follow the first input: "second has no sound" still writes audio, while
    // "second brings sound the first lacks" writes none.
    ASSERT_EQ(r.streams.size(), c.audioOut ? 2u : 1u);
    const TStreamRead* video = r.Of(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    // The first input's width is kept even when the second input is larger (128).
    EXPECT_EQ(video->width, c.widths[0]);
    // Ten pictures per input, so three inputs give 30 packets.
    ASSERT_EQ(video->times.size(), 10 * c.sound.size());
    for (std::size_t i = 1; i < video->times.size(); ++i) EXPECT_LT(video->times[i - 1], video->times[i]) << i;
    // Each input starts with a key frame of a freshly opened encoder (the
    // encoder's own group of pictures is 12).
    for (std::size_t i = 0; i < video->keys.size(); ++i) EXPECT_EQ(video->keys[i], i % 10 == 0) << i;
    for (const TStreamRead& s : r.streams) EXPECT_TRUE(s.dtsRising);
    // The reader leaves a picture input's last frame out of its duration.
    EXPECT_NEAR(r.duration, sum, 0.041 * static_cast<double>(inputs.size()));
  }
}

TEST_F(JoinTest, CopiedStreamsFollowEachOther) {
  const std::vector<std::string> inputs = {Input("a", 10, true), Input("b", 10, true)};
  const std::string out = dir.File("copied.mkv");
  // -shortest means nothing to a join: the inputs never run side by side.
  ASSERT_EQ(Join(inputs, out, "-c copy -shortest"), "");
  const TFileRead r = ReadFile(out);
  ASSERT_EQ(r.streams.size(), 2u);
  const TStreamRead* video = r.Of(AVMEDIA_TYPE_VIDEO);
  // Ten packets from each of the two copied inputs.
  ASSERT_EQ(video->times.size(), 20u);
  for (std::size_t i = 1; i < video->times.size(); ++i) EXPECT_LT(video->times[i - 1], video->times[i]) << i;
  for (const TStreamRead& s : r.streams) EXPECT_TRUE(s.dtsRising);
  EXPECT_NEAR(r.duration, Duration(inputs[0]) + Duration(inputs[1]), 0.05);
}

TEST_F(JoinTest, SingleInputIsAnOrdinaryConversion) {
  const std::string out = dir.File("single.mkv");
  ASSERT_EQ(Join({Input("only", 10, false)}, out, kEncode), "");
  EXPECT_EQ(ReadFile(out).Of(AVMEDIA_TYPE_VIDEO)->times.size(), 10u);
}

// Both orders are refused with the same text: a joined output followed by another output, and a
// plain output followed by a joined one. OpenInput returns each input's index, 0 and then 1.
TEST_F(JoinTest, OnlyOneOutputJoins) {
  const std::string a = Input("a", 10, false), b = Input("b", 10, false);
  {
    TJoinEngine e;
    ASSERT_EQ(e.OpenInput(nullptr, a), 0);
    ASSERT_EQ(e.OpenInput(nullptr, b), 1);
    ASSERT_EQ(e.OpenOutput(dir.File("first.mkv"), true), 0) << e.LastErrMsg();
    ASSERT_EQ(e.PrepareJoin(), 0);
    EXPECT_EQ(e.OpenOutput(dir.File("second.mkv")), -1);
    EXPECT_EQ(e.LastErrMsg(), "Cannot join more than one output file.");
  }
  TJoinEngine e;
  ASSERT_EQ(e.OpenInput(nullptr, a), 0);
  ASSERT_EQ(e.OpenInput(nullptr, b), 1);
  ASSERT_EQ(e.OpenOutput(dir.File("plain.mkv")), 0);
  EXPECT_EQ(e.OpenOutput(dir.File("joined.mkv"), true), -1);
  EXPECT_EQ(e.LastErrMsg(), "Cannot join more than one output file.");
}

TEST_F(JoinTest, ProgressFollowsTheInputBeingJoined) {
  const std::vector<std::string> inputs = {Input("a", 10, false), Input("b", 10, false), Input("c", 10, false)};
  TJoinEngine e;
  e.ReportInterval = 0;
  struct TReport {
    int file, frame;
    std::int64_t total;
  };
  std::vector<TReport> reports;
  e.OnProgress = [&](engine::TCustomFFmpeg*, std::int32_t file, std::int32_t frame, std::int32_t, float, float,
                     std::int64_t, std::int64_t, std::int64_t total) { reports.push_back({file, frame, total}); };
  ASSERT_EQ(Join(e, inputs, dir.File("progress.mkv"), kEncode), "");
  // The loop below checks every report but the last and must see each of the three inputs, so at
  // least three reports plus the final one are needed.
  ASSERT_GE(reports.size(), 4u);
  double sum = 0;
  for (const std::string& in : inputs) sum += Duration(in);
  int file = 0, frame = -1;
  std::vector<bool> seen(inputs.size(), false);
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_GE(reports[i].file, file);
    // Frame numbers never fall back when the next input starts, because they count on across the
    // inputs.
    EXPECT_GE(reports[i].frame, frame);  // frames count on across the inputs
    file = reports[i].file;
    frame = reports[i].frame;
    seen.at(file) = true;
    // The total is in microseconds and stays the sum of all inputs' durations, not the length of
    // the input being joined.
    EXPECT_NEAR(reports[i].total / 1e6, sum, 0.05);
  }
  EXPECT_EQ(seen, std::vector<bool>(inputs.size(), true));
  // The final report has file -1 and frame 30, which is 3 inputs × 10 pictures.
  EXPECT_EQ(reports.back().file, -1);
  EXPECT_EQ(reports.back().frame, 30);
}

}  // namespace
