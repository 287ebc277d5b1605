// What the decoder says about an input: counts, records, programs and the
// information text.
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "probe/FFDecode.h"
#include "probe/InfoTexts.h"
#include "tests/probe/ProbeFixture.h"

namespace probetest {
namespace {

using probe::TFFDecoder;

// Video, audio, video, audio, subtitle: the kinds interleave.
const TMediaSpec kMixed{"matroska",
                        {{AV_CODEC_ID_MPEG4, {{"language", "ger"}}},
                         {AV_CODEC_ID_MP2, {{"language", "eng"}}},
                         {AV_CODEC_ID_MPEG4, {}},
                         {AV_CODEC_ID_AAC, {}},
                         {AV_CODEC_ID_SUBRIP, {{"language", "fre"}}}},
                        {{"title", "Mixed"},
                         {"comment", "interleaved kinds"},
                         {"year", "2021"},
                         {"creation_time", "2021-05-04T03:02:01Z"}},
                        {}};

// The test expects Track 7 parsed from "track", Year 0 since no year tag is given, and Author
// empty even though "artist" is set.
const TMediaSpec kTaggedWav{"wav",
                            {{AV_CODEC_ID_PCM_S16LE, {}}},
                            {{"title", "Tone"}, {"artist", "Someone"}, {"genre", "Test"}, {"track", "7"},
                             {"copyright", "none"}, {"comment", "hi"}, {"album", "Probes"}},
                            {}};

const TMediaSpec kShortMp4{"mp4", {{AV_CODEC_ID_MPEG4, {}}, {AV_CODEC_ID_AAC, {}}}, {}, {}};

// The only case in CountsAndFirstIndexes that expects a program.
const TMediaSpec kTransport{"mpegts", {{AV_CODEC_ID_MPEG4, {}}, {AV_CODEC_ID_MP2, {}}}, {}, {}};

// The film's stream lines as the information text writes them.
const std::string kFilmVideoLine =
    "  Stream #0(ger), 1/1000: Video: mpeg4 (Simple Profile), yuv420p, 64x48 [SAR 1:1 DAR 4:3], 25 tbr, 1k tbn, "
    "25 tbc, start: 0.011000";
// Shared with ProgramsComeFirstThenStreamsOfNoProgram, where it must appear unchanged under the
// program.
const std::string kFilmAudioLine =
    "  Stream #1(eng), 1/1000: Audio: mp2, 44100 Hz, stereo, s16p, 128 kb/s, start: 0.000000";

// Splits on CR LF and tags a last piece that lacks the terminator with "<no CR LF>", so a bare LF
// or a missing end shows as a mismatch. For example, "a\r\nb" gives {"a", "b<no CR LF>"}, and
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// snprintf truncates any output longer than 63 characters.
std::string Printf(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// With nothing loaded, every count and first index is -1. The queries set LastErrMsg and log the
// same text as a warning.
TEST_F(ProbeFixture, FreshDecoderHasNoInput) {
  TFFDecoder d;
  for (std::int32_t value : {d.StreamCount(), d.ProgramCount(), d.AudioStreamCount(), d.VideoStreamCount(),
                             d.SubtitleStreamCount(), d.FirstAudioStreamIndex(), d.FirstVideoStreamIndex(),
                             d.FirstSubtitleStreamIndex()})
    EXPECT_EQ(value, -1);
  EXPECT_EQ(d.FileSize(), -1);
  EXPECT_EQ(d.FileHandle(), nullptr);

  const probe::TFileStreamInfo info = d.FileStreamInfo();
  EXPECT_EQ(info.Duration, -1);
  EXPECT_EQ(info.StartTime, probe::kNoTime);
  EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
  EXPECT_TRUE(Logged(&d, fflog::llWarning, "file not loaded."));

  EXPECT_EQ(d.FileInfoText(), "");
  EXPECT_EQ(d.FileName(), "");
  EXPECT_FALSE(d.IsAudioStream(0));
  EXPECT_EQ(d.FirstVideoStreamInfo().Width, -1);
  EXPECT_EQ(d.GetProgrames(0).id, -1);
  // Later queries leave the same message in place.
  EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
}

// First indexes count positions across all stream kinds. For example, the subtitle is kMixed's
// fifth stream, so its index is 4; a kind that is absent gives -1.
TEST_F(ProbeFixture, CountsAndFirstIndexes) {
  const struct {
    const char* Name;
    const TMediaSpec& Spec;
    const char* FormatName;
    int Streams, Programs, Video, Audio, Subtitle, FirstVideo, FirstAudio, FirstSubtitle;
  } cases[] = {
      {"mixed.mkv", kMixed, "matroska,webm", 5, 0, 2, 2, 1, 0, 1, 4},
      {"short.mp4", kShortMp4, "mov,mp4,m4a,3gp,3g2,mj2", 2, 0, 1, 1, 0, 0, 1, -1},
      {"tagged.wav", kTaggedWav, "wav", 1, 0, 0, 1, 0, -1, 0, -1},
      {"transport.ts", kTransport, "mpegts", 2, 1, 1, 1, 0, 0, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Write(c.Name, c.Spec);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(path)) << d.LastErrMsg();
    EXPECT_EQ(d.FileName(), path);
    EXPECT_EQ(d.FormatName(), c.FormatName);
    EXPECT_EQ(d.FileSize(), static_cast<std::int64_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(d.StreamCount(), c.Streams);
    EXPECT_EQ(d.ProgramCount(), c.Programs);
    EXPECT_EQ(d.VideoStreamCount(), c.Video);
    EXPECT_EQ(d.AudioStreamCount(), c.Audio);
    EXPECT_EQ(d.SubtitleStreamCount(), c.Subtitle);
    EXPECT_EQ(d.FirstVideoStreamIndex(), c.FirstVideo);
    EXPECT_EQ(d.FirstAudioStreamIndex(), c.FirstAudio);
    EXPECT_EQ(d.FirstSubtitleStreamIndex(), c.FirstSubtitle);
    // After closing, counts and size return to their unloaded -1.
    d.CloseFile();
    EXPECT_EQ(d.StreamCount(), -1);
    EXPECT_EQ(d.FileSize(), -1);
  }
}

TEST_F(ProbeFixture, StreamRecords) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Write("mixed.mkv", kMixed)));

