// Input decoding: packets into decoders, pictures through the filter
// graphs to the video output, samples to the audio output.
#include <algorithm>

#include "engine/FFmpeg.h"
#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVFilterStubs.h"
#include "ffbind/AVUtilStubs.h"

namespace engine {
namespace {

// Sends the packet when asked (nullptr flushes), then takes one frame.
// 0 with got_output false when the decoder has nothing more for now.
int ReceiveDecoded(AVCodecContext* dec, const AVPacket* pkt, bool send, AVFrame* frame, bool& got_output) {
  // Sending happens only on the first pass of decode_packet's loop; later passes only drain frames
  // already inside the decoder. A null pkt sent here flushes the decoder.
  if (send) {
    const int ret = ff::avcodec_send_packet(dec, pkt);
    // AVERROR_EOF from sending means the decoder was already flushed. It is passed over so that
    // frames still held can be received below.
    if (ret < 0 && ret != AVERROR_EOF) return ret;
  }
  const int ret = ff::avcodec_receive_frame(dec, frame);
  // EAGAIN (the decoder wants more input) and EOF (the decoder is fully drained) both mean "no
  // frame here", not failure. got_output stays false, which ends the caller's loop.
  if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
  if (ret < 0) return ret;
  got_output = true;
  return 0;
}

}  // namespace

// Decodes one packet, or flushes when pkt is null, then passes the packet to each stream-copied
// output whose window covers it. ist->pts and ist->next_pts are kept in AV_TIME_BASE microseconds
// throughout.
int TCustomFFmpeg::decode_packet(TInputStream* ist, const AVPacket* pkt) {
  // open_input_decoder leaves next_pts unset and pts at a start value, which can be negative to
  // allow for B-frame delay. The first packet starts the clock from that value.
  if (ist->next_pts == AV_NOPTS_VALUE) ist->next_pts = ist->pts;
  std::int64_t pkt_pts = AV_NOPTS_VALUE, pkt_dts = AV_NOPTS_VALUE;
  const AVRational tb = ist->st->time_base;
  const AVMediaType type = ist->st->codecpar->codec_type;
  TPacket work;
  if (pkt) {
    // A reference is taken because decode_video rewrites pts and dts on the packet it gets; the
    // caller's packet stays as it was. work releases the reference on return.
    work.reset(ff::av_packet_alloc());
    if (!work || ff::av_packet_ref(work.get(), pkt) < 0) return AVERROR(ENOMEM);
    if (pkt->dts != AV_NOPTS_VALUE) {
      // Example: dts 90000 in a 1/90000 time base rescales to 1000000 µs.
      pkt_dts = ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
      // Audio and undecoded streams take the packet's dts as their clock. Decoded video takes its
      // clock from the decoded frames instead, in decode_video.
      if (type != AVMEDIA_TYPE_VIDEO || !ist->decoding_needed) ist->pts = ist->next_pts = pkt_dts;
    }
    if (pkt->pts != AV_NOPTS_VALUE) pkt_pts = ff::av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q);
  } else {
    // A null packet marks the stream as flushed.
    ist->decoder_flushed = 1;
  }

  // The packet goes in once; frames come out while the decoder has any.
  bool send = true;
  bool got_output = true;
  // The first pass sends the packet, and each further pass runs only if the previous one produced
  // a frame. Streams that are not decoded skip the loop entirely.
  while (ist->decoding_needed && got_output) {
    // Each frame starts where the previous frame's clock ended.
    ist->pts = ist->next_pts;
    got_output = false;
    int ret = 0;
    AVPacket* in = send ? work.get() : nullptr;
    switch (type) {
      case AVMEDIA_TYPE_AUDIO: ret = decode_audio(ist, in, send, got_output); break;
      case AVMEDIA_TYPE_VIDEO: ret = decode_video(ist, in, send, pkt_pts, pkt_dts, got_output); break;
      // Subtitle decoders hold nothing back: one packet, at most one subtitle.
      case AVMEDIA_TYPE_SUBTITLE:
        // Only the sending pass hands a subtitle packet over. Forcing got_output false makes the
        // loop run once.
        if (in) ret = decode_subtitles(ist, in, got_output);
        got_output = false;
        break;
      // Any other media type that needs decoding fails with -1.
      default: ret = -1; break;
    }
    if (ret < 0) return ret;
    send = false;
  }

