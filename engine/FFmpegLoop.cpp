// The transcode loop: input choice, reading, time stamp correction,
// decoding, filtering, the end steps; and the common packet writer.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/EngineText.h"
#include "engine/FFmpeg.h"
#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVFilterStubs.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "frameinput/FrameInput.h"
#include "util/FFUtils.h"

namespace engine {

// Initialises, then each round picks one input, reads one packet, corrects its timestamps and
// decodes it. At the end it drains the decoders, finishes the output streams, writes trailers and
// closes the codecs. If initialisation fails or throws, the transcode state is freed and the error
// passed on.
void TCustomFFmpeg::transcode_loop() {
  const std::size_t nb_inputs = Finput_files.size();
  // Marks inputs that answered EAGAIN since the last successful read, so the choice skips them.
  std::vector<bool> waiting(nb_inputs, false);
  std::size_t nb_waiting = 0;

  FLastErrMsg.clear();
  try {
    const int ret = transcode_init();
    if (ret < 0) {
      // The message is cleared beforehand, so only text set during initialisation is kept.
      if (FLastErrMsg.empty()) FLastErrMsg = ffutil::ErrorText("transcode_init() error", ret);
      throw FFmpegException(FLastErrMsg);
    }
  } catch (...) {
    free_transcode_state();
    throw;
  }

  // A negative output duration, such as a join where no input has a known length, falls back to
  // the longest input.
  if (FOutputDuration < 0) FOutputDuration = FInputDuration;
  const std::int64_t timer_start = ff::av_gettime();
  std::int64_t last_report = timer_start;
  TPacket pkt(ff::av_packet_alloc());
  if (!pkt) throw std::bad_alloc();

  while (!CheckStopAndPause()) {
    int file_index = -1;
    double opts_min = 1e100;
    std::int64_t ipts_min = INT64_MAX;
    if (FJoinMode) {
      // Only the input being joined is read, until its group is complete.
      file_index = Fjoin_index;
      const auto [first, last] = join_group_range(Fjoin_index);
      for (std::size_t i = first; i < last; ++i)
        if (Foutput_streams[i]->frame_number >= Foutput_streams[i]->max_frames) file_index = -1;
    } else for (auto& o : Foutput_streams) {
      TOutputStream* ost = o.get();
      if (ost->source_index < 0) continue;
      const TInputStream* ist = Finput_streams[ost->source_index].get();
      const TOutputFile& of = Foutput_files[ost->file_index];
      if (ost->is_past_recording_time || waiting[ist->file_index]) continue;
      AVIOContext* pb = of.ctx->pb;
      // A zero seek from SEEK_CUR returns the current write position.
      if (pb && ff::avio_seek(pb, 0, SEEK_CUR) >= of.limit_filesize) continue;
      const double opts = static_cast<double>(ost->cur_pts) * av_q2d(ost->st->time_base);
      if (!Finput_files[ist->file_index].eof_reached) {
        if (ist->pts < ipts_min) {
          ipts_min = ist->pts;
          if (Finput_sync) file_index = ist->file_index;
        }
        if (opts < opts_min) {
          opts_min = opts;
          if (!Finput_sync) file_index = ist->file_index;
        }
      }
      // One stream reaching max_frames ends every stream of its output file, taken as the run
      // starting at ost_index.
      if (ost->frame_number >= ost->max_frames)
        for (unsigned j = 0; j < of.ctx->nb_streams; ++j) Foutput_streams[of.ost_index + j]->is_past_recording_time = 1;
    }

    // Nothing to read. If no input was waiting, everything is done. Otherwise the waiting marks
    // are cleared and the round is retried after 10 ms.
    if (file_index < 0) {
      if (FJoinMode || nb_waiting == 0) break;
      waiting.assign(nb_inputs, false);
      nb_waiting = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }

    TInputFile& ifile = Finput_files[file_index];
    AVFormatContext* is = ifile.ctx.get();
    FLastRead = ff::av_gettime();
    const int ret = ff::av_read_frame(is, pkt.get());
    if (ret == AVERROR(EAGAIN)) {
      waiting[file_index] = true;
      ++nb_waiting;
      // The input being joined is the only one to wait for.
      if (FJoinMode) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Other errors count as end of file. In a join, the last input ends the loop and any other
    // switches to the next. Otherwise shortest ends everything, or the remaining inputs go on.
    if (ret < 0) {
      // A failing picture handler ends the task with its own error.
      frameinput::RethrowPendingError(is);
      ifile.eof_reached = 1;
      if (FJoinMode) {
        if (static_cast<std::size_t>(Fjoin_index) + 1 >= nb_inputs) break;
        join_switch();
        continue;
      }
      if (Fopt_shortest) break;
      continue;
    }
    waiting.assign(nb_inputs, false);
    nb_waiting = 0;
    if (Fdo_pkt_dump) ff::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt.get(), Fdo_hex_dump, is->streams[pkt->stream_index]);

    // Packets of streams that appeared after opening, or of discarded streams, are only released.
    if (pkt->stream_index < ifile.nb_streams && !Finput_streams[ifile.ist_index + pkt->stream_index]->discard) {
      TInputStream* ist = Finput_streams[ifile.ist_index + pkt->stream_index].get();
      const AVRational tb = ist->st->time_base;
      // The file offset, in AV_TIME_BASE units, is rescaled to the stream's time base before
      // ts_scale multiplies the result. For example, -3400000 with a time base of 1/90000 becomes
      // -306000.
      if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += ff::av_rescale_q(ifile.ts_offset, AV_TIME_BASE_Q, tb);
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += ff::av_rescale_q(ifile.ts_offset, AV_TIME_BASE_Q, tb);
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = std::llround(static_cast<double>(pkt->pts) * ist->ts_scale);
      if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = std::llround(static_cast<double>(pkt->dts) * ist->ts_scale);

      // Only formats flagged AVFMT_TS_DISCONT, and only without copy_ts, are corrected. delta is
      // the packet's dts in microseconds minus the expected next_pts. For example, with a 10 s
      // threshold, an expected 20 s and a packet at 50 s give a delta of 30 s: the offset drops by
      // 30000000 and the packet moves to 20 s. Later packets get the new offset when it is added.
      if (pkt->dts != AV_NOPTS_VALUE && ist->next_pts != AV_NOPTS_VALUE && (is->iformat->flags & AVFMT_TS_DISCONT)) {
        const std::int64_t pkt_dts = ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
        const std::int64_t delta = pkt_dts - ist->next_pts;
        const double threshold = Fdts_delta_threshold * 1000000.0;
        if ((delta < -threshold || (delta > threshold && ist->st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) ||
             pkt_dts + 1 < ist->pts) &&
            !Fcopy_ts) {
          ifile.ts_offset -= delta;
          Log(fflog::llDebug, Format("timestamp discontinuity %lld, new offset= %lld", static_cast<long long>(delta),
                                     static_cast<long long>(ifile.ts_offset)));
          pkt->dts -= ff::av_rescale_q(delta, AV_TIME_BASE_Q, tb);
          if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= ff::av_rescale_q(delta, AV_TIME_BASE_Q, tb);
        }
      }

      // A decoding error is logged and the packet released. With exit_on_error the state is freed
      // and the run ends; otherwise the loop goes on.
      if (decode_packet(ist, pkt.get()) < 0) {
        const std::string text =
            Format("Error while decoding stream #%d:%d (%s)", ist->file_index, ist->st->index,
                   ffutil::MediaTypeName(ist->st->codecpar->codec_type).c_str());
        Log(fflog::llError, text);
        ff::av_packet_unref(pkt.get());
        if (Fexit_on_error) {
          free_transcode_state();
          FatalError(text);
        }
        continue;
      }
    }
    ff::av_packet_unref(pkt.get());

    const std::int64_t now = ff::av_gettime();
    // av_gettime counts microseconds, so ReportInterval is in the same unit.
    if (now - last_report > ReportInterval) {
      last_report = now;
      report_progress(false, file_index, timer_start, now);
    }
  }

  // A null packet drains each decoder that has not already been flushed.
  for (auto& ist : Finput_streams)
    if (ist->decoding_needed && !ist->decoder_flushed) decode_packet(ist.get(), nullptr);
  {
    // Joined groups before this one were finished at their switch.
    const auto [first, last] = FJoinMode ? join_group_range(Fjoin_index) : std::pair{std::size_t{0}, Foutput_streams.size()};
    finish_output_streams(first, last);
  }
  // Every output gets its trailer, and a failure is fatal.
  for (TOutputFile& of : Foutput_files) {
    FLastWrite = ff::av_gettime();
    const int ret = ff::av_write_trailer(of.ctx.get());
    if (ret < 0) FatalError(ffutil::ErrorText("av_write_trailer()", ret));
  }
  report_progress(true, -1, timer_start, ff::av_gettime());
  for (auto& ost : Foutput_streams) {
    // Joined groups share the first group's encoders.
    if (ost->encoding_needed && !ost->join_group) {
      ost->enc_ctx->stats_in = nullptr;
      ff::avcodec_close(ost->enc_ctx.get());
      FEncoderList.Remove(ost.get());
    }
    ost->graph.reset();
    ost->own_filters.clear();
  }
  for (auto& ist : Finput_streams)
    if (ist->decoding_needed) {
      ff::avcodec_close(ist->dec.get());
      FDecoderList.Remove(ist.get());
    }
  // Finishing counts only when the run was not stopped by FBroken.
  FFinished = !FBroken;
  free_transcode_state();
}

// A null frame tells each video buffer source its input ended; if that is accepted, the pictures
// still held are pulled through. The encoders are drained before the bitstream filters are
// flushed, so the drained packets still pass through the filters ahead of their end.
void TCustomFFmpeg::finish_output_streams(std::size_t first, std::size_t last) {
  // Filters that hold pictures back (frame rate or field changes) give
  // them up at the end of their input.
  for (std::size_t i = first; i < last; ++i) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (ost->encoding_needed && ost->input_video_filter &&
        ff::av_buffersrc_add_frame_flags(ost->input_video_filter, nullptr, 0) >= 0)
      filter_video_output(Finput_streams[ost->source_index].get(), ost,
                          static_cast<float>(ost->enc_ctx->global_quality));
  }
  drain_encoders(first, last);
  flush_bitstream_filters(first, last);
}

