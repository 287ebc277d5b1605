// The command-line companion, run as the real program over pictures written
// here; its videos are opened back with the libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/JobBuilder.h"
#include "ffbind/Owned.h"
#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "ffbind/FFLoad.h"
#include "tests/app/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

using ffbind::TCodecContext;
using ffbind::TFrame;
using ffbind::TInputContext;
using ffbind::TPacket;

// What a written video holds, as the libraries read it back.
struct TVideoFacts {
  int VideoStreams = 0;
  int AudioStreams = 0;
  int Width = 0, Height = 0;
  int VideoPackets = 0;
  // These start beyond any real time, so the first timed packet sets both. When no packet has a
  // time, they keep these values.
  double FirstVideoTime = 1e9, LastVideoTime = -1;  // seconds, the earliest and latest video packet's
  // Chroma at the centre of the first picture (yuv420p: 128 is grey).
  int CentreU = -1, CentreV = -1;
};

// Opens the file, counts audio and video streams, and takes the size of the last video stream
// found. Then it reads every packet, counting and timing the video ones, and decodes only far
// enough to get the first picture's chroma. Any failure returns what was gathered so far, so a
// missing or unreadable file gives default facts that the tests' expectations then reject.
TVideoFacts ReadVideo(const std::string& file) {
  TVideoFacts facts;
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return facts;
  TInputContext ic(raw);
  if (ff::avformat_find_stream_info(ic.get(), nullptr) < 0) return facts;
  int video = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) ++facts.AudioStreams;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    ++facts.VideoStreams;
    // With several video streams the last one is used, both for the size and for the packets
    // counted below.
    video = static_cast<int>(i);
    facts.Width = par->width;
    facts.Height = par->height;
  }
  if (video < 0) return facts;

  const AVCodecParameters* par = ic->streams[video]->codecpar;
  TCodecContext dec(
      ff::avcodec_alloc_context3(ff::avcodec_find_decoder(par->codec_id)));
  // A decoder that cannot be set up still leaves the stream counts and size, but no packets or
  // chroma.
  if (!dec || ff::avcodec_parameters_to_context(dec.get(), par) < 0 ||
      ff::avcodec_open2(dec.get(), dec->codec, nullptr) < 0)
    return facts;
  TPacket pkt(ff::av_packet_alloc());
  TFrame frame(ff::av_frame_alloc());
  // Takes at most one frame per call and does nothing once CentreU is set. In yuv420p the chroma
  // planes are half the width and height, so row height/4 and column width/4 is their centre: for
  // 64x48 that is row 12, column 16 of a 32x24 plane. Other pixel formats leave the chroma at -1.
  const auto takeFirstPicture = [&] {
    if (facts.CentreU >= 0 || ff::avcodec_receive_frame(dec.get(), frame.get()) < 0) return;
    if (frame->format != AV_PIX_FMT_YUV420P) return;
    facts.CentreU = frame->data[1][frame->height / 4 * frame->linesize[1] + frame->width / 4];
    facts.CentreV = frame->data[2][frame->height / 4 * frame->linesize[2] + frame->width / 4];
  };
  while (ff::av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == video) {
      ++facts.VideoPackets;
      if (pkt->pts != AV_NOPTS_VALUE) {
        const AVRational base = ic->streams[video]->time_base;
        // Packet time in seconds: pts 1500 in a 1/1000 time base is 1.5.
        const double time = static_cast<double>(pkt->pts) * base.num / base.den;
        facts.FirstVideoTime = std::min(facts.FirstVideoTime, time);
        facts.LastVideoTime = std::max(facts.LastVideoTime, time);
      }
      if (ff::avcodec_send_packet(dec.get(), pkt.get()) >= 0) takeFirstPicture();
    }
    ff::av_packet_unref(pkt.get());
  }
  // The empty packet drains the decoder, so a picture it still holds back, as in a one-packet
  // video, can still be taken.
  ff::avcodec_send_packet(dec.get(), nullptr);
  takeFirstPicture();
  return facts;
}

