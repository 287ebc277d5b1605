// The decoding side's state: stream choice, codecs, the guard, packet
// reading and the end of the stream.
#include <cinttypes>
#include <cstring>
#include <stdexcept>

#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "probe/FFDecode.h"
#include "platform/TextFormat.h"
#include "util/FFUtils.h"

namespace probe {

using platform::Format;

TFFDecoder::TFFDecoder() = default;

TFFDecoder::~TFFDecoder() {
  // The base destructor would only reach its own CloseFile.
  CloseFile();
}

// Frees both codec contexts, the shared frame and the packet only while ff::avcodec_free_context
// is bound; otherwise it just drops the pointers. Both stream indexes become -1 either way, so the
// next OpenCodec opens anew.
void TFFDecoder::ReleaseCodecs() {
  // Objects of libraries that are gone can only be forgotten.
  const bool bound = ff::avcodec_free_context != nullptr;
  for (ffbind::TCodecContext* codec : {&FCodec, &FAudioCodec})
    if (bound) codec->reset(); else (void)codec->release();
  if (bound) {
    FFrame.reset();
    FPacket.reset();
  } else {
    (void)FFrame.release();
    (void)FPacket.release();
  }
  FCodecStream = FAudioCodecStream = -1;
}

// Runs whenever the wanted channel count or rate, the audio stream or the input changes, so a
// resampler set up for the old format is never kept.
void TFFDecoder::FreeResampler() {
  if (ff::swr_free) FAudioSwrCtx.reset(); else (void)FAudioSwrCtx.release();
}

// ReleaseCodecs runs before the base CloseFile closes the demuxer context whose streams the codecs
// were opened for. ResetPicture still copies the current picture's stamp into FLastPTS, which the
// next step clears.
void TFFDecoder::CloseFile() {
  ResetPicture();
  ResetAudio();
  FLastPTS = kNoTime;
  FSeekIndex = FDesireVideoIndex = FDesireAudioIndex = -1;
  FFrameRate = AVRational{0, 0};
  FEOF = FEOFpkt = false;
  FReadError = 0;
  // Neither -1 nor AV_SAMPLE_FMT_NONE is the format of any decoded block, so no stored resample
  // format matches one.
  FResampleChannels = FResampleSampleRate = -1;
  FResampleSampleFormat = AV_SAMPLE_FMT_NONE;
  FAudioChannelLayout = 0;
  FreeResampler();
  FDeinterlacer.Reset();
  FSentPTS = kNoTime;
  ReleaseCodecs();
  TCustomDecoder::CloseFile();
}

// The picture's stamp moves to FLastPTS only when it has one. For example, a picture at 40000
// leaves FLastPTS at 40000 and an empty FFrameInfo that still points at the same buffer and size.
void TFFDecoder::ResetPicture() {
  if (FFrameInfo.PTS != kNoTime) FLastPTS = FFrameInfo.PTS;
  const TFrameInfo empty;
  std::uint8_t* buffer = FFrameInfo.Buffer;
  const std::int32_t size = FFrameInfo.Size;
  FFrameInfo = empty;
  // The picture copy keeps its memory for the next picture.
  FFrameInfo.Buffer = buffer;
  FFrameInfo.Size = size;
}

void TFFDecoder::ResetAudio() {
  FWaveInfo = TWaveInfo{};
  FRemainsAudioSize = 0;
}

// Setting the current value keeps the resampler; any other value frees it.
// SetDesireAudioSampleRate below follows the same rule.
void TFFDecoder::SetDesireAudioChannels(int channels) {
  if (channels == FDesireAudioChannels) return;
  FDesireAudioChannels = channels;
  FreeResampler();
}

void TFFDecoder::SetDesireAudioSampleRate(int rate) {
  if (rate == FDesireAudioSampleRate) return;
  FDesireAudioSampleRate = rate;
  FreeResampler();
}

std::int64_t TFFDecoder::Position() {
  if (!FileHandle() || !FileHandle()->pb) {
    Report(fflog::llWarning, "cannot get position");
    return -1;
  }
  return ff::avio_tell(FileHandle()->pb);
}

// No input gives a reported false. A borrowed context throws instead of returning false, so a
// decoding or seeking caller cannot carry on past it.
bool TFFDecoder::CheckDecodable() {
  if (!FileHandle()) {
    Report(fflog::llWarning, "file not loaded.");
    return false;
  }
  if (!OwnsHandle()) {
    // Reading packets would take them from whoever owns the context.
    const char* const text = "file cannot be seeked, handle is readonly.";
    Report(fflog::llWarning, text);
    throw std::runtime_error(text);
  }
  return true;
}

bool TFFDecoder::IsImage2() {
  const AVInputFormat* format = FileHandle() ? FileHandle()->iformat : nullptr;
  return format && std::strcmp(format->name, "image2") == 0;
}

// A negative index takes the stream chosen before, else the first of the kind, without a type
// check. A given index must be below StreamCount and of the requested type. Example: with video at
// 0 and audio at 1, ResolveStream(1, AVMEDIA_TYPE_VIDEO, -1, i) reports "stream #1 is not video
// stream.".
bool TFFDecoder::ResolveStream(int streamIndex, AVMediaType type, int chosen, int& index) {
  const bool video = type == AVMEDIA_TYPE_VIDEO;
  index = streamIndex;
  if (index < 0) {
    index = chosen >= 0 ? chosen : (video ? FirstVideoStreamIndex() : FirstAudioStreamIndex());
    if (index < 0) {
      Report(fflog::llError, video ? "no video stream." : "no audio stream.");
      return false;
    }
    return true;
  }
  if (index >= StreamCount()) {
    Report(fflog::llError, Format("stream index #%d is invalid.", index));
    return false;
  }
  if (FileHandle()->streams[index]->codecpar->codec_type != type) {
    Report(fflog::llError, Format(video ? "stream #%d is not video stream." : "stream #%d is not audio stream.", index));
    return false;
  }
  return true;
}

// An open context on the same stream is kept. Any other request drops it first, so after a failure
// the codec is empty and codecStream is -1. Video with zero width or height is refused before
// anything is allocated. The frame and packet are shared by video and audio and are made only
// once.
bool TFFDecoder::OpenCodec(ffbind::TCodecContext& codec, int& codecStream, int index) {
  if (codec && codecStream == index) return true;
  codec.reset();
  codecStream = -1;
  const AVStream* st = FileHandle()->streams[index];
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO && (par->width == 0 || par->height == 0)) {
    Report(fflog::llError, "frame size of codec is invalid.");
    return false;
  }
  const AVCodec* decoder = ff::avcodec_find_decoder(par->codec_id);
  if (!decoder) {
    Report(fflog::llError, Format("Unsupported codec (id=%d) for input file stream #%d", par->codec_id, index));
    return false;
  }
  ffbind::TCodecContext context(ff::avcodec_alloc_context3(decoder));
  if (!context || ff::avcodec_parameters_to_context(context.get(), par) < 0 ||
      (context->pkt_timebase = st->time_base, ff::avcodec_open2(context.get(), decoder, nullptr) < 0)) {
    Report(fflog::llError, Format("Error while opening codec for input file stream #%d", index));
    return false;
  }
  codec = std::move(context);
  codecStream = index;
  if (!FFrame) FFrame.reset(ff::av_frame_alloc());
  if (!FPacket) FPacket.reset(ff::av_packet_alloc());
  // Either allocation failing throws, while the codec stays open and recorded for its stream.
  if (!FFrame || !FPacket) throw std::bad_alloc();
  return true;
}