  // Without decoding, the clock moves by one frame estimated from the stream parameters. Example:
  // an audio frame_size of 1024 at 48000 Hz adds 1000000*1024/48000 = 21333 µs.
  if (!ist->decoding_needed) {
    pace_input(ist);
    ist->pts = ist->next_pts;
    const AVCodecParameters* par = ist->st->codecpar;
    if (type == AVMEDIA_TYPE_AUDIO && par->sample_rate) {
      ist->next_pts += static_cast<std::int64_t>(AV_TIME_BASE) * par->frame_size / par->sample_rate;
    } else if (type == AVMEDIA_TYPE_VIDEO) {
      // Packet duration comes first. Otherwise a 25/1 decoder frame rate gives 1000000*1/25 =
      // 40000 µs.
      if (pkt && pkt->duration) ist->next_pts += ff::av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
      else if (ist->dec->framerate.num)
        ist->next_pts += static_cast<std::int64_t>(AV_TIME_BASE) * ist->dec->framerate.den / ist->dec->framerate.num;
    }
  }

  // A flush (null pkt) copies nothing.
  if (pkt)
    for (auto& ost : Foutput_streams)
      if (!ost->encoding_needed && within_output_window(ist, ost.get())) copy_packet(ist, ost.get(), pkt);
  return 0;
}

// The stream's decoded_frame is allocated once and reused. Unreferencing it drops the previous
// frame's buffers before the decoder fills it again.
int TCustomFFmpeg::decode_audio(TInputStream* ist, AVPacket* pkt, bool send, bool& got_output) {
  if (!ist->decoded_frame) ist->decoded_frame = NewFrame();
  AVFrame* frame = ist->decoded_frame.get();
  ff::av_frame_unref(frame);
  const int ret = ReceiveDecoded(ist->dec.get(), pkt, send, frame, got_output);
  if (ret < 0 || !got_output) return ret;
  // A frame reported as output but holding no samples is fatal.
  if (frame->nb_samples <= 0) FatalError("the decoder \"%s\" return bad result.", ist->dec->codec->name);
  // The decoder may hand out a frame of an earlier packet: its own stamp
  // is where its samples belong.
  if (frame->pts != AV_NOPTS_VALUE)
    ist->pts = ist->next_pts = ff::av_rescale_q(frame->pts, ist->st->time_base, AV_TIME_BASE_Q);
  // next_pts is where the following frame begins if it carries no stamp. Example: 1024 samples at
  // 44100 Hz adds 1000000*1024/44100 = 23219 µs.
  if (frame->sample_rate) ist->next_pts += static_cast<std::int64_t>(AV_TIME_BASE) * frame->nb_samples / frame->sample_rate;
  // The hook sees the samples before volume scaling. A volume of 256 is unity, since AdjustVolume
  // scales by v/256.
  if (FOnAudioHook) call_audio_hook(ist, frame);
  if (Faudio_volume != 256) AdjustVolume(frame);
  pace_input(ist);
  // Every encoded output in its window gets the same frame.
  for (auto& ost : Foutput_streams)
    if (ost->encoding_needed && within_output_window(ist, ost.get()))
      do_audio_out(Foutput_files[ost->file_index].ctx.get(), ost.get(), ist, frame);
  return 0;
}