// Runs after a failed initialisation, after a fatal decoding error, and at the end of the loop.
void TCustomFFmpeg::free_transcode_state() {
  CloseRegisteredCodecs();
  FFirstHook.Release();
  for (auto& ost : Foutput_streams) {
    ost->logfile.reset();
    ost->graph.reset();
    ost->own_filters.clear();
    ost->input_video_filter = ost->output_video_filter = nullptr;
  }
}

// True only when ist feeds ost and its pts lies in [start, start+recording time). For example,
// with start 5 s and length 10 s: 4 s is false, 5 s up to just under 15 s is true, and 15 s marks
// the stream past its time, which also stops the loop from choosing it.
bool TCustomFFmpeg::within_output_window(TInputStream* ist, TOutputStream* ost) {
  if (ost->source_index < 0 || Finput_streams[ost->source_index].get() != ist) return false;
  const TOutputFile& of = Foutput_files[ost->file_index];
  if (of.start_time && ist->pts < of.start_time) return false;
  if (of.recording_time != kNoTimeLimit && ist->pts >= of.recording_time + of.start_time) {
    ost->is_past_recording_time = 1;
    return false;
  }
  return true;
}

// With rate emulation, waits until the wall time since ist->start is within 1 ms of the stream's
// pts. For example, at pts 2.3 s and 2.0 s elapsed, it sleeps 50 ms slices until 2.299 s. FBroken
// ends the wait early.
void TCustomFFmpeg::pace_input(TInputStream* ist) {
  if (!Finput_files[ist->file_index].rate_emu) return;
  // Sleeps in short slices so that a stop request is not kept waiting.
  for (;;) {
    const std::int64_t elapsed = ff::av_gettime() - ist->start;
    if (elapsed + 1000 >= ist->pts || FBroken) return;
    const std::int64_t ms = std::min<std::int64_t>((ist->pts - elapsed) / 1000, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void TCustomFFmpeg::mux_packet(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost, AVRational tb) {
  // From its first packet on an encoder has a quality to report, even one
  // whose packets do not carry it.
  if (ost->coded_quality < 0) ost->coded_quality = 0;
  run_bitstream_filters(s, pkt, ost, 0, tb);
}

// A filter may hold packets back or give several for one; each packet it
// gives goes on through the rest of the chain. A null packet is the end of
// the stream: it drains every filter from `stage` on, in order.
void TCustomFFmpeg::run_bitstream_filters(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost, std::size_t stage,
                                          AVRational tb) {
  // Past the last filter a packet is written, and a null packet simply ends here.
  if (stage == ost->bitstream_filters.size()) {
    if (pkt) write_packet(s, pkt, ost, tb);
    return;
  }
  AVBSFContext* b = ost->bitstream_filters[stage].get();
  // A null packet carries no index, so messages use the output stream's index.
  const int stream_index = pkt ? pkt->stream_index : ost->index;
  auto report = [&](int ret) {
    const std::string text = ffutil::ErrorText(
        Format("%s failed for stream %d, codec %s", b->filter->name, stream_index, ost->enc ? ost->enc->name : "copy"),
        ret);
    if (Fexit_on_error) FatalError(text);
    Log(fflog::llError, text);
  };
  // Sending null starts this filter's drain.
  int ret = ff::av_bsf_send_packet(b, pkt);
  if (ret < 0) {
    // A packet the filter refused goes on as it is.
    report(ret);
    if (pkt) run_bitstream_filters(s, pkt, ost, stage + 1, tb);
    return;
  }
  TPacket out(ff::av_packet_alloc());
  if (!out) FatalError("Out of memory");
  // Each packet the filter gives passes on in the filter's output time base. EAGAIN ends the loop
  // once the filter needs more input.
  while ((ret = ff::av_bsf_receive_packet(b, out.get())) >= 0) {
    run_bitstream_filters(s, out.get(), ost, stage + 1, b->time_base_out);
    ff::av_packet_unref(out.get());
  }
  // Once this filter is fully drained, the null packet passes on so that the later filters drain
  // in order.
  if (ret == AVERROR_EOF) run_bitstream_filters(s, nullptr, ost, stage + 1, b->time_base_out);
  else if (ret != AVERROR(EAGAIN)) report(ret);
}

void TCustomFFmpeg::flush_bitstream_filters(std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->bitstream_filters.empty())
      run_bitstream_filters(Foutput_files[ost->file_index].ctx.get(), nullptr, ost, 0, AVRational{0, 1});
  }
}

// Rescales to the stream's time base and sets the output index before correcting timestamps. For
// example, with last_dts 100 and a packet of dts 100 and pts 99, both become 101. cur_pts, the
// packet's end, drives the input choice and the join position.
void TCustomFFmpeg::write_packet(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost, AVRational tb) {
  ff::av_packet_rescale_ts(pkt, tb, ost->st->time_base);
  pkt->stream_index = ost->index;
  // Copied packets may repeat or go back in time, and so may the first
  // packets of a reopened encoder at a join; muxers take neither.
  if ((ost->stream_copy || FJoinMode) && pkt->dts != AV_NOPTS_VALUE) {
    if (ost->last_dts != AV_NOPTS_VALUE && ost->last_dts >= pkt->dts) pkt->dts = ost->last_dts + 1;
    if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->pts = pkt->dts;
  }
  if (pkt->pts != AV_NOPTS_VALUE) ost->cur_pts = pkt->pts + pkt->duration;
  else if (pkt->dts != AV_NOPTS_VALUE) ost->cur_pts = pkt->dts + pkt->duration;
  ost->last_dts = pkt->dts;
  FLastWrite = ff::av_gettime();
  repeat_lone_start(s, pkt, ost);
  const int ret = ff::av_interleaved_write_frame(s, pkt);
  if (ret < 0) FatalError(ffutil::ErrorText("av_interleaved_write_frame()", ret));
}

}  // namespace engine