  const probe::TVideoStreamInfo v = d.FirstVideoStreamInfo();
  EXPECT_EQ(v.Language, "ger");
  EXPECT_EQ(v.CodecName, "mpeg4(MPEG-4 part 2)");
  EXPECT_EQ(v.Width, 64);
  EXPECT_EQ(v.Height, 48);
  EXPECT_NEAR(v.AspectRatio, 4.0 / 3.0, 1e-5);
  EXPECT_EQ(v.PixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(v.FrameRate.num, 25);
  EXPECT_EQ(v.FrameRate.den, 1);
  ASSERT_NE(v.StartTime, probe::kNoTime);
  // With a 1/1000 time base, one tick is 1000 µs. For example, a start of 11 becomes 11000.
  EXPECT_EQ(v.StartTimeScaled, v.StartTime * 1000);  // the track's time base is 1/1000
  EXPECT_EQ(v.Duration, probe::kNoTime);  // this container keeps durations in tags
  // A Duration that holds the no-time marker scales to -1 rather than being converted.
  EXPECT_EQ(v.DurationScaled, -1);

  const probe::TAudioStreamInfo mp2 = d.FirstAudioStreamInfo();
  EXPECT_EQ(mp2.Language, "eng");
  EXPECT_EQ(mp2.CodecName, "mp2(MP2 (MPEG audio layer 2))");
  EXPECT_EQ(mp2.Channels, 2);
  EXPECT_EQ(mp2.SampleRate, 44100);
  EXPECT_EQ(mp2.SampleFormat, AV_SAMPLE_FMT_S16P);
  EXPECT_EQ(mp2.BitRate, 128000);

  // The argument is a stream index, not an audio index. Index 3 is the aac entry of kMixed.
  const probe::TAudioStreamInfo aac = d.GetAudioStreamInfos(3);
  EXPECT_EQ(aac.CodecName, "aac(AAC (Advanced Audio Coding))");
  EXPECT_EQ(aac.Language, "");

  const probe::TSubtitleStreamInfo sub = d.FirstSubtitleStreamInfo();
  EXPECT_EQ(sub.Language, "fre");
  EXPECT_EQ(sub.CodecName, "srt(SubRip subtitle)");

  const probe::TFileStreamInfo f = d.FileStreamInfo();
  EXPECT_EQ(f.Title, "Mixed");
  EXPECT_EQ(f.Comment, "interleaved kinds");  // stored as "COMMENT"
  EXPECT_EQ(f.Year, 2021);
  EXPECT_EQ(f.Track, 0);
  // The creation_time tag comes back as microseconds since the epoch, so a whole-second time ends
  // in six zeros.
  EXPECT_EQ(f.TimeStamp, INT64_C(1620097321000000));
  EXPECT_EQ(f.StartTime, 0);
  EXPECT_EQ(f.Duration, d.FileHandle()->duration);
  // AV_TIME_BASE units: more than 0.3 s, set against the 0.4 s tone.
  EXPECT_GT(f.Duration, 300000);
  EXPECT_GT(f.BitRate, 0);
}

TEST_F(ProbeFixture, RecordsOfTaggedWave) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Write("tagged.wav", kTaggedWav)));
  const probe::TFileStreamInfo f = d.FileStreamInfo();
  EXPECT_EQ(f.Title, "Tone");
  EXPECT_EQ(f.Genre, "Test");
  EXPECT_EQ(f.Copyright, "none");
  EXPECT_EQ(f.Comment, "hi");
  EXPECT_EQ(f.Album, "Probes");
  EXPECT_EQ(f.Track, 7);
  EXPECT_EQ(f.Year, 0);
  EXPECT_EQ(f.Author, "");
  // The WAV input reports no start time, and its duration is expected within 20 ms of the tone's
  // 400000 µs.
  EXPECT_EQ(f.StartTime, probe::kNoTime);
  EXPECT_NEAR(static_cast<double>(f.Duration), 400000, 20000);

  // No start time: the marker stays, its scaled value is -1.
  const probe::TAudioStreamInfo a = d.FirstAudioStreamInfo();
  EXPECT_EQ(a.StartTime, probe::kNoTime);
  EXPECT_EQ(a.StartTimeScaled, -1);
  // Converts 1/44100 ticks to microseconds. For example, 17640 ticks is 400000 µs.
  EXPECT_EQ(a.DurationScaled, ff::av_rescale_q(a.Duration, AVRational{1, 44100}, AVRational{1, 1000000}));
  EXPECT_EQ(a.CodecName, "pcm_s16le(PCM signed 16-bit little-endian)");
  // 44100 Hz × 2 channels × 16 bits.
  EXPECT_EQ(a.BitRate, 1411200);
}