// Half a second of a 440 Hz tone, 16-bit mono PCM in a WAV file.
void WriteTone(const fs::path& file) {
  // 22050 samples of 2 bytes each make 44100 bytes of sound.
  constexpr std::uint32_t kRate = 44100, kSamples = kRate / 2;
  std::ofstream out(file, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size counts everything after this field: 36 bytes of headers ("WAVE", the 24-byte fmt
  // chunk, the 8-byte data header) plus the samples, 44136 here.
  u32(36 + kSamples * 2);
  out.write("WAVEfmt ", 8);
  // The format chunk: 16 bytes long, PCM, one channel, the sample rate, bytes per second, 2 bytes
  // per sample frame, 16 bits per sample.
  u32(16), u16(1), u16(1), u32(kRate), u32(kRate * 2), u16(2), u16(16);
  out.write("data", 4);
  u32(kSamples * 2);
  // A square wave that switches between +8000 and -8000 every 50 samples. The negative value is
  // stored as its 16-bit two's complement pattern.
  for (std::uint32_t i = 0; i < kSamples; ++i) u16(static_cast<std::uint16_t>((i / 50 % 2 ? 8000 : -8000)));
}

class CliTest : public ::testing::Test {
 protected:
  // The encoder libraries are loaded once for the whole suite, since ReadVideo calls into them. A
  // failure is reported with the loader's message.
  static void SetUpTestSuite() {
    ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) << ffbind::FFLoader.LastErrMsg();
  }
  // Each test gets its own folder, named after the process id and the test name, and cleared first
  // in case an earlier run left it. The pictures and the child's stdout.txt and stderr.txt go in
  // it, and the videos go in its "videos" folder.
  void SetUp() override {
    Folder = fs::temp_directory_path() /
             ("fr-cli-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Folder);
    fs::create_directories(Folder / "videos");
    Videos = (Folder / "videos").string();
  }
  void TearDown() override { fs::remove_all(Folder); }

  // A 40x30 picture of one colour, saved in the given format. The path is returned even when
  // saving failed; the failure is recorded as a test failure.
  std::string Picture(const std::string& name, QColor colour, const char* format) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    const std::string path = (Folder / name).string();
    EXPECT_TRUE(image.save(QString::fromStdString(path), format)) << path;
    return path;
  }
  // Red, green and blue pictures, the middle one a bitmap.
  std::vector<std::string> ThreePictures() {
    return {Picture("red.jpg", Qt::red, "JPEG"), Picture("green.bmp", Qt::green, "BMP"),
            Picture("blue.JPEG", Qt::blue, "JPEG")};
  }

  // Lists only the folder's direct entries, not its subfolders.
  std::vector<fs::path> FilesIn(const std::string& folder) const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
  }

  // Runs the program built as FOTOREEL_CLI and waits for it. Each run overwrites the output files
  // of the one before.
  TChild::TResult Run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    return TChild(FOTOREEL_CLI, Folder, args, env).Wait();
  }

  fs::path Folder;
  std::string Videos;
};