// A different stream starts over: the last picture, its stamp, the deinterlacer graph and the
// frame rate belong to the old stream. FSeekIndex follows whichever kind was last switched to.
bool TFFDecoder::PrepareVideo(int streamIndex) {
  if (!CheckDecodable()) return false;
  int index;
  if (!ResolveStream(streamIndex, AVMEDIA_TYPE_VIDEO, FDesireVideoIndex, index)) return false;
  if (index != FDesireVideoIndex) {
    ResetPicture();
    FLastPTS = kNoTime;
    FDeinterlacer.Reset();
    FFrameRate = AVRational{0, 0};
    FDesireVideoIndex = index;
    FSeekIndex = index;
  }
  if (!OpenCodec(FCodec, FCodecStream, index)) return false;
  // The rate needs the decoder's ticks per frame, known once it is open.
  if (!FFrameRate.den) FFrameRate = ChooseFrameRate(index);
  return true;
}

AVRational TFFDecoder::ChooseFrameRate(int index) {
  const AVStream* st = FileHandle()->streams[index];
  if (st->avg_frame_rate.num && st->avg_frame_rate.den) return st->avg_frame_rate;
  const AVRational real = st->r_frame_rate;
  const AVRational codec = ff::av_stream_get_codec_timebase(st);
  // The codec counts ticks, several per frame for field-coded formats, so
  // its rate agrees with the container's when divided by them; the frame
  // rate is then the container's either way (the codec's undivided rate
  // would be twice too fast for such formats).
  const std::int64_t ticks = std::max(1, FCodec->ticks_per_frame);
  // Example: for a 25 fps field-coded stream, real is 25/1, the codec time base is 1/50 and ticks
  // is 2. Then 1 == 1 and 50 == 2*25, so they agree and nothing is logged. A codec base of 1/30
  // with ticks 1 is logged as 30.00 -> 25.00, and 25/1 is still returned.
  const bool agree = codec.num == real.den && codec.den == ticks * real.num;
  if (codec.num > 0 && codec.den > 0 && !agree)
    fflog::GetLogger()->Log(
        this, fflog::llInfo,
        "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)", index,
        static_cast<double>(codec.den) / codec.num, codec.den, codec.num, real.den ? av_q2d(real) : 0.0, real.num,
        real.den);
  return real;
}