TEST_F(ProbeFixture, IndexRules) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Write("mixed.mkv", kMixed)));

  // Asking about a stream of the wrong kind returns a record of -1 and empty values, sets
  // LastErrMsg, and logs it at error level.
  const probe::TVideoStreamInfo notVideo = d.GetVideoStreamInfos(1);
  EXPECT_EQ(d.LastErrMsg(), "stream #1 is not video stream.");
  EXPECT_TRUE(Logged(&d, fflog::llError, "stream #1 is not video stream."));
  EXPECT_EQ(notVideo.Width, -1);
  EXPECT_EQ(notVideo.AspectRatio, -1.0f);
  EXPECT_EQ(notVideo.FrameRate.num, -1);
  EXPECT_EQ(notVideo.FrameRate.den, -1);
  EXPECT_EQ(notVideo.CodecName, "");

  // A negative index gives the same record as FirstAudioStreamInfo: stream 1, language eng.
  EXPECT_EQ(d.GetAudioStreamInfos(-5).CodecName, d.FirstAudioStreamInfo().CodecName);
  EXPECT_EQ(d.GetAudioStreamInfos(-5).Language, "eng");

  const struct {
    const char* Query;
    std::function<bool()> Run;
    const char* Error;
  } cases[] = {
      {"audio #9", [&] { return d.GetAudioStreamInfos(9).SampleRate == -1; }, "stream index #9 is invalid."},
      {"audio #0", [&] { return d.GetAudioStreamInfos(0).Channels == -1; }, "stream #0 is not audio stream."},
      {"subtitle #2", [&] { return d.GetSubtitleStreamInfos(2).CodecName.empty(); }, "stream #2 is not subtitle stream."},
      {"program #0", [&] { return d.GetProgrames(0).discard == AVDISCARD_NONE; }, "no program found."},
      {"is audio #5", [&] { return !d.IsAudioStream(5); }, "stream index #5 is invalid."},
      {"is video #-1", [&] { return !d.IsVideoStream(-1); }, "stream index #-1 is invalid."},
  };
  // Each lambda returns true when its query gave the empty result. The message is checked right
  // after each one, so each case must set its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Query);
    EXPECT_TRUE(c.Run());
    EXPECT_EQ(d.LastErrMsg(), c.Error);
    EXPECT_TRUE(Logged(&d, fflog::llError, c.Error));
  }

  EXPECT_TRUE(d.IsVideoStream(2));
  EXPECT_FALSE(d.IsAudioStream(2));
  EXPECT_TRUE(d.IsAudioStream(3));
  EXPECT_TRUE(d.IsSubtitleStream(4));

  // The WAV file has no video or subtitles, so the First queries return empty records with a "no …
  // stream." message.
  TFFDecoder wav;
  ASSERT_TRUE(wav.LoadFile(Write("tagged.wav", kTaggedWav)));
  EXPECT_EQ(wav.FirstVideoStreamInfo().Height, -1);
  EXPECT_EQ(wav.LastErrMsg(), "no video stream.");
  EXPECT_EQ(wav.FirstSubtitleStreamInfo().Language, "");
  EXPECT_EQ(wav.LastErrMsg(), "no subtitle stream.");
}