// Each case runs the program on the same three pictures and reads the video back: its single video
// stream, its size, its packet count and the colour of its first picture.
TEST_F(CliTest, ConvertsPicturesWithEverySetting) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* extension;
    int width, height;
    int frames;  // three pictures, and the last again when they are timed
    bool audio;
    int repeats = 0;  // packets beyond the frames: WMV repeats a first picture shown over a second
  } cases[] = {
      {"window defaults", {}, ".WMV", 320, 240, 4, false, 1},
      {"mkv untimed", {"--container", "mkv", "--size", "160x120", "--delay", "0"}, ".MKV", 160, 120, 3, false},
      {"flv high 4:3", {"--container=FLV", "--quality", "high", "--shape", "4:3", "--size", "96x64", "--rate", "15"},
       ".FLV", 96, 64, 4, false},
      {"captions and indexes", {"--container", "1", "--quality", "高清", "--shape", "手机播放 9:16", "--size", "64x48"},
       ".MP4", 64, 48, 4, false},
      {"mov with a sound track", {"--container", "MOV", "--size", "64x48", "--delay", "0.5", "--audio", "tone.wav"},
       ".MOV", 64, 48, 4, true},
      // Scaled to the size, then turned.
      {"turned clockwise", {"--container", "MKV", "--size", "64x48", "--rotation", "cw90"}, ".MKV", 48, 64, 4, false},
      {"avi in real time", {"--container", "avi", "--size", "64x48", "--delay", "0.1", "--realtime"}, ".AVI", 64, 48,
       4, false},
  };
  WriteTone(Folder / "tone.wav");
  const std::vector<std::string> pictures = ThreePictures();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--output-dir", Videos};
    for (const std::string& option : c.options)
      args.push_back(option == "tone.wav" ? (Folder / option).string() : option);
    args.insert(args.end(), pictures.begin(), pictures.end());

    const TChild::TResult run = Run(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    ASSERT_FALSE(run.Out.empty());
    EXPECT_EQ(run.Out.back(), '\n');
    // The program prints the video's path followed by one newline, and nothing else, on stdout.
    const fs::path video = run.Out.substr(0, run.Out.size() - 1);
    EXPECT_EQ(video.parent_path(), fs::path(Videos));
    // The file is named by a 14-character stamp and carries the container's upper-case extension.
    EXPECT_EQ(video.stem().string().size(), 14u);
    EXPECT_EQ(video.extension(), c.extension);
    // Not a terminal: one plain line per report, the last with every frame.
    EXPECT_NE(run.Err.find("frames " + std::to_string(c.frames) + "  time 00:00:"), std::string::npos) << run.Err;

    const TVideoFacts facts = ReadVideo(video.string());
    EXPECT_EQ(facts.VideoStreams, 1);
    EXPECT_EQ(facts.AudioStreams, c.audio ? 1 : 0);
    EXPECT_EQ(facts.Width, c.width);
    EXPECT_EQ(facts.Height, c.height);
    // Packets are the frames plus any repeats: the window defaults case expects 4 + 1 = 5.
    EXPECT_EQ(facts.VideoPackets, c.frames + c.repeats);
    // The first picture is red: strong red chroma, weak blue.
    EXPECT_GT(facts.CentreV, 200);
    EXPECT_LT(facts.CentreU, 128);
    // Removed so the videos folder holds only the next case's video.
    fs::remove(video);
  }
}

TEST_F(CliTest, WritesToTheHomeFolderByDefault) {
  const std::string home = (Folder / "home").string();
  // The HOME entry comes first in the child's environment, so it wins over the test's own HOME.
  const TChild::TResult run = Run({"--size", "64x48", "--delay", "0", Picture("one.jpg", Qt::red, "JPEG")},
                                  {"HOME=" + home});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const fs::path video = run.Out.substr(0, run.Out.find('\n'));
  EXPECT_EQ(video.parent_path(), fs::path(home) / "qv_pictvideo");
  // One picture with no display time gives a single packet.
  EXPECT_EQ(ReadVideo(video.string()).VideoPackets, 1);
}