bool TFFDecoder::PrepareAudio(int streamIndex) {
  if (!CheckDecodable()) return false;
  int index;
  if (!ResolveStream(streamIndex, AVMEDIA_TYPE_AUDIO, FDesireAudioIndex, index)) return false;
  if (index != FDesireAudioIndex) {
    ResetAudio();
    FreeResampler();
    FDesireAudioIndex = index;
    FSeekIndex = index;
  }
  return OpenCodec(FAudioCodec, FAudioCodecStream, index);
}

// Each read restarts the interrupt callback's clock, so every read is timed on its own. Packets of
// other streams are unreferenced before the next read reuses FPacket. EAGAIN from the non-blocking
// input is not an end; any other negative code is kept for ReportEnd.
int TFFDecoder::ReadPacket(int index) {
  for (;;) {
    RestartReadClock();
    const int ret = ff::av_read_frame(FileHandle(), FPacket.get());
    if (ret == AVERROR(EAGAIN)) {
      Report(fflog::llInfo, "no data, please try again.");
      return -1;
    }
    if (ret < 0) {
      FReadError = ret;
      FEOFpkt = true;
      return 0;
    }
    // The matching packet stays referenced in FPacket for the caller.
    if (FPacket->stream_index == index) return 1;
    ff::av_packet_unref(FPacket.get());
  }
}

// Always false. FEOF is set only for EPIPE, AVERROR_EOF or an I/O context that reached its end;
// any other read error is logged with its code and leaves FEOF false.
bool TFFDecoder::ReportEnd() {
  const AVIOContext* pb = FileHandle()->pb;
  if (FReadError != AVERROR(EPIPE) && FReadError != AVERROR_EOF && !(pb && pb->eof_reached)) {
    Report(fflog::llInfo, Format("unknown error #%d.", FReadError));
    return false;
  }
  Report(fflog::llInfo, "stream eof reached.");
  FEOF = true;
  return false;
}

// Example: with time base 1/90000 and start_time 9000, ts 99000 becomes 90000 ticks, then 1000000
// microseconds (logged as 1.000).
std::int64_t TFFDecoder::StreamTime(std::int64_t ts, int index) {
  if (ts == kNoTime) return kNoTime;
  const AVStream* st = FileHandle()->streams[index];
  if (st->start_time != kNoTime) ts -= st->start_time;
  ts = ff::av_rescale_q(ts, st->time_base, AVRational{1, 1000000});
  fflog::GetLogger()->Log(this, fflog::llDebug, "decode PTS: %0.3f", ts / 1000000.0);
  return ts;
}

std::int64_t TFFDecoder::FrameDurationUs() const { return ffutil::FrameDuration(FFrameRate); }

}  // namespace probe