TEST_F(ProbeFixture, FileInfoTextOfFilm) {
  const std::string path = Write("film.mkv", kFilm);
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(path));
  const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  ASSERT_GT(size, 1024);
  // These bounds keep the File Size line in the KB form. NumberTexts shows that 1025 to 1048576
  // bytes print as KB; for example, 5120 bytes gives "5.00 KB".
  ASSERT_LE(size, 1048576);
  const std::vector<std::string> expected = {
      "File Name: " + path,
      "Format Name: matroska,webm",
      "Format Long Name: Matroska / WebM",
      "File Size: " + Printf("%.2f KB", size / 1024.0),
      "Metadata:",
      "  title           : Probe Film",
      "  encoder         : Lavf",
      "  COMMENT         : two lines",
      "  YEAR            : 2021",
      "Duration: 00:00:00.418, start: 0.000000, bitrate: " + std::to_string(d.FileHandle()->bit_rate / 1000) +
          " kb/s",
      "Chapter #0: start 0.000000, end 0.200000",
      "  Metadata:",
      "    title           : Opening",
      kFilmVideoLine,
      "  Metadata:",
      "    title           : Picture",
      "    DURATION        : 00:00:00.371000000",
      kFilmAudioLine,
      "  Metadata:",
      "    DURATION        : 00:00:00.418000000",
  };
  // Every line, the last included, must end with CR LF; otherwise Lines marks the last entry and
  // it mismatches.
  const std::vector<std::string> actual = Lines(d.FileInfoText());
  // Comparing sizes first keeps the indexed loop in range.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "line " << i;
}

struct TInputCloser {
  // avformat_close_input takes a pointer to a pointer, so the local copy is passed.
  void operator()(AVFormatContext* ic) const { ff::avformat_close_input(&ic); }
};
using TInputPtr = std::unique_ptr<AVFormatContext, TInputCloser>;

// The input is built by hand so a program can be added after probing. The expected text lists each
// program with its streams, then "No Program" with the streams outside any program.
TEST_F(ProbeFixture, ProgramsComeFirstThenStreamsOfNoProgram) {
  const std::string path = Write("film.mkv", kFilm);
  AVFormatContext* ic = nullptr;
  ASSERT_GE(ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr), 0);
  TInputPtr input(ic);
  ASSERT_GE(ff::avformat_find_stream_info(ic, nullptr), 0);
  // One program holding only the audio stream, whose only tag is its language.
  AVProgram* program = ff::av_new_program(ic, 7);
  ASSERT_NE(program, nullptr);
  ff::av_dict_set(&program->metadata, "name", "Main", 0);
  ff::av_program_add_stream_index(ic, 7, 1);
  // Replacing the tags with only the language removes the metadata block that follows the audio
  // line in the film test.
  ff::av_dict_free(&ic->streams[1]->metadata);
  ff::av_dict_set(&ic->streams[1]->metadata, "language", "eng", 0);

  TFFDecoder d;
  d.SetFileHandle(ic);
  EXPECT_EQ(d.ProgramCount(), 1);
  const probe::TAVProgram p = d.GetProgrames(0);
  EXPECT_EQ(p.id, 7);
  ASSERT_EQ(p.nb_stream_indexes, 1u);
  EXPECT_EQ(p.stream_index[0], 1u);
  // There is one program, so index 1 is out of range.
  EXPECT_EQ(d.GetProgrames(1).id, -1);
  EXPECT_EQ(d.LastErrMsg(), "program index #1 is invalid.");

  const std::vector<std::string> lines = Lines(d.FileInfoText());
  const std::vector<std::string> tail = {
      "Program 7 Main",   "  Metadata:", "    name            : Main",     kFilmAudioLine, "No Program",
      kFilmVideoLine,     "  Metadata:", "    title           : Picture", "    DURATION        : 00:00:00.371000000"};
  ASSERT_GE(lines.size(), tail.size());
  // Only the last lines are compared, since the header lines vary with the file.
  const std::vector<std::string> actualTail(lines.end() - tail.size(), lines.end());
  EXPECT_EQ(actualTail, tail);
}