TEST_F(CliTest, NeverWritesOverAnEarlierVideo) {
  // Videos named after this second and the next few are there already.
  std::vector<fs::path> earlier;
  const std::time_t now = std::time(nullptr);
  for (int second = 0; second < 4; ++second) {
    earlier.push_back(fs::path(Videos) / (app::OutputStamp(now + second) + ".WMV"));
    // Each file holds a short text that must survive the run unchanged.
    std::ofstream(earlier.back()) << "earlier video";
  }
  const TChild::TResult run = Run({"--output-dir", Videos, "--size", "64x48", Picture("a.jpg", Qt::red, "JPEG")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const fs::path video = run.Out.substr(0, run.Out.find('\n'));
  for (const fs::path& file : earlier) {
    // The new video must carry another name, and each earlier file must keep its text.
    EXPECT_NE(video, file);
    EXPECT_EQ(ReadAll(file), "earlier video");
  }
  // The picture, its repeat (WMV, 2 s) and the closing frame.
  EXPECT_EQ(ReadVideo(video.string()).VideoPackets, 3);
}

// A bad file placed third among four pictures must stop the run with exit status 1, nothing on
// stdout, a single stderr line that starts with the program's message, and no file in the videos
// folder.
TEST_F(CliTest, DamagedPictureFailsWithOneLineAndLeavesNoVideo) {
  std::vector<std::string> pictures = ThreePictures();
  const std::string notAPicture = (Folder / "text.jpg").string();
  std::ofstream(notAPicture) << "not a picture at all";
  const std::string damaged = (Folder / "damaged.jpg").string();
  // Its expected reason is damaged JPEG data, unlike the plain text file, which is refused as not
  // a JPEG.
  std::ofstream(damaged) << "\xFF\xD8\xFF broken";
  // A bitmap name over JPEG content is refused too.
  const std::string mislabelled = (Folder / "mislabelled.bmp").string();
  fs::copy_file(pictures[0], mislabelled);

  // Only the companion's own line reaches stderr: none of the toolkit's
  // reader warnings.
  const struct {
    std::string bad;
    std::string reason;
  } kCases[] = {
      {notAPicture, "it is not a JPEG picture"},
      {damaged, "the JPEG data is damaged ("},
      {mislabelled, "it is not a BMP picture"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bad);
    const TChild::TResult run =
        Run({"--output-dir", Videos, "--size", "64x48", pictures[0], pictures[1], c.bad, pictures[2]});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
    // rfind from position 0 matches only at the start, so this checks that the message begins the
    // output. Whatever follows the reason, such as a damage detail, may vary.
    EXPECT_EQ(run.Err.rfind("fotoreel-cli: Cannot load picture \"" + c.bad + "\": " + c.reason, 0), 0u) << run.Err;
    // The only newline is the last character, so the output is exactly one line.
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
    EXPECT_TRUE(FilesIn(Videos).empty());
  }
}

// Usage errors must exit with status 2, and failures reading inputs or creating the folder with
// status 1. Each prints nothing on stdout and a stderr text that begins "fotoreel-cli: " and
// contains the expected words.
TEST_F(CliTest, BadArgumentsAreRefusedWithAClearText) {
  const std::string picture = Picture("a.jpg", Qt::red, "JPEG");
  // A regular file stands where a folder should be, so the output folder below it cannot be
  // created.
  const std::string blocker = (Folder / "file").string();
  std::ofstream(blocker) << "in the way";
  const struct {
    std::vector<std::string> args;
    int status;
    const char* text;
  } cases[] = {
      {{}, 2, "no pictures given"},
      {{"--size", "64x48"}, 2, "no pictures given"},
      {{"--bogus", picture}, 2, "unknown option --bogus"},
      {{picture, "--size"}, 2, "option --size needs a value"},
      {{"--container", "OGG", picture}, 2, "unknown container \"OGG\" (one of: FLV, MP4, MOV, MKV, WMV, AVI)"},
      {{"--container", "6", picture}, 2, "unknown container \"6\""},
      {{"--size", "640", picture}, 2, "invalid --size \"640\""},
      {{"--size", "64x48 -f null", picture}, 2, "invalid --size \"64x48 -f null\""},
      {{"--size", "0x48", picture}, 2, "invalid --size"},
      {{"--rate", "0", picture}, 2, "invalid --rate \"0\""},
      {{"--rate", "30/0", picture}, 2, "invalid --rate"},
      {{"--quality", "best", picture}, 2, "unknown quality \"best\""},
      {{"--shape", "5:4", picture}, 2, "unknown screen shape \"5:4\""},
      {{"--rotation", "5", picture}, 2, "unknown rotation \"5\""},
      {{"--delay", "soon", picture}, 2, "invalid --delay: \"soon\" is not a valid display time in seconds"},
      {{"--delay", "-1", picture}, 2, "the display time cannot be negative"},
      {{"--delay", "0.02", picture}, 2, "the display time 0.02 s is shorter than one frame at 30/1: at least 0.0334 s"},
      {{"--delay", "4000", picture}, 2, "the display time 4000 s is too long: at most 3600 s per picture in WMV"},
      {{"--size", "100000x100000", picture}, 2, "the frame size 100000x100000 is too large: at most 8191x8191 in WMV"},
      {{"--output-dir", "", picture}, 2, "option --output-dir needs a folder"},
      {{"--output-dir", Videos, (Folder / "missing.jpg").string()}, 1, "cannot read picture"},
      {{"--output-dir", Videos, Folder.string()}, 1, "is a folder"},
      {{"--output-dir", Videos, "--audio", (Folder / "missing.wav").string(), picture}, 1, "cannot read audio file"},
      {{"--output-dir", blocker + "/videos", picture}, 1, "cannot create the output folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
    const TChild::TResult run = Run(c.args);
    EXPECT_EQ(run.Status, c.status);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err.rfind("fotoreel-cli: ", 0), 0u) << run.Err;
    EXPECT_NE(run.Err.find(c.text), std::string::npos) << run.Err;
  }
  // No refused run may leave a video behind.
  EXPECT_TRUE(FilesIn(Videos).empty());

  // Help goes to stdout and exits with 0.
  const TChild::TResult help = Run({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Out.rfind("Usage: fotoreel-cli", 0), 0u);
}

// Two pictures at the longest display time each container takes. The closing frame follows the
// second picture, so it comes at twice the delay: 3600 s in MP4 puts it at 7200 s.
TEST_F(CliTest, LongestDisplayTimesTheContainersCarry) {
  const std::vector<std::string> pictures = {Picture("red.jpg", Qt::red, "JPEG"), Picture("blue.bmp", Qt::blue, "BMP")};
  const struct {
    const char* container;
    const char* delay;
    double lastTime;  // seconds: the last picture's closing frame
  } cases[] = {{"MP4", "3600", 7200}, {"AVI", "2000", 4000}, {"FLV", "100000", 200000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.container);
    std::vector<std::string> args{"--output-dir", Videos, "--size", "64x48", "--container", c.container,
                                  "--delay",      c.delay};
    args.insert(args.end(), pictures.begin(), pictures.end());
    const TChild::TResult run = Run(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const TVideoFacts facts = ReadVideo(run.Out.substr(0, run.Out.find('\n')));
    // Two pictures and the closing frame.
    EXPECT_EQ(facts.VideoPackets, 3);
    EXPECT_NEAR(facts.LastVideoTime, c.lastTime, 0.05);
  }
}

// Three pictures in MKV at 64x48, run with fitting, transitions, motion and fitting to music, then
// with options the program must refuse.
TEST_F(CliTest, SlideshowSettings) {
  WriteTone(Folder / "tone.wav");  // 0.5 s
  const std::string tone = (Folder / "tone.wav").string();
  const std::vector<std::string> pictures = ThreePictures();
  const struct {
    const char* name;
    std::vector<std::string> options;
    int frames;
    double lastTime;  // seconds: c x d
  } cases[] = {
      // Frames at the output rate: 0.6 s at 30 per second, and the closing one.
      {"effects", {"--delay", "0.2", "--fit", "blur", "--transition", "crossfade:0.1", "--motion", "auto"}, 19, 0.6},
      {"one move", {"--delay", "0.2", "--motion", "zoom-in:20"}, 19, 0.6},
      // The pictures share the tone's 0.5 s, one frame each as ever.
      {"fit to music", {"--delay", "7", "--fit", "fit:white", "--audio", tone, "--fit-to-audio"}, 4, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--output-dir", Videos, "--container", "MKV", "--size", "64x48"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), pictures.begin(), pictures.end());
    const TChild::TResult run = Run(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("frames " + std::to_string(c.frames) + "  time 00:00:"), std::string::npos) << run.Err;
    const fs::path video = run.Out.substr(0, run.Out.size() - 1);
    const TVideoFacts facts = ReadVideo(video.string());
    EXPECT_EQ(facts.VideoPackets, c.frames);
    // Checks the span from the first packet to the last. In the effects case, 19 frames at 30 per
    // second cover 18 intervals, 0.6 s; with fitting to music the four frames span the tone's 0.5
    // s.
    EXPECT_NEAR(facts.LastVideoTime - facts.FirstVideoTime, c.lastTime, 0.002);
    EXPECT_GT(facts.CentreV, 160);  // the first picture is red
    fs::remove(video);
  }

  // Each refused option set is followed by one picture and must exit with status 2.
  const struct {
    std::vector<std::string> args;
    const char* text;
  } bad[] = {
      {{"--fit", "squash"}, "invalid --fit: unknown fit mode \"squash\" (one of: stretch, fit, fill, blur)"},
      {{"--fit", "fill:red"}, "invalid --fit: only the fit mode \"fit\" takes a bar colour"},
      {{"--transition", "wipe:0"}, "invalid --transition: invalid transition time \"0\""},
      {{"--motion", "pan:200"}, "invalid --motion: invalid motion strength \"200\""},
      {{"--fit-to-audio"}, "option --fit-to-audio needs a sound track (--audio FILE)"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> args = c.args;
    args.push_back(pictures[0]);
    const TChild::TResult run = Run(args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.text), std::string::npos) << run.Err;
  }
  // The help text must list the slideshow options and some of their value names.
  const TChild::TResult help = Run({"--help"});
  for (const char* flag : {"--fit NAME[:COLOUR]", "--transition NAME[:SECONDS]", "--motion NAME[:PERCENT]",
                           "--fit-to-audio", "fade-through-black", "zoom-out"})
    EXPECT_NE(help.Out.find(flag), std::string::npos) << flag;
}

// Each case must stop the run with status 128 plus the number of the first signal sent (SIGINT 2
// gives 130, SIGTERM 15 gives 143, SIGHUP 1 gives 129). It must also print nothing on stdout,
// write the interruption line on stderr and leave no video.
TEST_F(CliTest, EveryTerminatingSignalStopsTheRunAndLeavesNoVideo) {
  const struct {
    std::vector<int> sent;
    int status;
  } cases[] = {
      {{SIGINT}, 130}, {{SIGTERM}, 143}, {{SIGHUP}, 129},
      // Twice in a row, as an impatient user does: the second one ends the
      // program at once, still without a video and as the first one says.
      {{SIGINT, SIGINT}, 130},
      {{SIGTERM, SIGHUP}, 143},
  };
  const std::string a = Picture("a.jpg", Qt::red, "JPEG"), b = Picture("b.jpg", Qt::blue, "JPEG");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    SCOPED_TRACE(c.sent.size());
    // Paced in real time, a second per picture: still running once the
    // output file has been claimed (the program catches signals by then).
    TChild child(FOTOREEL_CLI, Folder, {"--output-dir", Videos, "--size", "64x48", "--delay", "1", "--realtime", a, b});
    // Waits at most 4 s, in 10 ms steps, for the output file to appear before signalling.
    for (int i = 0; i < 400 && FilesIn(Videos).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int signal : c.sent) {
      child.Signal(signal);
      // The signals are sent 20 ms apart.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // There is no time limit here: a child that outlives the signals stalls the test.
    const TChild::TResult run = child.Wait();
    EXPECT_EQ(run.Status, c.status);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find("fotoreel-cli: interrupted; no video was written"), std::string::npos) << run.Err;
    EXPECT_TRUE(FilesIn(Videos).empty());
  }
}

}  // namespace

namespace {

// Threads the system refuses: as an ordinary user limited to a few
// processes, the companion converts large photos (where the toolkit would
// hand scaling and painting to its thread pool) or fails with one line; it
// never hangs. Needs root, to run the program as another user.
TEST_F(CliTest, FewThreadsAllowedFinishOrFailCleanlyWithoutHanging) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtimes need threads of their own";
#endif
  // The program runs as this user through runuser, by way of a shell that sets the process limit
  // first.
  const std::string user = "nobody";
  const auto asUser = [&](const std::string& command) {
    return std::vector<std::string>{"-u", user, "--", "/bin/sh", "-c", command};
  };
  if (::geteuid() != 0 || !fs::exists("/sbin/runuser"))
    GTEST_SKIP() << "needs root and runuser to run the program as another user";
  // Opened to every user, so the other user can read the photos and reach a copied program.
  fs::permissions(Folder, fs::perms::all);
  // A build inside a folder closed to other users (a home folder) is out of
  // the user's reach: a copy in the test's open folder runs the same way.
  std::string program = FOTOREEL_CLI;
  // As the other user, test -x checks whether the build can run in place; if it cannot, the build
  // is copied into the open folder.
  if (TChild("/sbin/runuser", Folder, asUser("test -x " + program)).Wait().Status != 0) {
    program = (Folder / "fotoreel-cli").string();
    fs::copy_file(FOTOREEL_CLI, program);
  }
  // The other user must be able to write the video here.
  fs::permissions(Videos, fs::perms::all);
  std::vector<std::string> photos;
  for (const char* name : {"a.jpg", "b.jpg"}) {
    // Two 5120x2880 photos in two colours, saved as JPEG.
    QImage photo(5120, 2880, QImage::Format_RGB32);
    photo.fill(photos.empty() ? Qt::darkCyan : Qt::darkYellow);
    photos.push_back((Folder / name).string());
    ASSERT_TRUE(photo.save(QString::fromStdString(photos.back()), "JPEG"));
  }

  const struct {
    int processes;
    const char* options;
  } cases[] = {
      {2, ""}, {3, ""}, {4, ""},
      {3, "--size 640x480 --fit blur --transition crossfade --motion auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processes);
    SCOPED_TRACE(c.options);
    // ulimit -u caps how many processes the user may have, which on Linux counts threads too. exec
    // replaces the shell, so the program runs under that cap. The last case adds the slideshow
    // effects at a smaller size.
    const std::string command = "ulimit -u " + std::to_string(c.processes) + "; exec " + program +
                                " --output-dir " + Videos + " " + c.options + " " + photos[0] + " " + photos[1];
    const TChild child("/sbin/runuser", Folder, asUser(command));
    // A run still going after 60 s is killed and gives no result, which fails the test instead of
    // hanging it.
    const std::optional<TChild::TResult> run = child.WaitAtMost(std::chrono::seconds(60));
    ASSERT_TRUE(run) << "the program hung; " << child.Err();
    // Either the run finishes with exactly one video holding one video stream, or it fails with
    // status 1 and leaves no video.
    if (run->Status == 0) {
      ASSERT_EQ(FilesIn(Videos).size(), 1u);
      EXPECT_EQ(ReadVideo(FilesIn(Videos)[0].string()).VideoStreams, 1);
    } else {
      // Progress lines may come first; the failure is the one last line.
      EXPECT_EQ(run->Status, 1) << run->Err;
      ASSERT_FALSE(run->Err.empty());
      // Searching back from one before the end skips a final newline and finds the one that ends
      // the previous line; npos means the failure is the only line.
      const std::size_t last = run->Err.rfind('\n', run->Err.size() - 2);
      // 14 is the length of "fotoreel-cli: ".
      EXPECT_EQ(run->Err.compare(last == std::string::npos ? 0 : last + 1, 14, "fotoreel-cli: "), 0) << run->Err;
      EXPECT_TRUE(FilesIn(Videos).empty());
    }
    // Emptied so the next case counts only its own video.
    for (const fs::path& video : FilesIn(Videos)) fs::remove(video);
  }
}

}  // namespace