// pkt_pts and pkt_dts are decode_packet's microsecond stamps. They are passed by reference so this
// call can update them for the passes that follow.
int TCustomFFmpeg::decode_video(TInputStream* ist, AVPacket* pkt, bool send, std::int64_t& pkt_pts,
                                std::int64_t& pkt_dts, bool& got_output) {
  if (!ist->decoded_frame) ist->decoded_frame = NewFrame();
  AVFrame* frame = ist->decoded_frame.get();
  ff::av_frame_unref(frame);
  const AVRational tb = ist->st->time_base;

  // Example: a frame rate of 30000/1001 gives 1000000*1001/30000 = 33366 µs per frame.
  std::int64_t duration = 0;
  if (pkt && pkt->duration) duration = ff::av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
  else if (ist->dec->framerate.num)
    duration = static_cast<std::int64_t>(AV_TIME_BASE) * ist->dec->framerate.den / ist->dec->framerate.num;
  if (pkt) {
    // The stamps go back into the stream time base, the base the decoder reads packet stamps in.
    // This writes to decode_packet's own reference, not the caller's packet.
    pkt->pts = pkt_pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ff::av_rescale_q(pkt_pts, AV_TIME_BASE_Q, tb);
    pkt->dts = pkt_dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ff::av_rescale_q(pkt_dts, AV_TIME_BASE_Q, tb);
  }
  // After the first pass, pts is unknown and dts is predicted one frame further on. When the
  // duration is 0, dts becomes unknown too.
  pkt_pts = AV_NOPTS_VALUE;
  pkt_dts = pkt_dts != AV_NOPTS_VALUE && duration ? pkt_dts + duration : AV_NOPTS_VALUE;

  const int ret = ReceiveDecoded(ist->dec.get(), pkt, send, frame, got_output);
  if (ret < 0 || !got_output) return ret;
  // The source quality is read before the frame goes into the filter graphs.
  const float quality = Fsame_quant ? static_cast<float>(frame->quality) : 0.0f;

  // The decoder's best-effort stamp resets both clocks. next_pts then lies one frame duration
  // beyond pts.
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
    ist->next_pts = ist->pts = ff::av_rescale_q(frame->best_effort_timestamp, tb, AV_TIME_BASE_Q);
  ist->next_pts += duration;

  pre_process_video_frame(ist, frame);

  for (auto& o : Foutput_streams) {
    TOutputStream* ost = o.get();
    if (!ost->input_video_filter || !within_output_window(ist, ost)) continue;
    // A frame with no aspect ratio takes the stream's.
    if (!frame->sample_aspect_ratio.num) frame->sample_aspect_ratio = ist->st->sample_aspect_ratio;
    // The buffer source is built with AV_TIME_BASE_Q in setup_video_filters, so the microsecond
    // clock is the correct pts here.
    frame->pts = ist->pts;
    // KEEP_REF leaves the frame's buffers with this frame, so the same frame can be pushed into
    // several outputs' graphs.
    if (ff::av_buffersrc_add_frame_flags(ost->input_video_filter, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
      FatalError("Failed to inject frame into filter network");
  }

  pace_input(ist);

  // Filtered pictures are drained only after every graph has been fed.
  for (auto& o : Foutput_streams) {
    TOutputStream* ost = o.get();
    if (!ost->encoding_needed || !ost->output_video_filter || !within_output_window(ist, ost)) continue;
    filter_video_output(ist, ost, Fsame_quant ? quality : static_cast<float>(ost->enc_ctx->global_quality));
  }
  return 0;
}

// run_own_filters first moves pictures through the own filter stages, so that the final sink has
// whatever they produced before it is drained.
void TCustomFFmpeg::filter_video_output(TInputStream* ist, TOutputStream* ost, float quality) {
  if (!ost->own_filters.empty()) run_own_filters(ost);
  if (!ist->filtered_frame) ist->filtered_frame = NewFrame();
  AVFrame* filtered = ist->filtered_frame.get();
  // The sink's time base is used to turn filtered stamps back into microseconds.
  const AVRational link_tb = ff::av_buffersink_get_time_base(ost->output_video_filter);
  for (;;) {
    ff::av_frame_unref(filtered);
    const int ret = ff::av_buffersink_get_frame_flags(ost->output_video_filter, filtered, 0);
    // EAGAIN or EOF means the sink has nothing more for now, which ends the drain normally.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      Log(fflog::llWarning, "AV Filter told us it has a frame available but failed to output one");
      break;
    }
    // ist->pts becomes the filtered picture's time, and video_out receives ist together with the
    // picture.
    ist->pts = ff::av_rescale_q(filtered->pts, link_tb, AV_TIME_BASE_Q);
    // The encoder takes the filter's aspect ratio only when no frame aspect ratio was forced for
    // this output.
    if (ost->frame_aspect_ratio == 0 && filtered->sample_aspect_ratio.num)
      ost->enc_ctx->sample_aspect_ratio = filtered->sample_aspect_ratio;
    int frame_size = 0;
    video_out(Foutput_files[ost->file_index].ctx.get(), ost, filtered, frame_size, quality, ist);
    // Statistics are written only when a vstats file name is set and video_out reported a nonzero
    // frame_size.
    if (!Fvstats_filename.empty() && frame_size) log_video_stats(ost, frame_size);
  }
  // This drops the reference left by the last loop pass.
  ff::av_frame_unref(filtered);
}

// Scales every sample by Faudio_volume/256, so 512 doubles the level and 128 halves it. Integer
// formats are clamped to their range.
void TCustomFFmpeg::AdjustVolume(AVFrame* frame) {
  // The decoder may still share these samples.
  if (ff::av_frame_make_writable(frame) < 0) FatalError("Out of memory in do_audio_out()");
  const int v = Faudio_volume;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = ff::av_sample_fmt_is_planar(format);
  // Planar audio has one plane per channel holding nb_samples each; packed audio has one plane
  // holding all channels. Example: stereo with 1024 samples is 2 planes of 1024, or 1 plane of
  // 2048.
  const int planes = planar ? frame->ch_layout.nb_channels : 1;
  const int count = frame->nb_samples * (planar ? 1 : frame->ch_layout.nb_channels);
  // A generic lambda, so one loop serves each sample type.
  auto scale = [&](auto* samples, auto apply) {
    for (int i = 0; i < count; ++i) samples[i] = apply(samples[i]);
  };
  // Planar formats get the same treatment as their packed forms.
  for (int p = 0; p < planes; ++p) {
    std::uint8_t* data = frame->extended_data[p];
    // Planar formats map to their packed type, so one case covers both.
    switch (ff::av_get_packed_sample_fmt(format)) {
      case AV_SAMPLE_FMT_U8:
        scale(data, [v](std::uint8_t s) {
          // Unsigned 8-bit samples centre on 128. Example: s=200, v=512 gives
          // ((72*512+128)>>8)+128 = 272, which is clamped to 255.
          return static_cast<std::uint8_t>(std::clamp((((s - 128) * v + 128) >> 8) + 128, 0, 255));
        });
        break;
      case AV_SAMPLE_FMT_S16:
        scale(reinterpret_cast<std::int16_t*>(data), [v](std::int16_t s) {
          // Example: s=1000, v=128 gives (128000+128)>>8 = 500. The +128 rounds before the shift.
          return static_cast<std::int16_t>(std::clamp((s * v + 128) >> 8, -32768, 32767));
        });
        break;
      case AV_SAMPLE_FMT_S32:
        scale(reinterpret_cast<std::int32_t*>(data), [v](std::int32_t s) {
          // The product is computed in 64 bits because a 32-bit sample times v can exceed the
          // int32 range before clamping.
          return static_cast<std::int32_t>(
              std::clamp<std::int64_t>((static_cast<std::int64_t>(s) * v + 128) >> 8, INT32_MIN, INT32_MAX));
        });
        break;
      case AV_SAMPLE_FMT_FLT:
        // Floating-point samples are scaled without clamping.
        scale(reinterpret_cast<float*>(data), [v](float s) { return s * v / 256.0f; });
        break;
      case AV_SAMPLE_FMT_DBL:
        scale(reinterpret_cast<double*>(data), [v](double s) { return s * v / 256.0; });
        break;
      default:
        // Any other sample format is fatal.
        FatalError("Audio volume adjustment on sample format %s is not supported.", ff::av_get_sample_fmt_name(format));
    }
  }
}

}  // namespace engine