// Reads a file through the application's own I/O context, which cannot
// seek and so cannot tell the size.
int ReadFromFile(void* opaque, uint8_t* buf, int size) {
  const std::size_t n = std::fread(buf, 1, size, static_cast<std::FILE*>(opaque));
  // A zero read, whether from end of file or an error, becomes AVERROR_EOF, so the reader never
  // returns 0.
  return n > 0 ? static_cast<int>(n) : AVERROR_EOF;
}

// Both cases read the same file through the same non-seeking I/O context and differ only in URL.
// The reported size follows the URL: the on-disk size for a real path, 0 otherwise.
TEST_F(ProbeFixture, SizeOfAnInputThatCannotTellIt) {
  const std::string path = Write("film.mkv", kFilm);
  const std::int64_t onDisk = static_cast<std::int64_t>(std::filesystem::file_size(path));
  const struct {
    std::string Url;
    std::int64_t Size;
  } cases[] = {{path, onDisk}, {"from the application", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    ASSERT_TRUE(file);
    auto* buffer = static_cast<unsigned char*>(ff::av_malloc(4096));
    // Write flag 0 with no write or seek callback, so the library can only read forward.
    AVIOContext* pb = ff::avio_alloc_context(buffer, 4096, 0, file.get(), ReadFromFile, nullptr, nullptr);
    ASSERT_NE(pb, nullptr);
    AVFormatContext* ic = ff::avformat_alloc_context();
    // A pb set before opening is used instead of opening the URL. The library leaves a caller's
    // context open, so it is freed by hand below.
    ic->pb = pb;
    ASSERT_GE(ff::avformat_open_input(&ic, c.Url.c_str(), nullptr, nullptr), 0);
    {
      TFFDecoder d;
      d.SetFileHandle(ic);
      EXPECT_EQ(d.FileSize(), c.Size);
      // The size must appear as a whole line, bounded by CR LF on both sides.
      EXPECT_NE(d.FileInfoText().find("\r\nFile Size: " + probe::ByteSizeText(c.Size) + "\r\n"), std::string::npos);
    }
    ff::avformat_close_input(&ic);
    // Freed through pb->buffer, since the library may have swapped the buffer that was passed in.
    ff::av_freep(&pb->buffer);
    ff::avio_context_free(&pb);
  }
}

// Sizes switch unit only above a full unit: 1024 stays in bytes, while 1025 becomes 1.00 KB. Rates
// print whole numbers without decimals and others to two places, using "k" for exact thousands
// (90000 gives 90k, 12800 stays). Start times use six decimals, and kNoTime prints as empty.
TEST(InfoTexts, NumberTexts) {
  const struct {
    std::int64_t Size;
    const char* Text;
  } sizes[] = {{1024, "1024 Byte"},         {1025, "1.00 KB"}, {1048576, "1024.00 KB"}, {1048577, "1.00 MB"},
               {1073741825, "1.00 GB"},     {0, "0 Byte"},     {-38, "-38 Byte"}};
  for (const auto& c : sizes) EXPECT_EQ(probe::ByteSizeText(c.Size), c.Text) << c.Size;

  const struct {
    double Rate;
    const char* Unit;
    const char* Text;
  } rates[] = {{25, "fps", ", 25 fps"},       {30000.0 / 1001, "fps", ", 29.97 fps"}, {90000, "tbn", ", 90k tbn"},
               {50, "tbc", ", 50 tbc"},       {1000, "tbn", ", 1k tbn"},              {12800, "tbn", ", 12800 tbn"},
               {27.777, "fps", ", 27.78 fps"}};
  for (const auto& c : rates) EXPECT_EQ(probe::RateText(c.Rate, c.Unit), c.Text) << c.Rate;

  const struct {
    std::int64_t Us;
    const char* Text;
  } starts[] = {{1500000, "1.500000"}, {0, "0.000000"}, {probe::kNoTime, ""}, {-2500000, "-2.500000"}};
  for (const auto& c : starts) EXPECT_EQ(probe::StartText(c.Us), c.Text) << c.Us;
}

}  // namespace
}  // namespace probetest
