// Video output: how many times a filtered frame is written (the sync
// methods), encoding with forced key frames and fixed quality, statistics
// lines, the picture hooks and the drain at the end.
#include <algorithm>
#include <cmath>

#include "engine/EngineText.h"
#include "engine/FFmpeg.h"
#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVUtilStubs.h"

namespace engine {
namespace {

// Little-endian fields of the encoder's quality statistics.
std::uint64_t ReadLE(const std::uint8_t* p, int bytes) {
  // Reads from the highest byte down, so the bytes 01 02 00 00 give 0x0201 = 513.
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

void TCustomFFmpeg::video_out(AVFormatContext* s, TOutputStream* ost, AVFrame* frame, int& frame_size, float quality,
                              TInputStream* ist) {
  AVCodecContext* enc = ost->enc_ctx.get();
  const double enc_tb = av_q2d(enc->time_base);

  double duration = 0;
  // The duration is the longest of one stream tick, one decoder frame and one average frame,
  // converted to encoder ticks. For example, 25 fps on a 1/25 encoder base gives 1 tick. It is 0
  // when the start time is unknown.
  if (ist->st->start_time != AV_NOPTS_VALUE) {
    duration = av_q2d(ist->st->time_base);
    if (ist->dec->framerate.num) duration = std::max(duration, 1.0 / av_q2d(ist->dec->framerate));
    if (ist->st->avg_frame_rate.num) duration = std::max(duration, 1.0 / av_q2d(ist->st->avg_frame_rate));
    duration /= enc_tb;
  }
  // The source position relative to the output file's start, converted from AV_TIME_BASE units
  // into encoder ticks.
  const double sync_ipts =
      static_cast<double>(ost->sync_ist->pts - Foutput_files[ost->file_index].start_time) / AV_TIME_BASE / enc_tb;

  std::int64_t nb_frames = 1;
  frame_size = 0;
  int sync = Fvideo_sync_method;
  if (sync < 0) {
    const int flags = s->oformat->flags;
    // Automatic choice: fixed-rate muxers get 1, muxers without timestamps get 0, and all others
    // get 2.
    sync = !(flags & AVFMT_VARIABLE_FPS) ? 1 : (flags & AVFMT_NOTIMESTAMPS) ? 0 : 2;
  }
  if (sync == 0) {
    ost->sync_opts = std::llrint(sync_ipts);
  } else {
    // With sync_ipts 10, sync_opts 8 and duration 1, vdelta is 3, so method 1 writes 3 frames (2
    // dups). Any vdelta below -1.1 drops the frame. Method 2 also drops at -0.6 or below, and
    // above 0.6 it moves sync_opts to the source time instead of duplicating.
    const double vdelta = sync_ipts - static_cast<double>(ost->sync_opts) + duration;
    if (vdelta < -1.1) nb_frames = 0;
    else if (sync == 2) {
      if (vdelta <= -0.6) nb_frames = 0;
      else if (vdelta > 0.6) ost->sync_opts = std::llrint(sync_ipts);
    } else if (vdelta > 1.1) {
      nb_frames = std::llrint(vdelta);
    }
    if (nb_frames == 0) {
      ++Fnb_frames_drop;
      FShowDupOrDrop = true;
      Log(fflog::llVerbose, "*** drop!");
    } else if (nb_frames > 1) {
      Fnb_frames_dup += static_cast<std::int32_t>(nb_frames - 1);
      FShowDupOrDrop = true;
      Log(fflog::llVerbose, Format("*** %d dup!", static_cast<int>(nb_frames - 1)));
    }
  }
  // Caps the count by the frames still allowed: with max_frames 100, frame_number 99 and 3
  // requested, only 1 is written.
  nb_frames = std::min(nb_frames, ost->max_frames - ost->frame_number);
  if (nb_frames <= 0) return;

  TFrame work(ff::av_frame_alloc());
  if (!work) FatalError("Video encoding failed");
  for (std::int64_t i = 0; i < nb_frames; ++i) {
    // Stop and pause are checked only between duplicates, so the first copy is always encoded.
    if (i > 0 && CheckStopAndPause()) break;
    // Each copy references the filtered frame afresh, so fields set on one copy do not carry into
    // frame or the next copy.
    ff::av_frame_unref(work.get());
    if (ff::av_frame_ref(work.get(), frame) < 0) FatalError("Video encoding failed");
    AVFrame* pic = work.get();
    if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
      pic->top_field_first = ost->top_field_first == -1 ? frame->top_field_first : ost->top_field_first != 0;
    // The encoder honours a fixed quantiser only when every frame carries it.
    pic->quality = static_cast<int>(std::lrint(quality));
    pic->pict_type = AV_PICTURE_TYPE_NONE;
    pic->pts = ost->sync_opts;
    // At most one forced time is used per written frame, even when pts has already passed several
    // entries.
    if (ost->forced_kf_index < static_cast<int>(ost->forced_kf_pts.size()) &&
        pic->pts >= ost->forced_kf_pts[ost->forced_kf_index]) {
      pic->pict_type = AV_PICTURE_TYPE_I;
      ++ost->forced_kf_index;
    }
    // Hooks get a 1-based frame number and a time in microseconds.
    const int hook_frame = ost->frame_number + 1;
    const std::int64_t hook_pts = ff::av_rescale_q(ost->sync_opts, enc->time_base, AV_TIME_BASE_Q);
    bool bitmap_valid = false;
    if (FOnOutputVideoHook || FOnOutputFrameHook) run_output_hooks(pic, hook_frame, hook_pts, bitmap_valid);
    if (FPostHooks) run_post_hooks(pic, bitmap_valid, hook_pts, hook_frame);
    frame_size = encode_video_frame(s, ost, pic);
    // Each copy advances one tick, so duplicates carry consecutive timestamps.
    ++ost->sync_opts;
    ++ost->frame_number;
  }
}

int TCustomFFmpeg::encode_video_frame(AVFormatContext* s, TOutputStream* ost, AVFrame* frame) {
  AVCodecContext* enc = ost->enc_ctx.get();
  // A null frame starts the flush. EOF is tolerated so that a repeated flush does not abort.
  int ret = ff::avcodec_send_frame(enc, frame);
  if (ret < 0 && ret != AVERROR_EOF) FatalError("Video encoding failed");
  int written = 0;
  TPacket holder(ff::av_packet_alloc());
  AVPacket* pkt = holder.get();
  if (!pkt) FatalError("Video encoding failed");
  for (;;) {
    ret = ff::avcodec_receive_packet(enc, pkt);
    // Packets are pulled until the encoder needs more input or is fully drained.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) FatalError("Video encoding failed");
    // The side data holds the quality in bytes 0-3 and the picture type in byte 4, followed by
    // three 8-byte plane errors from byte 8.
    if (const std::uint8_t* q = ff::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, nullptr)) {
      ost->coded_quality = static_cast<std::int32_t>(ReadLE(q, 4));
      ost->coded_pict_type = static_cast<AVPictureType>(q[4]);
      for (int i = 0; i < 3; ++i) ost->coded_error[i] = static_cast<std::int64_t>(ReadLE(q + 8 + 8 * i, 8));
    }
    // Every output frame lasts one tick of the encoder's time base.
    if (!pkt->duration) pkt->duration = 1;
    written += pkt->size;
    Fvideo_size += pkt->size;
    // When a stats log file is open, the encoder's two-pass stats are appended after each packet.
    if (ost->logfile && enc->stats_out) std::fprintf(ost->logfile.get(), "%s", enc->stats_out);
    mux_packet(s, pkt, ost, enc->time_base);
    ff::av_packet_unref(pkt);
  }
  return written;
}

void TCustomFFmpeg::pre_process_video_frame(TInputStream* ist, AVFrame* picture) {
  // Deinterlacing (-deinterlace) happens at the head of the filter graph.
  ++ist->frame_number;
  if (!FOnInputFrameHook && !FOnInputVideoHook && FFirstHook.Empty()) return;
  // The hooks change the pixels the filters get.
  if (ff::av_frame_make_writable(picture) < 0) {
    Log(fflog::llError, "hook buf malloc error in pre_process_video_frame().");
    return;
  }
  if (FOnInputFrameHook)
    FOnInputFrameHook(this, picture, static_cast<AVPixelFormat>(picture->format), ist->frame_number, picture->width,
                      picture->height, ist->pts);
  // The bitmap hook takes precedence: FFirstHook runs only when no input video hook is set.
  if (FOnInputVideoHook) {
    bool bitmap_valid = false;
    run_bitmap_hook(FOnInputVideoHook, FInputVideoHook, bitmap_valid, ist->pts, ist->frame_number, picture);
  } else if (!FFirstHook.Empty()) {
    ffutil::TAVPicture view = ffutil::PictureOf(picture);
    FFirstHook.Process(&view, static_cast<AVPixelFormat>(picture->format), picture->width, picture->height,
                       ist->pts);
  }
}

void TCustomFFmpeg::log_video_stats(TOutputStream* ost, int frame_size) {
  // The stats file is opened on the first call, truncating any earlier contents.
  if (!Fvstats_file) {
    Fvstats_file.reset(std::fopen(Fvstats_filename.c_str(), "w"));
    if (!Fvstats_file) FatalError("fopen fail: " + Fvstats_filename);
  }
  const AVCodecContext* enc = ost->enc_ctx.get();
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  std::FILE* f = Fvstats_file.get();
  std::fprintf(f, "frame= %5d q= %2.1f ", ost->frame_number, ost->coded_quality / static_cast<float>(FF_QP2LAMBDA));
  if (enc->flags & AV_CODEC_FLAG_PSNR)
    std::fprintf(f, "PSNR= %6.2f ",
                 -10.0 * std::log10(ost->coded_error[0] / (enc->width * enc->height * 255.0 * 255.0)));
  std::fprintf(f, "f_size= %6d ", frame_size);
  double ti1 = ost->sync_opts * av_q2d(enc->time_base);
  // The time is clamped at 0.01 s so the average bitrate never divides by zero near the start.
  if (ti1 < 0.01) ti1 = 0.01;
  // Treats the frame as lasting one encoder tick: 5000 bytes on a 1/25 base gives 1000 kbit/s.
  const double bitrate = frame_size * 8 / av_q2d(enc->time_base) / 1000.0;
  const double avg_bitrate = static_cast<double>(Fvideo_size) * 8 / ti1 / 1000.0;
  std::fprintf(f, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               static_cast<double>(Fvideo_size) / 1024, ti1, bitrate, avg_bitrate);
  std::fprintf(f, "type= %c\n", ff::av_get_picture_type_char(ost->coded_pict_type));
}

// Works on the half-open range [first, last). Each encoded stream is marked before it is drained,
// so a later call skips it. Video is flushed by sending a null frame, audio through
// drain_audio_encoder, and other types are only marked.
void TCustomFFmpeg::drain_encoders(std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->encoding_needed || ost->encoder_flushed) continue;
    ost->encoder_flushed = 1;
    AVFormatContext* s = Foutput_files[ost->file_index].ctx.get();
    switch (ost->enc_ctx->codec_type) {
      case AVMEDIA_TYPE_VIDEO: encode_video_frame(s, ost, nullptr); break;
      case AVMEDIA_TYPE_AUDIO: drain_audio_encoder(s, ost); break;
      default: break;
    }
  }
}

}  // namespace engine
