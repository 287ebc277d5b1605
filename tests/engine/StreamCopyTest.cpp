// Streams copied into another container: the time base the copy gets, and
// what that means for the size of frame-counting containers.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/FFmpeg.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/FFLoad.h"
#include "tests/probe/MediaWriter.h"

namespace {

namespace fs = std::filesystem;

class StreamCopyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loaded once for the whole suite; if the loader fails, every test in it stops with the
    // loader's own text.
    ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) << ffbind::FFLoader.LastErrMsg();
  }

  // Copies the video of `in` into `out`; the engine's error text or "".
  static std::string Copy(const std::string& in, const std::string& out, const std::string& options) {
    engine::TCustomFFmpeg e;
    if (e.OpenInput(nullptr, in) < 0) return e.LastErrMsg();
    // Options are parsed after the input is open but before the output is opened, so they take
    // effect when the output streams are set up.
    e.ParseOptions(options);
    if (e.OpenOutput(out) < 0) return e.LastErrMsg();
    try {
      e.transcode_loop();
    } catch (const engine::FFmpegException& ex) {
      return ex.what();
    }
    return "";
  }

  // Video facts read back from a file: the stream's time base, the count of non-empty video
  // packets, and whether their known dts values kept increasing.
  struct TVideo {
    AVRational timeBase{0, 1};
    int frames = 0;  // packets with data
    bool rising = true;
  };
  static TVideo ReadVideo(const std::string& file) {
    TVideo v;
    AVFormatContext* ic = nullptr;
    if (ff::avformat_open_input(&ic, file.c_str(), nullptr, nullptr) < 0) {
      ADD_FAILURE() << "cannot open " << file;
      return v;
    }
    ff::avformat_find_stream_info(ic, nullptr);
    const int video = ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    v.timeBase = ic->streams[video]->time_base;
    AVPacket* pkt = ff::av_packet_alloc();
    // Starting at INT64_MIN lets the first known dts always pass; a later dts equal to the
    // previous one clears rising, so repeated timestamps fail too.
    std::int64_t last = INT64_MIN;
    while (ff::av_read_frame(ic, pkt) >= 0) {
      if (pkt->stream_index == video && pkt->size > 0) {
        ++v.frames;
        // Packets without a dts still count as frames but are left out of the order check.
        if (pkt->dts != AV_NOPTS_VALUE) {
          if (pkt->dts <= last) v.rising = false;
          last = pkt->dts;
        }
      }
      ff::av_packet_unref(pkt);
    }
    ff::av_packet_free(&pkt);
    ff::avformat_close_input(&ic);
    return v;
  }

  probetest::TTempDir dir;
};

TEST_F(StreamCopyTest, TimeBaseFollowsTheContainer) {
  // Sources of 25 frames per second: mp4 counts in 1/12800, matroska in
  // milliseconds, avi in frames.
  const std::map<std::string, std::string> sources = {
      {"mp4", dir.File("source.mp4")}, {"mkv", dir.File("source.mkv")}, {"avi", dir.File("source.avi")}};
  probetest::WriteClip(sources.at("mp4"), {"mp4", AV_CODEC_ID_MPEG4, 25});
  probetest::WriteClip(sources.at("mkv"), {"matroska", AV_CODEC_ID_MPEG4, 25});
  probetest::WriteClip(sources.at("avi"), {"avi", AV_CODEC_ID_MPEG4, 25});
  // Checked first because the mp4 cases below expect this exact time base to survive the copy.
  ASSERT_EQ(ReadVideo(sources.at("mp4")).timeBase.den, 12800);

  const struct {
    const char* source;
    const char* target;
    const char* options;
    AVRational expected;
  } cases[] = {
      {"mp4", "avi", "", {1, 50}},          // fine ticks: the frame duration, halved
      {"mkv", "avi", "", {1, 50}},
      {"mkv", "avi", " -copytb 1", {1, 1000}},
      {"mp4", "mp4", "", {1, 12800}},       // the mov family keeps the source's
      {"mp4", "mp4", " -copytb 0", {1, 12800}},
      {"avi", "avi", "", {1, 25}},          // already a frame count
      {"avi", "avi", " -copytb 0", {1, 50}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.target + c.options);
    // The running number gives each case its own output file, e.g. copy3.mp4 for the fourth case.
    const std::string out = dir.File("copy" + std::to_string(n++) + "." + c.target);
    // Each case's options begin with a space, so they are simply appended after the codec choice.
    ASSERT_EQ(Copy(sources.at(c.source), out, std::string("-c:v copy") + c.options), "");
    const TVideo v = ReadVideo(out);
    EXPECT_EQ(v.timeBase.num, c.expected.num);
    EXPECT_EQ(v.timeBase.den, c.expected.den);
    // Whatever the time base, every one of the source's 25 frames must arrive with data.
    EXPECT_EQ(v.frames, 25);
    EXPECT_TRUE(v.rising);
  }
}

TEST_F(StreamCopyTest, AviFromMillisecondSourceStaysItsSize) {
  const std::string mkv = dir.File("source.mkv"), avi = dir.File("copy.avi");
  // 200 frames at 25 per second, written into matroska, whose time base is in milliseconds.
  probetest::TClipSpec clip{"matroska", AV_CODEC_ID_MPEG4, 200};
  // Pictures of a realistic size against the container's own overhead.
  clip.Flat = false;
  clip.Width = 320;
  clip.Height = 240;
  probetest::WriteClip(mkv, clip);
  ASSERT_EQ(Copy(mkv, avi, "-vcodec copy"), "");
  const TVideo v = ReadVideo(avi);
  EXPECT_EQ(v.frames, 200);
  // Accepts any way the fraction is written, as 1/50 or 2/100, as long as den is 50 times num.
  EXPECT_EQ(v.timeBase.den, 50 * v.timeBase.num);
  const double ratio = static_cast<double>(fs::file_size(avi)) / static_cast<double>(fs::file_size(mkv));
  // The avi copy may be at most 15% larger than its matroska source.
  EXPECT_LT(ratio, 1.15);
}

}  // namespace
